// The forms library in the test's own process, on Qt's offscreen desktop: forms read from
// their resource, what the widgets show, tab order, events, errors of the reader, and
// the application's message loop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/vcl/FormsObserve.h"
#include "platform/vcl/StdCtrls.h"

namespace {

namespace observe = forms::observe;

// Form under test. The reader fills the four fields by component name; a field whose name the text
// lacks stays null. `Clicks` logs the handler runs in order.
class TTestForm : public TForm {
 public:
  TButton* Ok = nullptr;
  TButton* Cancel = nullptr;
  TButton* Help = nullptr;
  TButton* Apply = nullptr;
  std::vector<std::string> Clicks;

  explicit TTestForm(TComponent* owner) : TTestForm(owner, {}) {}
  // Names are published before anything is read, because the reader resolves fields and handlers
  // against them. An empty text selects the form's resource; other text is parsed under the name
  // "inline.dfm", which the error messages then carry.
  TTestForm(TComponent* owner, std::string_view text) : TForm(owner) {
    PublishComponent("Ok", Ok);
    PublishComponent("Cancel", Cancel);
    PublishComponent("Help", Help);
    PublishComponent("Apply", Apply);
    PublishMethod("OkClick", &TTestForm::OkClick);
    PublishMethod("CancelClick", &TTestForm::CancelClick);
    if (text.empty()) {
      ReadFormResource();
    } else {
      ReadFormText(text, "inline.dfm");
    }
  }

  void OkClick(TObject* Sender) {
    // The log entry takes its name from the sender, so a test also sees which component raised the
    // event. A sender that is no TComponent would make the cast null.
    Clicks.push_back("OkClick " + dynamic_cast<TComponent*>(Sender)->Name());
  }
  // Throws on purpose, so that a test can follow an exception out of a handler.
  void CancelClick(TObject*) { throw Exception("Cancel failed"); }
};

// A control of another class than the form's fields, with no widget of its own.
class TPlainControl : public TWinControl {
 public:
  using TWinControl::TWinControl;
};

class TNoResourceForm : public TForm {
 public:
  // Reading throws inside the constructor, so no object of this class comes to exist.
  explicit TNoResourceForm(TComponent* owner) : TForm(owner) { ReadFormResource(); }
};

// Tells whether a component was freed.
class TWatcher : public TComponent {
 public:
  // FreeNotification asks the watched component to report its end through Notification. The
  // watcher has no owner: it lives on a test's stack and must not be deleted by anyone else.
  explicit TWatcher(TComponent* watched) : TComponent(nullptr) { FreeNotification(watched); }
  bool Freed = false;

