// The station list file, its layout and the station menu.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/vcl/SysUtils.h"
#include "shell/StationList.h"
#include "shell/TrayShell.h"
#include "shell/orvane/OrvaneTexts.h"
#include "shell/orvanelite/OrvaneliteTexts.h"
#include "shell/to_tray.h"
#include "tests/shell/ShellFixture.h"

namespace shelltest {
namespace {

// The station list file and its menu, with the shell around them.
class StationListTest : public ShellTest {};

using win32::observe::MenuItems;

struct TagCase {
  const char* name;
  const char* text;
  int32_t tag;
};

class MenuTagTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(MenuTagTest, NameGivesMenuTextAndTag) {
  EXPECT_EQ(shell::MenuText(GetParam().name), GetParam().text);
  EXPECT_EQ(shell::MenuTag(GetParam().name), GetParam().tag);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MenuTagTest,
    ::testing::Values(TagCase{"Radio X [3]", "Radio X ", 3}, TagCase{"Radio X", "Radio X", 0},
                      TagCase{"Letters [abc]", "Letters ", 0}, TagCase{"Twelve[12]", "Twelve", 12},
                      TagCase{"Sign [-3x]", "Sign ", 3}, TagCase{"Minus [-4]", "Minus ", -4},
                      TagCase{"Hex [$1F]", "Hex ", 31}, TagCase{"Spaces [  5]", "Spaces ", 5},
                      TagCase{"Open[", "Open", 0}, TagCase{"Unclosed [42", "Unclosed ", 4},
                      TagCase{"Two [1] [2]", "Two ", 1}, TagCase{"", "", 0}));

// Both programs, first start: the file is written with the default content, and the
// menu shows every station, a separator, About and Exit.
struct FirstStartCase {
  const char* name;
  const shell::ProgramTexts& (*texts)();
  bool delayed;
};

class FirstStartTest : public ShellTest, public ::testing::WithParamInterface<FirstStartCase> {};

TEST_P(FirstStartTest, WritesTheDefaultListAndStartsStationZero) {
  const shell::ProgramTexts& texts = GetParam().texts();
  Configure(texts, GetParam().delayed);
  const auto before = Clock::now();
  Start();
  const std::string written = StationsFile();
  EXPECT_EQ(written, texts.DefaultStations + "\r\n");
  EXPECT_EQ(StationsPath, scratch_.File("stations.ini"));

  const auto items = MenuItems(StationMenu);
  ASSERT_EQ(items.size(), size_t(shell::EntryCount));
  const size_t stations = items.size() - 3;
  for (size_t i = 0; i < stations; ++i) {
    EXPECT_EQ(items[i].flags & MF_SEPARATOR, 0u);
    EXPECT_EQ(items[i].id, i);
    EXPECT_EQ(items[i].text, StationList->Names(int(i)));
  }
  EXPECT_NE(items[stations].flags & MF_SEPARATOR, 0u);
  EXPECT_EQ(items[stations + 1].text, A("О программе"));
  EXPECT_EQ(items[stations + 1].id, stations + 1);
  EXPECT_EQ(items[stations + 2].text, A("Выход"));

  // Station 0 plays: at once on the main thread, or a second later on the timer thread.
  const AnsiString url0 = StationList->ValueFromIndex(0);
  ASSERT_TRUE(PumpUntil([&] { return backEnd_.Count("PlayUrl") == 1 && StartTimer == 0; }));
  const std::vector<Call> calls = backEnd_.Calls();
  std::vector<std::string> kinds;
  for (const Call& call : calls) kinds.push_back(call.what);
  if (GetParam().delayed) {
    EXPECT_EQ(kinds, (std::vector<std::string>{"Create", "StopPlayback", "PlayUrl"}));
    EXPECT_FALSE(calls.back().onMainThread);
    EXPECT_GE(calls.back().at - before, std::chrono::milliseconds(1000));
  } else {
    EXPECT_EQ(kinds, (std::vector<std::string>{"Create", "PlayUrl"}));
    EXPECT_TRUE(calls.back().onMainThread);
  }
  EXPECT_EQ(calls.back().url, url0);
  // Recording "default=0" rewrites the file as it was.
  EXPECT_EQ(StationsFile(), written);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, FirstStartTest,
                         ::testing::Values(FirstStartCase{"orvane", OrvaneTexts, true},
                                           FirstStartCase{"orvanelite", OrvaneliteTexts, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationListTest, ExistingFileIsReadAsItIsAndRecordingKeepsItsLineEnds) {
  ConfigureStations("", true);
  const std::string lfFile =
      "A=http://a.example/\nB=http://b.example/\n;C=http://c.example/\ndefault=1\n[About]=\n"
      "Exit=\n";
  WriteStations(lfFile);
  backEnd_.SetFailing("http://b.example/", true);
  Start();
  EXPECT_EQ(shell::EntryCount, 6);
  ASSERT_TRUE(PumpUntil([&] { return backEnd_.Count("PlayUrl") >= 2; }));
  EXPECT_EQ(StationsFile(), lfFile) << "a failed start records nothing";

  backEnd_.SetFailing("http://b.example/", false);
  ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0; }));
  EXPECT_EQ(StationsFile(), lfFile) << "\"default\" said 1 already: the file stays as it is";
  // Lines beginning with ";" or "[" are ordinary entries.
  const auto items = MenuItems(StationMenu);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[2].text, ";C");
  EXPECT_EQ(items[4].text, "");

