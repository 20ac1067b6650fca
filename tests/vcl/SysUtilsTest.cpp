// The exception family and the letter case of code page 1251 text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/vcl/SysUtils.h"

namespace {

// Cyrillic letters become bytes above 0x7F in code page 1251, so a conversion between constructor
// and what() would change them and fail the comparison.
TEST(ExceptionTest, CarriesItsMessageByteForByte) {
  const AnsiString text = Utf8ToAnsi("Нет доступа к аудиопотоку!");
  try {
    throw Exception(text);
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), text);
    // The reference form of dynamic_cast throws std::bad_cast if the caught object is not an
    // Exception, so this line checks the class as well as the text.
    EXPECT_EQ(dynamic_cast<const Exception&>(e).Message(), text);
  }
}

TEST(ExceptionTest, TheKindsAreExceptionsAndTellThemselvesApart) {
  EXPECT_THROW(throw EInOutError("x"), Exception);
  EXPECT_THROW(throw EConvertError("x"), Exception);
  EXPECT_THROW(throw EListError("x"), Exception);
  try {
    // The first matching handler wins. With the conversion error listed first, the test fails if
    // EInOutError ever derives from EConvertError.
    throw EInOutError("Cannot open file \"/x\"", ENOENT);
  } catch (const EConvertError&) {
    FAIL() << "an input/output error caught as a conversion error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, ENOENT);
    EXPECT_EQ(e.Message(), "Cannot open file \"/x\"");
  }
  // The error code is optional and reads as 0 when the constructor gets only a message.
  EXPECT_EQ(EInOutError("x").ErrorCode, 0);
}

// Both strings must list their letters in the same order, because each is converted whole into the
// other.
struct CasePair {
  const char* upper;  // UTF-8 in the source, code page 1251 in the test
  const char* lower;
};

TEST(AnsiCaseTest, FoldsLatinAndEveryCyrillicLetterOfTheCodePage) {
  // No single offset folds these letters: А to Я lie 0x20 below their small forms, but Ё is 0xA8
  // against 0xB8 and Ґ is 0xA5 against 0xB4. The rows therefore cover the regular block and the
  // scattered letters separately.
  const CasePair pairs[] = {
      {"ABCXYZ", "abcxyz"},
      {"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", "абвгдежзийклмнопрстуфхцчшщъыьэюя"},
      {"Ё", "ё"},
      {"ЂЃЉЊЌЋЏ", "ђѓљњќћџ"},
      {"ЎЈҐЄЇІЅ", "ўјґєїіѕ"},
      {"DEFAULT", "default"},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.upper);
    const AnsiString upper = Utf8ToAnsi(p.upper), lower = Utf8ToAnsi(p.lower);
    EXPECT_EQ(AnsiLowerCase(upper), lower);
    EXPECT_EQ(AnsiUpperCase(lower), upper);
    // AnsiSameText and a zero from AnsiCompareText must agree, so both are checked on the same
    // pair.
    EXPECT_TRUE(AnsiSameText(upper, lower));
    EXPECT_EQ(AnsiCompareText(upper, lower), 0);
  }
}

// The last two bytes are appended after the conversion because 0x98 alone is not valid UTF-8. The
// explicit length 2 keeps the NUL in the string, so folding that stopped at a NUL would return a
// shorter text and fail.
TEST(AnsiCaseTest, LeavesEverythingElseAlone) {
  // Digits, signs, the € and № signs, quotes, the unused byte 0x98, NUL.
  const AnsiString others = Utf8ToAnsi("0123456789 =[]$-+€№«»—") + std::string("\x98\x00", 2);
  EXPECT_EQ(AnsiLowerCase(others), others);
  EXPECT_EQ(AnsiUpperCase(others), others);
}

TEST(AnsiCaseTest, CompareTextOrdersIgnoringCase) {
  // Plain byte order would give the opposite answer, as 'a' (0x61) lies above 'A' (0x41). After
  // folding, the second letters decide: l comes before r.
  EXPECT_LT(AnsiCompareText("album", "ARTIST"), 0);
  EXPECT_GT(AnsiCompareText("TITLE", "album"), 0);
  EXPECT_LT(AnsiCompareText("TAL", "talb"), 0);  // a prefix comes first
  EXPECT_GT(AnsiCompareText("talb", "TAL"), 0);
  // After folding, the first five letters are equal and the sixth decides: и comes before о.
  EXPECT_LT(AnsiCompareText(Utf8ToAnsi("Яблоки"), Utf8ToAnsi("яблоко")), 0);
  EXPECT_FALSE(AnsiSameText("default", "defaults"));
  EXPECT_FALSE(AnsiSameText(Utf8ToAnsi("Е"), Utf8ToAnsi("Ё")));  // different letters
}

}  // namespace

