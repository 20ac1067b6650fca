// Variant: one value of a few kinds, as the tag containers store them.
//
// Kinds: unassigned (empty), signed and unsigned integers of 8, 16 and 32 bits, ANSI
// text (code page 1251 bytes) and wide text (UTF-16). A value keeps the kind it was
// made with: Variant(uint8_t(3)) is varByte, Variant(AnsiString("3")) is varString.
//
// Comparison (==) converts where the kinds differ:
//   - unassigned equals only unassigned;
//   - integers of any width compare by value;
//   - ANSI and wide text compare as wide text, letter case significant;
//   - text and an integer compare as integers when the text holds one (StrToInt rules)
//     and are different when it does not.
// VarSameValue is that comparison under its library name.
#pragma once

#include <cstdint>
#include <variant>

#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Text.h"

using TVarType = uint16_t;
constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varSmallint = 0x0002;  // int16_t
constexpr TVarType varInteger = 0x0003;   // int32_t
constexpr TVarType varOleStr = 0x0008;    // wide text
constexpr TVarType varShortInt = 0x0010;  // int8_t
constexpr TVarType varByte = 0x0011;      // uint8_t
constexpr TVarType varWord = 0x0012;      // uint16_t
constexpr TVarType varLongWord = 0x0013;  // uint32_t
constexpr TVarType varString = 0x0100;    // ANSI text

class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// A value cannot be turned into the kind asked for ("abc" as an integer).
class EVariantTypeCastError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};

class Variant {
 public:
  Variant() = default;  // unassigned
  Variant(int8_t v) : FValue(v) {}
  Variant(uint8_t v) : FValue(v) {}
  Variant(int16_t v) : FValue(v) {}
  Variant(uint16_t v) : FValue(v) {}
  Variant(int32_t v) : FValue(v) {}
  Variant(uint32_t v) : FValue(v) {}
  Variant(const AnsiString& v) : FValue(v) {}
  Variant(const char* v) : FValue(AnsiString(v)) {}
  Variant(const WideString& v) : FValue(v) {}
  Variant(const char16_t* v) : FValue(WideString(v)) {}
  Variant(bool) = delete;  // no boolean kind: say which integer is meant

  TVarType VarType() const;
  bool IsEmpty() const { return FValue.index() == 0; }
  bool IsInteger() const;
  // ANSI or wide text.
  bool IsText() const { return IsAnsi() || IsWide(); }

  // Integers: the value (an unsigned 32-bit value above 2147483647 wraps to negative).
  // Text: the integer it holds (StrToInt rules), EVariantTypeCastError when none.
  // Unassigned: 0.
  int32_t AsInteger() const;
  // The value as an integer when the variant is one or is text that holds one.
  bool TryAsInteger(int32_t& value) const;
  // Integers: decimal text. Text: the text (wide text in code page 1251, '?' for what
  // it lacks). Unassigned: empty.
  AnsiString AsAnsiString() const;
  WideString AsWideString() const;

  friend bool operator==(const Variant& a, const Variant& b);
  friend bool operator!=(const Variant& a, const Variant& b) { return !(a == b); }

 private:
  bool IsAnsi() const { return std::holds_alternative<AnsiString>(FValue); }
  bool IsWide() const { return std::holds_alternative<WideString>(FValue); }
  // Integer kinds only.
  int64_t IntegerValue() const;

  std::variant<std::monostate, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, AnsiString,
               WideString>
      FValue;
};

// The library's free functions over variants.
inline Variant Unassigned() { return Variant(); }
inline TVarType VarType(const Variant& v) { return v.VarType(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline AnsiString VarToStr(const Variant& v) { return v.AsAnsiString(); }
inline WideString VarToWideStr(const Variant& v) { return v.AsWideString(); }
// Both unassigned, or both assigned and equal by the comparison above.
inline bool VarSameValue(const Variant& a, const Variant& b) { return a == b; }