  // Recording another station changes the value of "default" and no other byte: the
  // line ends the user chose stay (the file is no longer rewritten with CR LF).
  const size_t played = backEnd_.Count("PlayUrl");
  Click(4);  // position 0
  ASSERT_TRUE(
      PumpUntil([&] { return StartTimer == 0 && backEnd_.Count("PlayUrl") == played + 1; }));
  std::string expected = lfFile;
  expected.replace(expected.find("default=1"), 9, "default=0");
  EXPECT_EQ(StationsFile(), expected);
}

TEST_F(StationListTest, RecordingChangesOnlyTheDefaultEntryInItsPlace) {
  Configure(OrvaneliteTexts(), false);
  Start();
  ChooseFromMenu(7);
  ASSERT_EQ(CurrentStation, 7);
  std::string expected = OrvaneliteTexts().DefaultStations + "\r\n";
  expected.replace(expected.find("default=0"), 9, "default=7");
  EXPECT_EQ(StationsFile(), expected);
}

TEST_F(StationListTest, MenuShowsTagsCutAndDefaultWithCapitalAsAnItem) {
  ConfigureStations("", false);
  WriteStations(
      "Radio X [3]=http://x.example/\r\nRadio Y=http://y.example/\r\n"
      "Letters [abc]=http://l.example/\r\nDefault=1\r\nAbout=\r\nExit=\r\n");
  Start();
  const auto items = MenuItems(StationMenu);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].text, "Radio X ");
  EXPECT_EQ(items[2].text, "Letters ");
  EXPECT_EQ(items[3].text, "Default") << "only \"default\" in small letters is a separator";
  EXPECT_EQ(items[3].flags & MF_SEPARATOR, 0u);
  EXPECT_EQ(MenuTags, (std::vector<int32_t>{3, 0, 0, 0, 0, 0}));
  // The look-up of "default" ignores letter case: station 1 played.
  EXPECT_EQ(backEnd_.PlayedUrls(), std::vector<AnsiString>{"http://y.example/"});
}

TEST_F(StationListTest, TwoStationsOfOneNameBothPlayTheFirstUrl) {
  ConfigureStations("Same=http://first.example/\r\nSame=http://second.example/", false);
  Start();
  Click(3);  // position 1
  EXPECT_EQ(backEnd_.PlayedUrls(),
            (std::vector<AnsiString>{"http://first.example/", "http://first.example/"}));
}

// --- Files that do not follow the layout

TEST_F(StationListTest, TwoEntriesOnlyStartsWithNothingToPlayAndExitStillWorks) {
  WriteStations(A("default=0\r\nВыход=\r\n"));
  Start();
  const auto items = MenuItems(StationMenu);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_NE(items[0].flags & MF_SEPARATOR, 0u);
  EXPECT_EQ(items[1].text, A("Выход"));
  EXPECT_TRUE(backEnd_.PlayedUrls().empty());
  PressHotKey();
  Click(0);
  EXPECT_TRUE(backEnd_.PlayedUrls().empty());
  ChooseFromMenu(1);
  EXPECT_TRUE(PumpUntil([this] { return Quit(); }));
  EXPECT_EQ(StationsFile(), A("default=0\r\nВыход=\r\n"));
}

