/*
 * Reads back what Qt holds for the controls and feeds clicks, close requests and waiting messages
 * in through Qt. Queries on a control or form start from its widget, so without one they return
 * defaults or an empty list. Input takes the same path as a user's, so the form's own handlers
 * run.
 */
#include "platform/vcl/FormsObserve.h"

#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

#include "platform/vcl/Forms.h"
#include "platform/vcl/FormsQt.h"

namespace forms::observe {
namespace {

uint32_t Rgb(const QColor& c) {
  // Alpha is dropped: red 255, green 128, blue 0 gives 0xFF8000.
  return uint32_t(c.red()) << 16 | uint32_t(c.green()) << 8 | uint32_t(c.blue());
}

}  // namespace

WidgetState StateOf(const TControl* control) {
  WidgetState s;
  const QWidget* w = control->Widget();
  if (w == nullptr) return s;
  s.exists = true;
  s.visible = w->isVisible();
  s.enabled = w->isEnabled();
  s.focused = w->hasFocus();
  s.tabFocus = (w->focusPolicy() & Qt::TabFocus) != 0;
  s.isWindow = w->isWindow();
  s.left = w->x();
  s.top = w->y();
  s.width = w->width();
  s.height = w->height();
  if (const auto* button = qobject_cast<const QPushButton*>(w)) {
    s.text = button->text().toStdString();
  } else {
    s.text = w->windowTitle().toStdString();
  }
  s.fontFamily = w->font().family().toStdString();
  // Qt gives -1 here when the font's size was set in points.
  s.fontPixelSize = w->font().pixelSize();
  s.bold = w->font().bold();
  s.background = Rgb(w->palette().color(w->backgroundRole()));
  s.foreground = Rgb(w->palette().color(w->foregroundRole()));
  return s;
}

std::vector<TControl*> FocusChain(TCustomForm* form) {
  std::vector<TControl*> all;
  std::vector<TControl*> chain;
  std::function<void(TControl*)> collect = [&](TControl* c) {
    all.push_back(c);
    if (auto* container = dynamic_cast<TWinControl*>(c))
      for (int i = 0; i < container->ControlCount(); ++i) collect(container->Controls(i));
  };
  collect(form);
  QWidget* window = form->Widget();
  if (window == nullptr) return chain;
  QWidget* start = window->focusWidget() ? window->focusWidget() : window;
  // Qt's focus chain is a ring that also holds the window and widgets that take no Tab focus, so
  // those are skipped and the walk ends on returning to its start.
  for (QWidget* w = start;;) {
    if (w != window && (w->focusPolicy() & Qt::TabFocus))
      for (TControl* c : all)
        if (c->Widget() == w) chain.push_back(c);
    w = w->nextInFocusChain();
    if (w == nullptr || w == start) break;
  }
  return chain;
}

uint32_t DesktopButtonFace() { return Rgb(QGuiApplication::palette().color(QPalette::Button)); }

std::string DesktopFontFamily() { return QApplication::font().family().toStdString(); }

void ProcessEvents() { Application->ProcessMessages(); }

void ClickWidget(TControl* control) {
  // Widgets other than push buttons are ignored, and Qt ignores the click on a disabled button.
  if (auto* button = qobject_cast<QPushButton*>(control->Widget())) button->click();
}

void CloseWindow(TCustomForm* form) {
  // The window's closeEvent refuses the event and calls the form's Close, so OnCloseQuery and
  // OnClose decide what happens.
  if (QWidget* w = form->Widget()) w->close();
}

}  // namespace forms::observe
