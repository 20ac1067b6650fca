/*
 * Reads, converts and compares the values a Variant holds. The kind is never stored separately: it
 * follows from the index of the active alternative, so kKinds and the index range in IsInteger
 * must change together with the alternatives in the header. Integers pass through int64_t, which
 * holds the signed and unsigned 32-bit ranges alike, and mixed comparisons build on the same text
 * and number conversions that callers use.
 */
#include "platform/vcl/Variants.h"

#include <string>

namespace {

// The kinds in the order of Variant's alternatives.
constexpr TVarType kKinds[] = {varEmpty,   varShortInt, varByte,   varSmallint, varWord,
                               varInteger, varLongWord, varString, varOleStr};

const char* KindName(TVarType kind) {
  switch (kind) {
    case varEmpty:
      return "Empty";
    case varShortInt:
      return "ShortInt";
    case varByte:
      return "Byte";
    case varSmallint:
      return "Smallint";
    case varWord:
      return "Word";
    case varInteger:
      return "Integer";
    case varLongWord:
      return "LongWord";
    case varString:
      return "String";
    case varOleStr:
      return "OleStr";
  }
  return "Unknown";
}

}  // namespace

TVarType Variant::VarType() const { return kKinds[FValue.index()]; }

// Alternatives 1 to 6 are the integer widths; 0 is unassigned and the texts come after.
bool Variant::IsInteger() const { return FValue.index() >= 1 && FValue.index() <= 6; }

int64_t Variant::IntegerValue() const {
  return std::visit(
      [](const auto& v) -> int64_t {
        using T = std::decay_t<decltype(v)>;
        // Must be resolved at compile time, as the text alternatives have no conversion to
        // int64_t.
        if constexpr (std::is_integral_v<T>)
          return int64_t(v);
        else
          return 0;
      },
      FValue);
}

bool Variant::TryAsInteger(int32_t& value) const {
  if (IsInteger()) {
    // Keeps the low 32 bits, so a varLongWord of 4294967295 comes out as -1.
    value = int32_t(uint32_t(IntegerValue()));
    return true;
  }
  if (IsText()) return TryStrToInt(AsAnsiString(), value);
  return false;
}

int32_t Variant::AsInteger() const {
  // Needed before the attempt below, which fails for an unassigned value and would lead to the
  // cast error.
  if (IsEmpty()) return 0;
  int32_t value = 0;
  if (!TryAsInteger(value))
    throw EVariantTypeCastError(AnsiString("Could not convert variant of type (") +
                                KindName(VarType()) + ") into type (Integer)");
  return value;
}

AnsiString Variant::AsAnsiString() const {
  if (IsInteger()) return IntToStr(IntegerValue());
  if (const auto* ansi = std::get_if<AnsiString>(&FValue)) return *ansi;
  if (const auto* wide = std::get_if<WideString>(&FValue)) return WideToAnsi(*wide);
  return AnsiString();
}

WideString Variant::AsWideString() const {
  if (IsInteger()) return AnsiToWide(IntToStr(IntegerValue()));
  if (const auto* ansi = std::get_if<AnsiString>(&FValue)) return AnsiToWide(*ansi);
  if (const auto* wide = std::get_if<WideString>(&FValue)) return *wide;
  return WideString();
}

bool operator==(const Variant& a, const Variant& b) {
  // Empty text is still assigned, so it differs from an unassigned value.
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  if (a.IsInteger() && b.IsInteger()) return a.IntegerValue() == b.IntegerValue();
  if (a.IsText() && b.IsText()) {
    if (a.IsAnsi() && b.IsAnsi())
      return std::get<AnsiString>(a.FValue) == std::get<AnsiString>(b.FValue);
    return a.AsWideString() == b.AsWideString();
  }
  // Text against a number: the text's number, if it has one. Text without a number
  // differs from every number (where the original library would raise a cast error).
  const Variant& text = a.IsText() ? a : b;
  const Variant& number = a.IsText() ? b : a;
  int32_t value = 0;
  if (!TryStrToInt(text.AsAnsiString(), value)) return false;
  // Compared in 64 bits without wrapping: the text "-1" differs from a varLongWord of 4294967295,
  // although AsInteger gives -1 for both.
  return int64_t(value) == number.IntegerValue();
}