TEST_F(StationListTest, DefaultAtTheTopLeavesItsPlaceAndTheFileIntact) {
  WriteStations(
      "default=1\r\nA=http://a.example/\r\nB=http://b.example/\r\nC=http://c.example/\r\n"
      "About=\r\nExit=\r\n");
  Start();
  EXPECT_EQ(backEnd_.PlayedUrls(), std::vector<AnsiString>{"http://a.example/"});
  EXPECT_NE(MenuItems(StationMenu)[0].flags & MF_SEPARATOR, 0u);
  ChooseFromMenu(2);
  EXPECT_EQ(backEnd_.PlayedUrls().back(), "http://b.example/");
  EXPECT_EQ(StationsFile(),
            "default=2\r\nA=http://a.example/\r\nB=http://b.example/\r\nC=http://c.example/\r\n"
            "About=\r\nExit=\r\n");
  // Position 0 holds the separator, not a station: selecting it plays nothing.
  Click(4);
  EXPECT_EQ(CurrentStation, 0);
  EXPECT_EQ(backEnd_.PlayedUrls().size(), 2u);
}

struct DefaultValueCase {
  const char* name;
  const char* value;
};

class DefaultNamesNoStationTest : public ShellTest,
                                  public ::testing::WithParamInterface<DefaultValueCase> {};

TEST_P(DefaultNamesNoStationTest, NothingPlaysUntilTheHotKeyStartsStationZero) {
  ConfigureStations("", true);
  const std::string file = std::string("A=http://a.example/\r\nB=http://b.example/\r\ndefault=") +
                           GetParam().value + "\r\nAbout=\r\nExit=\r\n";
  WriteStations(file);
  Start();
  // Nothing is pending: no start, no retries.
  EXPECT_EQ(StartTimer, 0u);
  EXPECT_EQ(win32::observe::ActiveTimerCount(), 0u);
  EXPECT_TRUE(backEnd_.PlayedUrls().empty());
  PressHotKey();
  EXPECT_EQ(CurrentStation, 0);
  ASSERT_TRUE(PumpUntil([&] { return StartTimer == 0 && backEnd_.Count("PlayUrl") == 1; }));
  EXPECT_EQ(backEnd_.PlayedUrls(), std::vector<AnsiString>{"http://a.example/"});
}

