// Both radios with their station list edited while they run, as a user edits it in a
// text editor: each save is taken at once (the menu, the tip, the station that plays),
// and the next station that starts is recorded into the file as the user left it. (The
// radios used to read the file once and write their own copy over the user's edits.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vcl/Text.h"
#include "tests/desktopkit/DesktopKit.h"
#include "tests/orvanelite/Radio.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/SoundServer.h"
#include "tests/streamkit/Tones.h"

namespace {

using desktopkit::Button;
using lite::Ear;
using lite::Radio;
using streamkit::Codec;

constexpr int kToneA = 440;
constexpr int kToneB = 1000;
constexpr int kToneC = 2500;
const std::vector<int> kTones = {kToneA, kToneB, kToneC};

struct World {
  std::unique_ptr<desktopkit::Display> display;
  std::unique_ptr<desktopkit::TrayHost> tray;
  streamkit::SoundServer pulse;
  streamkit::IcecastServer ice;
};
World* world = nullptr;

class StationsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    world = new World;
    try {
      world->display = std::make_unique<desktopkit::Display>(800, 600);
      world->tray = std::make_unique<desktopkit::TrayHost>(*world->display);
    } catch (const std::runtime_error& e) {
      FAIL() << e.what();
    }
    ASSERT_TRUE(world->pulse.Start()) << world->pulse.Error();
    ASSERT_TRUE(world->ice.Start({{"/a.mp3", Codec::Mp3, kToneA, 44100, 2, "Tone A", ""},
                                  {"/b.mp3", Codec::Mp3, kToneB, 44100, 2, "Tone B", ""},
                                  {"/c.mp3", Codec::Mp3, kToneC, 44100, 2, "Tone C", ""}}))
        << world->ice.Error();
  }
  void TearDown() override {
    delete world;
    world = nullptr;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StationsEnvironment);

std::string A() { return world->ice.Url("/a.mp3"); }
std::string B() { return world->ice.Url("/b.mp3"); }
std::string C() { return world->ice.Url("/c.mp3"); }

lite::Program ProgramNamed(const std::string& name) {
  lite::Program program;
  program.name = name;
  if (name == "orvane") {
    program.libraries = {"libwmvcore.so", "libgain.so"};
    program.environment = {};
    program.deviceReopens = true;
  }
  program.trace = "win32,shell";
  program.soundServer = &world->pulse;
  return program;
}

// The lines joined by `end`, after each line.
std::string Joined(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string text;
  for (const auto& line : lines) text += line + end;
  return text;
}

std::string Closing(int position) {
  return "default=" + std::to_string(position) + "\r\n" + Utf8ToAnsi("О программе=\r\nВыход=\r\n");
}

class StationsEdited : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_NE(world, nullptr); }

  std::string Path(const Radio& radio) const { return radio.Folder() + "/stations.ini"; }

  // Saves as an editor does: in place, or a new file renamed over the old one.
  void Save(const Radio& radio, const std::string& bytes, bool byRename = false) {
    if (!byRename) {
      ASSERT_TRUE(streamkit::WriteFile(Path(radio), bytes));
      return;
    }
    const std::string temp = Path(radio) + "~";
    ASSERT_TRUE(streamkit::WriteFile(temp, bytes));
    ASSERT_EQ(std::rename(temp.c_str(), Path(radio).c_str()), 0);
  }

  // Waits until the radio has read its list again `count` times in all.
  void WaitForReload(const Radio& radio, size_t count) {
    ASSERT_TRUE(radio.WaitForTrace("read again:", count)) << radio.Log() << radio.Trace();
  }

  // Waits until `tone` plays from what was played at `from` on, for one second.
  void Hear(Ear& ear, int tone, size_t from, const Radio& radio, const std::string& what) {
    const auto heard = ear.WaitFor(tone, from);
    ASSERT_TRUE(heard.has_value())
        << what << ": " << tone << " not heard: " << ear.Describe(from, ear.Now()) << "\n"
        << radio.Log();
  }
};

