// Variants: kinds, conversions and the comparison the tag containers rely on.
#include <gtest/gtest.h>

#include <string>

#include "platform/vcl/Variants.h"

namespace {

struct KindCase {
  const char* what;
  Variant value;
  TVarType kind;
  bool isInteger, isText;
};

// Width and sign both choose the kind, so int8_t and uint8_t give different ones. Literals behave
// like the string type of their character width.
TEST(VariantTest, AValueKeepsTheKindItWasMadeWith) {
  const KindCase cases[] = {
      {"unassigned", Variant(), varEmpty, false, false},
      {"int8", Variant(int8_t(-1)), varShortInt, true, false},
      {"uint8", Variant(uint8_t(200)), varByte, true, false},
      {"int16", Variant(int16_t(-300)), varSmallint, true, false},
      {"uint16", Variant(uint16_t(2008)), varWord, true, false},
      {"int32", Variant(int32_t(12)), varInteger, true, false},
      {"uint32", Variant(uint32_t(7)), varLongWord, true, false},
      {"ANSI", Variant(AnsiString("x")), varString, false, true},
      {"ANSI literal", Variant("x"), varString, false, true},
      {"empty ANSI", Variant(AnsiString()), varString, false, true},  // assigned, not empty
      {"wide", Variant(WideString(u"x")), varOleStr, false, true},
      {"wide literal", Variant(u"x"), varOleStr, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.VarType(), c.kind);
    EXPECT_EQ(VarType(c.value), c.kind);
    // Emptiness follows from the kind and not from the content, which is why an empty string still
    // counts as assigned.
    EXPECT_EQ(c.value.IsEmpty(), c.kind == varEmpty);
    EXPECT_EQ(VarIsEmpty(c.value), c.kind == varEmpty);
    EXPECT_EQ(c.value.IsInteger(), c.isInteger);
    EXPECT_EQ(c.value.IsText(), c.isText);
    // Copying must carry the kind along, because it cannot be recovered from the value: 12 could
    // be any of the integer kinds.
    const Variant copy = c.value;
    EXPECT_EQ(copy.VarType(), c.kind);
  }
  EXPECT_TRUE(VarIsEmpty(Unassigned()));
}

struct ConversionCase {
  const char* what;
  Variant value;
  // Signed 32 bits whatever the source kind, so large unsigned values show up negative here.
  int32_t integer;
  const char* ansiUtf8;  // expected AsAnsiString, written as UTF-8
  std::u16string wide;
};

TEST(VariantTest, ConvertsToIntegerAnsiAndWideText) {
  // The uint32 row gives 4000000000 - 4294967296 = -294967296 as an integer, while its text stays
  // unsigned. Text is parsed only for the integer result: "  17" gives 17 but keeps its spaces
  // when read as text. An unassigned variant reads as 0 and as empty text without raising.
  const ConversionCase cases[] = {
      {"unassigned", Variant(), 0, "", u""},
      {"int8", Variant(int8_t(-5)), -5, "-5", u"-5"},
      {"uint8", Variant(uint8_t(200)), 200, "200", u"200"},
      {"int16", Variant(int16_t(-300)), -300, "-300", u"-300"},
      {"uint16", Variant(uint16_t(65535)), 65535, "65535", u"65535"},
      {"int32", Variant(int32_t(-2147483647 - 1)), -2147483647 - 1, "-2147483648", u"-2147483648"},
      {"uint32 wraps as an integer", Variant(uint32_t(4000000000u)), -294967296, "4000000000",
       u"4000000000"},
      {"ANSI number", Variant("2008"), 2008, "2008", u"2008"},
      {"ANSI number with spaces before", Variant("  17"), 17, "  17", u"  17"},
      {"wide number", Variant(u"$10"), 16, "$10", u"$10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.AsInteger(), c.integer);
    // The table holds UTF-8, so the expected text is converted to code page 1251 before comparing.
    EXPECT_EQ(c.value.AsAnsiString(), Utf8ToAnsi(c.ansiUtf8));
    EXPECT_EQ(VarToStr(c.value), Utf8ToAnsi(c.ansiUtf8));
    EXPECT_EQ(c.value.AsWideString(), c.wide);
    EXPECT_EQ(VarToWideStr(c.value), c.wide);
  }
}

TEST(VariantTest, TextCrossesBetweenCodePage1251AndUtf16) {
  const AnsiString ansi = Utf8ToAnsi("Ёлка №5");
  EXPECT_EQ(Variant(ansi).AsWideString(), u"Ёлка №5");
  EXPECT_EQ(Variant(u"Ёлка №5").AsAnsiString(), ansi);
  // Each of the two characters is replaced by its own question mark.
  EXPECT_EQ(Variant(u"日本").AsAnsiString(), "??");  // not in the code page
}

TEST(VariantTest, TextWithoutANumberIsNoInteger) {
  // Trailing spaces and fractions are refused just as in StrToInt, and empty wide text is no
  // number either.
  for (const Variant& v : {Variant("abc"), Variant(u""), Variant("12 "), Variant("1.5")}) {
    SCOPED_TRACE(v.AsAnsiString());
    int32_t value = 99;
    EXPECT_FALSE(v.TryAsInteger(value));
    // TryAsInteger must not touch its output on failure, while AsInteger reports the same texts by
    // raising.
    EXPECT_EQ(value, 99);
    EXPECT_THROW(v.AsInteger(), EVariantTypeCastError);
  }
  try {
    Variant("abc").AsInteger();
  } catch (const EVariantError& e) {
    EXPECT_EQ(e.Message(), "Could not convert variant of type (String) into type (Integer)");
  }
  int32_t value = 99;
  // AsInteger gives 0 for an unassigned variant, so only TryAsInteger lets a caller tell it from a
  // real 0.
  EXPECT_FALSE(Variant().TryAsInteger(value)) << "unassigned holds no integer";
  EXPECT_TRUE(Variant(uint8_t(3)).TryAsInteger(value));
  EXPECT_EQ(value, 3);
}

struct CompareCase {
  const char* what;
  Variant a, b;
  bool equal;
};

// Text against an integer is read as a number, and text that holds none makes the pair unequal
// instead of raising. Two texts are never read as numbers, so "2008" differs from "2008.0".
// Integers compare by value across widths: -1 and 0xFFFFFFFF share their 32 bits but must differ,
// so wrapping to int32_t first would be wrong.
TEST(VariantTest, ComparesTextAndNumbersByConverting) {
  const CompareCase cases[] = {
      {"both unassigned", Variant(), Variant(), true},
      {"unassigned and 0", Variant(), Variant(int32_t(0)), false},
      {"unassigned and empty text", Variant(), Variant(""), false},
      {"integers of two widths", Variant(int32_t(5)), Variant(uint8_t(5)), true},
      {"different integers", Variant(int16_t(5)), Variant(int16_t(6)), false},
      {"-1 and the largest unsigned", Variant(int8_t(-1)), Variant(uint32_t(0xFFFFFFFFu)), false},
      {"ANSI number and integer", Variant("2008"), Variant(uint16_t(2008)), true},
      {"wide number and integer", Variant(u"2008"), Variant(int32_t(2008)), true},
      {"number text with spaces before", Variant(" 12"), Variant(int32_t(12)), true},
      {"number text and another integer", Variant("2008"), Variant(int32_t(2009)), false},
      {"text without a number and 0", Variant("abc"), Variant(int32_t(0)), false},
      {"empty text and a genre", Variant(""), Variant(int32_t(12)), false},
      {"ANSI and wide text", Variant("abc"), Variant(u"abc"), true},
      {"letter case counts", Variant("abc"), Variant("ABC"), false},
      {"Cyrillic ANSI and wide", Variant(Utf8ToAnsi("Ёлка")), Variant(u"Ёлка"), true},
      {"two texts compare as text", Variant("2008"), Variant("2008.0"), false},
      {"empty texts", Variant(""), Variant(u""), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Equality must not depend on which side holds the text, so each pair is also compared the
    // other way round.
    EXPECT_EQ(c.b == c.a, c.equal);
    // The inequality operator and VarSameValue must follow the same rules as ==.
    EXPECT_EQ(c.a != c.b, !c.equal);
    EXPECT_EQ(VarSameValue(c.a, c.b), c.equal);
  }
}

// The variable does not hold on to its first kind: the new text is not converted to the earlier
// uint16_t, and assigning an unassigned variant clears it again.
TEST(VariantTest, AssignmentTakesTheNewKind) {
  Variant v(uint16_t(2008));
  v = Variant("2008");
  EXPECT_EQ(v.VarType(), varString);
  v = Variant();
  EXPECT_TRUE(v.IsEmpty());
}

}  // namespace
