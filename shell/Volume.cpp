// The program's volume; see Volume.h.
#include "shell/Volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/trace/Trace.h"
#include "platform/vcl/Text.h"
#include "shell/NowPlayingViews.h"
#include "shell/TrayShell.h"

namespace shell {
namespace {

// Main thread only.
double Current = 1.0;
std::vector<std::function<void(double)>> Listeners;
int WheelRest = 0;  // a finer wheel's turn that has not made a whole notch yet
std::string File;
bool Unsaved = false;
DWORD LastSave = 0;  // timeGetTime of the last save
bool SaveArmed = false;
// Generations of the timers: a timer that was replaced finds another number.
LPARAM TipGeneration = 0;
LPARAM SaveGeneration = 0;
UINT TipTimer = 0;
UINT SaveTimer = 0;

void CALLBACK VolumeTimer(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  // user: the kind in the low bit, the generation above it.
  PostMessageA(TrayWindow, kVolumeMessage, WPARAM(user & 1), LPARAM(user >> 1));
}

UINT ArmTimer(UINT ms, WPARAM which, LPARAM generation) {
  return timeSetEvent(ms, 0, VolumeTimer, (DWORD_PTR(generation) << 1) | which, TIME_ONESHOT);
}

void Save() {
  Unsaved = false;
  LastSave = timeGetTime();
  if (File.empty()) return;
  if (!WriteVolumeFile(File, Current))
    Complain("cannot keep the volume in " + File + ": " + std::strerror(errno));
}

// Saves now, or once a second has passed since the last save.
void SaveSoon() {
  Unsaved = true;
  if (SaveArmed) return;
  const DWORD since = timeGetTime() - LastSave;
  if (LastSave == 0 || since >= kVolumeSaveEveryMs) {
    Save();
    return;
  }
  SaveArmed = true;
  SaveTimer = ArmTimer(kVolumeSaveEveryMs - since, kVolumeSaveDue, ++SaveGeneration);
}

void Apply() {
  if (Program().Playback.SetVolume) Program().Playback.SetVolume(Current * 100.0);
}

std::string Percent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", fraction * 100.0);
  return text;
}

// Makes the folders of `path` that are missing, private to the user as state should be.
bool MakeFolders(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

double Volume() { return Current; }

double VolumeFactor(double percent) {
  if (!(percent > 0)) return 0.0;
  if (percent >= 100) return 1.0;
  const double slider = percent / 100.0;
  return slider * slider * slider;
}

std::string VolumeFile(const std::string& program) {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/" + program + "/volume";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/')
    return std::string(home) + "/.local/state/" + program + "/volume";
  return "";
}

std::optional<double> ReadVolumeFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  char text[64] = {};
  const size_t got = std::fread(text, 1, sizeof text - 1, file);
  const bool whole = std::feof(file) != 0;
  std::fclose(file);
  if (!whole || got == 0) return std::nullopt;
  std::string value(text, got);
  if (value.size() != std::strlen(value.c_str())) return std::nullopt;  // a zero byte inside
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  // Digits and one point, nothing else: no sign, no exponent, no spaces, no "nan".
  if (value.empty() || value.find_first_not_of("0123456789.") != std::string::npos ||
      std::count(value.begin(), value.end(), '.') > 1 || value == ".")
    return std::nullopt;
  const double percent = std::strtod(value.c_str(), nullptr);
  if (!(percent >= 0 && percent <= 100)) return std::nullopt;
  return percent / 100.0;
}

bool WriteVolumeFile(const std::string& path, double fraction) {
  if (!MakeFolders(path)) return false;
  const std::string temporary = path + ".new" + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = Percent(fraction) + "\n";
  const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    errno = error;
    return false;
  }
  return true;
}

void StartVolume() {
  Listeners.clear();
  WheelRest = 0;
  Unsaved = false;
  SaveArmed = false;
  LastSave = 0;
  TipTimer = SaveTimer = 0;
  File = VolumeFile(Program().Texts.Name);
  Current = 1.0;
  if (!File.empty()) {
    if (const auto kept = ReadVolumeFile(File)) {
      Current = *kept;
    } else if (access(File.c_str(), F_OK) == 0) {
      Complain(File + " holds no volume from 0 to 100; the volume is 100 %");
    }
  }
  TRACE_CALL("shell", "volume %s %% (%s)", Percent(Current).c_str(),
             File.empty() ? "not kept" : File.c_str());
  Apply();
}

void SetVolume(double fraction) {
  if (std::isnan(fraction)) return;
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (fraction == Current) return;
  Current = fraction;
  TRACE_CALL("shell", "volume %s %%", Percent(Current).c_str());
  Apply();
  for (const auto& listener : Listeners) listener(Current);
  SaveSoon();
}

void WheelOverIcon(int16_t icon, int16_t delta) {
  WheelRest += delta;
  const int notches = WheelRest / kWheelNotch;
  WheelRest %= kWheelNotch;
  if (notches != 0) {
    // Whole percents, so that steps from a value set elsewhere land on whole numbers.
    const double percent = std::round(Current * 100.0) + notches * kVolumeStepPercent;
    SetVolume(std::clamp(percent, 0.0, 100.0) / 100.0);
  }
  // The tip shows the volume, also when it is at its end already.
  char note[64];
  std::snprintf(note, sizeof note, "Громкость: %d %%", int(std::lround(Current * 100.0)));
  ShowTipNote(icon, Utf8ToWide(note));
  if (TipTimer != 0) timeKillEvent(TipTimer);
  TipTimer = ArmTimer(kVolumeTipMs, kVolumeTipOver, ++TipGeneration);
}

void HandleVolumeMessage(WPARAM which, LPARAM generation) {
  if (which == kVolumeTipOver && generation == TipGeneration) {
    TipTimer = 0;
    ShowTipNote(-1, WideString());
  } else if (which == kVolumeSaveDue && generation == SaveGeneration) {
    SaveTimer = 0;
    SaveArmed = false;
    if (Unsaved) Save();
  }
}

void EndVolume() {
  if (TipTimer != 0) timeKillEvent(TipTimer);
  if (SaveTimer != 0) timeKillEvent(SaveTimer);
  TipTimer = SaveTimer = 0;
  ++TipGeneration;
  ++SaveGeneration;
  SaveArmed = false;
  if (Unsaved) Save();
}

void ListenToVolume(std::function<void(double)> listener) {
  Listeners.push_back(std::move(listener));
}

}  // namespace shell
