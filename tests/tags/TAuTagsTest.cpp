// The store: keys, lookup, values and their conversions, clearing, assignment and the
// base file operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/tags/TAPEv2Tags.h"
#include "audio/tags/TAuTags.h"
#include "audio/tags/TCommonTags.h"
#include "audio/tags/TId3v1Tags.h"
#include "audio/tags/TId3v2Tags.h"

namespace {

// A store with keys of the test's choosing, and AssignTo within reach.
class TTestTags : public TAuTags {
 public:
  // The keys go in out of order and in mixed letter case, one without a value, one with text, one
  // with a number. The tests below rely on these three starting values.
  TTestTags() {
    AddTag("Beta", Variant());
    AddTag("alpha", Variant(AnsiString("first")));
    AddTag("GAMMA", Variant(int32_t(3)));
  }
  using TAuTags::AssignTo;
};

// Something persistent that is not a tag container.
class TProbe : public TPersistent {
 public:
  using TPersistent::AssignTo;
};

// Tells which type a value is stored as, which the converting getters hide: a uint8 12 and the
// text "12" both read as "12".
std::string Kind(const Variant& v) {
  switch (v.VarType()) {
    case varEmpty:
      return "empty";
    case varShortInt:
      return "int8";
    case varByte:
      return "uint8";
    case varSmallint:
      return "int16";
    case varWord:
      return "uint16";
    case varInteger:
      return "int32";
    case varLongWord:
      return "uint32";
    case varString:
      return "ansi";
    case varOleStr:
      return "wide";
  }
  return "other";
}

TEST(TAuTags, AddTagRefusesEmptyKeysAndKeepsTheFirstValueOfAKey) {
  TTestTags tags;
  ASSERT_EQ(tags.TagCount(), 3);
  // An empty key is the one case here where AddTag returns false; a key that already exists
  // returns true although nothing is added.
  EXPECT_FALSE(tags.AddTag("", Variant(int32_t(1))));
  EXPECT_EQ(tags.TagCount(), 3);

  EXPECT_TRUE(tags.AddTag("delta", Variant(AnsiString("d"))));
  EXPECT_EQ(tags.TagCount(), 4);
  EXPECT_EQ(tags.GetTagAsString("delta"), "d");

  // Already there, in any letter case: true, nothing added, the value stays.
  EXPECT_TRUE(tags.AddTag("ALPHA", Variant(AnsiString("second"))));
  // An unassigned value does not wipe the stored one either, so registering a key again never
  // loses data.
  EXPECT_TRUE(tags.AddTag("alpha", Variant()));
  EXPECT_EQ(tags.TagCount(), 4);
  EXPECT_EQ(tags.GetTagAsString("alpha"), "first");
}

TEST(TAuTags, KeysAreKeptSortedIgnoringLetterCase) {
  TTestTags tags;
  tags.AddTag("Delta", Variant());
  tags.AddTag("aardvark", Variant());
  // Plain byte order would put the capitalised "Beta", "Delta" and "GAMMA" before "aardvark".
  const char* const expected[] = {"aardvark", "alpha", "Beta", "Delta", "GAMMA"};
  ASSERT_EQ(tags.TagCount(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tags.TagName(i), expected[i]) << i;
  // An index just outside either end gives an empty name instead of an error.
  EXPECT_EQ(tags.TagName(-1), "");
  EXPECT_EQ(tags.TagName(5), "");
}

TEST(TAuTags, LookupIgnoresLetterCase) {
  TId3v2Tags tags;
  tags.SetAlbum(u"Album");
  for (const char* key : {"TALB", "talb", "TaLb"}) {
    EXPECT_EQ(tags.GetTagAsWideString(key), u"Album") << key;
  }
  tags.SetTag("tit2", Variant(WideString(u"Title")));
  EXPECT_EQ(tags.Title(), u"Title");
}

TEST(TAuTags, UnregisteredKeysReadEmptyAndIgnoreWrites) {
  TTestTags tags;
  // SetTag never registers a key. A misspelt key is therefore dropped without a sign, and reading
  // it gives the same empty results as an unassigned one.
  tags.SetTag("missing", Variant(AnsiString("x")));
  tags.SetTag("", Variant(AnsiString("x")));
  EXPECT_EQ(tags.TagCount(), 3);
  EXPECT_TRUE(tags.GetTag("missing").IsEmpty());
  EXPECT_EQ(tags.GetTagAsInteger("missing"), 0);
  EXPECT_EQ(tags.GetTagAsString("missing"), "");
  EXPECT_EQ(tags.GetTagAsWideString("missing"), u"");
  for (int i = 0; i < tags.TagCount(); ++i) EXPECT_NE(tags.TagName(i), "missing");
}

// SetTag compares by value across types and leaves the stored variant alone when the two are
// equal, so the type changes only together with the value. Text "12" over a uint8 12 stays a
// uint8, while a uint8 8 over an int32 7 becomes a uint8. Empty text and unassigned count as
// different, in both directions of the table's first rows.
TEST(TAuTags, SetTagReplacesOnlyADifferentValue) {
  struct Case {
    const char* name;
    Variant stored;
    Variant set;
    std::string kindAfter;
    std::string textAfter;
  };
  const Case cases[] = {
      {"unassigned over unassigned", Variant(), Variant(), "empty", ""},
      {"text over unassigned", Variant(), Variant(AnsiString("a")), "ansi", "a"},
      {"empty text over unassigned is a value", Variant(), Variant(AnsiString()), "ansi", ""},
      {"unassigned over text", Variant(AnsiString("a")), Variant(), "empty", ""},
      {"equal text of the other width keeps the stored kind", Variant(WideString(u"2008")),
       Variant(AnsiString("2008")), "wide", "2008"},
      {"a number equal to the text keeps the text", Variant(AnsiString("2008")),
       Variant(uint16_t(2008)), "ansi", "2008"},
      {"text equal to the number keeps the number", Variant(uint8_t(12)), Variant(AnsiString("12")),
       "uint8", "12"},
      {"integers of other widths, same value", Variant(int32_t(7)), Variant(uint8_t(7)), "int32",
       "7"},
      {"a different number", Variant(int32_t(7)), Variant(uint8_t(8)), "uint8", "8"},
      {"text that holds no number replaces a number", Variant(int32_t(7)),
       Variant(AnsiString("seven")), "ansi", "seven"},
      {"a number replaces text that holds none", Variant(AnsiString("seven")), Variant(int32_t(7)),
       "int32", "7"},
      {"letter case counts", Variant(WideString(u"rock")), Variant(WideString(u"Rock")), "wide",
       "Rock"},
  };
  for (const Case& c : cases) {
    TTestTags tags;
    tags.SetTag("Beta", c.stored);
    // Makes sure the first write really left the type the row starts from; otherwise the check
    // after the second write would prove nothing.
    ASSERT_EQ(Kind(tags.GetTag("Beta")), Kind(c.stored)) << c.name;
    // Written under another letter case than the registered "Beta", so the comparison has to find
    // the same entry.
    tags.SetTag("beta", c.set);
    EXPECT_EQ(Kind(tags.GetTag("Beta")), c.kindAfter) << c.name;
    EXPECT_EQ(tags.GetTagAsString("Beta"), c.textAfter) << c.name;
  }
}

// The integer reading takes the whole text or nothing: "  -12" gives -12, but "3/12" gives 0 and
// not 3. A uint32 of 4294967295 keeps its digits as text and wraps to -1 as an int32. Wide text
// loses what code page 1251 lacks, one "?" per character, only when read as ANSI; the wide reading
// still has the Ω.
TEST(TAuTags, ValuesReadAsIntegerAnsiAndWideText) {
  struct Case {
    const char* name;
    Variant value;
    int32_t asInteger;
    AnsiString asString;
    WideString asWide;
  };
  const Case cases[] = {
      {"unassigned", Variant(), 0, "", u""},
      {"int8", Variant(int8_t(-5)), -5, "-5", u"-5"},
      {"uint8", Variant(uint8_t(200)), 200, "200", u"200"},
      {"int16", Variant(int16_t(-300)), -300, "-300", u"-300"},
      {"uint16", Variant(uint16_t(60000)), 60000, "60000", u"60000"},
      {"int32", Variant(int32_t(-70000)), -70000, "-70000", u"-70000"},
      {"uint32 above the signed range wraps", Variant(uint32_t(4294967295u)), -1, "4294967295",
       u"4294967295"},
      {"ansi number", Variant(AnsiString("2008")), 2008, "2008", u"2008"},
      {"ansi signed number with leading spaces", Variant(AnsiString("  -12")), -12, "  -12",
       u"  -12"},
      {"ansi text", Variant(AnsiString("abc")), 0, "abc", u"abc"},
      {"ansi number with more after it", Variant(AnsiString("3/12")), 0, "3/12", u"3/12"},
      {"ansi empty", Variant(AnsiString()), 0, "", u""},
      {"ansi cyrillic", Variant(Utf8ToAnsi("Кино")), 0, Utf8ToAnsi("Кино"), u"Кино"},
      {"wide number", Variant(WideString(u"42")), 42, "42", u"42"},
      {"wide cyrillic", Variant(WideString(u"Пикник")), 0, Utf8ToAnsi("Пикник"), u"Пикник"},
      {"wide outside code page 1251", Variant(WideString(u"Ωmega")), 0, "?mega", u"Ωmega"},
  };
  for (const Case& c : cases) {
    // A fresh container for each row, because SetTag keeps an equal value of another type and an
    // earlier row could then decide what is stored.
    TTestTags tags;
    tags.SetTag("Beta", c.value);
    EXPECT_EQ(tags.GetTagAsInteger("Beta"), c.asInteger) << c.name;
    EXPECT_EQ(tags.GetTagAsString("Beta"), c.asString) << c.name;
    EXPECT_EQ(tags.GetTagAsWideString("Beta"), c.asWide) << c.name;
  }
}

TEST(TAuTags, GetTagHandsOutACopy) {
  TTestTags tags;
  Variant v = tags.GetTag("alpha");
  v = Variant(AnsiString("changed"));
  EXPECT_EQ(tags.GetTagAsString("alpha"), "first");
}

// Clearing removes the values but not the keys. Had the keys gone too, the write to "GAMMA" at the
// end would be ignored and read back as 0.
TEST(TAuTags, ClearTagsUnassignsEveryValueAndKeepsTheKeys) {
  TTestTags tags;
  tags.SetTag("Beta", Variant(WideString(u"b")));
  tags.ClearTags();
  ASSERT_EQ(tags.TagCount(), 3);
  for (int i = 0; i < tags.TagCount(); ++i) {
    EXPECT_TRUE(tags.GetTag(tags.TagName(i)).IsEmpty()) << tags.TagName(i);
  }
  tags.SetTag("GAMMA", Variant(int32_t(9)));  // still registered
  EXPECT_EQ(tags.GetTagAsInteger("gamma"), 9);
}

TEST(TAuTags, AssignCopiesEveryIdentifierOfAnId3v2Container) {
  TId3v2Tags source;
  // Every one of the 24 keys gets its own value, through both identifier sets.
  for (int i = 0; i < 2 * TId3v2Tags::FrameCount; ++i) {
    // Each value is the key's own name, so a value that lands under the wrong key shows up by
    // itself. FrameIds holds both identifier sets in a row, hence twice FrameCount.
    source.SetTag(TId3v2Tags::FrameIds[i], Variant(AnsiToWide(TId3v2Tags::FrameIds[i])));
  }
  TId3v2Tags target;
  target.LongFrameIds = false;  // the flag is not a value: it stays
  // An older value of the other text width: after Assign the value and its type must both be the
  // source's.
  target.SetTag("TALB", Variant(AnsiString("old")));
  target.Assign(&source);
  EXPECT_FALSE(target.LongFrameIds);
  ASSERT_EQ(target.TagCount(), 24);
  for (int i = 0; i < 2 * TId3v2Tags::FrameCount; ++i) {
    const char* id = TId3v2Tags::FrameIds[i];
    EXPECT_EQ(target.GetTagAsWideString(id), AnsiToWide(id)) << id;
    EXPECT_EQ(Kind(target.GetTag(id)), "wide") << id;
  }
}

// Assign first clears the target and then copies the keys both sides have. The common "Title" and
// the ID3v2 "TIT2" are different keys, so here only the clearing is left to see. The key count
// shows that no key of the source is added.
TEST(TAuTags, AssignFromAContainerWithoutSharedKeysLeavesEveryValueUnassigned) {
  TCommonTags source;
  source.SetTitle(u"Title");
  source.SetArtist(u"Artist");
  TId3v2Tags target;
  target.SetTitle(u"Old title");
  target.SetYear("1999");
  target.Assign(&source);
  for (int i = 0; i < target.TagCount(); ++i) {
    EXPECT_TRUE(target.GetTag(target.TagName(i)).IsEmpty()) << target.TagName(i);
  }
  EXPECT_EQ(target.TagCount(), 24);
}

TEST(TAuTags, AssignMatchesKeysIgnoringLetterCase) {
  // "title" of the ID3v1 container is "Title" of the common one.
  TId3v1Tags source;
  source.SetTitle("Song");
  // Stored as a number in the ID3v1 container; the common container turns it into text when it is
  // read, not when it is assigned.
  source.SetYear(2008);
  TCommonTags target;
  target.SetAlbum(u"Old album");
  target.Assign(&source);
  EXPECT_EQ(target.Title(), u"Song");
  EXPECT_EQ(target.Year(), "2008");
  EXPECT_EQ(target.Genre(), u"12");  // the genre number, as text
  EXPECT_EQ(target.Album(), u"");    // cleared; the source's is unassigned
  EXPECT_TRUE(target.GetTag("Album").IsEmpty());
  EXPECT_EQ(target.TagCount(), 6);  // "comment" of the source is not taken over
}

// Clearing comes before copying, so without special care a container assigned to itself would come
// out empty. Both directions, Assign and AssignTo, are tried.
TEST(TAuTags, AssignToItselfKeepsTheValues) {
  TId3v2Tags tags;
  tags.SetTitle(u"Title");
  tags.Assign(&tags);
  EXPECT_EQ(tags.Title(), u"Title");
  TTestTags test;
  test.AssignTo(&test);
  EXPECT_EQ(test.GetTagAsString("alpha"), "first");
}

TEST(TAuTags, AssignToAnotherContainerClearsItAndCopiesTheValues) {
  TTestTags source;
  source.SetTag("Beta", Variant(WideString(u"b")));
  TTestTags target;
  // The source still holds the 3 of its constructor, so a 30 left over in the target would show
  // that the value was not replaced.
  target.SetTag("GAMMA", Variant(int32_t(30)));
  source.AssignTo(&target);
  EXPECT_EQ(target.GetTagAsWideString("Beta"), u"b");
  EXPECT_EQ(target.GetTagAsString("alpha"), "first");
  EXPECT_EQ(target.GetTagAsInteger("GAMMA"), 3);

  TId3v2Tags id3;  // no shared keys: cleared
  id3.SetTitle(u"x");
  source.AssignTo(&id3);
  EXPECT_TRUE(id3.GetTag("TIT2").IsEmpty());
}

// The message names the class of the source, or "a nil", and then that of the target, so the
// wording depends on which side the call is made on.
TEST(TAuTags, AssignmentWithAnythingButAContainerRaisesTheAssignmentError) {
  TId3v2Tags tags;
  tags.SetTitle(u"kept");
  TProbe probe;
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  // The lambdas share one container by reference. The title check after the loop thus covers all
  // three calls: a refused assignment must fail before anything is cleared.
  const Case cases[] = {
      {"Assign(nil)", [&] { tags.Assign(nullptr); }, "Cannot assign a nil to a TId3v2Tags"},
      {"Assign(other object)", [&] { tags.Assign(&probe); },
       "Cannot assign a TProbe to a TId3v2Tags"},
      {"other object takes a container", [&] { probe.Assign(&tags); },
       "Cannot assign a TId3v2Tags to a TProbe"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Reached only when the call returns normally; without this line a missing exception would
      // pass unnoticed.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
  }
  EXPECT_EQ(tags.Title(), u"kept");
}

// In the base class the three file operations return whether the descriptor is valid and touch no
// file content. ReadTagsFrom has one effect more: with a valid descriptor it clears the values,
// with an invalid one it leaves them as they are.
TEST(TAuTags, BaseFileOperationsOnlyTestTheHandle) {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/autags-XXXXXX";
  // mkstemp writes the real name over the X's in place, so it needs the string's own buffer, and
  // name is the path to unlink at the end.
  const int fd = mkstemp(name.data());
  ASSERT_GE(fd, 0) << name;

  std::vector<std::unique_ptr<TAuTags>> kinds;
  kinds.push_back(std::make_unique<TId3v2Tags>());
  kinds.push_back(std::make_unique<TId3v1Tags>());
  kinds.push_back(std::make_unique<TCommonTags>());
  kinds.push_back(std::make_unique<TAPEv2Tags>());
  kinds.push_back(std::make_unique<TTestTags>());
  for (const auto& tags : kinds) {
    const std::string kind = tags->ClassName();
    // Each key gets its index as its value, so the checks after the failed calls can tell the
    // values apart.
    for (int i = 0; i < tags->TagCount(); ++i) tags->SetTag(tags->TagName(i), Variant(int32_t(i)));

    EXPECT_FALSE(tags->FileHasTags(-1)) << kind;
    EXPECT_FALSE(tags->WriteTagsTo(-1, true)) << kind;
    EXPECT_FALSE(tags->ReadTagsFrom(-1)) << kind;
    for (int i = 0; i < tags->TagCount(); ++i) {
      EXPECT_EQ(tags->GetTagAsInteger(tags->TagName(i)), i) << kind << ": cleared without a file";
    }

    // The same container goes on with its values still set, so that the read below has something
    // to clear.
    EXPECT_TRUE(tags->FileHasTags(fd)) << kind;
    EXPECT_TRUE(tags->WriteTagsTo(fd, false)) << kind;
    EXPECT_TRUE(tags->ReadTagsFrom(fd)) << kind;
    for (int i = 0; i < tags->TagCount(); ++i) {
      EXPECT_TRUE(tags->GetTag(tags->TagName(i)).IsEmpty()) << kind << " " << tags->TagName(i);
    }
  }
  // Seeking to the end returns the file's size. It is checked once after all five kinds have
  // claimed a successful write.
  EXPECT_EQ(lseek(fd, 0, SEEK_END), 0) << "the base forms write nothing";
  // The loops above use EXPECT and not ASSERT, so a failed check still gets here and the temporary
  // file is removed.
  close(fd);
  unlink(name.c_str());
}

}  // namespace
