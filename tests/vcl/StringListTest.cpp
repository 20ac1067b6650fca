// The name=value string list and its text files, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"
#include "tests/streamkit/Process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Tests TStringList in memory first and then through real files. The in-memory tests build a list
// with ListOf or SetText and compare what Entries reads back, so content, order and count are
// checked together. The file tests put raw bytes on disk, let the list load or save them, and read
// the raw bytes again, so a changed line end or a converted character shows up. Their fixture
// supplies the folder they work in and a check for stray files that a save may leave beside its
// target.
std::vector<std::string> Entries(const TStringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
  return out;
}

TStringList ListOf(std::initializer_list<const char*> lines) {
  TStringList list;
  for (const char* line : lines) list.Add(line);
  return list;
}

// --- Lines -----------------------------------------------------------------------

struct SplitCase {
  std::string text;
  std::vector<std::string> entries;
};

// A line end closes an entry and does not open another one: "a\r\nb\r\n" gives two entries, while
// "\n" alone gives one empty entry. CR LF counts as one end only when the two stand together in
// that order, so "a\r\r\nb" is a lone CR followed by a CR LF, with an empty entry between them.
TEST(TStringListTest, SetTextEndsLinesAtCrLfLoneCrOrLoneLf) {
  const SplitCase cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR: two line ends
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\r\n\n", {"a", ""}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"x=1\ry=2\nz=3\r\n", {"x=1", "y=2", "z=3"}},
      {"last=\r", {"last="}},
      {" lead and trail ", {" lead and trail "}},  // spaces are kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    TStringList list;
    // The list starts non-empty, so a SetText that appended would leave "old" in front. With the
    // empty text, the expected result is a list with no entries at all.
    list.Add("old");
    list.SetText(c.text);
    EXPECT_THAT(Entries(list), ElementsAreArray(c.entries));
  }
}

// Because each entry brings its own line end, an empty list ("") and a list holding one empty
// entry ("\r\n") stay distinct, and SetText can read both back.
TEST(TStringListTest, TextEndsEveryEntryWithCrLf) {
  EXPECT_EQ(TStringList().Text(), "");
  EXPECT_EQ(ListOf({"a"}).Text(), "a\r\n");
  EXPECT_EQ(ListOf({"a=1", "", "b="}).Text(), "a=1\r\n\r\nb=\r\n");
  EXPECT_EQ(ListOf({""}).Text(), "\r\n");
}

struct NameValueCase {
  const char* entry;
  const char* name;
  const char* value;
};

// Everything after the first "=" belongs to the value, so "a=b=c" splits into "a" and "b=c". An
// entry without "=" yields an empty name and an empty value; the name alone therefore does not
// tell "noequals" from "=v".
TEST(TStringListTest, NameIsTheTextBeforeTheFirstEqualsSign) {
  const NameValueCase cases[] = {
      {"name=value", "name", "value"},
      {"a=b=c", "a", "b=c"},
      {"noequals", "", ""},
      {"=v", "", "v"},
      {"k=", "k", ""},
      {"; comment=x", "; comment", "x"},  // no comments, sections or trimming
      {"[section]", "", ""},
      {" spaced = v ", " spaced ", " v "},
      {"Radio X [3]=http://127.0.0.1:8000/x", "Radio X [3]", "http://127.0.0.1:8000/x"},
  };
  TStringList list;
  for (const auto& c : cases) list.Add(c.entry);
  // Add appends in order, so index i means the same entry in the list and in the case table.
  for (int i = 0; i < list.Count(); ++i) {
    SCOPED_TRACE(cases[i].entry);
    EXPECT_EQ(list.Names(i), cases[i].name);
    EXPECT_EQ(list.ValueFromIndex(i), cases[i].value);
  }
}

TEST(TStringListTest, LookUpByNameIgnoresCaseAndTakesTheFirstMatch) {
  TStringList list = ListOf({"plain line", "Jazz=http://a/1", "default=0", "jazz=http://a/2",
                             "=empty name", "defaults=9"});
  // The source literal is UTF-8 while the list holds ANSI strings, so both the entry and the names
  // searched for are converted. This entry lands at index 6, after the six from ListOf.
  list.Add(Utf8ToAnsi("Радио Ёлка=http://a/3"));

  EXPECT_EQ(list.IndexOfName("jazz"), 1);
  EXPECT_EQ(list.Values("JAZZ"), "http://a/1");  // two stations of one name: the first
  EXPECT_EQ(list.IndexOfName("DEFAULT"), 2);
  EXPECT_EQ(list.IndexOfName("def"), -1);  // whole names only
  EXPECT_EQ(list.IndexOfName(Utf8ToAnsi("РАДИО ёЛКА")), 6);
  EXPECT_EQ(list.Values(Utf8ToAnsi("радио ёлка")), "http://a/3");
  EXPECT_EQ(list.IndexOfName("plain line"), -1);  // an entry without "=" has no name
  EXPECT_EQ(list.IndexOfName(""), 4);             // ... but "=x" has the empty one
  EXPECT_EQ(list.IndexOfName("missing"), -1);
  EXPECT_EQ(list.Values("missing"), "");
  // IndexOf compares the whole entry, also ignoring case, so it finds the line that IndexOfName
  // skips for want of an "=".
  EXPECT_EQ(list.IndexOf("PLAIN LINE"), 0);
  EXPECT_EQ(list.IndexOf("plain"), -1);
}

