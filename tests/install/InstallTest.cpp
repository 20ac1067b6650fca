// The programs as a user installs them. The suite installs the build once with
// `cmake --install --prefix /opt/radio` and DESTDIR into a scratch folder, then checks
// what a user and a packager would: the file list (nothing of the tests), the libraries
// every program and library finds (ldd), the menu and autostart entries
// (desktop-file-validate), the icon, the command line of each program, the installed
// orvanelite playing a station on loopback on a desktop of the tests' own with its
// station list under $XDG_CONFIG_HOME, and the Debian package CPack makes from the same
// rules (dpkg-deb).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vcl/Text.h"
#include "tests/desktopkit/DesktopKit.h"
#include "tests/streamkit/Icecast.h"
#include "tests/streamkit/Process.h"
#include "tests/streamkit/Tones.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPrefix = "/opt/radio";
const std::string kBin = ORVANE_BIN_DIR;
// Nothing the programs run may find a library through the tests' environment.
const std::vector<std::string> kPlainEnvironment = {"LD_LIBRARY_PATH=", "LD_PRELOAD="};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool Built(const std::string& file) { return fs::exists(fs::path(kBin) / file); }

// The programs every build makes, and the two tray radios among them: an install
// without one of them is missing it.
std::vector<std::string> BuiltPrograms() { return {"orvane", "orvanelite", "stationprobe"}; }
std::vector<std::string> BuiltRadios() { return {"orvane", "orvanelite"}; }

// Every regular file under `root`, as paths relative to it.
std::set<std::string> FilesUnder(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory()) out.insert(fs::relative(entry.path(), root).string());
  return out;
}

std::string Describe(const std::set<std::string>& files) {
  std::string out;
  for (const std::string& f : files) out += "\n  " + f;
  return out;
}

