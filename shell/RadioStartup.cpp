// Start-up, the message loop, the end of the program and shutdown.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "platform/vcl/SysUtils.h"
#include "platform/win32/ChangeNotification.h"
#include "platform/win32/HotKeyPortal.h"
#include "shell/CommandLine.h"
#include "shell/NowPlaying.h"
#include "shell/NowPlayingViews.h"
#include "shell/Reconnect.h"
#include "shell/StationList.h"
#include "shell/TrayShell.h"
#include "shell/Volume.h"
#include "shell/to_tray.h"

HWND TrayWindow = nullptr;
int32_t HotKeyId = 0;

namespace shell {

extern int16_t IconImages[kIconCount];
extern bool IconsShown;
extern bool BrokenListShown;

namespace {

const TrayProgram* ThisProgram = nullptr;

// The watch on stations.ini, from start-up to the exit. Main thread.
win32::FileWatch* StationsWatch = nullptr;

void EndStationsWatch() {
  win32::EndFileChanges(StationsWatch);
  StationsWatch = nullptr;
}

// Posted to TrayWindow when the notice of a failed start-up has been shown long enough.
constexpr UINT kFaultNoticeOverMessage = WM_APP + 2;

AnsiString MessageOf(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Exception*>(&error)) return own->Message();
  return error.what();
}

void CALLBACK EndFaultNotice(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                             DWORD_PTR reserved2) {
  PostMessageA(TrayWindow, kFaultNoticeOverMessage, 0, 0);
}

// Start-up failed: the user reads why on standard error and in an error balloon at
// the icons. The balloon stays its five seconds (a middle click on an icon ends them
// early); the program acts on nothing else meanwhile, then takes its icons away.
void ShowStartupFault(const std::string& utf8Text) {
  Complain(utf8Text);
  if (!IconsShown) return;
  ShowBalloon(kBalloonError, Utf8ToAnsi(utf8Text), Program().Texts.Title);
  const UINT timer = timeSetEvent(IconData.uTimeout, 0, EndFaultNotice, 0, TIME_ONESHOT);
  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd != TrayWindow) {
      DispatchMessageA(&msg);
      continue;
    }
    if (msg.message == kFaultNoticeOverMessage) break;
    if (msg.message >= kFirstIconMessage && msg.message < kFirstIconMessage + kIconCount &&
        LOWORD(msg.lParam) == WM_MBUTTONDOWN)
      break;
  }
  if (timer != 0) timeKillEvent(timer);
}

void AddIcons() {
  for (int16_t icon = 0; icon < kIconCount; ++icon) {
    IconImages[icon] = icon == 4 ? kImageSelected : kImageIdle;
    SetTrayIcon(IconImages[icon], kIconAdd, icon, "Radio");
  }
  IconsShown = true;
}

}  // namespace

const TrayProgram& Program() { return *ThisProgram; }