// The name is matched without regard to case, but the entry is written anew from the arguments:
// "Default=3" becomes "default=7", not "Default=7".
TEST(TStringListTest, SetValueReplacesTheFirstMatchInPlaceOrAppends) {
  TStringList list = ListOf({"a=1", "Default=3", "b=2", "default=4"});
  list.SetValue("default", "7");
  // In its old place, under the name as given; the later duplicate stays as it was.
  EXPECT_THAT(Entries(list), ElementsAre("a=1", "default=7", "b=2", "default=4"));

  list.SetValue("b", "");  // an empty value deletes nothing
  EXPECT_THAT(Entries(list), ElementsAre("a=1", "default=7", "b=", "default=4"));

  list.SetValue("new", "x");
  EXPECT_THAT(Entries(list), ElementsAre("a=1", "default=7", "b=", "default=4", "new=x"));
}

TEST(TStringListTest, NotSortedAndDuplicatesKept) {
  TStringList list;
  EXPECT_EQ(list.Add("z"), 0);
  EXPECT_EQ(list.Add("a"), 1);
  EXPECT_EQ(list.Add("z"), 2);
  list.Insert(0, "first");
  list.Insert(4, "last");  // Count() appends
  EXPECT_THAT(Entries(list), ElementsAre("first", "z", "a", "z", "last"));
  // Deletion goes by position, not by text: only the "z" at index 1 goes, and the later one moves
  // down from 3 to 2.
  list.Delete(1);
  list.SetString(0, "changed");
  EXPECT_THAT(Entries(list), ElementsAre("changed", "a", "z", "last"));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

// With two entries the valid indexes are 0 and 1. Insert also takes 2, the count, as the place to
// append, which is why its upper failing case is 3 while the other calls already fail at 2.
TEST(TStringListTest, AnIndexOutsideTheListRaisesTheListError) {
  TStringList list = ListOf({"a=1", "b=2"});
  EXPECT_THROW(list.Strings(-1), EListError);
  EXPECT_THROW(list.Strings(2), EListError);
  EXPECT_THROW(list.SetString(2, "x"), EListError);
  EXPECT_THROW(list.Names(2), EListError);
  EXPECT_THROW(list.ValueFromIndex(-1), EListError);
  EXPECT_THROW(list.Delete(2), EListError);
  EXPECT_THROW(list.Insert(3, "x"), EListError);
  EXPECT_THROW(list.Insert(-1, "x"), EListError);
  try {
    list.Strings(5);
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (5)");
  }
  // None of the refused calls may have changed the list before raising.
  EXPECT_THAT(Entries(list), ElementsAre("a=1", "b=2"));
}

// Assign replaces the old content instead of adding to it. Its parameter accepts persistent
// objects of other classes, so an unsuitable source is refused only at run time, with an error
// that names both classes.
TEST(TStringListTest, AssignCopiesAnotherListAndRefusesOtherKinds) {
  TStringList source = ListOf({"a=1", "b=2"});
  TStringList copy = ListOf({"old"});
  copy.Assign(&source);
  EXPECT_THAT(Entries(copy), ElementsAre("a=1", "b=2"));

  TComponent component(nullptr);
  try {
    copy.Assign(&component);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TComponent to a TStringList");
  }
}

// --- Files -----------------------------------------------------------------------

std::string ReadBytes(const fs::path& p) {
  // An empty file comes back as "": inserting a stream buffer without characters only sets the
  // fail state of `out`.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is closed as the function returns, so the bytes are in the file before a test loads
// it.
void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class TStringListFileTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body. With an empty `dir` the paths would be relative and
  // the tests would write into the working directory.
  void SetUp() override { ASSERT_FALSE(dir.empty()); }

  // Everything in the folder but the named files: leftovers of a save.
  std::vector<std::string> Others(std::initializer_list<std::string> expected) {
    std::vector<std::string> others;
    // Only the top level is listed; what lies inside a subfolder does not show up here.
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename();
      if (std::find(expected.begin(), expected.end(), name) == expected.end())
        others.push_back(name);
    }
    return others;
  }

  // Must stay declared before `dir`, which is initialised from it; members are built in the order
  // of declaration.
  streamkit::ScratchDir scratch{"vcl-test"};
  fs::path dir = scratch.Path();
};

