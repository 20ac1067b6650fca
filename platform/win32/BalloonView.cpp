// Balloons at icons docked in an XEmbed tray. Qt's own balloon cannot tell where an
// embedded icon sits on the screen and would open at the screen's corner, so these
// are ours: a small tip-coloured window below (or above) the icon with the symbol of
// its kind, the title in bold and the text, gone after its time or at a click. Its
// window is named after its title, so that it can be found on the desktop.
#include <xcb/xcb.h>

#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <map>

#include "platform/win32/DesktopQt.h"

namespace win32::view {
namespace {

class Balloon : public QFrame {
 public:
  Balloon(const QString& title, const QString& text, const QIcon& symbol)
      : QFrame(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::X11BypassWindowManagerHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setPalette(QToolTip::palette());
    setAutoFillBackground(true);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 6, 8, 8);
    if (!symbol.isNull()) {
      auto* picture = new QLabel;
      picture->setPixmap(symbol.pixmap(16, 16));
      grid->addWidget(picture, 0, 0, Qt::AlignTop);
    }
    // Plain text: the radio's texts hold "<Win>", which is no markup.
    auto* heading = new QLabel(title);
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    grid->addWidget(heading, 0, 1);
    auto* body = new QLabel(text);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setMaximumWidth(360);
    grid->addWidget(body, 1, 1);
    setWindowTitle(title.isEmpty() ? text : title);
  }

 protected:
  void mousePressEvent(QMouseEvent*) override { close(); }
};

std::map<QWidget*, QPointer<Balloon>> gBalloons;  // main thread; by docked icon

// Where the docked icon is on the screen: Qt knows only its place in the tray.
QRect OnScreen(QWidget* docked) {
  xcb_connection_t* c = XConnection();
  if (!c) return docked->geometry();
  auto* r = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, xcb_window_t(docked->winId()), XRoot(), 0, 0), nullptr);
  if (!r) return docked->geometry();
  const QRect rect(r->dst_x, r->dst_y, docked->width(), docked->height());
  free(r);
  return rect;
}

}  // namespace

void HideDockedBalloon(QWidget* docked) {
  auto it = gBalloons.find(docked);
  if (it == gBalloons.end()) return;
  if (it->second) it->second->close();
  gBalloons.erase(it);
}

void ShowDockedBalloon(QWidget* docked, const QString& title, const QString& text,
                       const QIcon& symbol, int timeoutMs) {
  HideDockedBalloon(docked);  // one balloon at an icon: the new one takes its place
  auto* balloon = new Balloon(title, text, symbol);
  balloon->adjustSize();
  const QRect icon = OnScreen(docked);
  QScreen* screen = QGuiApplication::screenAt(icon.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen->geometry();
  const QSize size = balloon->size();
  int x = icon.center().x() - size.width() + 24;
  x = std::max(area.left(), std::min(x, area.right() + 1 - size.width()));
  const bool below = icon.center().y() < area.center().y();
  const int y = below ? icon.bottom() + 4 : icon.top() - 4 - size.height();
  balloon->move(x, y);
  balloon->show();
  // The time the program asked for, ten seconds when it asked for none.
  QTimer::singleShot(timeoutMs > 0 ? timeoutMs : 10000, balloon, &QWidget::close);
  gBalloons[docked] = balloon;
}

}  // namespace win32::view
