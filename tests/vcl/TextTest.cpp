// Code page 1251, UTF-16 and UTF-8 text.
#include <gtest/gtest.h>

#include <string>

#include "platform/vcl/Text.h"

namespace {

TEST(TextTest, EveryCodePageByteSurvivesTheRoundTrips) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const AnsiString ansi(1, char(b));
    const WideString wide = AnsiToWide(ansi);
    // Each byte must become exactly one UTF-16 unit, including NUL and the unassigned 0x98.
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(WideToAnsi(wide), ansi);
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(ansi)), ansi);
    // The way through UTF-8 must give the same units as the direct conversion, so the two paths
    // cannot drift apart.
    EXPECT_EQ(Utf8ToWide(AnsiToUtf8(ansi)), wide);
  }
}

struct ByteCase {
  // Unsigned, because values such as 0xC0 do not fit a signed char and would be a narrowing error
  // in the table.
  unsigned char byte;
  char16_t unit;
};

TEST(TextTest, CodePageBytesMapToTheirCharacters) {
  const ByteCase cases[] = {
      {0x41, u'A'}, {0xC0, u'А'}, {0xDF, u'Я'},   {0xE0, u'а'},   {0xFF, u'я'}, {0xA8, u'Ё'},
      {0xB8, u'ё'}, {0x88, u'€'}, {0xB9, u'№'},   {0xA5, u'Ґ'},   {0xB4, u'ґ'}, {0xAB, u'«'},
      {0xBB, u'»'}, {0x97, u'—'}, {0xA0, 0x00A0}, {0x98, 0x0098},  // no character there: kept as
                                                                   // U+0098 so the byte survives
  };
  for (const auto& c : cases) {
    // The cast makes the trace print a number instead of a raw, possibly unprintable character.
    SCOPED_TRACE(int(c.byte));
    EXPECT_EQ(AnsiToWide(std::string(1, char(c.byte))), std::u16string(1, c.unit));
  }
}

TEST(TextTest, TheProgramTitleInCodePage1251) {
  const AnsiString title = Utf8ToAnsi("Онлайн-радиоприемник, Quelbrin Inc.");
  EXPECT_EQ(title.substr(0, 6), "\xCE\xED\xEB\xE0\xE9\xED");
  // The 19 Cyrillic letters take two bytes each in UTF-8, so the same title is 54 bytes long
  // there.
  EXPECT_EQ(title.size(), 35u);  // one byte per character
  EXPECT_EQ(AnsiToUtf8(title), "Онлайн-радиоприемник, Quelbrin Inc.");
  EXPECT_EQ(AnsiToWide(title), u"Онлайн-радиоприемник, Quelbrin Inc.");
}

// One question mark stands for one character, not for one byte or unit: 日 is three bytes in UTF-8.
// Accented letters are not reduced to their base letter, so é becomes ? and not e.
TEST(TextTest, CharactersTheCodePageLacksBecomeQuestionMarks) {
  EXPECT_EQ(WideToAnsi(u"a日b"), "a?b");
  EXPECT_EQ(Utf8ToAnsi("a日b"), "a?b");
  EXPECT_EQ(WideToAnsi(u"\U0001F600"), "?");  // one character, though two UTF-16 units
  EXPECT_EQ(Utf8ToAnsi("é"), "?");
}

TEST(TextTest, Utf16AndUtf8IncludingSurrogatePairs) {
  // U+1F600 is the surrogate pair D83D DE00 in UTF-16 and a single four-byte sequence in UTF-8, so
  // the pair must be joined before encoding.
  EXPECT_EQ(WideToUtf8(u"Ёлка \U0001F600"), "Ёлка \xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide("Ёлка \xF0\x9F\x98\x80"), u"Ёлка \U0001F600");
  EXPECT_EQ(WideToUtf8(u""), "");
  EXPECT_EQ(Utf8ToWide(""), u"");
}

struct BrokenCase {
  const char* what;
  std::string utf8;
  std::u16string wide;
};

// A sequence with a valid lead byte gives one U+FFFD for the bytes it used, so ED A0 80 gives one.
// C0 can never lead, so C0 AF gives two. The byte that breaks a sequence is not swallowed: the z
// after E2 82 survives.
TEST(TextTest, BrokenUtf8BecomesReplacementCharacters) {
  const BrokenCase cases[] = {
      {"cut short", "a\xC3", u"a\uFFFD"},
      {"lone continuation byte", "\x80z", u"\uFFFDz"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"invalid lead byte", "\xF8!", u"\uFFFD!"},
      {"continuation missing", "\xE2\x82z", u"\uFFFDz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
  }
}

TEST(TextTest, LoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  // A low surrogate with no high one before it is replaced alone, and the unit after it is kept.
  EXPECT_EQ(WideToUtf8(std::u16string{char16_t(0xDC00), u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xD800))), "?");
}

}  // namespace