// A station list as the radio writes it: code page 1251 names, CR LF line ends.
std::string StationFile() {
  // Tests count on these positions: eleven entries, the Cyrillic station at 2, a repeat of entry
  // 0's name at 3, "default" at 8 and the last menu text at 10. Every line ends in CR LF, so
  // saving the list unchanged gives the same bytes.
  return Utf8ToAnsi(
      "Radio One=http://127.0.0.1:8000/one\r\n"
      "Jazz (128k)=mms://127.0.0.1/jazz\r\n"
      "Радио Ёлка [3]=http://127.0.0.1:8000/elka?MSWMExt=.asf\r\n"
      "Radio One=http://127.0.0.1:8000/second\r\n"
      "Talk=http://127.0.0.1/talk\r\n"
      "Six=http://127.0.0.1/6\r\n"
      "Seven=http://127.0.0.1/7\r\n"
      "Eight=http://127.0.0.1/8\r\n"
      "default=0\r\n"
      "О программе=\r\n"
      "Выход=\r\n");
}

TEST_F(TStringListFileTest, RecordingTheLastStationChangesOnlyThatEntry) {
  const fs::path path = dir / "stations.ini";
  const std::string original = StationFile();
  WriteBytes(path, original);

  TStringList list;
  list.LoadFromFile(path);
  ASSERT_EQ(list.Count(), 11);
  EXPECT_EQ(list.Names(2), Utf8ToAnsi("Радио Ёлка [3]"));
  EXPECT_EQ(list.Values(list.Names(3)), "http://127.0.0.1:8000/one");  // duplicate: first
  EXPECT_EQ(list.Names(10), Utf8ToAnsi("Выход"));

  list.SetValue("default", "7");
  list.SaveToFile(path);

  std::string expected = original;
  // "default=0" is nine bytes long and occurs once. Comparing the whole file then proves that the
  // duplicates, the empty values and the Cyrillic bytes came through untouched.
  expected.replace(expected.find("default=0"), 9, "default=7");
  EXPECT_EQ(ReadBytes(path), expected);
  EXPECT_THAT(Others({"stations.ini"}), ::testing::IsEmpty());
}

// Covers a lone LF, a lone CR, a CR LF and a last line without an end, which gains one on saving.
TEST_F(TStringListFileTest, AFileWithOtherLineEndsIsWrittenBackWithCrLf) {
  const fs::path path = dir / "stations.ini";
  WriteBytes(path, "a=1\nDefault=2\rb=3\r\nc=4");
  TStringList list;
  list.LoadFromFile(path);
  EXPECT_EQ(list.Values("default"), "2");
  list.SetValue("default", "3");
  list.SaveToFile(path);
  EXPECT_EQ(ReadBytes(path), "a=1\r\ndefault=3\r\nb=3\r\nc=4\r\n");
}

TEST_F(TStringListFileTest, EveryByteButTheLineEndsSurvivesUnchanged) {
  // Holds 254 different bytes, all but CR and LF, which would split the entry. The empty entry
  // added after it checks that a trailing blank line is not lost on the way back.
  std::string entry;
  for (int b = 0; b < 256; ++b)
    if (b != '\r' && b != '\n') entry += char(b);  // NUL and 0x98 included
  TStringList list;
  list.Add(entry);
  list.Add("");
  const fs::path path = dir / "bytes.ini";
  list.SaveToFile(path);
  EXPECT_EQ(ReadBytes(path), entry + "\r\n\r\n");

  TStringList back;
  back.LoadFromFile(path);
  EXPECT_THAT(Entries(back), ElementsAre(entry, ""));
}

TEST_F(TStringListFileTest, AnEmptyFileGivesAnEmptyList) {
  const fs::path path = dir / "empty.ini";
  WriteBytes(path, "");
  TStringList list = ListOf({"old"});
  list.LoadFromFile(path);
  EXPECT_EQ(list.Count(), 0);
  list.SaveToFile(path);
  EXPECT_EQ(ReadBytes(path), "");
}

