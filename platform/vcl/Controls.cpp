/*
 * Carries out the controls on Qt widgets: a setter stores the value in a field and then hands it
 * to the widget, so a control without a widget still keeps its state. Parent links are separate
 * from ownership; SetParent changes them through the parent's InsertControl and RemoveControl,
 * which keep the tab list in step. Font and colour changes travel down the parent tree to children
 * whose ParentFont or ParentColor is set. While a form is being read, showing and tab ordering
 * wait for Loaded.
 */
#include "platform/vcl/Controls.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

#include "platform/trace/Trace.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/FormsQt.h"
#include "platform/vcl/FormsResource.h"

namespace forms::detail {

// QString::fromStdString reads its bytes as UTF-8, so the text is converted first.
QString ToQString(const AnsiString& text) { return QString::fromStdString(AnsiToUtf8(text)); }

// The lowest byte is red: 0x0080FF gives red 255, green 128, blue 0.
QColor ToQColor(TColor color) {
  const TColor rgb = ColorToRGB(color);
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

QFont ToQFont(const TFont& font) {
  QFont f = QApplication::font();
  if (!IsDialogFace(font.Name())) f.setFamilies({ToQString(font.Name())});
  const int height = font.Height();
  if (height < 0) {
    // A negative height is the character size without the cell's extra space: -13 sets 13 pixels.
    // Height 0 keeps the size of the application's font.
    f.setPixelSize(-height);
  } else if (height > 0) {
    // A positive height is the whole character cell: take the size whose cell fits it.
    f.setPixelSize(height);
    // If size 16 produces a cell of 19, the size becomes 16 * 16 / 19 = 13. The lower limit of 1
    // is there because Qt refuses a pixel size of 0.
    const int cell = QFontMetrics(f).height();
    if (cell > height) f.setPixelSize(std::max(1, height * height / cell));
  }
  f.setBold(font.Style() & fsBold);
  f.setItalic(font.Style() & fsItalic);
  f.setUnderline(font.Style() & fsUnderline);
  f.setStrikeOut(font.Style() & fsStrikeOut);
  return f;
}

}  // namespace forms::detail

using forms::detail::ToQFont;
using forms::detail::ToQString;

// --- TControl --------------------------------------------------------------------

TControl::TControl(TComponent* owner)
    : TComponent(owner),
      FFont(std::make_unique<TFont>()),
      FWidget(std::make_unique<forms::detail::TWidgetHolder>()) {
  FFont->OnChange = [this](TObject*) {
    // A font of its own: the control stops following its parent's.
    if (!FTakingParentFont) ParentFont = false;
    FontChanged();
  };
}

// The widget may already have gone with the Qt parent that held it; the pointer is then null and
// the delete does nothing.
TControl::~TControl() {
  if (FParent) FParent->RemoveControl(this);
  delete FWidget->widget.data();
}

QWidget* TControl::Widget() const { return FWidget->widget.data(); }

void TControl::AttachWidget(QWidget* widget) {
  FWidget->widget = widget;
  if (FParent && FParent->Widget()) widget->setParent(FParent->Widget());
  // Set before the calls below, since ApplyVisible asks IsForm(). All this runs inside a
  // constructor, so the cast and the virtual calls see the object only as far as the class under
  // construction.
  FIsForm = dynamic_cast<TCustomForm*>(this) != nullptr;
  ApplyBounds();
  ApplyCaption();
  widget->setFont(ToQFont(*FFont));
  ColorChanged();
  widget->setEnabled(Enabled);
  ApplyVisible();
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  // The whole chain is checked before anything changes, so a refused parent leaves the control
  // where it was.
  for (TControl* p = parent; p; p = p->FParent)
    if (p == this) throw EInvalidOperation("A control cannot have itself as its parent");
  if (FParent) FParent->RemoveControl(this);
  if (parent) parent->InsertControl(this);
  if (QWidget* w = Widget()) {
    if (parent) {
      w->setParent(parent->Widget());  // a child widget, no longer a window of its own
    } else if (!IsForm()) {
      w->hide();
      w->setParent(nullptr);
    }
    // Qt hides a widget when its parent changes, so position and visibility have to be applied
    // again.
    ApplyBounds();
    ApplyVisible();
  }
  if (parent && ParentFont) ParentFontChanged();
  if (parent && ParentColor) ParentColorChanged();
}

void TControl::SetBounds(int left, int top, int width, int height) {
  Left = left;
  Top = top;
  Width = std::max(0, width);
  Height = std::max(0, height);
  ApplyBounds();
}

// Stores the values without ApplyBounds: the widget already has this geometry, and setting it
// again from its own move or resize could start another round.
void TControl::BoundsChangedByWidget(int left, int top, int width, int height) {
  Left = left;
  Top = top;
  Width = width;
  Height = height;
}

void TControl::ApplyBounds() {
  if (QWidget* w = Widget()) w->setGeometry(Left, Top, Width, Height);
}

void TControl::SetCaption(const AnsiString& caption) {
  Caption = caption;
  ApplyCaption();
}

void TControl::SetVisible(bool visible) {
  if (visible == Visible) return;
  Visible = visible;
  ApplyVisible();
}

// A control shows only on a parent (a form shows on the screen), and only once it has
// been read from its form file.
void TControl::ApplyVisible() {
  QWidget* w = Widget();
  if (w == nullptr || FLoading) return;
  const bool onScreen = FParent != nullptr || IsForm();
  w->setVisible(Visible && onScreen);
  // Runs after each pass to the widget, so also when SetParent or Loaded applied a Visible that
  // did not change.
  VisibleChanged();
}

void TControl::Loaded() { ApplyVisible(); }

bool TControl::IsForm() const { return FIsForm; }

void TControl::SetEnabled(bool enabled) {
  Enabled = enabled;
  if (QWidget* w = Widget()) w->setEnabled(enabled);
}

void TControl::SetColor(TColor color) {
  // Cleared before the comparison: choosing the colour the control already shows still stops it
  // from following its parent.
  ParentColor = false;
  if (color == Color) return;
  Color = color;
  ColorChanged();
}

void TControl::SetParentColor(bool parentColor) {
  ParentColor = parentColor;
  if (parentColor && FParent) ParentColorChanged();
}

void TControl::SetParentFont(bool parentFont) {
  ParentFont = parentFont;
  if (parentFont && FParent) ParentFontChanged();
}

// The flag tells the OnChange handler to leave ParentFont set. It is reset on an exception too, or
// the next change of the control's own font would pass for the parent's. Callers make sure that
// FParent is not null.
void TControl::ParentFontChanged() {
  FTakingParentFont = true;
  try {
    FFont->Assign(FParent->FFont.get());
  } catch (...) {
    FTakingParentFont = false;
    throw;
  }
  FTakingParentFont = false;
}

void TControl::ParentColorChanged() {
  if (FParent->Color == Color) return;
  Color = FParent->Color;
  ColorChanged();
}

void TControl::FontChanged() {
  if (QWidget* w = Widget()) w->setFont(ToQFont(*FFont));
}

void TControl::ColorChanged() {}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

// Properties act in the order they arrive: Color clears ParentColor, and a ParentColor of true
// read after it takes the parent's colour again.
bool TControl::ReadProperty(const forms::TFormProperty& p, forms::TFormReader& reader) {
  const AnsiString& n = p.name;
  if (AnsiSameText(n, "Left")) {
    SetLeft(reader.Integer(p));
  } else if (AnsiSameText(n, "Top")) {
    SetTop(reader.Integer(p));
  } else if (AnsiSameText(n, "Width") || AnsiSameText(n, "ClientWidth")) {
    SetWidth(reader.Integer(p));
  } else if (AnsiSameText(n, "Height") || AnsiSameText(n, "ClientHeight")) {
    SetHeight(reader.Integer(p));
  } else if (AnsiSameText(n, "Caption")) {
    SetCaption(reader.String(p));
  } else if (AnsiSameText(n, "Visible")) {
    SetVisible(reader.Boolean(p));
  } else if (AnsiSameText(n, "Enabled")) {
    SetEnabled(reader.Boolean(p));
  } else if (AnsiSameText(n, "Color")) {
    SetColor(reader.Color(p));
  } else if (AnsiSameText(n, "ParentColor")) {
    SetParentColor(reader.Boolean(p));
  } else if (AnsiSameText(n, "ParentFont")) {
    SetParentFont(reader.Boolean(p));
  } else if (AnsiSameText(n, "Font.Name")) {
    FFont->SetName(reader.String(p));
  } else if (AnsiSameText(n, "Font.Height")) {
    FFont->SetHeight(reader.Integer(p));
  } else if (AnsiSameText(n, "Font.Size")) {
    FFont->SetSize(reader.Integer(p));
  } else if (AnsiSameText(n, "Font.Charset")) {
    FFont->SetCharset(reader.Charset(p));
  } else if (AnsiSameText(n, "Font.Color")) {
    FFont->SetColor(reader.Color(p));
  } else if (AnsiSameText(n, "Font.Style")) {
    FFont->SetStyle(reader.FontStyles(p));
  } else if (AnsiSameText(n, "Tag")) {
    Tag = reader.Integer(p);
  } else if (AnsiSameText(n, "OnClick")) {
    OnClick = reader.Method(p);
  } else {
    return false;
  }
  return true;
}

// --- TWinControl -----------------------------------------------------------------

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() {
  // Leave the parent while this is still a whole TWinControl, and let go of the
  // controls placed here: they are freed by their owner, after this.
  if (Parent()) Parent()->RemoveControl(this);
  // Without this, a child freed later would call RemoveControl on a parent whose lists no longer
  // exist.
  for (TControl* c : FControls) c->FParent = nullptr;
  FControls.clear();
  FTabList.clear();
}

HWND TWinControl::Handle() const {
  QWidget* w = Widget();
  return w ? reinterpret_cast<HWND>(uintptr_t(w->winId())) : nullptr;
}

TControl* TWinControl::Controls(int index) const {
  if (index < 0 || index >= ControlCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FControls[size_t(index)];
}

// Expects a control that is on no parent, as SetParent arranges; a second insertion would list it
// twice.
void TWinControl::InsertControl(TControl* control) {
  FControls.push_back(control);
  control->FParent = this;
  if (auto* wc = dynamic_cast<TWinControl*>(control)) {
    FTabList.push_back(wc);
    // While the form is read, the tab order the file gives is kept and sorted out later.
    if (!wc->Loading()) wc->TabOrder = int(FTabList.size()) - 1;
  }
}

// Closes the gap in the tab order: with A, B, C at 0, 1, 2, removing B leaves C at 1.
void TWinControl::RemoveControl(TControl* control) {
  FControls.erase(std::remove(FControls.begin(), FControls.end(), control), FControls.end());
  for (size_t i = 0; i < FTabList.size(); ++i) {
    if (static_cast<TControl*>(FTabList[i]) == control) {
      FTabList[i]->TabOrder = -1;
      FTabList.erase(FTabList.begin() + std::ptrdiff_t(i));
      RenumberTabList();
      break;
    }
  }
  control->FParent = nullptr;
}

void TWinControl::SetTabOrder(int tabOrder) {
  if (Loading()) {
    TabOrder = tabOrder;
    return;
  }
  TWinControl* parent = Parent();
  if (parent == nullptr) return;
  std::vector<TWinControl*>& list = parent->FTabList;
  // Taken before the erase, so it is still a valid insert position after it. With A, B, C, D,
  // moving D to 1 gives A, D, B, C; -1 or 9 means 3, the end.
  const int last = int(list.size()) - 1;
  if (tabOrder < 0 || tabOrder > last) tabOrder = last;
  list.erase(std::find(list.begin(), list.end(), this));
  list.insert(list.begin() + tabOrder, this);
  parent->RenumberTabList();
  if (TCustomForm* form = GetParentForm(this)) form->UpdateTabChain();
}

// Orders 2, -1, 0 for A, B, C get the keys 2, INT32_MAX, 0, which gives C, A, B, renumbered 0, 1,
// 2. Equal keys keep the order of placement because the sort is stable.
void TWinControl::FixupTabList() {
  // Controls the file gave no usable tab order go after the others, in their order.
  std::stable_sort(FTabList.begin(), FTabList.end(), [this](TWinControl* a, TWinControl* b) {
    const auto key = [this](TWinControl* c) {
      return c->TabOrder >= 0 && c->TabOrder < int(FTabList.size()) ? c->TabOrder : INT32_MAX;
    };
    return key(a) < key(b);
  });
  RenumberTabList();
}

void TWinControl::RenumberTabList() {
  for (size_t i = 0; i < FTabList.size(); ++i) FTabList[i]->TabOrder = int(i);
}

// Goes depth first: for a tab list P, B where P holds X and Y it appends P, X, Y, B. The control
// it is called on is not appended, and focus is not tested here.
void TWinControl::CollectTabChain(std::vector<TWinControl*>& chain) {
  for (TWinControl* c : FTabList) {
    chain.push_back(c);
    c->CollectTabChain(chain);
  }
}

void TWinControl::SetTabStop(bool tabStop) {
  TabStop = tabStop;
  UpdateFocusPolicy();
}

void TWinControl::UpdateFocusPolicy() {
  QWidget* w = Widget();
  // A widget that is a window, such as a form's, keeps the policy it has.
  if (w == nullptr || w->isWindow()) return;
  w->setFocusPolicy(!FFocusable ? Qt::NoFocus : TabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

bool TWinControl::Focused() const {
  QWidget* w = Widget();
  return w && w->hasFocus();
}

// Looks at the fields of the control and all its parents, so one hidden or disabled parent is
// enough to refuse.
bool TWinControl::CanFocus() const {
  if (!FFocusable || Widget() == nullptr) return false;
  for (const TControl* c = this; c; c = c->Parent())
    if (!c->Visible || !c->Enabled) return false;
  return true;
}

void TWinControl::SetFocus() {
  if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  Widget()->setFocus(Qt::OtherFocusReason);
}

void TWinControl::Loaded() {
  TControl::Loaded();
  // Waits until now because a tab order can be judged only when all siblings are on the list.
  FixupTabList();
  UpdateFocusPolicy();
}

// A child that takes the new font runs its own FontChanged, which carries the change further down;
// a child with its own font ends that branch.
void TWinControl::FontChanged() {
  TControl::FontChanged();
  for (TControl* c : FControls)
    if (c->ParentFont) c->ParentFontChanged();
}

void TWinControl::ColorChanged() {
  TControl::ColorChanged();
  for (TControl* c : FControls)
    if (c->ParentColor) c->ParentColorChanged();
}

bool TWinControl::ReadProperty(const forms::TFormProperty& p, forms::TFormReader& reader) {
  if (AnsiSameText(p.name, "TabOrder")) {
    SetTabOrder(reader.Integer(p));
  } else if (AnsiSameText(p.name, "TabStop")) {
    SetTabStop(reader.Boolean(p));
  } else {
    return TControl::ReadProperty(p, reader);
  }
  return true;
}

// Climbs to the topmost control, then tests it: null input, or a top that is not a form, gives
// nullptr.
TCustomForm* GetParentForm(TControl* control) {
  while (control && control->Parent()) control = control->Parent();
  return dynamic_cast<TCustomForm*>(control);
}