TEST_P(StationsEdited, EditsSavedWhileItRunsAreTakenAtOnceAndNeverOverwritten) {
  Radio radio(*world->display, ProgramNamed(GetParam()));
  Ear ear(radio.Played(), kTones);
  Save(radio, Joined({"One=" + A(), "Two=" + B()}) + Closing(0));
  ASSERT_TRUE(radio.Start()) << radio.Log();
  Hear(ear, kToneA, 0, radio, "the start");
  if (HasFailure()) return;
  size_t reloads = 0;

  // The playing station renamed, with a new address: the new address plays, and the
  // menu and the tip say the new name.
  size_t now = ear.Now();
  std::string list = Joined({"Uno=" + C(), "Two=" + B()}) + Closing(0);
  Save(radio, list);
  WaitForReload(radio, ++reloads);
  Hear(ear, kToneC, now, radio, "the playing station's new address");
  EXPECT_TRUE(radio.WaitForTrace("AppendMenuA(") && radio.CountInTrace("\"Uno\")") > 0)
      << radio.Trace();
  EXPECT_TRUE(radio.WaitForTrace("szTip=\"Radio 1\\nUno")) << radio.Trace();

  // Another station renamed with a new address, a line added, line ends changed and a
  // name in Cyrillic, all in one save: the station plays on.
  now = ear.Now();
  list = Joined({"Uno=" + C(), Utf8ToAnsi("Два") + "=" + A(), "Three=" + B(), "default=0",
                 Utf8ToAnsi("О программе="), Utf8ToAnsi("Выход=")},
                "\n");
  Save(radio, list);
  WaitForReload(radio, ++reloads);
  EXPECT_TRUE(radio.WaitForTrace("\"Three\")")) << radio.Trace();
  EXPECT_TRUE(ear.WaitUntilPlayed(now + 20));
  EXPECT_EQ(ear.Count(kToneC, now, now + 20), 20u) << ear.Describe(now, now + 20);

  // The next click plays the edited station and records it in the file as it stands.
  now = ear.Now();
  ASSERT_TRUE(radio.ClickIcon(2, Button::Left));
  Hear(ear, kToneA, now, radio, "station 1 as edited");
  std::string expected = list;
  expected.replace(expected.find("default=0"), 9, "default=1");
  EXPECT_TRUE(streamkit::WaitUntil([&] { return radio.StationsBytes() == expected; }))
      << radio.StationsBytes();

  // Replaced by a rename, the playing station's address changed: the new one plays.
  now = ear.Now();
  list = expected;
  list.replace(list.find(A()), A().size(), B());
  Save(radio, list, true);
  Hear(ear, kToneB, now, radio, "the address saved by rename");

  // Junk: the radio keeps its list and says so once; a station still starts, and the
  // file stays as the user left it.
  const std::string junk(
      "\x7f"
      "ELF\x02\x01\x01\0\0\0\xff\xfe\r\n",
      15);
  Save(radio, junk);
  EXPECT_TRUE(radio.WaitForTrace("szInfo=\"Список станций не читается")) << radio.Trace();
  now = ear.Now();
  ASSERT_TRUE(radio.ClickIcon(1, Button::Left));
  Hear(ear, kToneC, now, radio, "station 0 with a broken file");
  EXPECT_TRUE(radio.WaitForTrace("RecordStation(0)")) << radio.Trace();
  EXPECT_EQ(radio.StationsBytes(), junk);

  // Deleted: written anew from the list the radio has at the next recording.
  ASSERT_EQ(unlink(Path(radio).c_str()), 0);
  now = ear.Now();
  ASSERT_TRUE(radio.ClickIcon(2, Button::Left));
  Hear(ear, kToneB, now, radio, "station 1 with the file deleted");
  std::string anew =
      Joined({"Uno=" + C(), Utf8ToAnsi("Два") + "=" + B(), "Three=" + B()}) + Closing(1);
  EXPECT_TRUE(streamkit::WaitUntil([&] { return radio.StationsBytes() == anew; }))
      << radio.StationsBytes();

  // Lines removed: the list is now shorter than the selection: silence.
  now = ear.Now();
  Save(radio, Joined({"Uno=" + C()}) + Closing(0));
  Hear(ear, 0, now, radio, "the selected station removed");
  EXPECT_TRUE(radio.Exit()) << radio.Log();
}

INSTANTIATE_TEST_SUITE_P(BothRadios, StationsEdited, ::testing::Values("orvane", "orvanelite"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
