// The exception family and the letter case of code page 1251 text.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/vcl/SysUtils.h"

namespace {

TEST(ExceptionTest, CarriesItsMessageByteForByte) {
  const AnsiString text = Utf8ToAnsi("Нет доступа к аудиопотоку!");
  try {
    throw Exception(text);
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), text);
    EXPECT_EQ(dynamic_cast<const Exception&>(e).Message(), text);
  }
}

TEST(ExceptionTest, TheKindsAreExceptionsAndTellThemselvesApart) {
  EXPECT_THROW(throw EInOutError("x"), Exception);
  EXPECT_THROW(throw EConvertError("x"), Exception);
  EXPECT_THROW(throw EListError("x"), Exception);
  try {
    throw EInOutError("Cannot open file \"/x\"", ENOENT);
  } catch (const EConvertError&) {
    FAIL() << "an input/output error caught as a conversion error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, ENOENT);
    EXPECT_EQ(e.Message(), "Cannot open file \"/x\"");
  }
  EXPECT_EQ(EInOutError("x").ErrorCode, 0);
}

struct CasePair {
  const char* upper;  // UTF-8 in the source, code page 1251 in the test
  const char* lower;
};

TEST(AnsiCaseTest, FoldsLatinAndEveryCyrillicLetterOfTheCodePage) {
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
    EXPECT_TRUE(AnsiSameText(upper, lower));
    EXPECT_EQ(AnsiCompareText(upper, lower), 0);
  }
}

TEST(AnsiCaseTest, LeavesEverythingElseAlone) {
  // Digits, signs, the € and № signs, quotes, the unused byte 0x98, NUL.
  const AnsiString others = Utf8ToAnsi("0123456789 =[]$-+€№«»—") + std::string("\x98\x00", 2);
  EXPECT_EQ(AnsiLowerCase(others), others);
  EXPECT_EQ(AnsiUpperCase(others), others);
}

TEST(AnsiCaseTest, CompareTextOrdersIgnoringCase) {
  EXPECT_LT(AnsiCompareText("album", "ARTIST"), 0);
  EXPECT_GT(AnsiCompareText("TITLE", "album"), 0);
  EXPECT_LT(AnsiCompareText("TAL", "talb"), 0);  // a prefix comes first
  EXPECT_GT(AnsiCompareText("talb", "TAL"), 0);
  EXPECT_LT(AnsiCompareText(Utf8ToAnsi("Яблоки"), Utf8ToAnsi("яблоко")), 0);
  EXPECT_FALSE(AnsiSameText("default", "defaults"));
  EXPECT_FALSE(AnsiSameText(Utf8ToAnsi("Е"), Utf8ToAnsi("Ё")));  // different letters
}

}  // namespace