namespace {

// --- Integers as text ------------------------------------------------------------

struct GoodInteger {
  const char* text;
  int32_t value;
};

// Decimal text must fit the signed range, while up to eight hexadecimal digits are taken as a bit
// pattern, so $80000000 is INT32_MIN although 2147483648 is refused. Spaces may come before the
// number, and the sign goes before the $ or 0x.
TEST(StrToIntTest, ReadsDecimalAndHexadecimalIntegers) {
  const GoodInteger cases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+42", 42},
      {"   7", 7},
      {"007", 7},
      {"$1F", 31},
      {"$ff", 255},
      {"0x10", 16},
      {"0X10", 16},
      {"-$10", -16},
      {" -0x7fffffff", -2147483647},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$FFFFFFFF", -1},  // hexadecimal covers all 32 bits
      {"$80000000", INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToInt(c.text), c.value);
    // No row expects 99, so a call that returns true without storing its result is caught, and so
    // is a default returned for good text.
    int32_t value = 99;
    EXPECT_TRUE(TryStrToInt(c.text, value));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(StrToIntDef(c.text, 99), c.value);
  }
}

TEST(StrToIntTest, AnythingElseRaisesTheConversionError) {
  // Spaces are allowed only in front, and a tab is not a space here. A bare x is no prefix for
  // StrToInt, although Val reads x1F as 31. The numbers just past each end of the range must fail,
  // not wrap.
  const char* cases[] = {
      "",     " ",          "-",           "+",
      "$",    "0x",         "x10",         "X10",
      "12a",  "12 ",        " 12 ",        "1 2",
      "1.5",  "\t5",        "--5",         "+-5",
      "abc",  "2147483648", "-2147483649", "$100000000",
      "0x1G", "- 5",        "5-",          "99999999999999999999",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    try {
      StrToInt(text);
      // ADD_FAILURE records the failure and lets the loop go on to the remaining texts, where FAIL
      // would leave the test.
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      // The text is quoted untrimmed: " 12 " gives ' 12 ' with both spaces.
      EXPECT_EQ(e.Message(), "'" + std::string(text) + "' is not a valid integer value");
    }
    int32_t value = 99;
    EXPECT_FALSE(TryStrToInt(text, value));
    // A failed TryStrToInt leaves the caller's variable as it was, so callers may preset a
    // fallback.
    EXPECT_EQ(value, 99);
    EXPECT_EQ(StrToIntDef(text, -3), -3);
  }
}

TEST(StrToIntTest, TheMessageKeepsTheTextsBytes) {
  const AnsiString text = Utf8ToAnsi("семь");
  try {
    StrToInt(text);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    // The expected message is built from the code page bytes, so the quoted text must not be
    // turned into UTF-8 on the way.
    EXPECT_EQ(e.Message(), "'" + text + "' is not a valid integer value");
  }
}

struct ValCase {
  const char* text;
  int32_t value;
  // Zero means the whole text was read; otherwise this is the 1-based position of the stop. Text
  // that ends too early points one past its end, so "$" gives 2 and three spaces give 4.
  int32_t code;
};

TEST(ValTest, ReadsWhatItCanAndPointsAtTheFirstCharacterThatDoesNotFit) {
  // A digit that would overflow is not taken: 2147483648 stops at its tenth character with
  // 214748364 read. For $100000000 the $ counts as character 1, so the ninth digit is character
  // 10. The sign is applied only when the whole text was read, so "-12x" gives 12.
  const ValCase cases[] = {
      // Whole text read: the number with its sign.
      {"12", 12, 0},
      {"-12", -12, 0},
      {"  +7", 7, 0},
      {"$1F", 31, 0},
      {"x1F", 31, 0},
      {"X1f", 31, 0},
      {"0x1F", 31, 0},
      {"0X1F", 31, 0},
      {"-$10", -16, 0},
      {"2147483647", 2147483647, 0},
      {"-2147483648", INT32_MIN, 0},
      {"$FFFFFFFF", -1, 0},
      // Stopped early: the digits before the stop, without the sign.
      {"12]", 12, 3},
      {"-12x", 12, 4},
      {"3 ", 3, 2},
      {"1.5", 1, 2},
      {"$1G", 1, 3},
      {"ab", 0, 1},  // the menu tag [abc]
      {"abc", 0, 1},
      {"x", 0, 2},
      {"$", 0, 2},
      {"0x", 0, 3},
      {"-", 0, 2},
      {"", 0, 1},
      {"   ", 0, 4},
      {"2147483648", 214748364, 10},  // the digit that would leave 32 bits
      {"$100000000", 0x10000000, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects 99, which shows that Val writes both results even for empty text, unlike
    // TryStrToInt.
    int32_t value = 99, code = 99;
    Val(c.text, value, code);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(code, c.code);
  }
}

TEST(IntToStrTest, WritesDecimalText) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(7), "7");
  EXPECT_EQ(IntToStr(-1), "-1");
  EXPECT_EQ(IntToStr(2147483647), "2147483647");
  // The magnitude of INT64_MIN does not fit in int64_t, so negating the value first would
  // overflow.
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(StrToInt(IntToStr(-2147483648LL)), INT32_MIN);
}

}  // namespace
