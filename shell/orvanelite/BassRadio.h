// orvanelite's playback: one BASS stream at a time, started at once on the main thread
// when a station is selected.
#pragma once

#include "platform/bass/bass.h"
#include "platform/vcl/Text.h"
#include "shell/TrayProgram.h"
#include "shell/TrayShell.h"

// The stream of the last start, 0 before the first. Never freed here: the next start
// frees it, and the end of the process releases the last one together with BASS.
extern HSTREAM CurrentStream;

// Plays the stream at `url`, in this order: frees the stream of the previous start (the
// old station falls silent before the new one connects), sets up BASS (only the first
// call does anything), opens the URL and plays it. All four calls are made whatever the
// earlier ones gave. When the stream could not be opened, raises "Нет доступа к
// аудиопотоку!" once the calls are made, so that the shell shows it; the shell records
// the station all the same, and the next start tries it again.
void PlayUrl(const AnsiString& url);

// What the stream of the last start sends about itself, read from its tags and handed to
// the shell (shell::StreamTitleChanged, StreamNameChanged): right after it is created,
// then at each of its title syncs. A sync runs on the library's thread and only posts
// kStreamTagsMessage to TrayWindow with the stream's handle; the tags are read here on
// the main thread, and those of a stream that is no longer the current one are dropped.
// The tags come as the station sent them (ICY declares no encoding); they are decoded
// here with the platform's reading of station texts (media::ReadableStreamText), so the
// program reads them the same way over any library.
inline constexpr UINT kStreamTagsMessage = shell::kFirstBackEndMessage;
void ReadStreamTags(HSTREAM stream);

// The stream of the last start ended by itself (its connection broke off or went dead)
// once all it brought had played: the shell starts the station again (shell::PlaybackEnded).
// The library's end sync posts kStreamEndedMessage with the stream's handle; an end of a
// stream that is no longer the current one is dropped.
inline constexpr UINT kStreamEndedMessage = shell::kFirstBackEndMessage + 1;
void StreamEnded(HSTREAM stream);

// The library's stream volume (BASS_CONFIG_GVOL_STREAM, 0 to 10000, linear) for the
// program's volume in percent of the slider, on the cubic curve.
DWORD StreamVolumeOfPercent(double percent);

// Frees the stream of the last start, if any: the station that plays falls silent.
void StopStation();

// orvanelite as the tray shell runs it: its texts, the immediate start through PlayUrl,
// and StopStation when a place without a station is selected.
shell::TrayProgram OrvaneliteProgram();
