// Controls of the class library's visual part: TControl (anything drawn on a form) and
// TWinControl (a control that can hold others and take the keyboard focus).
//
// Each control is drawn by a desktop widget that it owns. The control keeps the values
// it was given (position, size, caption, font, colour, tab order) as fields, readable as
// they were set, and passes every change to its widget at once. A form's Left and Top
// place its window frame on the screen; Width and Height are the size of the window's
// area that the program draws in, the frame being the window manager's.
//
// Controls belong to the main thread.
#pragma once

#include <memory>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
#include "platform/win32/WinTypes.h"

class QWidget;
class TWinControl;
class TCustomForm;

namespace forms {
struct TFormProperty;
class TFormReader;
namespace detail {
struct TWidgetHolder;
}
}  // namespace forms

// Raised for an operation the control cannot do in its state (focusing a hidden one).
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  TWinControl* Parent() const { return FParent; }
  // Moves the control onto parent (nullptr: off any parent); it is drawn there from then on.
  virtual void SetParent(TWinControl* parent);

  // Position in the parent's area (a form: of its frame on the screen) and size, in pixels.
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  void SetLeft(int left) { SetBounds(left, Top, Width, Height); }
  void SetTop(int top) { SetBounds(Left, top, Width, Height); }
  void SetWidth(int width) { SetBounds(Left, Top, width, Height); }
  void SetHeight(int height) { SetBounds(Left, Top, Width, height); }
  virtual void SetBounds(int left, int top, int width, int height);
  int ClientWidth() const { return Width; }
  int ClientHeight() const { return Height; }

  // The text the control shows (a form: its title), code page 1251.
  AnsiString Caption;
  void SetCaption(const AnsiString& caption);

  bool Visible = true;
  void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled = true;
  void SetEnabled(bool enabled);

  // Background colour. With ParentColor the control takes its parent's colour.
  TColor Color = clBtnFace;
  void SetColor(TColor color);
  bool ParentColor = true;
  void SetParentColor(bool parentColor);

  // The font, owned by the control. With ParentFont the control takes its parent's font
  // (a copy, kept up to date); any change of its own font clears ParentFont.
  TFont* Font() const { return FFont.get(); }
  bool ParentFont = true;
  void SetParentFont(bool parentFont);

  TNotifyEvent OnClick;
  // Runs OnClick when it is assigned. A click on the control's widget calls it; an
  // exception raised by the handler then goes to Application->HandleException.
  virtual void Click();

  // The desktop widget that draws the control; nullptr once the widget is gone. For the
  // forms library and its tests.
  QWidget* Widget() const;

 protected:
  // Reads one property of the form file into the control. Called by the form reader
  // while the form is built, on the main thread, with Loading() true. Returns false for
  // a property the class does not have; a derived class handles its own names and hands
  // the others to its base. A value of the wrong kind raises EReadError (reader helpers).
  virtual bool ReadProperty(const forms::TFormProperty& property, forms::TFormReader& reader);
  // Called by the form reader once the whole form is read, for every control it made, in
  // the order they were made. The base shows the control when Visible (a control is not
  // shown while it is read).
  virtual void Loaded();
  bool Loading() const { return FLoading; }

  // Takes widget over as the one that draws this control and gives it the control's
  // current state. Called once, by the constructor of the class that knows the widget.
  void AttachWidget(QWidget* widget);
  // The widget has moved or been resized by the user or the window manager.
  void BoundsChangedByWidget(int left, int top, int width, int height);

  // Called after the font or the colour has changed (own or the parent's copy); the
  // base passes it to the widget and to the children that follow the parent.
  virtual void FontChanged();
  virtual void ColorChanged();
  // Passes the state to the widget. The base places a control in its parent; a form
  // places its window.
  virtual void ApplyBounds();
  virtual void ApplyCaption() {}
  void ApplyVisible();
  // Called after Visible has changed and the widget shows or hides.
  virtual void VisibleChanged() {}

 private:
  friend class TWinControl;
  friend class TCustomForm;
  friend class forms::TFormReader;

  void ParentFontChanged();
  void ParentColorChanged();
  // A form's widget is a window of its own; any other control's shows only on a parent.
  bool IsForm() const;

  TWinControl* FParent = nullptr;
  std::unique_ptr<TFont> FFont;
  std::unique_ptr<forms::detail::TWidgetHolder> FWidget;
  bool FLoading = false;
  bool FTakingParentFont = false;  // the font change comes from the parent
  bool FIsForm = false;            // known once the widget is attached
};

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  // The desktop's handle of the control's window (its X11 window id), made on first use.
  HWND Handle() const;

  // The controls placed on this one, in the order they were placed.
  int ControlCount() const { return int(FControls.size()); }
  TControl* Controls(int index) const;  // EListError outside 0..ControlCount()-1

  // Position among the parent's controls that Tab visits, from 0; -1 without a parent.
  // Setting it moves the control there and renumbers the others.
  int TabOrder = -1;
  void SetTabOrder(int tabOrder);
  // Whether Tab stops at the control (it can still be clicked into focus).
  bool TabStop = false;
  void SetTabStop(bool tabStop);

  bool Focused() const;
  bool CanFocus() const;
  void SetFocus();

 protected:
  bool ReadProperty(const forms::TFormProperty& property, forms::TFormReader& reader) override;
  void Loaded() override;
  void FontChanged() override;
  void ColorChanged() override;

  // The controls of this one that Tab visits, in tab order.
  const std::vector<TWinControl*>& TabList() const { return FTabList; }
  // Appends this control's tab chain (itself when it takes focus, then its tab list,
  // each the same way) to chain.
  void CollectTabChain(std::vector<TWinControl*>& chain);

 private:
  friend class TControl;
  friend class TCustomForm;

  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  // Orders the tab list by the tab orders read from the form file.
  void FixupTabList();
  void RenumberTabList();

 protected:
  // Gives the widget the focus behaviour of FFocusable and TabStop.
  void UpdateFocusPolicy();
  // Whether the control can hold the keyboard focus at all (a button can, a panel not).
  bool FFocusable = false;

 private:
  std::vector<TControl*> FControls;    // not owned
  std::vector<TWinControl*> FTabList;  // not owned
};

// The form a control is placed on (itself for a form); nullptr when it is on none.
TCustomForm* GetParentForm(TControl* control);