 protected:
  // The component argument is ignored because a watcher is tied to a single component.
  void Notification(TComponent*, TOperation operation) override {
    if (operation == opRemove) Freed = true;
  }
};

// Turns a TColor, which has red in its low byte, into 0xRRGGBB. ColorToRGB comes first since
// system colours such as clBtnFace are indexes, not colour values. Example: clBlue is 0xFF0000;
// its low and middle bytes give 0, its third byte 0xFF moves down, and the result is 0x0000FF.
uint32_t Rgb(TColor color) {
  const TColor c = ColorToRGB(color);
  return uint32_t(c & 0xFF) << 16 | uint32_t(c & 0xFF00) | uint32_t(c >> 16 & 0xFF);
}

TEST(Forms, FormIsReadFromItsResource) {
  auto form = std::make_unique<TTestForm>(nullptr);
  EXPECT_EQ(form->Name(), "TestForm");
  EXPECT_EQ(form->Left, 100);
  EXPECT_EQ(form->Top, 50);
  EXPECT_EQ(form->Width, 300);
  EXPECT_EQ(form->Height, 200);
  // Caption holds ANSI text while this source is UTF-8, hence the conversion; the widget's text
  // further down is compared as UTF-8 without one.
  EXPECT_EQ(form->Caption, Utf8ToAnsi("Test форма"));
  EXPECT_EQ(form->Color, clBtnFace);
  EXPECT_EQ(form->Font()->Name(), "MS Sans Serif");
  EXPECT_EQ(form->Font()->Height(), -13);
  // Points follow from the pixel height: 13 * 72 / 96 = 9.75, rounded to 10.
  EXPECT_EQ(form->Font()->Size(), 10);
  EXPECT_EQ(form->Font()->Charset(), RUSSIAN_CHARSET);
  EXPECT_EQ(form->Font()->Color(), clWindowText);
  EXPECT_EQ(form->Font()->Style(), 0);
  EXPECT_EQ(form->PixelsPerInch, 96);
  EXPECT_EQ(form->TextHeight, 16);
  EXPECT_FALSE(form->OldCreateOrder);
  EXPECT_FALSE(form->Visible);

  // The fields hold the controls of their names, placed on the form and owned by it.
  ASSERT_NE(form->Ok, nullptr);
  ASSERT_NE(form->Cancel, nullptr);
  ASSERT_NE(form->Help, nullptr);
  EXPECT_EQ(form->Ok->Name(), "Ok");
  EXPECT_EQ(form->Ok->Parent(), form.get());
  EXPECT_EQ(form->Ok->Owner(), form.get());
  EXPECT_EQ(form->ControlCount(), 4);
  // Ok is first in tab order, yet Cancel is control 0: the order of controls and the tab order are
  // independent.
  EXPECT_EQ(form->Controls(0), form->Cancel);  // in the order of the file
  EXPECT_EQ(form->Ok->Caption, "&OK");
  EXPECT_EQ(form->Ok->Left, 110);
  EXPECT_EQ(form->Ok->Top, 150);
  EXPECT_EQ(form->Ok->Width, 75);
  EXPECT_EQ(form->Ok->Height, 25);

  // The desktop shows the same.
  const observe::WidgetState f = observe::StateOf(form.get());
  EXPECT_TRUE(f.isWindow);
  EXPECT_FALSE(f.visible);
  EXPECT_EQ(f.width, 300);
  EXPECT_EQ(f.height, 200);
  EXPECT_EQ(f.text, "Test форма");
  const observe::WidgetState ok = observe::StateOf(form->Ok);
  EXPECT_FALSE(ok.isWindow);
  EXPECT_EQ(ok.left, 110);
  EXPECT_EQ(ok.top, 150);
  EXPECT_EQ(ok.width, 75);
  EXPECT_EQ(ok.height, 25);
  EXPECT_EQ(ok.text, "&OK");
}

TEST(Forms, DialogFontAndSystemColoursComeFromTheDesktop) {
  auto form = std::make_unique<TTestForm>(nullptr);
  const observe::WidgetState f = observe::StateOf(form.get());
  // "MS Sans Serif" is drawn with the desktop's font, at the form's pixel height.
  EXPECT_EQ(f.fontFamily, observe::DesktopFontFamily());
  EXPECT_EQ(f.fontPixelSize, 13);
  EXPECT_EQ(f.background, observe::DesktopButtonFace());
  EXPECT_EQ(f.background, Rgb(clBtnFace));
  EXPECT_EQ(f.foreground, Rgb(clWindowText));

  // A button follows the form's font; one with a font of its own keeps it.
  EXPECT_TRUE(form->Ok->ParentFont);
  EXPECT_EQ(form->Ok->Font()->Name(), "MS Sans Serif");
  EXPECT_EQ(form->Ok->Font()->Height(), -13);
  EXPECT_EQ(observe::StateOf(form->Ok).fontPixelSize, 13);
  EXPECT_FALSE(form->Help->ParentFont);
  EXPECT_EQ(form->Help->Font()->Name(), "DejaVu Serif");
  EXPECT_EQ(form->Help->Font()->Color(), clBlue);
  const observe::WidgetState help = observe::StateOf(form->Help);
  EXPECT_EQ(help.fontFamily, "DejaVu Serif");
  EXPECT_TRUE(help.bold);
  EXPECT_GT(help.fontPixelSize, 0);
  EXPECT_LE(help.fontPixelSize, 14);  // a positive height is the whole cell

  // Ok takes the new height because its ParentFont is still set, and following the form must not
  // clear that flag. Help has its own font and is left alone.
  form->Font()->SetHeight(-20);
  EXPECT_EQ(form->Ok->Font()->Height(), -20);
  EXPECT_TRUE(form->Ok->ParentFont);
  EXPECT_EQ(observe::StateOf(form->Ok).fontPixelSize, 20);
  EXPECT_EQ(form->Help->Font()->Name(), "DejaVu Serif");

  // A font of its own ends following the form.
  form->Ok->Font()->SetStyle(fsItalic);
  EXPECT_FALSE(form->Ok->ParentFont);
  // Ok keeps -20, the height it had taken from the form before its style was changed, rather than
  // going back to an earlier one.
  form->Font()->SetHeight(-9);
  EXPECT_EQ(form->Ok->Font()->Height(), -20);
}

TEST(Forms, TabOrderOfTheFileDecidesWhereTabGoes) {
  auto form = std::make_unique<TTestForm>(nullptr);
  EXPECT_EQ(form->Ok->TabOrder, 0);
  EXPECT_EQ(form->Help->TabOrder, 1);
  EXPECT_EQ(form->Cancel->TabOrder, 2);
  EXPECT_EQ(form->Apply->TabOrder, 3);
  // Apply holds place 3 in the tab order but is no tab stop, so it is absent from the focus chains
  // below.
  EXPECT_FALSE(form->Apply->TabStop);

  // Shown, the form focuses the first control in tab order; Tab skips Apply.
  form->Show();
  // Showing a window takes effect through Qt's events; they are run before visibility and focus
  // are read.
  observe::ProcessEvents();
  EXPECT_TRUE(observe::StateOf(form.get()).visible);
  EXPECT_TRUE(observe::StateOf(form->Ok).visible);
  EXPECT_EQ(form->ActiveControl(), form->Ok);
  EXPECT_TRUE(observe::StateOf(form->Ok).focused);
  EXPECT_EQ(observe::FocusChain(form.get()),
            (std::vector<TControl*>{form->Ok, form->Help, form->Cancel}));

  // Moving Help from place 1 to 2 slides Cancel down to 1, while Ok and Apply stay. The orders
  // remain 0 to 3 without gaps or duplicates.
  form->Help->SetTabOrder(2);
  EXPECT_EQ(form->Ok->TabOrder, 0);
  EXPECT_EQ(form->Cancel->TabOrder, 1);
  EXPECT_EQ(form->Help->TabOrder, 2);
  EXPECT_EQ(form->Apply->TabOrder, 3);
  EXPECT_EQ(observe::FocusChain(form.get()),
            (std::vector<TControl*>{form->Ok, form->Cancel, form->Help}));

  // The order was Ok, Cancel, Help, Apply; taking Ok to the end moves the other three down by one,
  // so Apply goes from 3 to 2.
  form->Ok->SetTabOrder(99);  // past the end: the last place
  EXPECT_EQ(form->Ok->TabOrder, 3);
  EXPECT_EQ(form->Apply->TabOrder, 2);
}

TEST(Forms, ClickRunsTheHandlerTheFileNames) {
  auto form = std::make_unique<TTestForm>(nullptr);
  EXPECT_TRUE(bool(form->Ok->OnClick));
  EXPECT_FALSE(bool(form->Help->OnClick));
  observe::ClickWidget(form->Ok);
  observe::ClickWidget(form->Help);
  // Three clicks leave two entries: Help has no handler, and a click from code runs the same
  // handler as one on the widget.
  form->Ok->Click();
  EXPECT_EQ(form->Clicks, (std::vector<std::string>{"OkClick Ok", "OkClick Ok"}));
}

TEST(Forms, ExceptionOfAClickGoesToTheApplicationNotIntoTheDesktop) {
  auto form = std::make_unique<TTestForm>(nullptr);
  std::vector<std::pair<TObject*, std::string>> seen;
  Application->OnException = [&](TObject* sender, const Exception& e) {
    seen.emplace_back(sender, e.Message());
  };
  observe::ClickWidget(form->Cancel);
  // Application outlives this test and the lambda refers to the local `seen`, so the handler is
  // removed before `seen` goes out of scope.
  Application->OnException = nullptr;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, form->Cancel);
  EXPECT_EQ(seen[0].second, "Cancel failed");
  // Called from code, the handler's exception reaches the caller.
  EXPECT_THROW(form->Cancel->Click(), Exception);
}