void Complain(const std::string& utf8Text) {
  const std::string line = Program().Texts.Name + ": " + utf8Text + "\n";
  // One write, so that lines of two threads never mix.
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

std::string ListFault(const AnsiString& message) {
  if (StationsPath.empty()) return AnsiToUtf8(message);
  // The path keeps the file system's own bytes; only the rest is 8-bit text.
  const size_t at = message.find(StationsPath);
  if (at == AnsiString::npos) return StationsPath + ": " + AnsiToUtf8(message);
  return AnsiToUtf8(message.substr(0, at)) + StationsPath +
         AnsiToUtf8(message.substr(at + StationsPath.size()));
}

void ShowFault(const AnsiString& text, const std::string& context) {
  Complain(context);
  ShowBalloon(kBalloonError, text, Program().Texts.Title);
}

void StartRadio(const TrayProgram& program) {
  ThisProgram = &program;
  StationsPath.clear();
  CurrentStation = -1;
  HotKeyCursor = 0;
  StartTimer = 0;
  StationMenu = nullptr;
  MenuTags.clear();
  IconsShown = false;
  BrokenListShown = false;
  InitTrayUnit();
  const HINSTANCE instance = GetModuleHandleA(nullptr);

  // 1. The hidden window that receives every message of the program.
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = RadioWndProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = program.Texts.Title.c_str();
  RegisterClassA(&windowClass);
  TrayWindow =
      CreateWindowExA(WS_EX_WINDOWEDGE, program.Texts.Title.c_str(), "API", WS_MINIMIZE,
                      CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr, instance, nullptr);

  // 2. The playback back-end.
  if (program.Playback.Create) program.Playback.Create();
  // Its volume, as kept from the last run.
  StartVolume();

  // 3. The hot key; when another program holds it, the program runs without one. Where
  // keys cannot be grabbed (Wayland) the desktop is asked for it as a global shortcut.
  win32::portal::NameShortcut(MOD_WIN, 0x31, "next-station", "Next station",
                              "bind a key to '" + program.Texts.Name + " --next' instead");
  HotKeyId = int32_t(GlobalAddAtomA("hotkey1"));
  RegisterHotKey(TrayWindow, HotKeyId, MOD_WIN, 0x31);

  // 4. The five icons, and the views of what plays: the selected icon's tip and the
  // media-player interface on the session bus.
  AddIcons();
  StartNowPlayingViews();
  // The system's word that the network is back or the machine woke up.
  WatchSystemChanges();

  // 5. to 7. The station list and its menu.
  const std::string folder =
      program.StationsFolder.empty() ? ProgramFolder() : program.StationsFolder + "/";
  StationsPath = ChooseStationsPath(folder, program.Texts.Name);
  if (access(StationsPath.c_str(), F_OK) != 0)
    CreateStationsFile(StationsPath, program.Texts.DefaultStations);
  LoadStationList();
  BuildStationMenu();
  // An edit the user saves while the radio runs is taken at once.
  StationsWatch = win32::WatchFileChanges(StationsPath, TrayWindow, kStationsChangedMessage);
  for (const std::string& fault : LayoutFaults())
    Complain(StationsPath + " does not follow the station list layout: " + fault);

  // 8. The station played last plays again.
  const int32_t position = DefaultPosition();
  if (!HoldsStation(position) && position != -1)
    Complain(StationsPath + ": default=" + std::to_string(position) +
             " names no station; nothing plays until one is chosen");
  // A value beyond the 16-bit positions names no station either.
  SelectStation(position >= INT16_MIN && position <= INT16_MAX ? int16_t(position) : int16_t(-1));
}

void RunMessageLoop() {
  MSG msg{};
  // GetMessageA gives 0 for the quit message and -1 when it fails: both end the loop.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void ShutdownRadio() {
  // A delayed start still under way finishes first, and no timer is left to tick, so
  // that no start ever meets a freed back-end or list. One that connects is cut short.
  if (ThisProgram != nullptr && Program().Playback.CutShort) Program().Playback.CutShort();
  EndSystemChanges();
  CancelLiteRetries();
  EndDelayedStarts();
  if (ThisProgram != nullptr && Program().Playback.Shutdown) Program().Playback.Shutdown();
  if (ThisProgram != nullptr) EndVolume();
  StopNowPlayingViews();
  ResetNowPlaying();
  EndStationsWatch();
  FreeStationList();
}

}  // namespace shell

void ExitRadio() {
  using namespace shell;
  SelectStation(-1);
  // A delayed start must not begin any more; one under way ends before shutdown.
  CancelDelayedStart();
  EndStationsWatch();
  if (StationMenu != nullptr) DestroyMenu(StationMenu);
  for (int16_t icon = 0; icon < kIconCount; ++icon) SetTrayIcon(0, kIconRemove, icon, "Radio");
  IconsShown = false;
  StopNowPlayingViews();
  UnregisterHotKey(TrayWindow, HotKeyId);
  PostQuitMessage(0);
}

namespace shell {

int RunTrayProgram(const TrayProgram& program) {
  int status = 0;
  try {
    StartRadio(program);
  } catch (const std::exception& error) {
    ShowStartupFault(ListFault(MessageOf(error)));
    ExitRadio();
    ShutdownRadio();
    return 1;
  }
  try {
    RunMessageLoop();
  } catch (const std::exception& error) {
    Complain(AnsiToUtf8(MessageOf(error)));
    status = 1;
  }
  ShutdownRadio();
  return status;
}

int RunTrayProgram(const TrayProgram& program, int argc, char** argv) {
  options::RadioCommand command;
  if (const auto status = options::Answer(argc, argv, TrayProgramHelp(program.Texts), &command))
    return *status;
  // A command ends the process here, without the tidying of exit(): the bus library's
  // own thread may still be handing on a message of the bus while the process's static
  // objects go, and everything said is written already.
  if (command.What != options::Command::None)
    _exit(SendToRunningRadio(program.Texts.Name, command));
  // One heap for every thread, set before the first thread starts. The radio's threads
  // allocate little and seldom, but the C library gives each thread that meets another
  // in the allocator a heap of its own, and a station's reader thread is a new thread at
  // every start: the heaps add up to a megabyte that the radio never uses at once.
  mallopt(M_ARENA_MAX, 1);
  return RunTrayProgram(program);
}

}  // namespace shell
