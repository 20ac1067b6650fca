// Colours, character sets and fonts of the class library's visual part.
//
// A TColor is either an RGB value (0x00BBGGRR, as the original platform stores it) or a
// system colour: clSystemColor plus the index of a colour of the desktop's scheme
// (clBtnFace, clWindowText, ...). System colours are resolved against the desktop's
// palette when a control is drawn, so a form follows the user's theme.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Text.h"

using TColor = int32_t;

inline constexpr TColor clSystemColor = TColor(0xFF000000);

// The colours of the desktop's scheme, by their index on the original platform.
inline constexpr TColor clScrollBar = clSystemColor | 0;
inline constexpr TColor clBackground = clSystemColor | 1;
inline constexpr TColor clActiveCaption = clSystemColor | 2;
inline constexpr TColor clInactiveCaption = clSystemColor | 3;
inline constexpr TColor clMenu = clSystemColor | 4;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowFrame = clSystemColor | 6;
inline constexpr TColor clMenuText = clSystemColor | 7;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clCaptionText = clSystemColor | 9;
inline constexpr TColor clActiveBorder = clSystemColor | 10;
inline constexpr TColor clInactiveBorder = clSystemColor | 11;
inline constexpr TColor clAppWorkSpace = clSystemColor | 12;
inline constexpr TColor clHighlight = clSystemColor | 13;
inline constexpr TColor clHighlightText = clSystemColor | 14;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBtnShadow = clSystemColor | 16;
inline constexpr TColor clGrayText = clSystemColor | 17;
inline constexpr TColor clBtnText = clSystemColor | 18;
inline constexpr TColor clInactiveCaptionText = clSystemColor | 19;
inline constexpr TColor clBtnHighlight = clSystemColor | 20;
inline constexpr TColor cl3DDkShadow = clSystemColor | 21;
inline constexpr TColor cl3DLight = clSystemColor | 22;
inline constexpr TColor clInfoText = clSystemColor | 23;
inline constexpr TColor clInfoBk = clSystemColor | 24;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;

// The RGB value (0x00BBGGRR) a colour has now: system colours from the desktop's
// palette (or the original platform's classic scheme while no display is open).
TColor ColorToRGB(TColor color);

// Colour names as the form file writes them ("clBtnFace", "clRed"), letter case ignored.
std::optional<TColor> IdentToColor(const AnsiString& ident);
AnsiString ColorToIdent(TColor color);  // "" for a colour without a name

// Character sets of a font. The desktop draws Unicode, so a charset only matters for
// turning 8-bit text into characters; our 8-bit text is always code page 1251.
using TFontCharset = uint8_t;
inline constexpr TFontCharset ANSI_CHARSET = 0;
inline constexpr TFontCharset DEFAULT_CHARSET = 1;
inline constexpr TFontCharset SYMBOL_CHARSET = 2;
inline constexpr TFontCharset MAC_CHARSET = 77;
inline constexpr TFontCharset SHIFTJIS_CHARSET = 128;
inline constexpr TFontCharset HANGEUL_CHARSET = 129;
inline constexpr TFontCharset JOHAB_CHARSET = 130;
inline constexpr TFontCharset GB2312_CHARSET = 134;
inline constexpr TFontCharset CHINESEBIG5_CHARSET = 136;
inline constexpr TFontCharset GREEK_CHARSET = 161;
inline constexpr TFontCharset TURKISH_CHARSET = 162;
inline constexpr TFontCharset VIETNAMESE_CHARSET = 163;
inline constexpr TFontCharset HEBREW_CHARSET = 177;
inline constexpr TFontCharset ARABIC_CHARSET = 178;
inline constexpr TFontCharset BALTIC_CHARSET = 186;
inline constexpr TFontCharset RUSSIAN_CHARSET = 204;
inline constexpr TFontCharset THAI_CHARSET = 222;
inline constexpr TFontCharset EASTEUROPE_CHARSET = 238;
inline constexpr TFontCharset OEM_CHARSET = 255;

// Charset names as the form file writes them ("DEFAULT_CHARSET"), letter case ignored.
std::optional<TFontCharset> IdentToCharset(const AnsiString& ident);

enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;  // a set of TFontStyle bits
std::optional<TFontStyle> IdentToFontStyle(const AnsiString& ident);

// A font as a control asks for it. Height is in pixels: negative for the height of the
// characters themselves, positive for the height of the character cell (characters plus
// their internal leading). Size is the same in points at PixelsPerInch. Every change
// calls OnChange, which the owning control uses to redraw with the new font.
//
// The desktop has none of the original platform's dialog faces ("MS Sans Serif",
// "MS Shell Dlg", "Tahoma", ...): a control draws those with the desktop's own user
// interface font, and keeps the name as the form gave it.
class TFont : public TPersistent {
 public:
  TFont() = default;

  void Assign(TPersistent* source) override;

  const AnsiString& Name() const { return FName; }
  void SetName(const AnsiString& name);
  int Height() const { return FHeight; }
  void SetHeight(int height);
  int Size() const;
  void SetSize(int points);
  TFontCharset Charset() const { return FCharset; }
  void SetCharset(TFontCharset charset);
  TColor Color() const { return FColor; }
  void SetColor(TColor color);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles style);

  // The resolution Size is counted at (the screen's, 96 until a form says otherwise).
  int PixelsPerInch = 96;

  TNotifyEvent OnChange;

 private:
  void Changed();

  AnsiString FName = "MS Sans Serif";
  int FHeight = -11;
  TFontCharset FCharset = DEFAULT_CHARSET;
  TColor FColor = clWindowText;
  TFontStyles FStyle = 0;
};

namespace forms {
// True for the original platform's dialog faces, which are drawn with the desktop's font.
bool IsDialogFace(const AnsiString& fontName);
}  // namespace forms
