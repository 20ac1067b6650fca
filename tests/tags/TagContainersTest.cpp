// The four container kinds: their keys, their typed properties and the genre list.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "audio/tags/TAPEv2Tags.h"
#include "audio/tags/TCommonTags.h"
#include "audio/tags/TId3v1Tags.h"
#include "audio/tags/TId3v2Tags.h"
#include "platform/vcl/SysUtils.h"

namespace {

// One text property of a container kind: its key, the kind of value its setter
// stores, and the pair itself with the text as UTF-8 on the test's side.
template <class T>
struct TextProperty {
  // Used in failure messages and, in ExpectEachPropertyOnItsKey, as part of the value itself.
  const char* name;
  const char* key;
  // The type the setter must leave in the store: varOleStr for wide text, varString for ANSI.
  TVarType kind;
  // Both functions speak UTF-8, so one table can mix wide and ANSI properties and one set of
  // checks serves them all.
  std::function<void(T&, const std::string&)> set;
  std::function<std::string(const T&)> get;
};

// Builds the entry from the property's name: Artist gives the text "Artist", the setter SetArtist
// and the getter Artist(). A property fits only when its setter and getter follow that pattern and
// take and return wide text.
#define WIDE_PROPERTY(T, P, KEY)                                                                 \
  TextProperty<T> {                                                                              \
#P, KEY, varOleStr,                                                                          \
        [](T & t, const std::string&                                                             \
                      v) { t.Set##P(Utf8ToWide(v)); },                                           \
                                                    [](const T& t) { return WideToUtf8(t.P()); } \
  }
// The same for ANSI text. Values pass through the ANSI code page on the way in and out, so a test
// value has to consist of characters that exist there.
#define ANSI_PROPERTY(T, P, KEY)                                                                 \
  TextProperty<T> {                                                                              \
#P, KEY, varString,                                                                          \
        [](T & t, const std::string&                                                             \
                      v) { t.Set##P(Utf8ToAnsi(v)); },                                           \
                                                    [](const T& t) { return AnsiToUtf8(t.P()); } \
  }

// Every property of the kind reads empty.
template <class T>
void ExpectAllEmpty(const T& tags, const std::vector<TextProperty<T>>& properties,
                    const char* when) {
  for (const auto& p : properties) EXPECT_EQ(p.get(tags), "") << p.name << " " << when;
}

// Each property in turn, on a fresh container: the value reads back, lands under its
// key with the setter's kind, and no other property sees it.
template <class T>
void ExpectEachPropertyOnItsKey(const std::vector<TextProperty<T>>& properties) {
  for (const auto& p : properties) {
    // A new container for each property, so a value found under another one can only come from the
    // setter just called.
    T tags;
    // Cyrillic letters make a wrong or skipped conversion visible, which plain ASCII would
    // survive. The property's name makes the value its own.
    const std::string value = std::string("Знач ") + p.name;
    p.set(tags, value);
    EXPECT_EQ(p.get(tags), value) << p.name;
    // The type is checked apart from the text, because a setter storing the other text width would
    // still read back correctly through the converting getters.
    EXPECT_EQ(tags.GetTag(p.key).VarType(), p.kind) << p.name;
    EXPECT_EQ(AnsiToUtf8(tags.GetTagAsString(p.key)), value) << p.name;
    for (const auto& other : properties) {
      // Entries are told apart by address, as both loops walk the same vector. Two properties that
      // share a key by mistake are caught here.
      if (&other != &p) {
        EXPECT_EQ(other.get(tags), "") << p.name << " leaked into " << other.name;
      }
    }
  }
}

// The keys a container registered, as it spells them.
std::set<std::string> KeysOf(const TAuTags& tags) {
  // A set drops duplicates and order, so the tests that use it also check TagCount. The spelling
  // is kept, so a key in the wrong letter case counts as different, although lookup would accept
  // it.
  std::set<std::string> keys;
  for (int i = 0; i < tags.TagCount(); ++i) keys.insert(tags.TagName(i));
  return keys;
}

// --- TId3v2Tags

const std::vector<TextProperty<TId3v2Tags>>& Id3v2Properties() {
  // Keys of the 4-character set; the 3-character key sits 12 places before it.
  static const std::vector<TextProperty<TId3v2Tags>> properties = {
      WIDE_PROPERTY(TId3v2Tags, Artist, "TPE1"),   WIDE_PROPERTY(TId3v2Tags, Album, "TALB"),
      WIDE_PROPERTY(TId3v2Tags, Genre, "TCON"),    ANSI_PROPERTY(TId3v2Tags, Year, "TYER"),
      ANSI_PROPERTY(TId3v2Tags, Track, "TRCK"),    WIDE_PROPERTY(TId3v2Tags, Title, "TIT2"),
      WIDE_PROPERTY(TId3v2Tags, Comment, "COMM"),  WIDE_PROPERTY(TId3v2Tags, Composer, "TCOM"),
      WIDE_PROPERTY(TId3v2Tags, Encoder, "TENC"),  WIDE_PROPERTY(TId3v2Tags, Copyright, "TCOP"),
      WIDE_PROPERTY(TId3v2Tags, Language, "TLAN"), WIDE_PROPERTY(TId3v2Tags, Link, "WXXX"),
  };
  // The table is built on the first call and kept for the whole run, so the reference stays valid
  // for every test that uses it.
  return properties;
}

// The 3-character identifier of the same frame as a 4-character one.
AnsiString ShortId(const char* longId) {
  // Looks in the second half of FrameIds and returns the entry FrameCount places earlier: "TALB"
  // gives "TAL".
  for (int i = 0; i < TId3v2Tags::FrameCount; ++i) {
    // Wrapped in an AnsiString so that the text is compared; two bare pointers would be compared
    // by address.
    if (AnsiString(TId3v2Tags::FrameIds[i + TId3v2Tags::FrameCount]) == longId) {
      return TId3v2Tags::FrameIds[i];
    }
  }
  // No container has an empty key, since AddTag refuses it, so an identifier that is not in the
  // list cannot hit a real entry.
  return "";
}

// Both sets are registered from the start, 12 short and 12 long keys, whatever LongFrameIds says.
// The flag only selects which of them the properties use.
TEST(TId3v2Tags, RegistersBothIdentifierSetsUnassigned) {
  TId3v2Tags tags;
  EXPECT_TRUE(tags.LongFrameIds);
  ASSERT_EQ(tags.TagCount(), 24);
  const std::set<std::string> expected = {"TAL",  "TP1",  "TCO",  "TT2",  "TRK",  "TYE",
                                          "COM",  "TCM",  "TEN",  "TCR",  "TLA",  "WXX",
                                          "TALB", "TPE1", "TCON", "TIT2", "TRCK", "TYER",
                                          "COMM", "TCOM", "TENC", "TCOP", "TLAN", "WXXX"};
  for (int i = 0; i < tags.TagCount(); ++i) {
    EXPECT_TRUE(tags.GetTag(tags.TagName(i)).IsEmpty()) << tags.TagName(i);
  }
  EXPECT_EQ(KeysOf(tags), expected);
}

TEST(TId3v2Tags, ANewContainerReadsEmptyFromEveryProperty) {
  TId3v2Tags tags;
  ExpectAllEmpty(tags, Id3v2Properties(), "when new");
}

TEST(TId3v2Tags, EachPropertyUsesItsFourCharacterFrame) {
  ExpectEachPropertyOnItsKey(Id3v2Properties());
  // The helper compares properties with each other and would not notice a setter that fills both
  // sets, so the short key is checked on its own.
  for (const auto& p : Id3v2Properties()) {
    TId3v2Tags tags;
    p.set(tags, "v");
    EXPECT_TRUE(tags.GetTag(ShortId(p.key)).IsEmpty()) << p.name;
  }
}

// Getter and setter look at LongFrameIds at the moment of the call. The flag does not move or
// convert anything: a value set under the short identifier is out of the properties' sight once
// the flag is true again, and still sits under its short key.
TEST(TId3v2Tags, WithShortFrameIdsEachPropertyUsesItsThreeCharacterFrame) {
  for (const auto& p : Id3v2Properties()) {
    TId3v2Tags tags;
    // Must come before the set, which picks the key by the flag.
    tags.LongFrameIds = false;
    p.set(tags, "short");
    EXPECT_EQ(p.get(tags), "short") << p.name;
    EXPECT_EQ(tags.GetTagAsString(ShortId(p.key)), "short") << p.name;
    EXPECT_TRUE(tags.GetTag(p.key).IsEmpty()) << p.name;
    tags.LongFrameIds = true;  // the other set: not written
    EXPECT_EQ(p.get(tags), "") << p.name;
  }
}

TEST(TId3v2Tags, TextReadsBackAsItWasSet) {
  struct Case {
    const char* name;
    std::function<void(TId3v2Tags&)> set;
    std::function<bool(const TId3v2Tags&)> check;
  };
  const Case cases[] = {
      {"wide title outside code page 1251", [](TId3v2Tags& t) { t.SetTitle(u"Ωmega ♫ 日本"); },
       [](const TId3v2Tags& t) { return t.Title() == u"Ωmega ♫ 日本"; }},
      {"year 2008", [](TId3v2Tags& t) { t.SetYear("2008"); },
       [](const TId3v2Tags& t) { return t.Year() == "2008"; }},
      {"year set to empty after 2008",
       [](TId3v2Tags& t) {
         t.SetYear("2008");
         // An empty year is still a value: the key then holds empty text and does not go back to
         // unassigned, which is what the IsText check tells apart.
         t.SetYear("");
       },
       [](const TId3v2Tags& t) { return t.Year().empty() && t.GetTag("TYER").IsText(); }},
      {"track as text", [](TId3v2Tags& t) { t.SetTrack("3/12"); },
       [](const TId3v2Tags& t) { return t.Track() == "3/12"; }},
      {"title set twice",
       [](TId3v2Tags& t) {
         t.SetTitle(u"first");
         t.SetTitle(u"second");
       },
       [](const TId3v2Tags& t) { return t.Title() == u"second"; }},
  };
  for (const Case& c : cases) {
    TId3v2Tags tags;
    c.set(tags);
    EXPECT_TRUE(c.check(tags)) << c.name;
  }
}

// --- TCommonTags

const std::vector<TextProperty<TCommonTags>>& CommonProperties() {
  static const std::vector<TextProperty<TCommonTags>> properties = {
      WIDE_PROPERTY(TCommonTags, Artist, "Artist"), WIDE_PROPERTY(TCommonTags, Album, "Album"),
      WIDE_PROPERTY(TCommonTags, Genre, "Genre"),   ANSI_PROPERTY(TCommonTags, Year, "Year"),
      ANSI_PROPERTY(TCommonTags, Track, "Track"),   WIDE_PROPERTY(TCommonTags, Title, "Title"),
  };
  return properties;
}

// Unlike the other three kinds, this one starts with a value under every key: empty ANSI text,
// also for the wide properties. Code that asks IsEmpty to learn whether something was set gets a
// different answer here than from a new ID3v2 or APEv2 container.
TEST(TCommonTags, StartsWithEmptyTextThatReadsEmpty) {
  TCommonTags tags;
  ASSERT_EQ(tags.TagCount(), 6);
  EXPECT_EQ(KeysOf(tags),
            (std::set<std::string>{"Title", "Album", "Artist", "Genre", "Year", "Track"}));
  for (const char* key : {"Title", "Album", "Artist", "Genre", "Year", "Track"}) {
    EXPECT_EQ(tags.GetTag(key).VarType(), varString) << key;  // assigned, not unassigned
  }
  ExpectAllEmpty(tags, CommonProperties(), "when new");
}

TEST(TCommonTags, EachPropertyUsesTheKeyOfItsName) {
  // The setter's type takes over from the initial ANSI text because the new text differs from the
  // empty one; an equal value would have kept the old type.
  ExpectEachPropertyOnItsKey(CommonProperties());
}

// --- TAPEv2Tags

const std::vector<TextProperty<TAPEv2Tags>>& Apev2Properties() {
  static const std::vector<TextProperty<TAPEv2Tags>> properties = {
      WIDE_PROPERTY(TAPEv2Tags, Artist, "Artist"),
      WIDE_PROPERTY(TAPEv2Tags, Composer, "Composer"),
      WIDE_PROPERTY(TAPEv2Tags, Album, "Album"),
      WIDE_PROPERTY(TAPEv2Tags, DebutAlbum, "Debut album"),
      WIDE_PROPERTY(TAPEv2Tags, Publisher, "Publisher"),
      WIDE_PROPERTY(TAPEv2Tags, Conductor, "Conductor"),
      WIDE_PROPERTY(TAPEv2Tags, Copyright, "Copyright"),
      ANSI_PROPERTY(TAPEv2Tags, ISBN, "ISBN"),
      ANSI_PROPERTY(TAPEv2Tags, ISRC, "ISRC"),
      ANSI_PROPERTY(TAPEv2Tags, BarCode, "EAN/UPC"),
      ANSI_PROPERTY(TAPEv2Tags, LabelCode, "LC"),
      ANSI_PROPERTY(TAPEv2Tags, Catalog, "Catalog"),
      WIDE_PROPERTY(TAPEv2Tags, Language, "Language"),
      WIDE_PROPERTY(TAPEv2Tags, Genre, "Genre"),
      ANSI_PROPERTY(TAPEv2Tags, Year, "Year"),
      ANSI_PROPERTY(TAPEv2Tags, RecordDate, "Record Date"),
      WIDE_PROPERTY(TAPEv2Tags, RecordLocation, "Record Location"),
      WIDE_PROPERTY(TAPEv2Tags, File_, "File"),
      WIDE_PROPERTY(TAPEv2Tags, Related, "Related"),
      WIDE_PROPERTY(TAPEv2Tags, Abstract, "Abstract"),
      WIDE_PROPERTY(TAPEv2Tags, Bibliography, "Bibliography"),
      ANSI_PROPERTY(TAPEv2Tags, Track, "Track"),
      WIDE_PROPERTY(TAPEv2Tags, Title, "Title"),
      WIDE_PROPERTY(TAPEv2Tags, SubTitle, "Subtitle"),
      WIDE_PROPERTY(TAPEv2Tags, Comment, "Comment"),
  };
  // Some keys are not the property's name: BarCode is stored under "EAN/UPC", LabelCode under
  // "LC", File_ under "File", and SubTitle under "Subtitle" with a small t.
  return properties;
}

// The expected keys come from the property table, so a key added to the container needs an entry
// there too. The comparison of the sets fails on a key missing from either side.
TEST(TAPEv2Tags, RegistersItsItemKeysUnassigned) {
  TAPEv2Tags tags;
  ASSERT_EQ(tags.TagCount(), 25);
  std::set<std::string> expected;
  for (const auto& p : Apev2Properties()) {
    expected.insert(p.key);
    EXPECT_TRUE(tags.GetTag(p.key).IsEmpty()) << p.key;
  }
  EXPECT_EQ(KeysOf(tags), expected);
  ExpectAllEmpty(tags, Apev2Properties(), "when new");
}

TEST(TAPEv2Tags, EachPropertyUsesItsItemKey) { ExpectEachPropertyOnItsKey(Apev2Properties()); }

// The Year property is ANSI, but the stored value may be wide text or a number. Reading converts
// it: the Cyrillic letter of "2008 г." survives, the Ω has no place in the code page and becomes
// "?", and a uint16 1999 reads as "1999".
TEST(TAPEv2Tags, YearIsReadAsWideTextInCodePage1251) {
  struct Case {
    Variant stored;
    AnsiString year;
  };
  const Case cases[] = {
      {Variant(WideString(u"2008")), "2008"},
      {Variant(WideString(u"2008 г.")), Utf8ToAnsi("2008 г.")},
      {Variant(WideString(u"Ω2008")), "?2008"},  // not in the code page
      {Variant(uint16_t(1999)), "1999"},
      {Variant(), ""},
  };
  for (const Case& c : cases) {
    TAPEv2Tags tags;
    // Stored through SetTag, because SetYear takes ANSI text and could not put a wide value or a
    // number there.
    tags.SetTag("Year", c.stored);
    EXPECT_EQ(tags.Year(), c.year) << AnsiToUtf8(c.year);
  }
}

// --- TId3v1Tags

const std::vector<TextProperty<TId3v1Tags>>& Id3v1TextProperties() {
  // Only the free-text properties. Year and track are numbers and the genre accepts just the names
  // of its list, so the arbitrary text of the helper does not suit them; they have tests of their
  // own.
  static const std::vector<TextProperty<TId3v1Tags>> properties = {
      ANSI_PROPERTY(TId3v1Tags, Title, "title"),
      ANSI_PROPERTY(TId3v1Tags, Artist, "artist"),
      ANSI_PROPERTY(TId3v1Tags, Album, "album"),
      ANSI_PROPERTY(TId3v1Tags, Comment, "comment"),
  };
  return properties;
}

// The genre is the only key with a starting value. That matters because its number 0 is a real
// genre, "Blues", so an unassigned genre would not read as "none". Year and track have no such
// clash and read 0 when unassigned.
TEST(TId3v1Tags, StartsWithTheGenreOtherAndNothingElse) {
  TId3v1Tags tags;
  ASSERT_EQ(tags.TagCount(), 7);
  EXPECT_EQ(KeysOf(tags), (std::set<std::string>{"artist", "album", "genre", "year", "track",
                                                 "title", "comment"}));
  for (const char* key : {"artist", "album", "year", "track", "title", "comment"}) {
    EXPECT_TRUE(tags.GetTag(key).IsEmpty()) << key;
  }
  EXPECT_EQ(tags.GetTagAsInteger("genre"), 12);
  EXPECT_EQ(tags.GenreId(), 12);
  EXPECT_EQ(tags.Genre(), "Other");
  EXPECT_EQ(tags.Year(), 0);
  EXPECT_EQ(tags.Track(), 0);
  ExpectAllEmpty(tags, Id3v1TextProperties(), "when new");
}

TEST(TId3v1Tags, EachTextPropertyUsesItsKey) { ExpectEachPropertyOnItsKey(Id3v1TextProperties()); }

// Title, album and comment convert whatever is stored, while Artist returns only what is text and
// gives an empty string for a number. Text of either width counts, so a wide artist name is
// converted to ANSI and returned.
TEST(TId3v1Tags, ANumberReadsAsTextExceptUnderArtist) {
  struct Case {
    const char* key;
    std::function<AnsiString(const TId3v1Tags&)> get;
    AnsiString expected;
  };
  const Case cases[] = {
      {"title", [](const TId3v1Tags& t) { return t.Title(); }, "42"},
      {"album", [](const TId3v1Tags& t) { return t.Album(); }, "42"},
      {"comment", [](const TId3v1Tags& t) { return t.Comment(); }, "42"},
      {"artist", [](const TId3v1Tags& t) { return t.Artist(); }, ""},
  };
  for (const Case& c : cases) {
    TId3v1Tags tags;
    // The setters of these properties take text, so a number can get there only through SetTag.
    tags.SetTag(c.key, Variant(int32_t(42)));
    EXPECT_EQ(c.get(tags), c.expected) << c.key;
  }
  TId3v1Tags tags;
  tags.SetTag("artist", Variant(WideString(u"Кино")));  // wide text is text too
  EXPECT_EQ(tags.Artist(), Utf8ToAnsi("Кино"));
}

TEST(TId3v1Tags, YearAndTrackAreNumbersOfTheirWidth) {
  TId3v1Tags tags;
  tags.SetYear(2008);
  // 255 is the largest track a byte holds; it must come back unsigned and not as -1.
  tags.SetTrack(255);
  EXPECT_EQ(tags.Year(), 2008);
  EXPECT_EQ(tags.Track(), 255);
  // The types differ, a 16-bit word for the year and a byte for the track, so 2008 fits in the one
  // but not in the other.
  EXPECT_EQ(tags.GetTag("year").VarType(), varWord);
  EXPECT_EQ(tags.GetTag("track").VarType(), varByte);
  // Stored as text by someone else: the number in it, 0 when none.
  tags.SetTag("year", Variant(AnsiString("1999")));
  tags.SetTag("track", Variant(AnsiString("seven")));
  EXPECT_EQ(tags.Year(), 1999);
  EXPECT_EQ(tags.Track(), 0);
}

// GenreId brings the stored value into the list when it is read: 0 to 147 pass, anything else
// gives 12. So 148, the first number past the end, reads as "Other", and so does -1. Values are
// turned into a number first, which makes text without one, and an unassigned key, a 0 and
// therefore "Blues" and not "Other".
TEST(TId3v1Tags, GenreIdOutsideTheListReadsAsOther) {
  struct Case {
    Variant stored;
    int id;
    const char* genre;
  };
  const Case cases[] = {
      {Variant(uint8_t(0)), 0, "Blues"},
      {Variant(uint8_t(17)), 17, "Rock"},
      {Variant(uint8_t(147)), 147, "Synthpop"},
      {Variant(uint8_t(148)), 12, "Other"},
      {Variant(uint8_t(200)), 12, "Other"},
      {Variant(uint8_t(255)), 12, "Other"},
      {Variant(int32_t(-1)), 12, "Other"},
      {Variant(AnsiString("80")), 80, "Folk"},
      {Variant(AnsiString("Rock")), 0, "Blues"},  // text without a number reads as 0
      {Variant(), 0, "Blues"},
  };
  for (const Case& c : cases) {
    TId3v1Tags tags;
    // The unassigned row has to be written explicitly too, since a new container holds 12.
    tags.SetTag("genre", c.stored);
    EXPECT_EQ(tags.GenreId(), c.id) << c.genre;
    EXPECT_EQ(tags.Genre(), c.genre) << c.id;
  }
  TId3v1Tags tags;
  // SetGenreId does no check of its own. The number stays in the store as given, and only GenreId
  // and Genre replace it, so GetTag and GenreId may disagree.
  tags.SetGenreId(200);
  EXPECT_EQ(tags.GetTagAsInteger("genre"), 200);  // stored as given
  EXPECT_EQ(tags.GetTag("genre").VarType(), varByte);
  EXPECT_EQ(tags.GenreId(), 12);
}

// SetGenre strips white space at both ends, tabs and line breaks included, and then needs a whole
// name from the list. "Rocks" and "Ro ck" do not match, and "12" is not taken as a genre number.
// Without a match the call changes nothing, so a caller sees no error but the old genre.
TEST(TId3v1Tags, GenreIsLookedUpTrimmedAndIgnoringLetterCase) {
  struct Case {
    const char* set;
    int id;  // -1: the genre stays as it was
  };
  const Case cases[] = {
      {" rock ", 17},   {"ROCK", 17},   {"\tSynthpop\n", 147}, {"blues", 0}, {"rock & roll", 78},
      {"Pop/Funk", 62}, {"Polka ", 75}, {"Rocks", -1},         {"", -1},     {"   ", -1},
      {"Ro ck", -1},    {"12", -1},
  };
  for (const Case& c : cases) {
    TId3v1Tags tags;
    // 33 is neither the default 12 nor the result of any row, so both a reset to "Other" and a
    // false match would show.
    tags.SetGenreId(33);  // "Instrumental"
    tags.SetGenre(c.set);
    const int expected = c.id < 0 ? 33 : c.id;
    EXPECT_EQ(tags.GenreId(), expected) << "'" << c.set << "'";
    EXPECT_EQ(tags.Genre(), TId3v1Tags::Genres[expected]) << "'" << c.set << "'";
  }
}

TEST(TId3v1Tags, GenreListHasTheWinampExtensions) {
  // Collected in lower case because SetGenre ignores letter case: of two names that differ only in
  // that, one could not be reached by name.
  std::set<std::string> lowerNames;
  for (int i = 0; i < TId3v1Tags::GenreCount; ++i) {
    // ASSERT, since the lines below use the pointer as text.
    ASSERT_NE(TId3v1Tags::Genres[i], nullptr) << i;
    EXPECT_STRNE(TId3v1Tags::Genres[i], "") << i;
    lowerNames.insert(AnsiLowerCase(TId3v1Tags::Genres[i]));
  }
  // 148 different names for the numbers 0 to 147, the same upper limit GenreId uses.
  EXPECT_EQ(lowerNames.size(), 148u) << "a name appears twice";
  struct Case {
    int id;
    const char* name;
  };
  // Samples from both sides of the step from 79 to 80, where the Winamp names follow the original
  // 80, and from both ends of the list. A name left out or added in between shifts all later
  // numbers and is caught here, which the count alone would miss if another name made up for it.
  const Case cases[] = {
      {0, "Blues"},      {1, "Classic Rock"}, {12, "Other"},        {17, "Rock"},
      {32, "Classical"}, {52, "Electronic"},  {79, "Hard Rock"},    {80, "Folk"},
      {101, "Speech"},   {102, "Chanson"},    {127, "Drum & Bass"}, {137, "Heavy Metal"},
      {146, "JPop"},     {147, "Synthpop"},
  };
  for (const Case& c : cases) EXPECT_STREQ(TId3v1Tags::Genres[c.id], c.name) << c.id;
}

}  // namespace
