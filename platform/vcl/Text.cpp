/*
 * Converts text between code page 1251, UTF-16 and UTF-8 one code point at a time: a decoder takes
 * a code point from the input and an encoder appends it to the output. The decoders move the
 * caller's index by at least one unit, so the conversion loops end on broken input too. Malformed
 * sequences raise nothing; the decoders put U+FFFD in their place.
 */
#include "Text.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::array<char16_t, 128> kHigh = {
#include "cp1251_table.inc"
};

char EncodeAnsi(char32_t c) {
  if (c < 0x80) return char(c);
  // The table is indexed by byte minus 0x80, so encoding searches it backwards and the position
  // found gives the byte.
  for (size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == c) return char(0x80 + i);
  return '?';
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Decodes one code point at s[i], moving i past it; U+FFFD for a broken sequence.
char32_t NextUtf8(std::string_view s, size_t& i) {
  const auto b = uint8_t(s[i++]);
  if (b < 0x80) return b;
  int extra = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : -1;
  // Bytes from 0xF8 up would otherwise pass the 0xE0 test above and count as three-byte leads.
  if (b >= 0xF8) extra = -1;
  if (extra < 0) return 0xFFFD;
  char32_t c = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks a sequence is not consumed: E2 82 41 gives U+FFFD and then "A".
    if (i >= s.size() || (uint8_t(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (uint8_t(s[i++]) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, such as E0 80 80 for 0, values past Unicode's end, and encoded
  // surrogates.
  if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return 0xFFFD;
  return c;
}

// Decodes one code point of UTF-16 at w[i], moving i past it.
char32_t NextUtf16(std::u16string_view w, size_t& i) {
  char32_t c = w[i++];
  // A high surrogate joins only with a low one right after it: D83D DE00 gives 0x1F600.
  if (c >= 0xD800 && c < 0xDC00 && i < w.size() && w[i] >= 0xDC00 && w[i] < 0xE000)
    return 0x10000 + ((c - 0xD800) << 10) + (w[i++] - 0xDC00);
  if (c >= 0xD800 && c < 0xE000) return 0xFFFD;
  return c;
}

}  // namespace

WideString AnsiToWide(std::string_view ansi) {
  WideString out;
  out.reserve(ansi.size());
  for (char ch : ansi) {
    // Where char is signed, a high byte would be a negative index without this cast.
    const auto b = uint8_t(ch);
    out += b < 0x80 ? char16_t(b) : kHigh[b - 0x80];
  }
  return out;
}

AnsiString WideToAnsi(std::u16string_view wide) {
  AnsiString out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size();) out += EncodeAnsi(NextUtf16(wide, i));
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() * 2);
  for (char ch : ansi) {
    const auto b = uint8_t(ch);
    AppendUtf8(out, b < 0x80 ? char32_t(b) : char32_t(kHigh[b - 0x80]));
  }
  return out;
}

AnsiString Utf8ToAnsi(std::string_view utf8) {
  AnsiString out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) out += EncodeAnsi(NextUtf8(utf8, i));
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size() * 2);
  for (size_t i = 0; i < wide.size();) AppendUtf8(out, NextUtf16(wide, i));
  return out;
}

WideString Utf8ToWide(std::string_view utf8) {
  WideString out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = NextUtf8(utf8, i);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}
