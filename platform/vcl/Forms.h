// Forms and the application object of the class library's visual part.
//
// A program's entry does what the original platform's project file does:
//
//   Application->Initialize();
//   Application->CreateForm(Form1);   // the first form made is the main form
//   Application->Run();               // until the main form is closed
//
// A form class of the program publishes the controls and the handlers its form file
// names, then reads the form resource of its class:
//
//   TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
//     PublishComponent("Button1", Button1);
//     PublishMethod("Button1Click", &TForm1::Button1Click);
//     ReadFormResource();
//   }
//
// Everything here belongs to the main thread. Synchronized calls of other threads
// (TThread::Synchronize) run on the main thread from the application's message loop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/vcl/FormsResource.h"

class QApplication;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

class TCustomForm : public TWinControl {
 public:
  // An empty form, not read from a resource (the original platform's CreateNew).
  explicit TCustomForm(TComponent* owner);
  ~TCustomForm() override;

  // Shows the window and gives the focus to the active control, or else to the first
  // control in tab order that can take it.
  void Show();
  void Hide() { SetVisible(false); }
  // Asks OnCloseQuery, then OnClose (starting with caHide), then does what it says.
  // Closing the application's main form ends the application's message loop.
  void Close();
  bool CloseQuery();

  // The screen resolution the form file was made at. When it differs from the
  // desktop's and Scaled is set, reading the form scales positions, sizes and fonts.
  int PixelsPerInch = 96;
  bool Scaled = true;
  // Kept as the form file gives them; the desktop lays fonts out itself.
  int TextHeight = 13;
  bool OldCreateOrder = false;

  TWinControl* ActiveControl() const;
  void SetActiveControl(TWinControl* control);

  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

 protected:
  // The names the form file may use: a field that receives the control of that name,
  // and a method that an event property may name. Called by the derived constructor
  // before ReadFormResource. A field is set back to nullptr when its control is freed.
  template <class T>
  void PublishComponent(const AnsiString& name, T*& field) {
    PublishField(
        name, [&field](TComponent* c) { return (field = dynamic_cast<T*>(c)) != nullptr; },
        [&field](TComponent* c) {
          if (field == c) field = nullptr;
        });
  }
  template <class F>
  void PublishMethod(const AnsiString& name, void (F::*method)(TObject* Sender)) {
    F* self = static_cast<F*>(this);
    PublishHandler(name, [self, method](TObject* sender) { (self->*method)(sender); });
  }
  void PublishHandler(const AnsiString& name, TNotifyEvent handler);

  // Builds the form from the program's form resource whose root is of this form's class
  // (ClassName()). Raises EResNotFound when there is none, EParserError / EReadError /
  // EClassNotFound for a resource that cannot be read.
  void ReadFormResource();
  // The same from the text of a form file; source names it in messages.
  void ReadFormText(std::string_view text, std::string_view source);

  bool ReadProperty(const forms::TFormProperty& property, forms::TFormReader& reader) override;
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;
  void ColorChanged() override;
  void FontChanged() override;
  void ApplyBounds() override;
  void ApplyCaption() override;
  void VisibleChanged() override;

 private:
  friend class forms::TFormReader;
  friend class TApplication;
  friend class TWinControl;
  struct Published;

  void PublishField(const AnsiString& name, std::function<bool(TComponent*)> assign,
                    std::function<void(TComponent*)> clear);
  // For the reader: hands component to the field of its name; false when the field is
  // of another class. True when no field has that name.
  bool AssignField(const AnsiString& name, TComponent* component);
  const TNotifyEvent* FindHandler(const AnsiString& name) const;
  void ScaleBy(int multiplier, int divider);
  void UpdateTabChain();
  void SelectFirst();
  void ApplyPalette();
  void Release();

  std::unique_ptr<Published> FPublished;
  TWinControl* FActiveControl = nullptr;    // asked for before the form showed
  TComponent* FActiveControlKey = nullptr;  // the same, to recognise it when it is freed
  AnsiString FActiveControlName;            // read from the form file, resolved when loaded
};

class TForm : public TCustomForm {
 public:
  using TCustomForm::TCustomForm;
};

using TExceptionEvent = std::function<void(TObject* Sender, const Exception& E)>;

class TApplication : public TComponent {
 public:
  explicit TApplication(TComponent* owner);
  ~TApplication() override;

  // Opens the connection to the desktop. Creating a form does it too when needed.
  void Initialize();

  // Creates a form of class T owned by the application and stores it in reference. The
  // first form created is the main form.
  template <class T>
  void CreateForm(T*& reference) {
    T* form = new T(this);
    reference = form;
    FormCreated(form);
  }

  // Shows the main form (when ShowMainForm) and handles the desktop's messages until
  // Terminate. Returns at once without a main form. When the loop ends, the forms the
  // application owns are freed.
  void Run();
  // Ends Run's message loop.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  // Handles every message waiting now, then returns.
  void ProcessMessages();
  // Handles the waiting messages, or waits for one when none is waiting.
  void HandleMessage();

  TCustomForm* MainForm() const { return FMainForm; }
  bool ShowMainForm = true;
  // The program's name, as message boxes show it.
  AnsiString Title;

  // Deals with the exception being handled (call it inside a catch): OnException when
  // assigned, else ShowException. The desktop calls it for an exception that an event
  // handler lets out.
  void HandleException(TObject* sender);
  // Tells the user: a line on standard error and a message box.
  void ShowException(const Exception& e);
  TExceptionEvent OnException;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void FormCreated(TCustomForm* form);
  void Finish();

  TCustomForm* FMainForm = nullptr;
  TComponent* FMainFormKey = nullptr;  // the same, to recognise it when it is freed
  std::atomic<bool> FTerminated{false};
  std::unique_ptr<QApplication> FDesktop;  // when we opened it
  bool FWakeHookSet = false;
};

// The program's application object.
extern TApplication* Application;

namespace forms {
// The desktop's resolution in pixels per inch, as forms are scaled to it (96 before the
// desktop is open).
int ScreenPixelsPerInch();
}  // namespace forms
