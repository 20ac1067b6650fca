#include "platform/vcl/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>
#include <cerrno>
#include <cstdio>

#include "platform/trace/Trace.h"
#include "platform/vcl/FormsDesktop.h"
#include "platform/vcl/FormsQt.h"

namespace {

// A form's window. It tells the form when the user (or the window manager) closes,
// moves or resizes it, and when the desktop's theme changes.
class FormWidget : public QWidget {
 public:
  explicit FormWidget(TCustomForm* form, std::function<void()> closed,
                      std::function<void(int, int, int, int)> moved, std::function<void()> restyled)
      : QWidget(nullptr, Qt::Window),
        fClosed(std::move(closed)),
        fMoved(std::move(moved)),
        fRestyled(std::move(restyled)),
        fForm(form) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The form decides (OnCloseQuery, OnClose) and hides or ends the program itself.
    event->ignore();
    forms::detail::CallFromDesktop(fForm, fClosed);
  }
  void moveEvent(QMoveEvent*) override { fMoved(x(), y(), width(), height()); }
  void resizeEvent(QResizeEvent*) override { fMoved(x(), y(), width(), height()); }
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::ApplicationPaletteChange ||
        event->type() == QEvent::ApplicationFontChange)
      fRestyled();
    QWidget::changeEvent(event);
  }

 private:
  std::function<void()> fClosed;
  std::function<void(int, int, int, int)> fMoved;
  std::function<void()> fRestyled;
  TCustomForm* fForm;
};

int MulDiv(int value, int multiplier, int divider) {
  const long long product = (long long)value * multiplier;
  const long long half = divider / 2;
  return int(product >= 0 ? (product + half) / divider : -((-product + half) / divider));
}

// Walks a control and everything placed on it.
void ForEachControl(TControl* control, const std::function<void(TControl*)>& visit) {
  visit(control);
  if (auto* container = dynamic_cast<TWinControl*>(control))
    for (int i = 0; i < container->ControlCount(); ++i)
      ForEachControl(container->Controls(i), visit);
}

}  // namespace

// The application lives to the very end of the process and is never destroyed: Run frees
// the forms and closes the desktop when its loop ends, and a program that ends another
// way (the desktop's connection lost, exit from a handler) must not tear down the
// desktop from inside the desktop's own call to exit.
TApplication* Application = new TApplication(nullptr);

namespace forms {

int ScreenPixelsPerInch() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return 96;
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? qRound(screen->logicalDotsPerInchY()) : 96;
}

namespace detail {

void EnsureDesktop() {
  if (QCoreApplication::instance() == nullptr) Application->Initialize();
}

void CallFromDesktop(TObject* sender, const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    Application->HandleException(sender);
  }
}

}  // namespace detail
}  // namespace forms

// --- TCustomForm -----------------------------------------------------------------

struct TCustomForm::Published {
  struct Field {
    AnsiString name;
    std::function<bool(TComponent*)> assign;
    std::function<void(TComponent*)> clear;
    TComponent* current = nullptr;  // what it was last given, to clear it when freed
  };
  std::vector<Field> fields;
  std::vector<std::pair<AnsiString, TNotifyEvent>> handlers;
};

TCustomForm::TCustomForm(TComponent* owner)
    : TWinControl(owner), FPublished(std::make_unique<Published>()) {
  forms::detail::EnsureDesktop();
  Visible = false;  // a form shows when asked to
  ParentFont = false;
  ParentColor = false;
  Width = 320;
  Height = 240;
  AttachWidget(new FormWidget(
      this, [this] { Close(); },
      [this](int left, int top, int width, int height) {
        BoundsChangedByWidget(left, top, width, height);
      },
      [this] {
        // System colours and the desktop's font are looked up again.
        ForEachControl(this, [](TControl* c) { c->FontChanged(); });
        ColorChanged();
      }));
  FontChanged();
}

TCustomForm::~TCustomForm() = default;

void TCustomForm::ApplyBounds() {
  QWidget* w = Widget();
  if (w == nullptr) return;
  // The frame goes where the form says; the window manager adds it around our area.
  w->move(Left, Top);
  w->resize(Width, Height);
}

void TCustomForm::ApplyCaption() {
  if (QWidget* w = Widget()) w->setWindowTitle(forms::detail::ToQString(Caption));
}

void TCustomForm::ColorChanged() {
  TWinControl::ColorChanged();
  ApplyPalette();
}

void TCustomForm::FontChanged() {
  TWinControl::FontChanged();
  ApplyPalette();
}

void TCustomForm::ApplyPalette() {
  QWidget* w = Widget();
  if (w == nullptr) return;
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, forms::detail::ToQColor(Color));
  palette.setColor(QPalette::WindowText, forms::detail::ToQColor(Font()->Color()));
  w->setPalette(palette);
  w->setAutoFillBackground(true);
}

void TCustomForm::Show() {
  SetVisible(true);
  if (QWidget* w = Widget()) {
    w->raise();
    w->activateWindow();
  }
}

void TCustomForm::VisibleChanged() {
  if (Visible) SelectFirst();
}

