// The tooltip and the media-player interface; see NowPlayingViews.h.
#include "shell/NowPlayingViews.h"

#include <algorithm>

#include "platform/win32/MediaPlayer.h"
#include "shell/CommandLine.h"
#include "shell/Reconnect.h"
#include "shell/TrayShell.h"
#include "shell/Volume.h"
#include "shell/to_tray.h"

namespace shell {

extern bool IconsShown;

namespace {

// A tip holds 128 characters with its terminating zero.
constexpr size_t kTipChars = 127;

// The icon whose tip carries what plays, -1 for none. Main thread.
int16_t TipIcon = -1;

// Whether the media-player interface is on the bus. Main thread.
bool Published = false;

// The icon whose tip carries a note for a moment (the volume), -1 for none, and the
// note. Main thread.
int16_t NoteIcon = -1;
WideString Note;

int16_t IconOfStation(int32_t position) {
  return position >= 0 && position <= 4 ? int16_t(4 - position) : int16_t(-1);
}

void SetTip(int16_t icon, const WideString& tip) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = TrayWindow;
  data.uID = UINT(icon);
  data.uFlags = NIF_TIP;
  const size_t length = std::min(tip.size(), kTipChars);
  tip.copy(data.szTip, length);
  data.szTip[length] = 0;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

// The tip `icon` carries now: what plays for the selected station's icon, the icon's own
// tip for the others; and the note, when the icon has one, on a line of its own at the
// end (the rest is cut to make room for it).
WideString TipOf(int16_t icon, const NowPlayingState& state) {
  WideString tip = icon == IconOfStation(state.Station)
                       ? NowPlayingTip(IconTip(icon, "Radio"), state)
                       : AnsiToWide(IconTip(icon, "Radio"));
  if (icon != NoteIcon || Note.empty()) return tip;
  const size_t room = Note.size() + 1 < kTipChars ? kTipChars - Note.size() - 1 : 0;
  if (tip.size() > room) {
    size_t keep = room > 0 ? room - 1 : 0;
    if (keep > 0 && tip[keep - 1] >= 0xD800 && tip[keep - 1] <= 0xDBFF) --keep;
    tip.resize(keep);
    if (room > 0) tip += u"…";
  }
  tip += u"\n" + Note;
  if (tip.size() > kTipChars) tip.resize(kTipChars);
  return tip;
}

// The tip of the icon that stands for the selected station carries what plays; the
// icon that carried it before gets its own tip back.
void UpdateTip(const NowPlayingState& state) {
  const int16_t icon = IconOfStation(state.Station);
  if (!IconsShown) return;
  if (TipIcon >= 0 && TipIcon != icon) SetTip(TipIcon, TipOf(TipIcon, state));
  TipIcon = icon;
  if (icon >= 0) SetTip(icon, TipOf(icon, state));
}

win32::mpris::State PlayerState(const NowPlayingState& state) {
  win32::mpris::State out;
  switch (state.Status) {
    case PlaybackStatus::Stopped:
      return out;  // no station: no track
    case PlaybackStatus::Playing:
      out.status = "Playing";
      break;
    case PlaybackStatus::Paused:
      out.status = "Paused";
      break;
  }
  out.trackId = "/" + Program().Texts.Name + "/station/" + std::to_string(state.Station);
  out.album = ShownStationName(state.StationName);
  out.title = state.Title.empty() ? out.album : state.Title;
  return out;
}

void PostCommand(win32::mpris::Command command) {
  MediaCommand ours = MediaCommand::Play;
  switch (command) {
    case win32::mpris::Command::Quit:
      ours = MediaCommand::Quit;
      break;
    case win32::mpris::Command::Next:
      ours = MediaCommand::Next;
      break;
    case win32::mpris::Command::Previous:
      ours = MediaCommand::Previous;
      break;
    case win32::mpris::Command::Pause:
      ours = MediaCommand::Pause;
      break;
    case win32::mpris::Command::Stop:
      ours = MediaCommand::Stop;
      break;
    case win32::mpris::Command::Play:
      ours = MediaCommand::Play;
      break;
    case win32::mpris::Command::PlayPause:
      ours = MediaCommand::PlayPause;
      break;
  }
  // Through the window's queue, like the hot key: a command runs where the program's
  // other input runs, one after the other.
  PostMessageA(TrayWindow, kMediaCommandMessage, WPARAM(ours), 0);
}

}  // namespace

std::string ShownStationName(const std::string& utf8Name) {
  std::string name = utf8Name.substr(0, utf8Name.find('['));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

WideString NowPlayingTip(const AnsiString& iconTip, const NowPlayingState& state) {
  WideString tip = AnsiToWide(iconTip);
  if (tip.size() > kTipChars) tip.resize(kTipChars);
  const std::string name = ShownStationName(state.StationName);
  if (!name.empty()) tip += u"\n" + Utf8ToWide(name);
  // While the radio waits for the station to come back, the title's line says so.
  if (state.Waiting && state.Status == PlaybackStatus::Playing)
    tip += u"\n" + AnsiToWide(WaitingText());
  else if (!state.Title.empty())
    tip += u"\n" + Utf8ToWide(state.Title);
  if (tip.size() <= kTipChars) return tip;
  // Cut so that the mark fits, and never between the halves of a surrogate pair.
  size_t keep = kTipChars - 1;
  if (keep > 0 && tip[keep - 1] >= 0xD800 && tip[keep - 1] <= 0xDBFF) --keep;
  tip.resize(keep);
  return tip + u"…";
}

void ShowTipNote(int16_t icon, const WideString& note) {
  const int16_t before = NoteIcon;
  NoteIcon = note.empty() ? int16_t(-1) : icon;
  Note = note;
  if (!IconsShown) return;
  if (before >= 0 && before != NoteIcon) SetTip(before, TipOf(before, NowPlaying()));
  if (NoteIcon >= 0) SetTip(NoteIcon, TipOf(NoteIcon, NowPlaying()));
}

void ShowNowPlayingTip() {
  TipIcon = -1;
  UpdateTip(NowPlaying());
}

void StartNowPlayingViews() {
  TipIcon = -1;
  NoteIcon = -1;
  Note.clear();
  ListenToNowPlaying(UpdateTip);
  win32::mpris::Player player;
  player.program = Program().Texts.Name;
  player.identity = AnsiToUtf8(Program().Texts.Title);
  // The desktop entry is installed as <program>.desktop.
  player.desktopEntry = Program().Texts.Name;
  // A volume set by the desktop is the program's volume (Volume.h), told back to the
  // desktop like every other change of it.
  player.onVolume = [](double fraction) { SetVolume(fraction); };
  std::string why;
  Published = win32::mpris::Publish(player, PostCommand, &why);
  if (Published) {
    ListenToNowPlaying(
        [](const NowPlayingState& state) { win32::mpris::SetState(PlayerState(state)); });
    win32::mpris::SetState(PlayerState(NowPlaying()));
    StartCommandLineService();
    ListenToVolume([](double fraction) { win32::mpris::SetVolume(fraction); });
    win32::mpris::SetVolume(Volume());
  } else if (!why.empty()) {
    Complain("no media-player interface (MPRIS): " + why);
  }
}

void StopNowPlayingViews() {
  if (!Published) return;
  Published = false;
  StopCommandLineService();
  win32::mpris::Withdraw();
}

}  // namespace shell
