// The station list edited while the radio runs: the radio takes a saved edit at once
// (list, menu, tip, what plays) and never loses one when it records the station that
// started. (The radio used to read the file once at start and write its own copy back
// over whatever the user had saved meanwhile.)
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "shell/NowPlaying.h"
#include "shell/StationList.h"
#include "shell/TrayShell.h"
#include "shell/to_tray.h"
#include "tests/shell/ShellFixture.h"

namespace shelltest {
namespace {

using win32::observe::MenuItems;

// ---- The file's text, line by line -------------------------------------------------

struct DefaultCase {
  const char* name;
  std::string text;
  std::string expected;  // with "default" set to 7
};

class WithDefaultTest : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(WithDefaultTest, ChangesTheValueOfTheFirstDefaultAndNoOtherByte) {
  EXPECT_EQ(shell::WithDefault(GetParam().text, 7), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WithDefaultTest,
    ::testing::Values(
        DefaultCase{"CrLf", "A=a\r\ndefault=0\r\nX=\r\n", "A=a\r\ndefault=7\r\nX=\r\n"},
        DefaultCase{"Lf", "A=a\ndefault=0\nX=\n", "A=a\ndefault=7\nX=\n"},
        DefaultCase{"LoneCr", "A=a\rdefault=12\rX=", "A=a\rdefault=7\rX="},
        DefaultCase{"MixedEndsKept", "A=a\r\nB=b\ndefault=1\r\rX=\n",
                    "A=a\r\nB=b\ndefault=7\r\rX=\n"},
        DefaultCase{"LastLineWithoutEnd", "A=a\r\ndefault=3", "A=a\r\ndefault=7"},
        DefaultCase{"CapitalNameWrittenSmall", "A=a\r\nDEFAULT=1\r\n", "A=a\r\ndefault=7\r\n"},
        DefaultCase{"OnlyTheFirst", "default=1\r\ndefault=2\r\n", "default=7\r\ndefault=2\r\n"},
        DefaultCase{"NameMustMatchWhole", "defaults=1\r\nxdefault=2\r\n",
                    "defaults=1\r\nxdefault=2\r\n"},
        DefaultCase{"ValueWithEquals", "A=a\r\ndefault=1=2\r\n", "A=a\r\ndefault=7\r\n"},
        DefaultCase{"Cp1251BytesKept",
                    "\xD0\xE0\xE4\xE8\xEE=a\r\ndefault=0\r\n\xC2\xFB\xF5\xEE\xE4=\r\n",
                    "\xD0\xE0\xE4\xE8\xEE=a\r\ndefault=7\r\n\xC2\xFB\xF5\xEE\xE4=\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
  const char* name;
  std::string text;
  bool parses;
};

class StationListFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(StationListFaultTest, TellsWhetherTheTextIsAList) {
  EXPECT_EQ(shell::StationListFault(GetParam().text).empty(), GetParam().parses)
      << shell::StationListFault(GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StationListFaultTest,
    ::testing::Values(FaultCase{"List", "A=a\r\ndefault=0\r\nAbout=\r\nExit=\r\n", true},
                      FaultCase{"DefaultInCapitals", "A=a\nDefault=-1\n", true},
                      FaultCase{"Empty", "", false},
                      FaultCase{"NoDefault", "A=a\r\nB=b\r\n", false},
                      FaultCase{"DefaultNotANumber", "A=a\r\ndefault=one\r\n", false},
                      FaultCase{"DefaultEmpty", "A=a\r\ndefault=\r\n", false},
                      FaultCase{"ZeroBytes", std::string("A=a\r\ndefault=0\r\n\0\0\x01", 17),
                                false},
                      FaultCase{"Junk", "\x89PNG\r\n\x1a\n\xff\xfe", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Edits while the radio runs ------------------------------------------------------

std::string Url(const std::string& path) { return "http://a.example/" + path; }

// The list the radio starts with: station 2 plays.
std::string BaseList() {
  return "Flaky=" + Url("0") + "\r\nTwo=" + Url("1") + "\r\nThree=" + Url("2") +
         "\r\ndefault=2\r\n" + A("О программе=\r\nВыход=\r\n");
}

// `text` with line `line` (from 0, CR LF ends) replaced, removed (empty `by`) or, with
// `insert`, a line put before it.
std::string EditLine(const std::string& text, int line, const std::string& by,
                     bool insert = false) {
  size_t start = 0;
  for (int i = 0; i < line; ++i) start = text.find("\r\n", start) + 2;
  const size_t end = text.find("\r\n", start) + 2;
  if (insert) return text.substr(0, start) + by + "\r\n" + text.substr(start);
  return text.substr(0, start) + (by.empty() ? "" : by + "\r\n") + text.substr(end);
}

// `text` with "default=2" made "default=<position>", the way the user would expect the
// radio to record a station.
std::string Recorded(std::string text, int position) {
  const size_t at = text.find("default=2");
  if (at != std::string::npos) text.replace(at, 9, "default=" + std::to_string(position));
  return text;
}

std::string Lf(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

enum class Save { InPlace, ByRename, DeletedThenSaved, Deleted };

struct EditCase {
  const char* name;
  std::string (*edited)();
  Save save;
  // The menu after the edit (UTF-8, "-" for the separator); empty: the menu stays.
  std::vector<std::string> menu;
  int selected;          // the selection after the edit
  std::string restarts;  // the address started because of the edit; "" for none
  int click;             // the station clicked next
  std::string clickPlays;
  // The file after that click; nullptr: the edit with "default" recorded.
  std::string (*afterClick)(int click);
  bool warns = false;  // a broken edit: one warning balloon, the list stays
};

void PrintTo(const EditCase& edit, std::ostream* out) { *out << edit.name; }

const std::vector<std::string> kBaseMenu = {"Flaky", "Two", "Three", "-", "О программе", "Выход"};

std::vector<std::string> Menu() {
  std::vector<std::string> texts;
  if (StationMenu == nullptr) return texts;
  for (const auto& item : MenuItems(StationMenu))
    texts.push_back((item.flags & MF_SEPARATOR) != 0 ? "-" : AnsiToUtf8(item.text));
  return texts;
}

std::vector<EditCase> EditCases() {
  return {
      {"PlayingStationRenamedWithNewAddress",
       [] { return EditLine(BaseList(), 2, "Third=" + Url("new")); },
       Save::InPlace,
       {"Flaky", "Two", "Third", "-", "О программе", "Выход"},
       2,
       Url("new"),
       0,
       Url("0"),
       nullptr},
      {"OtherStationRenamedWithNewAddress",
       [] { return EditLine(BaseList(), 0, "First=" + Url("other")); },
       Save::InPlace,
       {"First", "Two", "Three", "-", "О программе", "Выход"},
       2,
       "",
       0,
       Url("other"),
       nullptr},
      {"LineAdded",
       [] { return EditLine(BaseList(), 3, "Four=" + Url("3"), true); },
       Save::InPlace,
       {"Flaky", "Two", "Three", "Four", "-", "О программе", "Выход"},
       2,
       "",
       3,
       Url("3"),
       nullptr},
      {"LinesRemovedBelowTheSelection",
       [] { return EditLine(EditLine(BaseList(), 2, ""), 1, ""); },
       Save::InPlace,
       {"Flaky", "-", "О программе", "Выход"},
       -1,
       "",
       0,
       Url("0"),
       nullptr},
      {"LineEndsChanged",
       [] { return Lf(BaseList()); },
       Save::InPlace,
       {},
       2,
       "",
       1,
       Url("1"),
       nullptr},
      {"Cp1251Names",
       [] { return EditLine(BaseList(), 1, A("Радио Два") + "=" + Url("1")); },
       Save::InPlace,
       {"Flaky", "Радио Два", "Three", "-", "О программе", "Выход"},
       2,
       "",
       1,
       Url("1"),
       nullptr},
      {"ReplacedByRename",
       [] { return EditLine(BaseList(), 1, "Second=" + Url("b")); },
       Save::ByRename,
       {"Flaky", "Second", "Three", "-", "О программе", "Выход"},
       2,
       "",
       1,
       Url("b"),
       nullptr},
      {"DeletedThenSaved",
       [] { return EditLine(BaseList(), 2, "Back=" + Url("back")); },
       Save::DeletedThenSaved,
       {"Flaky", "Two", "Back", "-", "О программе", "Выход"},
       2,
       Url("back"),
       1,
       Url("1"),
       nullptr},
      // Written anew from the list the radio has, as at a first start.
      {"DeletedIsWrittenAnewAtTheNextRecording",
       [] { return std::string(); },
       Save::Deleted,
       {},
       2,
       "",
       1,
       Url("1"),
       [](int click) { return Recorded(BaseList(), click); }},
      {"Junk",
       [] {
         return std::string(
             "\x7f"
             "ELF\x02\x01\x01\0\0\0\xff\xfe\r\n\x01",
             16);
       },
       Save::InPlace,
       {},
       2,
       "",
       1,
       Url("1"),
       nullptr,
       true},
      {"Empty", [] { return std::string(); }, Save::InPlace, {}, 2, "", 1, Url("1"), nullptr, true},
      {"DefaultNotANumber",
       [] { return EditLine(EditLine(BaseList(), 3, "default=two"), 0, "Renamed=" + Url("0")); },
       Save::ByRename,
       {},
       2,
       "",
       1,
       Url("1"),
       nullptr,
       true},
  };
}

class StationsEditedTest : public ShellTest,
                           public ::testing::WithParamInterface<std::tuple<EditCase, bool>> {
 protected:
  void Save(const std::string& bytes, enum Save how) {
    const std::string path = scratch_.File("stations.ini");
    switch (how) {
      case Save::InPlace:
        ASSERT_TRUE(WriteFile(path, bytes));
        break;
      case Save::ByRename: {
        const std::string temp = scratch_.File(".stations.ini.swp");
        ASSERT_TRUE(WriteFile(temp, bytes));
        ASSERT_EQ(std::rename(temp.c_str(), path.c_str()), 0);
        break;
      }
      case Save::DeletedThenSaved:
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_TRUE(WriteFile(path, bytes));
        break;
      case Save::Deleted:
        ASSERT_EQ(unlink(path.c_str()), 0);
        break;
    }
  }

  std::string TipOfIcon(int icon) {
    for (const auto& each : OwnIcons())
      if (int(each.id) == icon) return each.tip;
    return "";
  }
};

TEST_P(StationsEditedTest, EditSavedWhileTheRadioRunsIsTakenAtOnceAndKeptByTheNextRecording) {
  const EditCase& edit = std::get<0>(GetParam());
  const bool delayed = std::get<1>(GetParam());
  ConfigureStations("", delayed);
  WriteStations(BaseList());
  Start();
  ASSERT_TRUE(PumpUntil([&] { return backEnd_.Count("PlayUrl") == 1 && StartTimer == 0; }));
  ASSERT_EQ(backEnd_.PlayedUrls().back(), Url("2"));
  ASSERT_EQ(Menu(), kBaseMenu);
  const size_t played = backEnd_.Count("PlayUrl");
  const size_t stops = backEnd_.Count("StopPlayback");

  const std::string edited = edit.edited();
  Save(edited, edit.save);

  // Within moments the list, the menu and what plays follow the file.
  if (!edit.menu.empty()) {
    ASSERT_TRUE(PumpUntil([&] { return Menu() == edit.menu; }, std::chrono::seconds(5)))
        << testing::PrintToString(Menu());
  }
  if (edit.warns) {
    ASSERT_TRUE(PumpUntil([&] { return !Balloons().empty(); }, std::chrono::seconds(5)));
    ASSERT_EQ(Balloons().size(), 1u);
    EXPECT_EQ(Balloons()[0].infoFlags, NIIF_WARNING);
    EXPECT_NE(Balloons()[0].text.find(StationsPath), std::string::npos)
        << "the balloon names the file: " << Balloons()[0].text;
    EXPECT_EQ(Menu(), kBaseMenu) << "the radio keeps the list it has";
    // Saved broken once more: not told again.
    Save(edited + " ", Save::InPlace);
  }
  if (!edit.restarts.empty()) {
    ASSERT_TRUE(PumpUntil([&] {
      return backEnd_.Count("PlayUrl") == played + 1 && StartTimer == 0;
    })) << testing::PrintToString(backEnd_.PlayedUrls());
    EXPECT_EQ(backEnd_.PlayedUrls().back(), edit.restarts);
  } else {
    PumpPending();
    EXPECT_EQ(backEnd_.Count("PlayUrl"), played) << "the station plays on";
    EXPECT_EQ(StartTimer, 0u);
  }
  EXPECT_EQ(CurrentStation, edit.selected);
  if (edit.selected < 0) {
    EXPECT_GT(backEnd_.Count("StopPlayback"), stops) << "nothing plays";
    EXPECT_EQ(IconImages(), (std::vector<std::string>{"pw", "pw", "pw", "pw", "pw"}))
        << "no icon is selected";
    EXPECT_EQ(shell::NowPlaying().Status, shell::PlaybackStatus::Stopped);
  } else {
    // The tip of the playing station's icon says its name as the list has it now.
    const std::string name =
        edit.menu.empty() ? kBaseMenu[size_t(edit.selected)] : edit.menu[size_t(edit.selected)];
    EXPECT_EQ(shell::NowPlaying().StationName, name);
    EXPECT_NE(TipOfIcon(4 - edit.selected).find("\n" + name), std::string::npos)
        << TipOfIcon(4 - edit.selected);
  }

  // The next station that starts is recorded into the file as the user left it.
  Click(4 - edit.click);
  const std::string expected = edit.afterClick != nullptr ? edit.afterClick(edit.click)
                               : edit.warns               ? edited + " "
                                                          : Recorded(edited, edit.click);
  ASSERT_TRUE(PumpUntil([&] {
    return StartTimer == 0 && !backEnd_.PlayedUrls().empty() &&
           backEnd_.PlayedUrls().back() == edit.clickPlays &&
           (edit.warns || StationsFile() == expected);
  })) << testing::PrintToString(backEnd_.PlayedUrls());
  EXPECT_EQ(StationsFile(), expected);
  if (edit.warns) {
    EXPECT_EQ(Balloons().size(), 1u) << "told once";
  }
}

INSTANTIATE_TEST_SUITE_P(Edits, StationsEditedTest,
                         ::testing::Combine(::testing::ValuesIn(EditCases()),
                                            ::testing::Values(false, true)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_Delayed" : "_Immediate");
                         });

class StationsEditedRecoveryTest : public ShellTest, public ::testing::WithParamInterface<bool> {};

// A broken file is told once; a list that parses again is taken, and a file broken
// after that is told again.
TEST_P(StationsEditedRecoveryTest, BrokenEditIsToldOnceUntilAListIsSavedAgain) {
  ConfigureStations("", GetParam());
  WriteStations(BaseList());
  Start();
  ASSERT_TRUE(PumpUntil([&] { return backEnd_.Count("PlayUrl") == 1 && StartTimer == 0; }));
  WriteStations("junk");
  ASSERT_TRUE(PumpUntil([&] { return Balloons().size() == 1; }, std::chrono::seconds(5)));
  WriteStations("");
  const std::string mended = EditLine(BaseList(), 0, "Mended=" + Url("0"));
  WriteStations(mended);
  ASSERT_TRUE(PumpUntil([&] { return Menu().at(0) == "Mended"; }, std::chrono::seconds(5)));
  EXPECT_EQ(Balloons().size(), 1u);
  WriteStations("junk again");
  ASSERT_TRUE(PumpUntil([&] { return Balloons().size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(Menu().at(0), "Mended");
  EXPECT_EQ(StationsFile(), "junk again");
}

INSTANTIATE_TEST_SUITE_P(BothStarts, StationsEditedRecoveryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Delayed" : "Immediate"; });

// An editor that saves again and again, by rename as editors do, while the radio records
// station after station: every save of the editor stays in the file.
TEST_F(ShellTest, EditorSavingWhileTheRadioRecordsLosesNoSave) {
  ConfigureStations("", false);
  WriteStations(BaseList());
  Start();
  ASSERT_EQ(backEnd_.Count("PlayUrl"), 1u);
  const std::string path = scratch_.File("stations.ini");

  std::atomic<bool> done{false};
  std::atomic<int> saves{0};
  std::vector<std::string> lost;  // editor thread only until joined
  std::thread editor([&] {
    std::string mine;  // the first line of the editor's last save
    const auto firstLine = [&] {
      const std::string text = ReadFile(path);
      return text.substr(0, text.find("\r\n"));
    };
    for (int k = 0; !done.load(); ++k) {
      // A save of the editor's that the radio's write overtook is back in place a moment
      // later (the radio puts it back); one that stays away is lost.
      std::string first = firstLine();
      for (int look = 0; !mine.empty() && first != mine && look < 100; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        first = firstLine();
      }
      if (!mine.empty() && first != mine) lost.push_back("save " + mine + " became " + first);
      std::string text = ReadFile(path);
      mine = "Flaky" + std::to_string(k) + "=" + Url("0");
      text = mine + text.substr(text.find("\r\n"));
      const std::string temp = path + ".editor";
      WriteFile(temp, text);
      std::rename(temp.c_str(), path.c_str());
      saves = k + 1;
    }
    const std::string text = ReadFile(path);
    if (text.substr(0, text.find("\r\n")) != mine) lost.push_back("the last save " + mine);
  });
  int clicks = 0;
  for (; clicks < 400 && (clicks < 100 || saves.load() < 100); ++clicks) {
    Click(clicks % 2 == 0 ? 3 : 4);  // stations 1 and 0 in turn
    PumpPending();
  }
  done = true;
  editor.join();
  EXPECT_TRUE(lost.empty()) << lost.size() << " lost, the first: " << lost.front();
  EXPECT_GE(saves.load(), 20);
  EXPECT_EQ(backEnd_.Count("PlayUrl"), size_t(clicks) + 1);

  // The radio's own record survives too once the editor is quiet.
  const std::string last = ReadFile(path);
  Click(2);  // station 2
  ASSERT_TRUE(PumpUntil([&] {
    return StationsFile() == Recorded(EditLine(last, 3, "default=2"), 2);
  })) << StationsFile();
}

}  // namespace
}  // namespace shelltest