TEST(Forms, FreedControlLeavesItsFieldAndItsParent) {
  auto form = std::make_unique<TTestForm>(nullptr);
  // Deleting the control directly must also detach it from the form, or the form would free it a
  // second time. The tab orders close up: Cancel goes from 2 to 1, Apply from 3 to 2.
  delete form->Help;
  EXPECT_EQ(form->Help, nullptr);
  EXPECT_EQ(form->ControlCount(), 3);
  EXPECT_EQ(form->Ok->TabOrder, 0);
  EXPECT_EQ(form->Cancel->TabOrder, 1);
  EXPECT_EQ(form->Apply->TabOrder, 2);
  EXPECT_EQ(form->ComponentCount(), 3);
}

TEST(Forms, FormWithoutResourceIsRefused) {
  try {
    TNoResourceForm form(nullptr);
    // Reached when the constructor did not throw.
    ADD_FAILURE() << "made a form without its resource";
  } catch (const EResNotFound& e) {
    EXPECT_EQ(e.Message(), "Resource TNoResourceForm not found");
  }
}

std::string FormText(const std::string& formProperties, const std::string& inside) {
  return "object F: TTestForm\n" + formProperties + inside + "end\n";
}

TEST(Forms, ReaderRefusesWhatTheFormCannotBe) {
  // Registering the class lets the reader create it, so the "field of another class" case fails at
  // the field's type and not at the class lookup.
  forms::RegisterControlClass(
      "TPlainControl", [](TComponent* owner) -> TControl* { return new TPlainControl(owner); });
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another form's file", "object G: TOtherForm\nend\n",
       "The form file describes a TOtherForm, not a TTestForm (inline.dfm, line 1)"},
      {"unknown class", FormText("", "  object Ok: TNoSuchButton\n  end\n"),
       "Class TNoSuchButton not found (inline.dfm, line 2)"},
      {"method the form lacks", FormText("", "  object Ok: TButton\n    OnClick = Nope\n  end\n"),
       "Error reading Ok.OnClick: Method 'Nope' not found (inline.dfm, line 3)"},
      {"text for a number", FormText("  Left = 'x'\n", ""),
       "Error reading F.Left: Invalid property value (inline.dfm, line 2)"},
      {"number too big", FormText("  Width = 4294967296\n", ""),
       "Error reading F.Width: Invalid property value (inline.dfm, line 2)"},
      {"not a boolean", FormText("  Visible = Maybe\n", ""),
       "Error reading F.Visible: Invalid property value (inline.dfm, line 2)"},
      {"unknown colour", FormText("  Color = clPlaid\n", ""),
       "Error reading F.Color: Unknown colour clPlaid (inline.dfm, line 2)"},
      {"unknown charset", FormText("  Font.Charset = KLINGON_CHARSET\n", ""),
       "Error reading F.Font.Charset: Unknown character set KLINGON_CHARSET (inline.dfm, line 2)"},
      {"charset out of range", FormText("  Font.Charset = 256\n", ""),
       "Error reading F.Font.Charset: Invalid property value (inline.dfm, line 2)"},
      {"unknown font style", FormText("  Font.Style = [fsBold, fsShiny]\n", ""),
       "Error reading F.Font.Style: Unknown font style fsShiny (inline.dfm, line 2)"},
      {"resolution of zero", FormText("  PixelsPerInch = 0\n", ""),
       "Error reading F.PixelsPerInch: Invalid property value (inline.dfm, line 2)"},
      {"two of one name",
       FormText("", "  object Ok: TButton\n  end\n  object Ok: TButton\n  end\n"),
       "A component named Ok already exists (inline.dfm, line 4)"},
      {"field of another class", FormText("", "  object Ok: TPlainControl\n  end\n"),
       "The form's field Ok is not a TPlainControl (inline.dfm, line 2)"},
      {"inherited without ancestor", FormText("", "  inherited Ok: TButton\n  end\n"),
       "Ancestor for 'Ok' not found (inline.dfm, line 2)"},
      {"unknown active control", FormText("  ActiveControl = Nobody\n", ""),
       "Error reading F.ActiveControl: no control Nobody"},
      {"malformed text", FormText("  Left = ,\n", ""),
       "inline.dfm: Invalid property value on line 2"},
  };
  for (const Case& c : cases) {
    try {
      // The form is read in its constructor, so a refusal surfaces here and the failure line after
      // it is skipped.
      TTestForm form(nullptr, c.text);
      ADD_FAILURE() << c.what << ": read";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
  }
}