// The keys of the [Desktop Entry] group of a desktop entry file.
std::map<std::string, std::string> DesktopKeys(const std::string& text) {
  std::map<std::string, std::string> keys;
  bool inEntry = false;
  for (const std::string& line : streamkit::Lines(text)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    const size_t eq = line.find('=');
    if (inEntry && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// ldd's answer for one file: each needed library and where it was found ("" for not found).
struct Linked {
  int status = -1;
  std::string text;
  std::map<std::string, std::string> found;
};
Linked Ldd(const fs::path& file) {
  const desktopkit::Output out = desktopkit::Run({"ldd", file.string()}, kPlainEnvironment);
  Linked linked{out.status, out.out + out.err, {}};
  for (const std::string& line : streamkit::Lines(out.out)) {
    // "\tlibbass.so => /x/bin/../lib/orvane/libbass.so (0x7f...)" or "... => not found"
    const size_t arrow = line.find(" => ");
    if (arrow == std::string::npos) continue;
    const size_t start = line.find_first_not_of(" \t");
    const std::string name = line.substr(start, arrow - start);
    std::string where = line.substr(arrow + 4);
    where = where.substr(0, where.find(" ("));
    linked.found[name] = where == "not found" ? "" : where;
  }
  return linked;
}

std::string Canonical(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

// The build installed once for the whole suite.
struct Installed {
  streamkit::ScratchDir dir{"orvane-install"};
  fs::path root;  // DESTDIR + prefix
  std::string log;
};
Installed* installed = nullptr;

class InstallEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    installed = new Installed;
    const std::string destdir = installed->dir.File("dest");
    installed->root = fs::path(destdir + kPrefix);
    std::vector<std::string> env = kPlainEnvironment;
    env.push_back("DESTDIR=" + destdir);
    const desktopkit::Output out = desktopkit::Run(
        {ORVANE_CMAKE, "--install", ORVANE_BUILD_DIR, "--prefix", kPrefix}, env, 300s);
    installed->log = out.out + out.err;
    ASSERT_EQ(out.status, 0) << installed->log;
  }
  void TearDown() override {
    delete installed;
    installed = nullptr;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new InstallEnvironment);

const fs::path& Root() { return installed->root; }

// --- The file list

TEST(InstalledFiles, AreTheProgramsTheirLibrariesEntriesAndIconOnly) {
  const std::set<std::string> files = FilesUnder(Root());
  std::set<std::string> expected = {"lib/orvane/libbass.so"};
  for (const std::string& program : BuiltPrograms()) expected.insert("bin/" + program);
  for (const std::string& radio : BuiltRadios()) {
    expected.insert("share/applications/" + radio + ".desktop");
    expected.insert("share/orvane/autostart/" + radio + ".desktop");
  }
  // The libraries orvane loads at run time.
  for (const char* library : {"libwmvcore.so", "libgain.so"})
    expected.insert(std::string("lib/orvane/") + library);
  for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256"})
    expected.insert(std::string("share/icons/hicolor/") + size + "/apps/orvane.png");
  expected.insert("share/icons/hicolor/scalable/apps/orvane.svg");

  std::set<std::string> missing, unexpected;
  std::set_difference(expected.begin(), expected.end(), files.begin(), files.end(),
                      std::inserter(missing, missing.end()));
  for (const std::string& f : files) {
    if (expected.count(f) != 0) continue;
    // Another library of the platform layers is fine: the programs may load it. Nothing
    // of the tests is.
    const std::string name = fs::path(f).filename().string();
    const bool platformLibrary = f.rfind("lib/orvane/lib", 0) == 0 && Built(name) &&
                                 !Contains(name, "test") && name.size() > 3 &&
                                 name.compare(name.size() - 3, 3, ".so") == 0;
    if (!platformLibrary) unexpected.insert(f);
  }
  EXPECT_TRUE(missing.empty()) << "missing:" << Describe(missing) << "\n" << installed->log;
  EXPECT_TRUE(unexpected.empty()) << "not expected:" << Describe(unexpected);

  for (const std::string& program : BuiltPrograms()) {
    const fs::perms perms = fs::status(Root() / "bin" / program).permissions();
    EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none) << program;
  }
}

// Each program finds every library it needs, the ones of the radio in the installed
// library folder through its RUNPATH, and nothing in the build folder.
TEST(InstalledFiles, EveryProgramAndLibraryFindsItsLibraries) {
  std::vector<fs::path> binaries;
  for (const auto& entry : fs::directory_iterator(Root() / "bin")) binaries.push_back(entry.path());
  for (const auto& entry : fs::directory_iterator(Root() / "lib/orvane"))
    binaries.push_back(entry.path());
  ASSERT_GE(binaries.size(), 3u);
  const std::string libraryFolder = Canonical((Root() / "lib/orvane").string());
  for (const fs::path& binary : binaries) {
    SCOPED_TRACE(binary.string());
    const Linked linked = Ldd(binary);
    ASSERT_EQ(linked.status, 0) << linked.text;
    ASSERT_FALSE(linked.found.empty()) << linked.text;
    for (const auto& [name, where] : linked.found) {
      EXPECT_FALSE(where.empty()) << name << " not found:\n" << linked.text;
      EXPECT_FALSE(Contains(Canonical(where), ORVANE_BUILD_DIR)) << name << " from the build";
      if (name.rfind("libbass", 0) == 0) {
        EXPECT_EQ(Canonical(where), libraryFolder + "/libbass.so") << linked.text;
      }
    }
    const desktopkit::Output elf = desktopkit::Run({"readelf", "-d", binary.string()});
    EXPECT_FALSE(Contains(elf.out, ORVANE_BUILD_DIR)) << elf.out;
    if (binary.parent_path().filename() == "bin") {
      EXPECT_TRUE(Contains(elf.out, "[$ORIGIN/../lib/orvane]")) << elf.out;
    }
  }
  for (const char* program : {"orvanelite", "stationprobe"})
    EXPECT_EQ(Ldd(Root() / "bin" / program).found.count("libbass.so"), 1u) << program;
}

// LoadLibraryA, which orvane loads its libraries with, looks beside the program first,
// then in the installed library folder.
TEST(InstalledFiles, LoadLibraryFindsTheLibraryFolderOfAnInstalledCopy) {
  struct Case {
    const char* what;
    bool beside;
    bool inLibraryFolder;
    const char* foundIn;  // nullptr: not found
  };
  const Case cases[] = {
      {"only in lib/orvane", false, true, "lib/orvane"},
      {"in both", true, true, "bin"},
      {"only beside", true, false, "bin"},
      {"nowhere", false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    streamkit::ScratchDir dir("orvane-loadlibrary");
    const fs::path root(dir.Path());
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib/orvane");
    fs::copy_file(fs::path(kBin) / "install_load_probe", root / "bin/install_load_probe");
    if (c.beside)
      fs::copy_file(fs::path(kBin) / "libwin32testlib.so", root / "bin/libwin32testlib.so");
    if (c.inLibraryFolder)
      fs::copy_file(fs::path(kBin) / "libwin32testlib.so", root / "lib/orvane/libwin32testlib.so");
    const desktopkit::Output out = desktopkit::Run(
        {(root / "bin/install_load_probe").string(), "WIN32TESTLIB.DLL"}, kPlainEnvironment);
    if (c.foundIn == nullptr) {
      EXPECT_EQ(out.status, 1) << out.out << out.err;
    } else {
      ASSERT_EQ(out.status, 0) << out.err;
      EXPECT_EQ(Canonical(streamkit::Lines(out.out).at(0)),
                Canonical((root / c.foundIn / "libwin32testlib.so").string()));
    }
  }
}

// --- Menu entries and icon

TEST(DesktopEntries, PassTheValidatorAndStartTheInstalledRadio) {
  const std::vector<std::string> radios = BuiltRadios();
  ASSERT_FALSE(radios.empty());
  for (const std::string& radio : radios) {
    const fs::path entry = Root() / "share/applications" / (radio + ".desktop");
    const fs::path autostart = Root() / "share/orvane/autostart" / (radio + ".desktop");
    for (const fs::path& file : {entry, autostart}) {
      SCOPED_TRACE(file.string());
      const desktopkit::Output check = desktopkit::Run({"desktop-file-validate", file.string()});
      EXPECT_EQ(check.status, 0) << check.out << check.err;
      EXPECT_EQ(check.out + check.err, "");
      auto keys = DesktopKeys(streamkit::ReadFile(file.string()));
      EXPECT_EQ(keys["Type"], "Application");
      EXPECT_FALSE(keys["Name"].empty());
      EXPECT_FALSE(keys["Comment"].empty());
      // A Russian comment: Cyrillic letters (UTF-8 lead bytes 0xD0 and 0xD1).
      EXPECT_TRUE(Contains(keys["Comment[ru]"], "\xD0")) << keys["Comment[ru]"];
      EXPECT_EQ(keys["Categories"], "AudioVideo;Audio;Player;");
      EXPECT_EQ(keys["StartupNotify"], "false");
      EXPECT_EQ(keys["Terminal"], "false");
      EXPECT_EQ(keys["Icon"], "orvane");
      // The installed program by its full path under the prefix.
      EXPECT_EQ(keys["Exec"], kPrefix + "/bin/" + radio);
      EXPECT_TRUE(fs::exists(installed->dir.File("dest") + keys["Exec"]));
    }
    EXPECT_EQ(streamkit::ReadFile(autostart.string()), streamkit::ReadFile(entry.string()));
  }
}

// The program icon is the tray icon of a selected station, pixel for pixel, at every size.
TEST(Icon, IsTheTrayIconOfASelectedStationAtEverySize) {
  streamkit::ScratchDir dir("orvane-icon");
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    const std::string sized = std::to_string(size) + "x" + std::to_string(size);
    const fs::path icon = Root() / "share/icons/hicolor" / sized / "apps/orvane.png";
    const std::string expected = dir.File("expected-" + sized + ".png");
    const desktopkit::Output scale =
        desktopkit::Run({"convert", std::string(ORVANE_SOURCE_DIR) + "/resources/pn.ico", "-scale",
                         std::to_string(size * 100 / 16) + "%", expected});
    ASSERT_EQ(scale.status, 0) << scale.err;
    const desktopkit::Output identify =
        desktopkit::Run({"identify", "-format", "%wx%h", icon.string()});
    EXPECT_EQ(identify.out, sized) << identify.err;
    // compare writes the number of differing pixels on standard error.
    const desktopkit::Output compare =
        desktopkit::Run({"compare", "-metric", "AE", icon.string(), expected, "null:"});
    EXPECT_EQ(compare.status, 0) << compare.out << compare.err;
    EXPECT_EQ(compare.err, "0");
  }
  const std::string svg =
      streamkit::ReadFile((Root() / "share/icons/hicolor/scalable/apps/orvane.svg").string());
  EXPECT_TRUE(Contains(svg, "viewBox=\"0 0 16 16\"")) << svg;
}

// --- The command line

TEST(CommandLine, HelpAndVersionAnswerAndAnythingElseIsRefused) {
  struct Case {
    std::vector<std::string> args;
    int status;
    enum { kHelp, kVersion, kRefusal } answer;
    std::string refused;  // the argument quoted in the refusal
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, Case::kHelp, ""},
      {{"-h"}, 0, Case::kHelp, ""},
      {{"--version"}, 0, Case::kVersion, ""},
      {{"-V"}, 0, Case::kVersion, ""},
      {{"--help", "--bogus"}, 0, Case::kHelp, ""},
      {{"--bogus"}, 2, Case::kRefusal, "unknown option '--bogus'"},
      {{"-x"}, 2, Case::kRefusal, "unknown option '-x'"},
      {{"--bogus", "--help"}, 2, Case::kRefusal, "unknown option '--bogus'"},
      {{"--Help"}, 2, Case::kRefusal, "unknown option '--Help'"},
      {{"stations.ini"}, 2, Case::kRefusal, "unexpected argument 'stations.ini'"},
      {{""}, 2, Case::kRefusal, "unexpected argument ''"},
      {{"--a\nb"}, 2, Case::kRefusal, "unknown option '--a\\x0ab'"},
  };
  streamkit::ScratchDir dir("orvane-options");
  // No display: a program that started instead of answering would fail differently; and
  // a settings folder of its own that must stay empty.
  std::vector<std::string> env = kPlainEnvironment;
  env.insert(env.end(), {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=",
                         "XDG_CONFIG_HOME=" + dir.File("config"), "HOME=" + dir.File("home")});
  for (const std::string& program : BuiltPrograms()) {
    const std::string path = (Root() / "bin" / program).string();
    for (const Case& c : cases) {
      std::vector<std::string> argv = {path};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      SCOPED_TRACE(program + " " + (c.args.empty() ? "" : c.args[0]) +
                   (c.args.size() > 1 ? " " + c.args[1] : ""));
      const desktopkit::Output out = desktopkit::Run(argv, env, 60s);
      EXPECT_EQ(out.status, c.status) << out.out << out.err;
      switch (c.answer) {
        case Case::kHelp:
          EXPECT_EQ(out.out.rfind("Usage: " + program + " [--help | --version]\n\n", 0), 0u)
              << out.out;
          EXPECT_TRUE(Contains(out.out, "  -h, --help ")) << out.out;
          EXPECT_TRUE(Contains(out.out, "  -V, --version ")) << out.out;
          EXPECT_EQ(out.err, "");
          break;
        case Case::kVersion:
          EXPECT_EQ(out.out, program + " " + ORVANE_VERSION + "\n");
          EXPECT_EQ(out.err, "");
          break;
        case Case::kRefusal:
          EXPECT_EQ(out.out, "");
          EXPECT_EQ(out.err, program + ": " + c.refused + "; try '" + program + " --help'\n");
          break;
      }
    }
  }
  // The tray radios tell where their station list lives.
  for (const std::string& radio : BuiltRadios()) {
    const desktopkit::Output out =
        desktopkit::Run({(Root() / "bin" / radio).string(), "--help"}, env);
    EXPECT_TRUE(Contains(out.out, "$XDG_CONFIG_HOME/" + radio + "/")) << out.out;
  }
  // Answering made nothing: no settings folder, no station list.
  EXPECT_FALSE(fs::exists(dir.File("config")));
  EXPECT_FALSE(fs::exists(dir.File("home")));
  EXPECT_FALSE(fs::exists(Root() / "bin/stations.ini"));
}

// --- The installed radio on a desktop

constexpr int kFirstTone = 440;
constexpr int kSecondTone = 1000;

// Waits until `hold` windows of 100 ms in a row from frame `from` on carry `tone`.
bool HearTone(const streamkit::Capture& capture, int tone, size_t from, size_t hold = 10) {
  const size_t window = size_t(capture.Rate()) / 10;
  return streamkit::WaitUntil(
      [&] {
        const size_t frames = capture.Frames();
        if (frames < from + window) return false;
        const auto windows = capture.Analyze(from, (frames - from) / window * window, 100,
                                             {kFirstTone, kSecondTone});
        size_t run = 0;
        for (const streamkit::ToneWindow& w : windows)
          if ((run = w.tone == tone ? run + 1 : 0) == hold) return true;
        return false;
      },
      120s, 100ms);
}

TEST(InstalledRadio, PlaysAStationOnLoopbackAndKeepsItsListUnderXdgConfigHome) {
  std::unique_ptr<desktopkit::Display> display;
  std::unique_ptr<desktopkit::TrayHost> tray;
  try {
    display = std::make_unique<desktopkit::Display>(800, 600);
    tray = std::make_unique<desktopkit::TrayHost>(*display);
  } catch (const std::runtime_error& e) {
    FAIL() << e.what();
  }
  streamkit::IcecastServer ice;
  ASSERT_TRUE(
      ice.Start({{"/a.mp3", streamkit::Codec::Mp3, kFirstTone, 44100, 2, "Tone 440", ""},
                 {"/b.mp3", streamkit::Codec::Mp3, kSecondTone, 44100, 2, "Tone 1000", ""}}))
      << ice.Error();

  streamkit::ScratchDir dir("orvane-installed-radio");
  const std::string config = dir.File("config");
  const std::string list = config + "/orvanelite/stations.ini";
  fs::create_directories(config + "/orvanelite");
  std::string text;
  for (const std::string& entry :
       {"Tone 440=" + ice.Url("/a.mp3"), "Tone 1000=" + ice.Url("/b.mp3"), std::string("default=0"),
        std::string("О программе="), std::string("Выход=")})
    text += Utf8ToAnsi(entry) + "\r\n";
  ASSERT_TRUE(streamkit::WriteFile(list, text));

  const std::string program = (Root() / "bin/orvanelite").string();
  const streamkit::Capture played(dir.File("played.raw"), 2, 44100);
  std::vector<std::string> env = display->Environment();
  env.insert(env.end(), kPlainEnvironment.begin(), kPlainEnvironment.end());
  env.insert(env.end(), {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + played.Path(),
                         "XDG_CONFIG_HOME=" + config, "HOME=" + dir.File("home"),
                         "ORVANE_TRACE=", "ORVANE_BASS_NET_TIMEOUT=3000"});
  desktopkit::Process radio =
      desktopkit::Process::Start({program}, env, dir.File("radio.log"), dir.File("radio.log"));
  const auto log = [&] { return streamkit::ReadFile(dir.File("radio.log")); };

  // Started without arguments, it resumes station 0 from the list under XDG_CONFIG_HOME.
  ASSERT_TRUE(desktopkit::WaitForTrayIcon(*display, "Radio 2", {}, 120s)) << log();
  ASSERT_TRUE(HearTone(played, kFirstTone, 0)) << log();
  // The library it plays through is the installed one.
  const std::string maps = streamkit::ReadFile("/proc/" + std::to_string(radio.Pid()) + "/maps");
  EXPECT_TRUE(Contains(maps, Canonical((Root() / "lib/orvane/libbass.so").string()))) << maps;
  EXPECT_FALSE(Contains(maps, std::string(ORVANE_BIN_DIR) + "/libbass.so"));

  // The second station plays and is recorded in that list.
  const auto icon = desktopkit::WaitForTrayIcon(*display, "Radio 2");
  ASSERT_TRUE(icon);
  const size_t before = played.Frames();
  desktopkit::Click(*display, icon->rect.Center(), desktopkit::Button::Left);
  EXPECT_TRUE(HearTone(played, kSecondTone, before)) << log();
  EXPECT_TRUE(streamkit::WaitUntil(
      [&] { return Contains(streamkit::ReadFile(list), "\r\ndefault=1\r\n"); }, 60s))
      << streamkit::ReadFile(list);
  EXPECT_EQ(streamkit::ReadFile(list), text.substr(0, text.find("default=0")) + "default=1" +
                                           text.substr(text.find("default=0") + 9));
  // Nothing beside the installed program.
  EXPECT_FALSE(fs::exists(Root() / "bin/stations.ini"));

  // A middle click ends it.
  const auto first = desktopkit::WaitForTrayIcon(*display, "Radio 1");
  ASSERT_TRUE(first);
  desktopkit::Click(*display, first->rect.Center(), desktopkit::Button::Middle);
  EXPECT_EQ(radio.Wait(60s), 0) << log();
}

// --- The Debian package

TEST(DebianPackage, HoldsWhatTheInstallHoldsWithItsDependencies) {
  streamkit::ScratchDir dir("orvane-package");
  const desktopkit::Output made =
      desktopkit::Run({ORVANE_CPACK, "-G", "DEB", "--config",
                       std::string(ORVANE_BUILD_DIR) + "/CPackConfig.cmake", "-B", dir.Path()},
                      kPlainEnvironment, 600s);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  ASSERT_FALSE(deb.empty()) << made.out;
  const std::string arch =
      streamkit::Lines(desktopkit::Run({"dpkg", "--print-architecture"}).out).at(0);
  EXPECT_EQ(fs::path(deb).filename().string(),
            std::string("orvane_") + ORVANE_VERSION + "_" + arch + ".deb");

  // The control fields; Depends comes from dpkg-shlibdeps: the packages that hold the C
  // library, Qt, SDL and FFmpeg, with versions.
  const desktopkit::Output info = desktopkit::Run({"dpkg-deb", "--info", deb});
  ASSERT_EQ(info.status, 0) << info.err;
  std::map<std::string, std::string> fields;
  for (const std::string& line : streamkit::Lines(info.out)) {
    const size_t colon = line.find(": ");
    if (line.size() > 1 && line[0] == ' ' && line[1] != ' ' && colon != std::string::npos)
      fields[line.substr(1, colon - 1)] = line.substr(colon + 2);
  }
  EXPECT_EQ(fields["Package"], "orvane") << info.out;
  EXPECT_EQ(fields["Version"], ORVANE_VERSION);
  EXPECT_EQ(fields["Architecture"], arch);
  EXPECT_EQ(fields["Section"], "sound");
  EXPECT_FALSE(fields["Maintainer"].empty());
  EXPECT_FALSE(fields["Description"].empty());
  for (const char* dependency :
       {"libc6 (>= ", "libstdc++6 (>= ", "libqt6widgets6", "libsdl2-2.0-0", "libavformat"})
    EXPECT_TRUE(Contains(fields["Depends"], dependency)) << dependency << "\n" << info.out;
  EXPECT_FALSE(Contains(fields["Depends"], "orvane")) << fields["Depends"];

  // The files: those of the install under /usr, owned by root.
  const desktopkit::Output contents = desktopkit::Run({"dpkg-deb", "--contents", deb});
  ASSERT_EQ(contents.status, 0) << contents.err;
  std::set<std::string> packaged;
  for (const std::string& line : streamkit::Lines(contents.out)) {
    // "-rwxr-xr-x root/root  123456 2026-12-16 19:00 ./usr/bin/orvanelite"
    if (line.empty() || line[0] == 'd') continue;
    EXPECT_TRUE(Contains(line, " root/root ")) << line;
    const size_t at = line.find(" ./usr/");
    ASSERT_NE(at, std::string::npos) << line;
    packaged.insert(line.substr(at + 7));
  }
  EXPECT_EQ(packaged, FilesUnder(Root())) << contents.out;

  // Unpacked anywhere, it works as installed: entries name /usr/bin, programs find their
  // libraries beside them.
  const std::string tree = dir.File("unpacked");
  ASSERT_EQ(desktopkit::Run({"dpkg-deb", "-x", deb, tree}).status, 0);
  const auto keys =
      DesktopKeys(streamkit::ReadFile(tree + "/usr/share/applications/orvanelite.desktop"));
  EXPECT_EQ(keys.at("Exec"), "/usr/bin/orvanelite");
  Linked linked = Ldd(tree + "/usr/bin/orvanelite");
  EXPECT_EQ(Canonical(linked.found["libbass.so"]), Canonical(tree + "/usr/lib/orvane/libbass.so"))
      << linked.text;
  const desktopkit::Output version =
      desktopkit::Run({tree + "/usr/bin/orvanelite", "--version"}, kPlainEnvironment);
  EXPECT_EQ(version.out, std::string("orvanelite ") + ORVANE_VERSION + "\n") << version.err;
}

}  // namespace
