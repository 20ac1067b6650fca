// GUID: the 16-byte identifier of interfaces, classes, media types and formats.
//
// The layout is the 32/16/16/8x8 one the runtime and the format records use, so a
// GUID can be copied byte for byte into and out of those records. Constants are
// written either field by field or from the usual text form, checked at compile time:
//
//   inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM =
//       com::MakeGuid("00000001-0000-0010-8000-00AA00389B71");
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/win32/WinTypes.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];

  // All 16 bytes equal.
  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes, with no padding");

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }

namespace com {

namespace detail {

consteval unsigned HexDigit(char c) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  throw "GUID text: not a hexadecimal digit";  // reached only at compile time: a build error
}

consteval uint32_t HexField(std::string_view text, size_t at, size_t digits) {
  uint32_t value = 0;
  for (size_t i = 0; i < digits; ++i) value = value * 16 + HexDigit(text[at + i]);
  return value;
}

}  // namespace detail

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces. A malformed text
// does not compile.
consteval GUID MakeGuid(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') throw "GUID text: unbalanced braces";
    text = text.substr(1, 36);
  }
  if (text.size() != 36) throw "GUID text: wrong length";
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    throw "GUID text: dashes misplaced";
  GUID g{};
  g.Data1 = detail::HexField(text, 0, 8);
  g.Data2 = WORD(detail::HexField(text, 9, 4));
  g.Data3 = WORD(detail::HexField(text, 14, 4));
  g.Data4[0] = BYTE(detail::HexField(text, 19, 2));
  g.Data4[1] = BYTE(detail::HexField(text, 21, 2));
  for (size_t i = 0; i < 6; ++i) g.Data4[2 + i] = BYTE(detail::HexField(text, 24 + 2 * i, 2));
  return g;
}

// The registry form, "{00000001-0000-0010-8000-00AA00389B71}", upper case: for traces.
inline std::string GuidToString(REFGUID g) {
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

}  // namespace com
