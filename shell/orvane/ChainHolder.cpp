#include "shell/orvane/ChainHolder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "audio/dsound/VolumeCurve.h"
#include "audio/framework/EAuException.h"
#include "platform/trace/Trace.h"
#include "platform/vcl/SysUtils.h"
#include "shell/NowPlaying.h"
#include "shell/Reconnect.h"
#include "shell/TrayShell.h"
#include "shell/orvane/OrvaneTexts.h"

TWMStreamedIn* StreamIn = nullptr;
TWMATap* WmaTap = nullptr;
TGainIndicator* GainMeter = nullptr;
TDXAudioOut* SoundOut = nullptr;
TF* F = nullptr;

namespace {

// Runs handed to the output so far. Written by PlayUrl only, read by StopPlayback.
std::atomic<uint32_t> RunsStarted{0};
// Every run up to this number was asked to stop (written by StopPlayback).
std::atomic<uint32_t> StopAskedUpTo{0};
// The program ends: a start under way gives up, and none opens anything any more.
std::atomic<bool> Closing{false};
// The output's level for the program's volume (hundredths of a decibel). Atomic: set on
// the main thread, read by the delayed start's thread at each start.
std::atomic<int32_t> ProgramLevel{audsound::kFullLevel};
// How long a start waits for the end of the run before it.
constexpr auto kEndOfRunWait = std::chrono::seconds(5);

// --- main thread: what the handlers learnt of the run that ends next
uint32_t RunsEnded = 0;
// Levels reported in the current run. The indicator also reports a last 0 at the end
// of every run, so a run that delivered sound has reported at least two.
uint32_t LevelsOfRun = 0;
// Why the current run failed, when it did.
AnsiString FaultOfRun;

// Whether the run that ends next is one the radio asked to stop.
bool NextEndWasAskedFor() { return RunsEnded + 1 <= StopAskedUpTo.load(); }

}  // namespace

TF::TF() {
  StreamIn = new TWMStreamedIn(nullptr);
  StreamIn->EnableHTTP = true;
  StreamIn->EnableTCP = true;
  StreamIn->EnableUDP = true;
  StreamIn->MaxWaitMilliseconds = 10000;
  StreamIn->StretchFactor = 1.0;
  StreamIn->OnStreamTitle = [this](TComponent* Sender) { StreamTitle(Sender); };

  WmaTap = new TWMATap(nullptr);
  WmaTap->SetInput(StreamIn);

  GainMeter = new TGainIndicator(nullptr);
  GainMeter->Interval = 50;
  GainMeter->SetInput(WmaTap);
  GainMeter->OnGainData = [this](TComponent* Sender) { GainData(Sender); };

  SoundOut = new TDXAudioOut(nullptr);
  SoundOut->SetDeviceNumber(0);
  SoundOut->SetFramesInBuffer(6000);
  SoundOut->Latency = 100;
  SoundOut->PollingInterval = 80;
  SoundOut->PrefetchData = true;
  SoundOut->SetInput(GainMeter);
  SoundOut->OnProgress = [this](TComponent* Sender) { Progress(Sender); };
  SoundOut->OnThreadException = [this](TComponent* Sender) { ThreadError(Sender); };
  // The end of a run is looked at, so that a station that stops by itself starts again.
  SoundOut->OnDone = [this](TComponent* Sender) { Done(Sender); };
}

TF::~TF() {
  delete SoundOut;
  SoundOut = nullptr;
  delete GainMeter;
  GainMeter = nullptr;
  delete WmaTap;
  WmaTap = nullptr;
  delete StreamIn;
  StreamIn = nullptr;
}

void TF::GainData(TComponent* Sender) {
  // Sound flows: the radio no longer waits for its station.
  if (++LevelsOfRun == 2 && !NextEndWasAskedFor()) shell::StationWaiting(false);
}

void TF::Progress(TComponent* Sender) {}

void TF::ThreadError(TComponent* Sender) {
  // Read only for a run nobody stopped: then nothing can start the output again before
  // its end has been handled here, on this thread.
  if (!NextEndWasAskedFor()) FaultOfRun = SoundOut->LastErrorText;
}

