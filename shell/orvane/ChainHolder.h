// orvane's playback: the chain holder TF and the one chain of the process,
//
//   StreamIn (TWMStreamedIn) -> WmaTap (TWMATap) -> GainMeter (TGainIndicator)
//     -> SoundOut (TDXAudioOut), whose worker thread pulls the blocks,
//
// built once at start-up and freed at shutdown. A selection stops what plays at once
// (StopPlayback) and the delayed start plays the station a second later (PlayUrl).
//
// Threads. The constructor, the destructor and the handlers run on the main thread;
// PlayUrl runs on the timer thread of the delayed start, StopPlayback on either. The
// shell never runs PlayUrl and StopPlayback at the same time; the exit's cut-short
// runs on the main thread while PlayUrl may run.
//
// A run that ends without the radio asking for it (the stream ends or breaks off, the
// output fails) is handed to the shell, which tells the user and starts the station
// again. The handlers tell such an end from a stop the radio asked for by counting runs:
// every run started by PlayUrl ends with exactly one OnDone, delivered in the order the
// runs ended, and StopPlayback marks every run started so far as asked to stop.
#pragma once

#include "audio/dsound/TDXAudioOut.h"
#include "audio/gain/TGainIndicator.h"
#include "audio/winmedia/TWMATap.h"
#include "audio/winmedia/TWMStreamedIn.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Text.h"
#include "shell/TrayProgram.h"

// The chain: created by TF's constructor, freed by its destructor.
extern TWMStreamedIn* StreamIn;
extern TWMATap* WmaTap;
extern TGainIndicator* GainMeter;
extern TDXAudioOut* SoundOut;

class TF : public TObject {
 public:
  // Builds and wires the chain, in order: StreamIn, WmaTap, GainMeter, SoundOut, each
  // with its settings. Nothing is opened or started.
  TF();
  // Frees SoundOut, GainMeter, WmaTap and StreamIn, in this order. The output has been
  // stopped with waiting before.
  ~TF() override;

  // The chain's events, on the main thread.
  void GainData(TComponent* Sender);     // a new level: the run delivers sound
  void Progress(TComponent* Sender);     // nothing to do
  void ThreadError(TComponent* Sender);  // a run failed; keeps the reason for its end
  void Done(TComponent* Sender);         // a run ended
  // The stream's title or name changed: handed to the shell (shell/NowPlaying.h), unless
  // the run it came from was asked to stop (a late title of a station left behind).
  void StreamTitle(TComponent* Sender);
};

extern TF* F;

// Waits (a few seconds at most) for the end of the run asked to stop before, then
// points the input at `url`, reconnecting, and starts the output. Raises "Нет доступа к
// аудиопотоку!" (a shell::StationFault) when the stream cannot be played; errors of the
// open and of StartOutput pass unchanged. Nothing was started when it raises.
void PlayUrl(const AnsiString& url);

// Asks the output to stop, without waiting.
void StopPlayback();

// orvane as the tray shell runs it: its texts, the chain, the delayed start.
shell::TrayProgram OrvaneProgram();