TEST(Forms, ReaderSkipsPropertiesNoClassHasAndKeepsGoing) {
  // Tilt, Data and Flavour are unknown names, which are passed over, unlike a bad value for a
  // known property. Width and Left come after them to show that reading resumes at the right
  // place.
  TTestForm form(nullptr,
                 FormText("  Tilt = 45\n  Data = {00FF}\n  Width = 150\n",
                          "  object Ok: TButton\n    Flavour = 'mint'\n    Left = 7\n  end\n"));
  EXPECT_EQ(form.Width, 150);
  ASSERT_NE(form.Ok, nullptr);
  EXPECT_EQ(form.Ok->Left, 7);
  EXPECT_EQ(form.Cancel, nullptr);
}

TEST(Forms, EventNamedNilHasNoHandler) {
  // `nil` is not looked up as a method name; an unpublished name such as Nope is an error.
  TTestForm form(nullptr, FormText("", "  object Ok: TButton\n    OnClick = nil\n  end\n"));
  EXPECT_FALSE(bool(form.Ok->OnClick));
}

TEST(Forms, FormMadeAtAnotherResolutionIsScaledToTheDesktops) {
  const int screen = forms::ScreenPixelsPerInch();
  // A quarter more than the desktop's resolution, so the form has to shrink: with a screen of 96
  // this is 120.
  const int made = screen * 5 / 4;
  const std::string inside =
      "  object Ok: TButton\n    Left = 20\n    Top = 40\n    Width = 100\n"
      "    Height = 60\n    Font.Height = -20\n  end\n";
  // Adding half the divisor rounds to the nearest pixel. With 96 and 120, 500 becomes (48000 + 60)
  // / 120 = 400.
  const auto scaled = [&](int v) { return (v * screen + made / 2) / made; };
  // PixelsPerInch is the last of the form's own properties, yet the sizes before it and the button
  // after it must all be scaled.
  TTestForm form(nullptr,
                 FormText("  Left = 7\n  Width = 500\n  Height = 300\n  Font.Height = -15\n"
                          "  PixelsPerInch = " +
                              std::to_string(made) + "\n",
                          inside));
  EXPECT_EQ(form.PixelsPerInch, screen);
  EXPECT_EQ(form.Left, 7);  // where the window goes stays
  EXPECT_EQ(form.Width, scaled(500));
  EXPECT_EQ(form.Height, scaled(300));
  // The magnitude is scaled and the sign put back, because integer division truncates toward zero:
  // passing -15 at 96 and 120 would give -1380 / 120 = -11 instead of -12.
  EXPECT_EQ(form.Font()->Height(), -scaled(15));
  EXPECT_EQ(form.Ok->Left, scaled(20));
  EXPECT_EQ(form.Ok->Top, scaled(40));
  EXPECT_EQ(form.Ok->Width, scaled(100));
  EXPECT_EQ(form.Ok->Height, scaled(60));
  EXPECT_EQ(form.Ok->Font()->Height(), -scaled(20));

  TTestForm fixed(
      nullptr,
      FormText("  Width = 500\n  Scaled = False\n  PixelsPerInch = " + std::to_string(made) + "\n",
               ""));
  EXPECT_EQ(fixed.Width, 500);
  // With Scaled off the sizes stay as written, and so does the resolution they were made for.
  EXPECT_EQ(fixed.PixelsPerInch, made);
}