void TCustomForm::SelectFirst() {
  if (FActiveControl && FActiveControl->CanFocus()) {
    FActiveControl->SetFocus();
    return;
  }
  std::vector<TWinControl*> chain;
  CollectTabChain(chain);
  for (TWinControl* c : chain) {
    if (c->TabStop && c->CanFocus()) {
      c->SetFocus();
      return;
    }
  }
}

bool TCustomForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TCustomForm::Close() {
  TRACE_CALL("vcl", "%s.Close", Name().c_str());
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caNone) return;
  // Closing the main form ends the program.
  if (Application->MainForm() == this) {
    Application->Terminate();
    return;
  }
  switch (action) {
    case caHide:
      Hide();
      break;
    case caMinimize:
      if (QWidget* w = Widget()) w->showMinimized();
      break;
    case caFree:
      Release();
      break;
    case caNone:
      break;
  }
}

// Frees the form once the desktop's current message is done with it.
void TCustomForm::Release() {
  QPointer<QWidget> alive = Widget();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, alive] {
        if (alive) delete this;  // the window goes with the form: still there, still ours
      },
      Qt::QueuedConnection);
}

TWinControl* TCustomForm::ActiveControl() const {
  QWidget* w = Widget();
  QWidget* focus = w ? w->focusWidget() : nullptr;
  if (focus) {
    std::vector<TWinControl*> chain;
    const_cast<TCustomForm*>(this)->CollectTabChain(chain);
    for (TWinControl* c : chain)
      if (c->Widget() == focus) return c;
  }
  return FActiveControl;
}

void TCustomForm::SetActiveControl(TWinControl* control) {
  FActiveControl = control;
  FActiveControlKey = control;
  if (control && Visible && control->CanFocus()) control->SetFocus();
}

void TCustomForm::PublishField(const AnsiString& name, std::function<bool(TComponent*)> assign,
                               std::function<void(TComponent*)> clear) {
  FPublished->fields.push_back({name, std::move(assign), std::move(clear)});
}

void TCustomForm::PublishHandler(const AnsiString& name, TNotifyEvent handler) {
  FPublished->handlers.emplace_back(name, std::move(handler));
}

bool TCustomForm::AssignField(const AnsiString& name, TComponent* component) {
  for (Published::Field& f : FPublished->fields) {
    if (AnsiSameText(f.name, name)) {
      if (!f.assign(component)) return false;
      f.current = component;
      return true;
    }
  }
  return true;
}

const TNotifyEvent* TCustomForm::FindHandler(const AnsiString& name) const {
  for (const auto& h : FPublished->handlers)
    if (AnsiSameText(h.first, name)) return &h.second;
  return nullptr;
}

void TCustomForm::Notification(TComponent* component, TOperation operation) {
  TWinControl::Notification(component, operation);
  if (operation != opRemove) return;
  // Only pointers are compared here: the component is half gone.
  for (Published::Field& f : FPublished->fields) {
    if (f.current == component) {
      f.clear(component);
      f.current = nullptr;
    }
  }
  if (FActiveControlKey == component) {
    FActiveControl = nullptr;
    FActiveControlKey = nullptr;
  }
}

void TCustomForm::ReadFormResource() {
  const AnsiString className = ClassName();
  const forms::TFormResource* resource = forms::FindFormResource(className);
  if (resource == nullptr) throw EResNotFound("Resource " + className + " not found");
  TRACE_CALL("vcl", "%s: reading the form from %s", className.c_str(), resource->source);
  ReadFormText(std::string_view(reinterpret_cast<const char*>(resource->data), resource->size),
               resource->source);
}

void TCustomForm::ReadFormText(std::string_view text, std::string_view source) {
  forms::TFormReader(this, source).ReadRoot(forms::ParseFormText(text, source));
}

bool TCustomForm::ReadProperty(const forms::TFormProperty& p, forms::TFormReader& reader) {
  if (AnsiSameText(p.name, "PixelsPerInch")) {
    PixelsPerInch = reader.Integer(p);
    if (PixelsPerInch <= 0) reader.InvalidValue(p);
  } else if (AnsiSameText(p.name, "TextHeight")) {
    TextHeight = reader.Integer(p);
  } else if (AnsiSameText(p.name, "OldCreateOrder")) {
    OldCreateOrder = reader.Boolean(p);
  } else if (AnsiSameText(p.name, "Scaled")) {
    Scaled = reader.Boolean(p);
  } else if (AnsiSameText(p.name, "ActiveControl")) {
    FActiveControlName = reader.Ident(p);
  } else {
    return TWinControl::ReadProperty(p, reader);
  }
  return true;
}

void TCustomForm::Loaded() {
  TWinControl::Loaded();
  if (!FActiveControlName.empty()) {
    auto* control = dynamic_cast<TWinControl*>(FindComponent(FActiveControlName));
    if (control == nullptr)
      throw EReadError("Error reading " + Name() + ".ActiveControl: no control " +
                       FActiveControlName);
    SetActiveControl(control);
  }
  // A form made at another resolution is scaled to the desktop's.
  const int screen = forms::ScreenPixelsPerInch();
  if (Scaled && PixelsPerInch != screen) {
    ScaleBy(screen, PixelsPerInch);
    PixelsPerInch = screen;
  }
}

