#include "shell/orvanelite/BassRadio.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/trace/Trace.h"
#include "platform/vcl/SysUtils.h"
#include "shell/NowPlaying.h"
#include "shell/TrayShell.h"
#include "shell/Volume.h"
#include "shell/orvanelite/OrvaneliteTexts.h"
#include "shell/orvanelite/StationTags.h"

HSTREAM CurrentStream = 0;

namespace {

// What the shell was last told of a stream: a sync's message may come after the start
// has already read the same tags, and is then nothing new.
struct ShownTags {
  HSTREAM stream = 0;
  StationTags tags;
  bool operator==(const ShownTags&) const = default;
};
ShownTags LastShown;

// A title sync of a stream: the library's thread hands the handle to the main thread.
void CALLBACK TitleSync(HSYNC, DWORD channel, DWORD, void*) {
  PostMessageA(TrayWindow, kStreamTagsMessage, WPARAM(channel), 0);
}

// The stream's connection is gone and all it brought has played: the main thread hears
// of it, and starts the station again if the stream is still the current one.
void CALLBACK EndSync(HSYNC, DWORD channel, DWORD, void*) {
  PostMessageA(TrayWindow, kStreamEndedMessage, WPARAM(channel), 0);
}

}  // namespace

void ReadStreamTags(HSTREAM stream) {
  if (stream == 0 || stream != CurrentStream) {
    TRACE_CALL("shell", "tags of stream %u dropped: it is not the one that plays", stream);
    return;
  }
  const ShownTags now{stream, ReadStationTags(stream)};
  if (now == LastShown) {
    TRACE_CALL("shell", "tags of stream %u unchanged since they were last shown", stream);
    return;
  }
  LastShown = now;
  const StationTags& tags = now.tags;
  TRACE_CALL("shell", "shown title \"%s\", name \"%s\" (stream %u)",
             trace::Escaped(tags.title).c_str(), trace::Escaped(tags.name).c_str(), stream);
  shell::StreamNameChanged(tags.name);
  if (tags.found) shell::StreamTitleChanged(tags.title);
}

void PlayUrl(const AnsiString& url) {
  BASS_StreamFree(CurrentStream);                // with 0 (the first start) it fails quietly
  BASS_Init(-1, 44100, 0, TrayWindow, nullptr);  // after the first call it fails quietly
  CurrentStream = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
  LastShown = {};                          // a new stream: whatever it sends is news to the shell
  BASS_ChannelPlay(CurrentStream, FALSE);  // with 0 it fails quietly
  if (CurrentStream != 0) {
    // New titles come with the sync of the stream's kind; what it sent so far is read now.
    for (const DWORD kind :
         {DWORD(BASS_SYNC_META), DWORD(BASS_SYNC_OGG_CHANGE), DWORD(BASS_SYNC_WMA_META)})
      BASS_ChannelSetSync(CurrentStream, kind, 0, TitleSync, nullptr);
    BASS_ChannelSetSync(CurrentStream, BASS_SYNC_END | BASS_SYNC_ONETIME, 0, EndSync, nullptr);
    ReadStreamTags(CurrentStream);
  }
  // The handle is looked at only to tell the user; the reason is in the bass trace.
  if (CurrentStream == 0) throw Exception(Utf8ToAnsi("Нет доступа к аудиопотоку!"));
}

void StreamEnded(HSTREAM stream) {
  if (stream == 0 || stream != CurrentStream) {
    TRACE_CALL("shell", "end of stream %u dropped: it is not the one that plays", stream);
    return;
  }
  TRACE_CALL("shell", "stream %u ended by itself", stream);
  shell::PlaybackEnded(AnsiString(), true);
}

DWORD StreamVolumeOfPercent(double percent) {
  return DWORD(std::lround(shell::VolumeFactor(percent) * 10000.0));
}

void StopStation() {
  BASS_StreamFree(CurrentStream);  // with 0 (nothing started yet) it fails quietly
  CurrentStream = 0;
}

shell::TrayProgram OrvaneliteProgram() {
  shell::TrayProgram program;
  program.Texts = OrvaneliteTexts();
  program.Playback.DelayedStart = false;
  program.Playback.PlayUrl = PlayUrl;
  // A selection of a place without a station silences the station that plays, so that
  // what is heard matches the icons.
  program.Playback.StopPlayback = StopStation;
  // The volume of every stream, those to come too: the library scales their samples, so
  // a change is heard at once and no start has to set it.
  program.Playback.SetVolume = [](double percent) {
    BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, StreamVolumeOfPercent(percent));
  };
  program.Playback.WindowMessage = [](UINT message, WPARAM wParam, LPARAM) {
    if (message == kStreamTagsMessage) ReadStreamTags(HSTREAM(wParam));
    if (message == kStreamEndedMessage) StreamEnded(HSTREAM(wParam));
  };
  // Nothing to free at the end: the stream and BASS go with the process.
  return program;
}
