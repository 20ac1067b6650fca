#include "shell/orvanelite/BassRadio.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/media/StreamText.h"
#include "platform/trace/Trace.h"
#include "platform/vcl/SysUtils.h"
#include "shell/NowPlaying.h"
#include "shell/TrayShell.h"
#include "shell/Volume.h"
#include "shell/orvanelite/OrvaneliteTexts.h"

HSTREAM CurrentStream = 0;

namespace {

// What the shell was last told of a stream: a sync's message may come after the start
// has already read the same tags, and is then nothing new.
struct ShownTags {
  HSTREAM stream = 0;
  bool found = false;
  std::string title, name;
  bool operator==(const ShownTags&) const = default;
};
ShownTags LastShown;

// A title sync of a stream: the library's thread hands the handle to the main thread.
void CALLBACK TitleSync(HSYNC, DWORD channel, DWORD, void*) {
  PostMessageA(TrayWindow, kStreamTagsMessage, WPARAM(channel), 0);
}

// The value of `key` in a tag list ("KEY=value\0...\0\0", keys in any case); empty
// when it is not there. `separator` is "=" or ": ".
std::string TagValue(const char* list, std::string_view key, std::string_view separator) {
  for (const char* p = list; p && *p; p += std::strlen(p) + 1) {
    const std::string_view entry(p);
    if (entry.size() < key.size() + separator.size()) continue;
    if (entry.substr(key.size(), separator.size()) != separator) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(entry[i])) ==
             std::tolower(static_cast<unsigned char>(key[i]));
    if (same) return std::string(entry.substr(key.size() + separator.size()));
  }
  return {};
}

// "Artist - Title" from the comments that name both, else whichever is there.
std::string ArtistAndTitle(const std::string& artist, const std::string& title) {
  if (artist.empty()) return title;
  if (title.empty()) return artist;
  return artist + " - " + title;
}

}  // namespace

void ReadStreamTags(HSTREAM stream) {
  if (stream == 0 || stream != CurrentStream) {
    TRACE_CALL("shell", "tags of stream %u dropped: it is not the one that plays", stream);
    return;
  }
  // The title: ICY metadata (MP3, AAC), else the Ogg comments, else the ASF title, else
  // the ID3 tag of an HLS stream.
  std::string title;
  bool found = false;
  if (const char* meta = BASS_ChannelGetTags(stream, BASS_TAG_META)) {
    title = media::ReadableStreamText(media::IcyStreamTitle(meta));
    found = true;
  } else if (const char* ogg = BASS_ChannelGetTags(stream, BASS_TAG_OGG)) {
    title = media::ReadableStreamText(
        ArtistAndTitle(TagValue(ogg, "ARTIST", "="), TagValue(ogg, "TITLE", "=")));
    found = true;
  } else if (const char* wma = BASS_ChannelGetTags(stream, BASS_TAG_WMA)) {
    title = media::ReadableStreamText(TagValue(wma, "Title", "="));
    found = true;
  } else if (const char* id3 = BASS_ChannelGetTags(stream, BASS_TAG_ID3V2)) {
    // A whole tag, in binary: its header tells its size.
    title = media::Id3Title(std::string_view(id3, media::Id3TagBytes(std::string_view(id3, 10))));
    found = true;
  }
  const std::string name = media::ReadableStreamText(
      TagValue(BASS_ChannelGetTags(stream, BASS_TAG_ICY), "icy-name", ": "));
  const ShownTags now{stream, found, title, name};
  if (now == LastShown) {
    TRACE_CALL("shell", "tags of stream %u unchanged since they were last shown", stream);
    return;
  }
  LastShown = now;
  TRACE_CALL("shell", "shown title \"%s\", name \"%s\" (stream %u)", trace::Escaped(title).c_str(),
             trace::Escaped(name).c_str(), stream);
  shell::StreamNameChanged(name);
  if (found) shell::StreamTitleChanged(title);
}

void PlayUrl(const AnsiString& url) {
  BASS_StreamFree(CurrentStream);                // with 0 (the first start) it fails quietly
  BASS_Init(-1, 44100, 0, TrayWindow, nullptr);  // after the first call it fails quietly
  CurrentStream = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
  LastShown = {};  // a new stream: whatever it sends is news to the shell
  BASS_ChannelPlay(CurrentStream, FALSE);  // with 0 it fails quietly
  if (CurrentStream != 0) {
    // New titles come with the sync of the stream's kind; what it sent so far is read now.
    for (const DWORD kind :
         {DWORD(BASS_SYNC_META), DWORD(BASS_SYNC_OGG_CHANGE), DWORD(BASS_SYNC_WMA_META)})
      BASS_ChannelSetSync(CurrentStream, kind, 0, TitleSync, nullptr);
    ReadStreamTags(CurrentStream);
  }
  // The handle is looked at only to tell the user; the reason is in the bass trace.
  if (CurrentStream == 0) throw Exception(Utf8ToAnsi("Нет доступа к аудиопотоку!"));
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
  };
  // Nothing to free at the end: the stream and BASS go with the process.
  return program;
}
