/*
 * Translates the names in form files into colours, character sets and font styles, resolves system
 * colours to real ones, and keeps a font's settings. ColorToRGB asks the desktop's palette when a
 * display is open and falls back to a fixed scheme otherwise; both tables use the system colour's
 * index. The font setters store a value only when it differs and then call Changed, which passes
 * the news to OnChange.
 */
#include "platform/vcl/Graphics.h"

#include <QGuiApplication>
#include <QPalette>
#include <array>
#include <cstdlib>

namespace {

struct NamedColor {
  const char* name;
  TColor color;
};

// Searched both ways: by name in IdentToColor and by value in ColorToIdent, where the first entry
// wins if two share a value. A colour absent here can still be written as a number.
constexpr NamedColor kColorNames[] = {
    {"clBlack", clBlack},
    {"clMaroon", clMaroon},
    {"clGreen", clGreen},
    {"clOlive", clOlive},
    {"clNavy", clNavy},
    {"clPurple", clPurple},
    {"clTeal", clTeal},
    {"clGray", clGray},
    {"clSilver", clSilver},
    {"clRed", clRed},
    {"clLime", clLime},
    {"clYellow", clYellow},
    {"clBlue", clBlue},
    {"clFuchsia", clFuchsia},
    {"clAqua", clAqua},
    {"clWhite", clWhite},
    {"clScrollBar", clScrollBar},
    {"clBackground", clBackground},
    {"clActiveCaption", clActiveCaption},
    {"clInactiveCaption", clInactiveCaption},
    {"clMenu", clMenu},
    {"clWindow", clWindow},
    {"clWindowFrame", clWindowFrame},
    {"clMenuText", clMenuText},
    {"clWindowText", clWindowText},
    {"clCaptionText", clCaptionText},
    {"clActiveBorder", clActiveBorder},
    {"clInactiveBorder", clInactiveBorder},
    {"clAppWorkSpace", clAppWorkSpace},
    {"clHighlight", clHighlight},
    {"clHighlightText", clHighlightText},
    {"clBtnFace", clBtnFace},
    {"clBtnShadow", clBtnShadow},
    {"clGrayText", clGrayText},
    {"clBtnText", clBtnText},
    {"clInactiveCaptionText", clInactiveCaptionText},
    {"clBtnHighlight", clBtnHighlight},
    {"cl3DDkShadow", cl3DDkShadow},
    {"cl3DLight", cl3DLight},
    {"clInfoText", clInfoText},
    {"clInfoBk", clInfoBk},
    {"clNone", clNone},
    {"clDefault", clDefault},
};

struct NamedCharset {
  const char* name;
  TFontCharset charset;
};

// Searched by name only; a form file may also give the number itself, from 0 to 255.
constexpr NamedCharset kCharsetNames[] = {
    {"ANSI_CHARSET", ANSI_CHARSET},
    {"DEFAULT_CHARSET", DEFAULT_CHARSET},
    {"SYMBOL_CHARSET", SYMBOL_CHARSET},
    {"MAC_CHARSET", MAC_CHARSET},
    {"SHIFTJIS_CHARSET", SHIFTJIS_CHARSET},
    {"HANGEUL_CHARSET", HANGEUL_CHARSET},
    {"JOHAB_CHARSET", JOHAB_CHARSET},
    {"GB2312_CHARSET", GB2312_CHARSET},
    {"CHINESEBIG5_CHARSET", CHINESEBIG5_CHARSET},
    {"GREEK_CHARSET", GREEK_CHARSET},
    {"TURKISH_CHARSET", TURKISH_CHARSET},
    {"VIETNAMESE_CHARSET", VIETNAMESE_CHARSET},
    {"HEBREW_CHARSET", HEBREW_CHARSET},
    {"ARABIC_CHARSET", ARABIC_CHARSET},
    {"BALTIC_CHARSET", BALTIC_CHARSET},
    {"RUSSIAN_CHARSET", RUSSIAN_CHARSET},
    {"THAI_CHARSET", THAI_CHARSET},
    {"EASTEUROPE_CHARSET", EASTEUROPE_CHARSET},
    {"OEM_CHARSET", OEM_CHARSET},
};

// TColor keeps red in the low byte, so this swaps the outer bytes of an RRGGBB value: 0x3A6EA5
// becomes 0xA56E3A.
constexpr TColor Bgr(uint32_t rgb) {
  return TColor(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

// The original platform's classic scheme, by system colour index: what a system colour
// means while no display is open.
constexpr std::array<TColor, 25> kClassicScheme = {
    Bgr(0xC8C8C8), Bgr(0x3A6EA5), Bgr(0x0A246A), Bgr(0x808080), Bgr(0xD4D0C8),
    Bgr(0xFFFFFF), Bgr(0x000000), Bgr(0x000000), Bgr(0x000000), Bgr(0xFFFFFF),
    Bgr(0xD4D0C8), Bgr(0xD4D0C8), Bgr(0x808080), Bgr(0x0A246A), Bgr(0xFFFFFF),
    Bgr(0xD4D0C8), Bgr(0x808080), Bgr(0x808080), Bgr(0x000000), Bgr(0xD4D0C8),
    Bgr(0xFFFFFF), Bgr(0x404040), Bgr(0xD4D0C8), Bgr(0x000000), Bgr(0xFFFFE1),
};

// The role of the desktop's palette that plays each system colour.
struct PaletteRole {
  // The window state the colour is taken from: active, inactive or disabled.
  QPalette::ColorGroup group;
  QPalette::ColorRole role;
};
// Must keep the length and order of kClassicScheme, because ColorToRGB checks an index against
// that array and then uses it on this one.
constexpr std::array<PaletteRole, 25> kPaletteRoles = {{
    {QPalette::Active, QPalette::Button},           // clScrollBar
    {QPalette::Active, QPalette::Dark},             // clBackground
    {QPalette::Active, QPalette::Highlight},        // clActiveCaption
    {QPalette::Inactive, QPalette::Mid},            // clInactiveCaption
    {QPalette::Active, QPalette::Window},           // clMenu
    {QPalette::Active, QPalette::Base},             // clWindow
    {QPalette::Active, QPalette::Shadow},           // clWindowFrame
    {QPalette::Active, QPalette::WindowText},       // clMenuText
    {QPalette::Active, QPalette::WindowText},       // clWindowText
    {QPalette::Active, QPalette::HighlightedText},  // clCaptionText
    {QPalette::Active, QPalette::Window},           // clActiveBorder
    {QPalette::Inactive, QPalette::Window},         // clInactiveBorder
    {QPalette::Active, QPalette::Dark},             // clAppWorkSpace
    {QPalette::Active, QPalette::Highlight},        // clHighlight
    {QPalette::Active, QPalette::HighlightedText},  // clHighlightText
    {QPalette::Active, QPalette::Button},           // clBtnFace
    {QPalette::Active, QPalette::Dark},             // clBtnShadow
    {QPalette::Disabled, QPalette::Text},           // clGrayText
    {QPalette::Active, QPalette::ButtonText},       // clBtnText
    {QPalette::Inactive, QPalette::Light},          // clInactiveCaptionText
    {QPalette::Active, QPalette::Light},            // clBtnHighlight
    {QPalette::Active, QPalette::Shadow},           // cl3DDkShadow
    {QPalette::Active, QPalette::Midlight},         // cl3DLight
    {QPalette::Active, QPalette::ToolTipText},      // clInfoText
    {QPalette::Active, QPalette::ToolTipBase},      // clInfoBk
}};

}  // namespace

// The result is a plain colour with the high byte clear. With no display open, clBtnFace
// ($FF00000F) has index 15 and gives 0xC8D0D4, which is the scheme's 0xD4D0C8 in TColor order.
TColor ColorToRGB(TColor color) {
  // Every bit of the marker has to be set; any other value is a plain colour and loses only its
  // high byte.
  if ((color & clSystemColor) != clSystemColor) return color & 0xFFFFFF;
  const size_t index = size_t(color & 0xFF);
  // An index beyond the 25 known colours must not reach the arrays; it is treated as a plain
  // colour.
  if (index >= kClassicScheme.size()) return color & 0xFFFFFF;
  // A palette needs a QGuiApplication. The cast gives null both when there is no application and
  // when it is a console-only QCoreApplication.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
    return kClassicScheme[index];
  const PaletteRole& r = kPaletteRoles[index];
  // Asked for on each call and not cached, so a change of the desktop's palette shows in the next
  // result.
  const QColor c = QGuiApplication::palette().color(r.group, r.role);
  return TColor(c.red() | (c.green() << 8) | (c.blue() << 16));
}

std::optional<TColor> IdentToColor(const AnsiString& ident) {
  for (const NamedColor& n : kColorNames)
    if (AnsiSameText(ident, n.name)) return n.color;
  return std::nullopt;
}

// Compares the value as stored, without resolving system colours: a plain colour that merely looks
// like clBtnFace does not get that name. Empty when no entry matches.
AnsiString ColorToIdent(TColor color) {
  for (const NamedColor& n : kColorNames)
    if (n.color == color) return n.name;
  return "";
}

std::optional<TFontCharset> IdentToCharset(const AnsiString& ident) {
  for (const NamedCharset& n : kCharsetNames)
    if (AnsiSameText(ident, n.name)) return n.charset;
  return std::nullopt;
}

// Takes one member of a set; TFormReader::FontStyles combines them.
std::optional<TFontStyle> IdentToFontStyle(const AnsiString& ident) {
  if (AnsiSameText(ident, "fsBold")) return fsBold;
  if (AnsiSameText(ident, "fsItalic")) return fsItalic;
  if (AnsiSameText(ident, "fsUnderline")) return fsUnderline;
  if (AnsiSameText(ident, "fsStrikeOut")) return fsStrikeOut;
  return std::nullopt;
}

// --- TFont -----------------------------------------------------------------------

void TFont::Assign(TPersistent* source) {
  // A null source or another class fails the cast and goes to TPersistent::Assign. The fields are
  // set directly, not through the setters, so OnChange runs once, when the copy is complete, even
  // if nothing differed. OnChange itself is not copied: each font keeps its own listener.
  if (auto* other = dynamic_cast<TFont*>(source)) {
    FName = other->FName;
    FHeight = other->FHeight;
    FCharset = other->FCharset;
    FColor = other->FColor;
    FStyle = other->FStyle;
    PixelsPerInch = other->PixelsPerInch;
    Changed();
    return;
  }
  TPersistent::Assign(source);
}

void TFont::SetName(const AnsiString& name) {
  if (name.empty() || name == FName) return;  // a font always has a face
  FName = name;
  Changed();
}

void TFont::SetHeight(int height) {
  if (height == FHeight) return;
  FHeight = height;
  Changed();
}

// Points and pixels convert at PixelsPerInch, rounding to the nearest, as the original
// platform does: Height -11 at 96 pixels per inch is 8 points.
int TFont::Size() const {
  // A missing or negative resolution counts as 96, which also keeps the division below from
  // dividing by zero.
  const int ppi = PixelsPerInch > 0 ? PixelsPerInch : 96;
  const int scaled = -FHeight * 72;
  // Integer division cuts toward zero, so half is added to the absolute value and the sign put
  // back. Height -11 gives (792 + 48) / 96 = 8, and height 11 gives -8. Height -10 is 8 points as
  // well, so setting Size to its own value can change Height.
  return scaled >= 0 ? (scaled + ppi / 2) / ppi : -((-scaled + ppi / 2) / ppi);
}

void TFont::SetSize(int points) {
  const int ppi = PixelsPerInch > 0 ? PixelsPerInch : 96;
  const int scaled = points * ppi;
  // The reverse of Size: 8 points at 96 give (768 + 36) / 72 = 11, stored as -11. Only Height is
  // kept, so a later change of PixelsPerInch changes Size, not Height.
  SetHeight(scaled >= 0 ? -((scaled + 36) / 72) : (-scaled + 36) / 72);
}

void TFont::SetCharset(TFontCharset charset) {
  if (charset == FCharset) return;
  FCharset = charset;
  Changed();
}

void TFont::SetColor(TColor color) {
  if (color == FColor) return;
  FColor = color;
  Changed();
}

// Replaces the whole set of styles; to add one, pass the current set with it included.
void TFont::SetStyle(TFontStyles style) {
  if (style == FStyle) return;
  FStyle = style;
  Changed();
}

// Runs after the new value is stored, so the handler sees the font as it now is. A handler that
// sets the same value again stops at the setter's comparison and does not loop.
void TFont::Changed() {
  if (OnChange) OnChange(this);
}

namespace forms {

// Compares whole names, letter case ignored: "tahoma" matches, "Segoe UI Semibold" does not.
bool IsDialogFace(const AnsiString& fontName) {
  static const char* const kFaces[] = {"MS Sans Serif", "MS Shell Dlg",         "MS Shell Dlg 2",
                                       "Tahoma",        "Microsoft Sans Serif", "Segoe UI",
                                       "System"};
  for (const char* face : kFaces)
    if (AnsiSameText(fontName, face)) return true;
  return false;
}

}  // namespace forms