void TF::Done(TComponent* Sender) {
  ++RunsEnded;
  const bool played = std::exchange(LevelsOfRun, 0) >= 2;
  const AnsiString fault = std::exchange(FaultOfRun, AnsiString());
  if (RunsEnded <= StopAskedUpTo.load()) return;  // a stop the radio asked for
  shell::PlaybackEnded(fault, played);
}

void TF::StreamTitle(TComponent* Sender) {
  // Events come in the order they were posted, and every run's end after its titles: a
  // title that arrives while the run that ends next was asked to stop is of a station
  // the radio has left.
  const std::string title = StreamIn->GetStreamTitle();
  const std::string name = StreamIn->GetStreamName();
  if (NextEndWasAskedFor()) {
    TRACE_CALL("shell", "title \"%s\" of a stopped run dropped", trace::Escaped(title).c_str());
    return;
  }
  TRACE_CALL("shell", "shown title \"%s\", name \"%s\"", trace::Escaped(title).c_str(),
             trace::Escaped(name).c_str());
  shell::StreamNameChanged(name);
  shell::StreamTitleChanged(title);
}

void PlayUrl(const AnsiString& url) {
  // Without a sound device the station cannot play, and a connection would only be
  // thrown away: the start fails at once, before it connects, and is tried again each
  // second until a device is there (the sound server is back, a card plugged in).
  TDSDeviceTable devices;
  if (DSEnumerateDevices(devices) != DS_OK || SoundOut->DeviceNumber > devices.Count - 1)
    throw EAuException("Failed to create DirectSound device");
  // The run of the station before was asked to stop a second ago, and its end (closing
  // the device and the old stream) may not have come yet. The start waits for it before
  // it touches the input: that end closes the input, and it would close the new station
  // opened here, which the new run would then connect again. A stop cuts the old run's
  // wait for data short, so its end comes within a moment; the wait is bounded all the
  // same. The end is still delivered, and counted, as every end is.
  const auto until = std::chrono::steady_clock::now() + kEndOfRunWait;
  while (SoundOut->Busy && !Closing && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (SoundOut->Busy) throw EAuException("Component is Busy");
  // The output looks its devices up once, when it is made: a device that came since
  // (the radio started while there was none) is taken into its table now that no run
  // reads it.
  SoundOut->Devices = devices;
  SoundOut->DeviceCount = devices.Count;
  // Closes the source that is still open: every start connects anew.
  StreamIn->SetFileName(url);
  StreamIn->SetBufferingTime(2);
  // The exit cuts an open under way short; one asked before the name was set is seen
  // here (setting the name forgets it).
  if (Closing || !StreamIn->CheckStream())
    throw shell::StationFault(Utf8ToAnsi("Нет доступа к аудиопотоку!"));
  // The program's volume, set anew at each start: the run applies it to its buffer.
  SoundOut->SetVolume(ProgramLevel.load());
  // Counted before the start: the run may end, and its end be handled, before
  // StartOutput has returned here.
  ++RunsStarted;
  try {
    SoundOut->StartOutput();
  } catch (...) {
    --RunsStarted;  // refused: no run, no end to come
    throw;
  }
}

void StopPlayback() {
  StopAskedUpTo = RunsStarted.load();
  SoundOut->StopOutput(true);
}

shell::TrayProgram OrvaneProgram() {
  shell::TrayProgram program;
  program.Texts = OrvaneTexts();
  program.Playback.DelayedStart = true;
  program.Playback.Create = [] {
    // The media runtime is loaded once, at start; without it every start of a station
    // fails with a message that says so.
    wmf_load_runtime();
    Closing = false;
    F = new TF();
  };
  program.Playback.PlayUrl = PlayUrl;
  program.Playback.StopPlayback = StopPlayback;
  program.Playback.SetVolume = [](double percent) {
    ProgramLevel = audsound::LevelOfPercent(percent);
    // Heard at once while a run plays: its worker applies it at its next step.
    if (SoundOut != nullptr) SoundOut->SetVolume(ProgramLevel.load());
  };
  program.Playback.CutShort = [] {
    Closing = true;
    if (StreamIn != nullptr) StreamIn->InterruptRead();
  };
  program.Playback.Shutdown = [] {
    if (F == nullptr) return;
    // The worker has ended before the chain goes.
    SoundOut->StopOutput(false);
    delete F;
    F = nullptr;
    wmf_unload_runtime();
  };
  return program;
}
