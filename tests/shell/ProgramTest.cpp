// The tray shell as a whole program without a display: where an installed copy keeps
// its list, and how a failed start-up ends.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/shell/Program.h"
#include "tests/shell/ShellFixture.h"

namespace shelltest {
namespace {

const std::map<std::string, std::optional<std::string>> kHeadless = {
    {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "offscreen"}};

struct ConfigCase {
  const char* name;
  bool xdgSet;
};

class InstalledCopyTest : public ::testing::TestWithParam<ConfigCase> {};

// A copy in a folder its user cannot write keeps its list in the user's settings, and
// the first start there writes the default list and plays station 0.
TEST_P(InstalledCopyTest, KeepsItsListInTheConfigFolder) {
  ScratchFolder scratch;
  RadioProcess radio(scratch.Path() + "/installed");
  const std::string home = scratch.Path() + "/home";
  const std::string xdg = scratch.Path() + "/settings";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(xdg.c_str(), 0755), 0);
  const std::string log = scratch.Path() + "/log/playback.log";
  ASSERT_EQ(mkdir((scratch.Path() + "/log").c_str(), 0777), 0);
  std::vector<std::string> asUser;
  ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
  if (geteuid() == 0) {
    // root writes everywhere: the program runs as nobody, in root's folder.
    for (const std::string& own : {home, xdg, scratch.Path() + "/log"})
      ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    asUser = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  ASSERT_EQ(chmod(radio.Folder().c_str(), 0555), 0);
  // Writable again on every way out, a failed assertion too, so the folder can go.
  struct WritableAgain {
    std::string folder;
    ~WritableAgain() { chmod(folder.c_str(), 0755); }
  } writableAgain{radio.Folder()};

  auto environment = kHeadless;
  environment["HOME"] = home;
  environment["XDG_CONFIG_HOME"] =
      GetParam().xdgSet ? std::optional<std::string>(xdg) : std::nullopt;
  environment["SHELLTEST_LOG"] = log;
  radio.Start(environment, asUser);
  const std::string expected =
      (GetParam().xdgSet ? xdg : home + "/.config") + "/shelltestradio/stations.ini";
  ASSERT_TRUE(streamkit::WaitUntil([&] {
    return ReadFile(log).find("PlayUrl") != std::string::npos;
  })) << radio.Stderr();
  EXPECT_TRUE(radio.Running());
  EXPECT_EQ(access((radio.Folder() + "/stations.ini").c_str(), F_OK), -1);
  EXPECT_NE(ReadFile(expected).find("default=0\r\n"), std::string::npos) << expected;
  struct stat folder {};
  ASSERT_EQ(stat((expected.substr(0, expected.rfind('/'))).c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u) << "the settings folder is private";
  radio.Kill();
}

INSTANTIATE_TEST_SUITE_P(Settings, InstalledCopyTest,
                         ::testing::Values(ConfigCase{"XdgConfigHome", true},
                                           ConfigCase{"HomeConfig", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, FailedStartUpEndsWithStatusOneAndSaysWhy) {
  ScratchFolder scratch;
  RadioProcess radio(scratch.Path() + "/radio");
  WriteFile(radio.Folder() + "/stations.ini", "A=http://a.example/\r\nAbout=\r\nExit=\r\n");
  radio.Start(kHeadless);
  EXPECT_EQ(radio.Wait(), 1);
  EXPECT_NE(radio.Stderr().find("shelltestradio: " + radio.Folder() +
                                "/stations.ini: no entry is named \"default\""),
            std::string::npos)
      << radio.Stderr();
  EXPECT_EQ(radio.Log(), std::vector<std::string>{"Shutdown"});
}

}  // namespace
}  // namespace shelltest
