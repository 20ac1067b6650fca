#include "shell/orvanelite/BassRadio.h"

#include "platform/vcl/SysUtils.h"
#include "shell/TrayShell.h"
#include "shell/orvanelite/OrvaneliteTexts.h"

HSTREAM CurrentStream = 0;

void PlayUrl(const AnsiString& url) {
  BASS_StreamFree(CurrentStream);                // with 0 (the first start) it fails quietly
  BASS_Init(-1, 44100, 0, TrayWindow, nullptr);  // after the first call it fails quietly
  CurrentStream = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
  BASS_ChannelPlay(CurrentStream, FALSE);  // with 0 it fails quietly
  // The handle is looked at only to tell the user; the reason is in the bass trace.
  if (CurrentStream == 0) throw Exception(Utf8ToAnsi("Нет доступа к аудиопотоку!"));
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
  // Nothing to free at the end: the stream and BASS go with the process.
  return program;
}