TEST_F(TStringListFileTest, LoadingAMissingOrUnreadableFileRaisesAndKeepsTheList) {
  struct Case {
    fs::path path;
    int error;
  };
  fs::create_directory(dir / "folder");
  // On Linux a folder can be opened for reading and only the read fails with EISDIR, so a
  // successful open is not enough to accept the path.
  const Case cases[] = {{dir / "missing.ini", ENOENT},
                        {dir / "no" / "such" / "folder.ini", ENOENT},
                        {dir / "folder", EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TStringList list = ListOf({"kept=1"});
    try {
      list.LoadFromFile(c.path);
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, c.error);
      EXPECT_THAT(e.Message(), HasSubstr(c.path.string()));
    }
    EXPECT_THAT(Entries(list), ElementsAre("kept=1"));
  }
}

TEST_F(TStringListFileTest, ANewFileGetsThePermissionsTheUmaskAllows) {
  // A new file asks for 0666, and the mask 027 takes away group write and all rights of others,
  // leaving 0640. The mask belongs to the whole process, so it is put back before the check.
  const mode_t oldMask = umask(027);
  TStringList list = ListOf({"a=1"});
  list.SaveToFile(dir / "new.ini");
  umask(oldMask);
  EXPECT_EQ(fs::status(dir / "new.ini").permissions(), fs::perms(0640));
}

TEST_F(TStringListFileTest, ReplacingAFileKeepsItsPermissionBits) {
  const fs::path path = dir / "stations.ini";
  WriteBytes(path, "old=1\r\n");
  // 0604 gives others a right the group lacks. A common mask such as 022 would give 0644, so a
  // match means the bits came from the old file.
  fs::permissions(path, fs::perms(0604));
  ListOf({"new=2"}).SaveToFile(path);
  EXPECT_EQ(ReadBytes(path), "new=2\r\n");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0604));
}

TEST_F(TStringListFileTest, SavingThroughASymbolicLinkKeepsTheLink) {
  fs::create_directory(dir / "real");
  WriteBytes(dir / "real" / "stations.ini", "old=1\r\n");
  // A relative link target is resolved from the folder holding the link, not from the working
  // directory.
  fs::create_symlink("real/stations.ini", dir / "stations.ini");
  ListOf({"new=2"}).SaveToFile(dir / "stations.ini");
  EXPECT_TRUE(fs::is_symlink(dir / "stations.ini"));
  EXPECT_EQ(ReadBytes(dir / "real" / "stations.ini"), "new=2\r\n");
  EXPECT_THAT(Others({"stations.ini", "real"}), ::testing::IsEmpty());
}

TEST_F(TStringListFileTest, AFailedSaveRaisesAndLeavesNoTrace) {
  struct Case {
    fs::path path;
    int error;
  };
  fs::create_directory(dir / "folder");
  // A file inside the folder shows whether the failed save touched its content.
  WriteBytes(dir / "folder" / "inside", "x");
  const Case cases[] = {{dir / "no" / "such" / "stations.ini", ENOENT},
                        {dir / "folder", EISDIR}};  // a folder in the file's place
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      ListOf({"a=1"}).SaveToFile(c.path);
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, c.error);
      EXPECT_THAT(e.Message(), HasSubstr(c.path.string()));
    }
  }
  EXPECT_EQ(ReadBytes(dir / "folder" / "inside"), "x");
  // This would also list a folder "no" if saving had created the missing parents.
  EXPECT_THAT(Others({"folder"}), ::testing::IsEmpty());
}

// Lets the process write files of at most `bytes` bytes, as a nearly full disk would.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft one
  // again without special rights. Limit and signal handling both apply to the whole process, so
  // the object should live only around the save under test.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
    oldSignal_ = signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldSignal_);
  }

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = nullptr;
};

TEST_F(TStringListFileTest, AFullDiskLeavesTheOldFileWhole) {
  const fs::path path = dir / "stations.ini";
  const std::string original = StationFile();
  WriteBytes(path, original);

  TStringList big;
  big.LoadFromFile(path);
  // Each added line takes at least 30 bytes with its CR LF, so 2000 of them make over 60000 bytes,
  // far beyond the 4096 allowed below. The write thus fails partway.
  for (int i = 0; i < 2000; ++i) big.Add("Station " + std::to_string(i) + "=http://127.0.0.1/s");
  {
    FileSizeLimit limit(4096);
    try {
      big.SaveToFile(path);
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, EFBIG);
      EXPECT_THAT(e.Message(), HasSubstr(path.string()));
    }
  }
  // The original can only be intact if the save did not truncate or overwrite it before the new
  // content was written in full.
  EXPECT_EQ(ReadBytes(path), original);
  EXPECT_THAT(Others({"stations.ini"}), ::testing::IsEmpty());
}

}  // namespace