void TCustomForm::ScaleBy(int multiplier, int divider) {
  ForEachControl(this, [&](TControl* c) {
    if (c == this) {
      SetBounds(Left, Top, MulDiv(Width, multiplier, divider), MulDiv(Height, multiplier, divider));
    } else {
      c->SetBounds(MulDiv(c->Left, multiplier, divider), MulDiv(c->Top, multiplier, divider),
                   MulDiv(c->Width, multiplier, divider), MulDiv(c->Height, multiplier, divider));
    }
    if (c == this || !c->ParentFont) {
      // Heights are pixels at the old resolution; the face keeps its size in points.
      c->Font()->SetHeight(MulDiv(c->Font()->Height(), multiplier, divider));
      c->Font()->PixelsPerInch = multiplier;
    }
  });
}

void TCustomForm::UpdateTabChain() {
  std::vector<TWinControl*> chain;
  CollectTabChain(chain);
  QWidget* previous = nullptr;
  for (TWinControl* c : chain) {
    QWidget* w = c->Widget();
    if (w == nullptr) continue;
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  }
}

// --- TApplication ----------------------------------------------------------------

TApplication::TApplication(TComponent* owner) : TComponent(owner) {
  Title = program_invocation_short_name;
}

TApplication::~TApplication() { Finish(); }

void TApplication::Initialize() {
  if (QCoreApplication::instance()) return;
  if (!IsMainThread()) throw EThread("The desktop is opened on the main thread only");
  TRACE_CALL("vcl", "TApplication.Initialize");
  // Qt would end the process with a message of its own; a form program without a desktop
  // says so in one line and ends with a failure status (its main shows the exception).
  std::string why;
  if (forms::ReachDesktop(&why) == forms::DesktopReach::None) throw Exception(why);
  // The desktop takes its own options (-display, -platform) from the command line we
  // give it: the program's name only; the programs take no arguments.
  static int argc = 1;
  static char* argv[] = {program_invocation_name, nullptr};
  FDesktop = std::make_unique<QApplication>(argc, argv);
  QGuiApplication::setQuitOnLastWindowClosed(false);  // the main form decides
  // Synchronized calls of other threads run on the main thread from the message loop.
  SetWakeMainThread([] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] { forms::detail::CallFromDesktop(nullptr, [] { CheckSynchronize(); }); },
        Qt::QueuedConnection);
  });
  FWakeHookSet = true;
}

void TApplication::FormCreated(TCustomForm* form) {
  TRACE_CALL("vcl", "TApplication.CreateForm(%s) = %s", form->ClassName().c_str(),
             form->Name().c_str());
  if (FMainForm == nullptr) {
    FMainForm = form;
    FMainFormKey = form;
  }
}

void TApplication::Run() {
  TRACE_CALL("vcl", "TApplication.Run");
  if (FMainForm == nullptr) return;
  if (ShowMainForm) FMainForm->Show();
  while (!Terminated()) QApplication::exec();
  TRACE_CALL("vcl", "TApplication.Run: the message loop has ended");
  Finish();
}

void TApplication::Terminate() {
  TRACE_CALL("vcl", "TApplication.Terminate");
  FTerminated.store(true);
  if (QCoreApplication::instance()) QCoreApplication::exit(0);
}

void TApplication::ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  CheckSynchronize();
}

void TApplication::HandleMessage() {
  if (QCoreApplication::instance()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  } else {
    CheckSynchronize(100);
  }
}

void TApplication::HandleException(TObject* sender) {
  if (!std::current_exception()) return;
  const auto report = [&](const Exception& e) {
    if (OnException) {
      OnException(sender, e);
    } else {
      ShowException(e);
    }
  };
  try {
    throw;
  } catch (const Exception& e) {
    report(e);
  } catch (const std::exception& e) {
    report(Exception(e.what()));
  } catch (...) {
    report(Exception("Unknown exception"));
  }
}

void TApplication::ShowException(const Exception& e) {
  AnsiString message = e.Message();
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  std::fprintf(stderr, "%s: %s\n", AnsiToUtf8(Title).c_str(), AnsiToUtf8(message).c_str());
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  // Modal to the program, but the message loop goes on behind it. It belongs to the main
  // form's window, which frees it at the latest.
  auto* box = new QMessageBox(QMessageBox::Critical, forms::detail::ToQString(Title),
                              forms::detail::ToQString(message), QMessageBox::Ok,
                              FMainForm ? FMainForm->Widget() : nullptr);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
}

void TApplication::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == FMainFormKey) {
    FMainForm = nullptr;
    FMainFormKey = nullptr;
  }
}

// Frees the forms while the desktop is still open, then closes it.
void TApplication::Finish() {
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
  if (FWakeHookSet) {
    SetWakeMainThread({});
    FWakeHookSet = false;
  }
  FDesktop.reset();
}