TEST(Forms, ClosingAFormThatIsNotTheMainOneHidesOrFreesIt) {
  auto form = std::make_unique<TTestForm>(nullptr);
  form->Show();
  // Without an OnClose handler the form is merely hidden, so `form` still owns a live object that
  // can be asked for its state.
  observe::CloseWindow(form.get());
  EXPECT_FALSE(form->Visible);
  EXPECT_FALSE(observe::StateOf(form.get()).visible);

  // A plain pointer, since caFree makes the form free itself; a smart pointer would delete it
  // again.
  auto* freed = new TTestForm(nullptr);
  TWatcher watcher(freed);
  freed->OnClose = [](TObject*, TCloseAction& action) { action = caFree; };
  freed->Show();
  observe::CloseWindow(freed);
  EXPECT_FALSE(watcher.Freed);  // not while the desktop's message is handled
  // The freeing is deferred to a later round of events. The limit of 100 rounds makes a form that
  // is not freed fail the test instead of hanging it.
  for (int i = 0; i < 100 && !watcher.Freed; ++i) observe::ProcessEvents();
  EXPECT_TRUE(watcher.Freed);
}

// Last: Run ends the application, which frees its forms and closes the desktop.
TEST(Forms, ClosingTheMainFormEndsRunAndSynchronizedCallsRunInTheLoop) {
  TTestForm* form = nullptr;
  // The first form the application creates becomes its main form, and the application owns it, so
  // the test does not delete it.
  Application->CreateForm(form);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(Application->MainForm(), form);
  TWatcher watcher(form);

  int queries = 0;
  // The first query sets canClose to 1 > 1, false, and the second to 2 > 1, true.
  form->OnCloseQuery = [&](TObject*, bool& canClose) { canClose = ++queries > 1; };
  bool visibleAfterRefusal = false;
  // Synchronize blocks this thread until the main thread has run the call, so the refused close,
  // the look at the window and the accepted close happen in that order.
  std::thread other([&] {
    // Each call runs on the main thread inside Run's loop; the first close is refused.
    TThread::Synchronize(nullptr, [&] { observe::CloseWindow(form); });
    TThread::Synchronize(nullptr, [&] { visibleAfterRefusal = observe::StateOf(form).visible; });
    TThread::Synchronize(nullptr, [&] { observe::CloseWindow(form); });
  });
  Application->Run();
  // Joining has to wait until Run has returned: before that, the thread depends on the loop to
  // carry out its calls, and both threads would wait for each other.
  other.join();
  EXPECT_EQ(queries, 2);
  EXPECT_TRUE(visibleAfterRefusal);
  EXPECT_TRUE(Application->Terminated());
  // The form is gone by now and `form` dangles, so the watcher is asked instead.
  EXPECT_TRUE(watcher.Freed);
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_EQ(Application->ComponentCount(), 0);
}

}  // namespace