INSTANTIATE_TEST_SUITE_P(Values, DefaultNamesNoStationTest,
                         ::testing::Values(DefaultValueCase{"Beyond", "99"},
                                           DefaultValueCase{"TheSeparator", "2"},
                                           DefaultValueCase{"About", "3"},
                                           DefaultValueCase{"Negative", "-5"},
                                           DefaultValueCase{"Beyond16Bits", "65536"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StartupFaultCase {
  const char* name;
  const char* content;  // nullptr: stations.ini is a folder
};

class StartupFaultTest : public ShellTest,
                         public ::testing::WithParamInterface<StartupFaultCase> {};

TEST_P(StartupFaultTest, EndsStartUpWithAnError) {
  if (GetParam().content == nullptr)
    ASSERT_EQ(mkdir(scratch_.File("stations.ini").c_str(), 0700), 0);
  else
    WriteStations(GetParam().content);
  started_ = true;
  EXPECT_THROW(shell::StartRadio(program_), Exception);
  EXPECT_TRUE(backEnd_.PlayedUrls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, StartupFaultTest,
    ::testing::Values(StartupFaultCase{"Empty", ""},
                      StartupFaultCase{"NoDefault", "A=http://a.example/\r\nAbout=\r\nExit=\r\n"},
                      StartupFaultCase{"DefaultNotANumber",
                                       "A=http://a.example/\r\ndefault=one\r\nAbout=\r\nExit=\r\n"},
                      StartupFaultCase{"DefaultEmpty",
                                       "A=http://a.example/\r\ndefault=\r\nAbout=\r\nExit=\r\n"},
                      StartupFaultCase{"CapitalDefaultFirst",
                                       "Default=http://d.example/\r\nA=http://a.example/\r\n"
                                       "default=0\r\nAbout=\r\nExit=\r\n"},
                      StartupFaultCase{"Unreadable", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationListTest, FailedStartUpIsShownAndTakesItsIconsAway) {
  WriteStations("A=http://a.example/\r\ndefault=x\r\nAbout=\r\nExit=\r\n");
  started_ = shutDown_ = true;
  testing::internal::CaptureStderr();
  const int status = shell::RunTrayProgram(program_);
  const std::string complaint = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(complaint.find("shelltest: " + scratch_.File("stations.ini") + ": "), std::string::npos)
      << complaint;
  EXPECT_NE(complaint.find("'x' is not a valid integer value"), std::string::npos) << complaint;
  const auto balloons = Balloons();
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0].infoFlags, NIIF_ERROR);
  EXPECT_EQ(balloons[0].title, program_.Texts.Title);
  EXPECT_NE(balloons[0].text.find("'x' is not a valid integer value"), std::string::npos);
  EXPECT_TRUE(OwnIcons().empty());
  EXPECT_TRUE(win32::observe::HotKeys().empty());
  EXPECT_EQ(backEnd_.Calls().back().what, "Shutdown");
  PumpPending();  // the quit message of the exit
}

// What the user has made of the list's file: a file he may not write (no write bit at
// all, so root may not either), a file of his own mode, a symbolic link to either.
// Recording writes only what may be written, keeps a link a link and keeps the mode; a
// list that may not be written is a write failure like any other: told, and the file
// stays as it was.
struct FileShapeCase {
  const char* name;
  mode_t mode;  // of the file itself (through a link: of the file it names)
  bool link;    // stations.ini is a symbolic link to real.ini
  bool writable;
};

class FileShapeTest : public ShellTest, public ::testing::WithParamInterface<FileShapeCase> {};

TEST_P(FileShapeTest, RecordingRespectsWhatTheUserMadeOfTheFile) {
  const FileShapeCase& c = GetParam();
  ConfigureStations("S0=http://s0.example/\r\nS1=http://s1.example/", false);
  const std::string list = scratch_.File("stations.ini");
  const std::string file = c.link ? scratch_.File("real.ini") : list;
  const std::string before =
      "S0=http://s0.example/\r\nS1=http://s1.example/\r\ndefault=0\r\nAbout=\r\nExit=\r\n";
  WriteFile(file, before);
  if (c.link) {
    ASSERT_EQ(symlink("real.ini", list.c_str()), 0);
  }
  ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
  struct stat old {};
  ASSERT_EQ(stat(file.c_str(), &old), 0);

  Start();   // records station 0 at once
  Click(3);  // position 1
  ASSERT_EQ(backEnd_.Count("PlayUrl"), 2u);

  struct stat now {};
  ASSERT_EQ(lstat(list.c_str(), &now), 0);
  EXPECT_EQ(S_ISLNK(now.st_mode), c.link);
  ASSERT_EQ(stat(file.c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, c.mode);
  if (c.writable) {
    std::string after = before;
    after.replace(after.find("default=0"), 9, "default=1");
    EXPECT_EQ(ReadFile(file), after);
    EXPECT_TRUE(Balloons().empty());
  } else {
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(now.st_ino, old.st_ino) << "the file was replaced";
    const auto balloons = Balloons();
    ASSERT_FALSE(balloons.empty());
    EXPECT_EQ(balloons.back().infoFlags, NIIF_ERROR);
    EXPECT_NE(balloons.back().text.find("Cannot write file"), std::string::npos)
        << balloons.back().text;
  }
  chmod(file.c_str(), 0644);  // the scratch folder goes
}

INSTANTIATE_TEST_SUITE_P(Shapes, FileShapeTest,
                         ::testing::Values(FileShapeCase{"ReadOnly", 0444, false, false},
                                           FileShapeCase{"OwnMode", 0640, false, true},
                                           FileShapeCase{"LinkToOwnFile", 0604, true, true},
                                           FileShapeCase{"LinkToReadOnlyFile", 0444, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellTest, ListIsWrittenOnlyWhenWhatItSaysChanges) {
  ConfigureStations("S0=http://s0.example/\r\nS1=http://s1.example/", false);
  const std::string file = scratch_.File("stations.ini");
  const std::string before =
      "S0=http://s0.example/\r\nS1=http://s1.example/\r\ndefault=0\r\nAbout=\r\nExit=\r\n";
  WriteFile(file, before);
  struct stat old {};
  ASSERT_EQ(stat(file.c_str(), &old), 0);

  Start();  // records station 0, which the list names already: the file stays as it is
  ASSERT_EQ(backEnd_.Count("PlayUrl"), 1u);
  struct stat now {};
  ASSERT_EQ(stat(file.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, old.st_ino) << "the file was replaced with what it held";
  EXPECT_EQ(ReadFile(file), before);

  Click(3);  // position 1: the list says something new and is replaced
  ASSERT_EQ(backEnd_.Count("PlayUrl"), 2u);
  ASSERT_EQ(stat(file.c_str(), &now), 0);
  EXPECT_NE(now.st_ino, old.st_ino);
  std::string after = before;
  after.replace(after.find("default=0"), 9, "default=1");
  EXPECT_EQ(ReadFile(file), after);
}

// A user other than root may not write a list he has no write permission for, though
// he may write its folder (so a new file could be renamed over it): the radio runs as
// nobody over root's file of mode 0644, in a folder anyone may write.
TEST(RecordStation, ListOfAnotherUserIsNotReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "runs the radio as nobody, which only root can";
  ScratchFolder folder;
  ASSERT_EQ(chmod(folder.Path().c_str(), 0777), 0);
  const std::string path = folder.File("stations.ini");
  const std::string before =
      "S0=http://s0.example/\r\nS1=http://s1.example/\r\ndefault=0\r\nAbout=\r\nExit=\r\n";
  WriteFile(path, before);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  const auto recordAsNobody = [&] {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      _exit(2);
    StationsPath = path;
    shell::LoadStationList();
    try {
      shell::RecordStation(1);
    } catch (const EInOutError& error) {
      _exit(ReadFile(path) == before && error.Message().find("Cannot write file") == 0 ? 0 : 3);
    }
    _exit(1);  // written
  };
  EXPECT_EXIT(recordAsNobody(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(path), before);
}

TEST(StationsPath, BesideTheProgramWhenItsFolderIsWritable) {
  ScratchFolder folder;
  EXPECT_EQ(shell::ChooseStationsPath(folder.Path() + "/", "orvane"),
            folder.Path() + "/stations.ini");
}

// An installed copy (bin/ with lib/orvane/ beside it) keeps its list in the user's
// settings even where it may write its own folder (root, a prefix in the home folder).
TEST(StationsPath, InTheUsersSettingsForAnInstalledCopy) {
  ScratchFolder folder;
  const std::string bin = folder.File("bin") + "/";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder.File("lib").c_str(), 0755), 0);
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string savedValue = saved != nullptr ? saved : "";
  setenv("XDG_CONFIG_HOME", folder.File("settings").c_str(), 1);

  // A file where the library folder would be is no library folder.
  WriteFile(folder.File("lib/orvane"), "");
  EXPECT_EQ(shell::ChooseStationsPath(bin, "radio"), bin + "stations.ini");
  ASSERT_EQ(unlink(folder.File("lib/orvane").c_str()), 0);

  ASSERT_EQ(mkdir(folder.File("lib/orvane").c_str(), 0755), 0);
  EXPECT_EQ(shell::ChooseStationsPath(bin, "radio"), folder.File("settings/radio/stations.ini"));
  struct stat settings {};
  EXPECT_EQ(stat(folder.File("settings/radio").c_str(), &settings), 0);
  EXPECT_TRUE(S_ISDIR(settings.st_mode));

  if (saved != nullptr)
    setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

// A fault of the list for standard error: the 8-bit message turned into UTF-8, the path
// of the file as the file system spells it (here with letters outside ASCII), named once.
TEST(ListFault, NamesTheFileOnceInItsOwnSpelling) {
  const AnsiString saved = StationsPath;
  StationsPath = "/home/u/Радио/stations.ini";  // UTF-8 bytes, not code page 1251
  EXPECT_EQ(shell::ListFault("Cannot write file \"" + StationsPath + "\""),
            "Cannot write file \"/home/u/Радио/stations.ini\"");
  EXPECT_EQ(shell::ListFault(A("Нет ключа \"default\"")),
            "/home/u/Радио/stations.ini: Нет ключа \"default\"");
  StationsPath.clear();
  EXPECT_EQ(shell::ListFault(A("Нет ключа")), "Нет ключа");
  StationsPath = saved;
}

}  // namespace
}  // namespace shelltest
