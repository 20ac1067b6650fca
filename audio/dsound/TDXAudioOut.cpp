#include "audio/dsound/TDXAudioOut.h"

#include <algorithm>
#include <cstdio>

#include "audio/framework/EAuException.h"
#include "audio/framework/TAuThread.h"
#include "audio/framework/TEventHandler.h"
#include "platform/win32/MMSystem.h"
#include "platform/win32/WinBase.h"

namespace {

// One pull from the input, which may wait for data: meanwhile the keeper lets the device
// play silence behind the queued sound rather than its last sound again.
class GuardedPull {
 public:
  GuardedPull(audsound::SilenceKeeper* keeper, uint32_t writeOffset) : keeper_(keeper) {
    if (keeper_) keeper_->Guard(writeOffset);
  }
  ~GuardedPull() {
    if (keeper_) keeper_->Release();
  }
  GuardedPull(const GuardedPull&) = delete;
  GuardedPull& operator=(const GuardedPull&) = delete;

 private:
  audsound::SilenceKeeper* const keeper_;
};

}  // namespace

TDXAudioOut::TDXAudioOut(TComponent* Owner) : TAuOutput(Owner) {
  DSEnumerateDevices(Devices);
  DeviceCount = Devices.Count;
}

TDXAudioOut::~TDXAudioOut() { StopOutput(false); }

void TDXAudioOut::SetFramesInBuffer(uint32_t Value) {
  if (!Busy) FramesInBuffer = Value;
}

void TDXAudioOut::SetVolume(int32_t Value) {
  Volume = Value;
  // DSState is the worker's: from another thread the worker applies the value at its
  // next step.
  VolumeWaiting = true;
  if (Thread != nullptr && Thread->IsWorkerThread()) ApplyWaitingVolume();
}

void TDXAudioOut::ApplyWaitingVolume() {
  // The value stored last is applied, whichever thread stored it.
  if (VolumeWaiting.exchange(false) &&
      DSSetVolume(DSState, Volume.load()) == DSERR_CONTROLUNAVAIL)
    throw Exception("Control not available");
}

void TDXAudioOut::BeginOutput() {
  Released = false;
  const int32_t device = DeviceNumber;
  if (device < 0 || device > DeviceCount - 1) throw EAuException("Invalid device number");

  Input->BeginRead();
  Channels = Input->GetChannels();
  SampleRate = uint32_t(Input->GetSampleRate());
  BitsPerSample = Input->GetBitsPerSample();

  if (Latency > 0) {
    if (Latency < 10) Latency = 10;
    FramesInBuffer = uint32_t(uint64_t(Latency) * SampleRate / 1000);
    PollingInterval = Latency / 3;
  }

  DSState = TDSWrapperRec{};
  if (DSOpenDevice(DSState, &Devices.Entries[device].Guid) != DS_OK)
    throw EAuException("Failed to create DirectSound device");

  // The owner of this program's output is never a form, so the desktop window stands in
  // (DSCreateOutputBuffer takes it for no window).
  HWND window = nullptr;

  TransferBytes = uint32_t(uint64_t(FramesInBuffer) * (BitsPerSample / 8) * Channels);
  TransferBuffer.reset(new uint8_t[std::max<uint32_t>(TransferBytes, 1)]);
  SilenceByte = BitsPerSample == 8 ? 128 : 0;

  WAVEFORMATEXTENSIBLE format{};
  if (Channels >= 3 || BitsPerSample == 24) {
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.cbSize = 22;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    switch (Channels) {
      case 2:
        format.dwChannelMask = 0x3;
        break;
      case 6:
        format.dwChannelMask = 0x3F;
        break;
      case 8:
        format.dwChannelMask = 0xFF;
        break;
      default:
        format.dwChannelMask = 0;
    }
    // wValidBitsPerSample stays 0.
  } else {
    format.Format.wFormatTag = WAVE_FORMAT_PCM;
    format.Format.cbSize = 0;
  }
  format.Format.nChannels = WORD(Channels);
  format.Format.nSamplesPerSec = SampleRate;
  format.Format.wBitsPerSample = WORD(BitsPerSample);
  format.Format.nBlockAlign = WORD(Channels * BitsPerSample / 8);
  format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * SampleRate;
  WaveFormat = format;

  const HRESULT hr = DSCreateOutputBuffer(DSState, window, &format.Format, TransferBytes);
  if (hr != DS_OK) {
    char code[9];
    std::snprintf(code, sizeof code, "%08X", unsigned(hr));
    throw EAuException(AnsiString("Failed to create DirectSound buffer") + code);
  }

  Keeper = std::make_unique<audsound::SilenceKeeper>(DSState.OutputBuffer, format.Format,
                                                     TransferBytes, SilenceByte);
  FirstBlock = true;
  EndOfInput = false;
  SeenUnderruns = 0;
}

void TDXAudioOut::Drain() {
  // Every byte written plays out, keeping silence behind it, then the buffer stops. What
  // is still to play lies between the play cursor and WriteOffset; each fill moves
  // WriteOffset up to the cursor, so the free space found at the next step is what the
  // cursor has played since.
  Active = false;
  uint32_t free = 0;
  DSQueryFreeSpace(DSState, free);
  int64_t queued = int64_t(DSState.BufferBytes) - int64_t(free);
  DSFillFreeSpace(DSState, SilenceByte);
  // A device that stops taking sound meanwhile does not hold the run: the drain lasts at
  // most the buffer's length and a second.
  const uint64_t bytesPerSecond = uint64_t(BitsPerSample / 8) * Channels * SampleRate;
  const uint64_t limitMs = (bytesPerSecond ? TransferBytes * 1000ull / bytesPerSecond : 0) + 1000;
  for (uint64_t t = 0; queued > 0 && t < limitMs; t += 100) {
    Sleep(100);
    uint32_t played = 0;
    if (DSQueryFreeSpace(DSState, played) == DS_OK) queued -= played;
    DSFillFreeSpace(DSState, SilenceByte);
  }
  DSStopPlayback(DSState);
}

void TDXAudioOut::PollWait(uint16_t Interval, bool ReadAhead) {
  const DWORD t0 = timeGetTime();
  if (ReadAhead) {
    const uint32_t frameBytes = (BitsPerSample / 8) * Channels;
    const uint32_t frames = uint32_t(Interval) * SampleRate / 1000;
    uint32_t bytes = (frames * frameBytes) / 4 * 3;
    if (frameBytes) bytes -= bytes % frameBytes;
    const GuardedPull pull(Keeper.get(), DSState.WriteOffset);
    Input->Prefetch(bytes);
  }
  const DWORD elapsed = timeGetTime() - t0;
  if (elapsed < Interval) Sleep(Interval - elapsed);
}

bool TDXAudioOut::OutputBlock(bool Abort) {
  if (!Active) return false;

  if (FirstBlock) {
    // Primed and started even when a stop is already asked for.
    const uint32_t n = FillBuffer(Input, TransferBuffer.get(), TransferBytes, EndOfInput);
    DSWriteData(DSState, TransferBuffer.get(), n);
    // The volume stored (by the program, before the start or since) through the
    // setter's own way of applying it, so that a value another thread stores meanwhile
    // is not overwritten by the one read here.
    VolumeWaiting = true;
    ApplyWaitingVolume();
    DSStartPlayback(DSState);
    FirstBlock = false;
  }

  ApplyWaitingVolume();

  if (Abort) {
    DSStopPlayback(DSState);
    Active = false;
    return false;
  }

  if (EndOfInput) {
    Drain();
    return false;
  }

  uint32_t free = 0;
  int attempts = 0;
  do {
    PollWait(uint16_t(PollingInterval & 0xFFFF), PrefetchData);
    ApplyWaitingVolume();  // heard within the interval, while the device plays what it has
    // When the position cannot be read, free keeps the value of the poll before.
    DSQueryFreeSpace(DSState, free);
    if (DSState.BytesPerFrame) free -= free % DSState.BytesPerFrame;
    ++attempts;
    if (attempts > 16) {
      // The device takes nothing any more: the run ends, reported but not raised.
      LastErrorText = "Audio output error";
      if (OnThreadException) EventHandler->PostComponentEvent(this, OnThreadException);
      return false;
    }
  } while (free == 0);

  uint32_t n = 0;
  {
    const GuardedPull pull(Keeper.get(), DSState.WriteOffset);
    n = FillBuffer(Input, TransferBuffer.get(), std::min(free, uint32_t(TransferBytes)),
                   EndOfInput);
  }
  DSWriteData(DSState, TransferBuffer.get(), n);
  if (EndOfInput) DSFillFreeSpace(DSState, SilenceByte);  // the rest of the ring plays silence

  if (DSState.UnderrunCount != SeenUnderruns) {
    SeenUnderruns = DSState.UnderrunCount;
    DSStopPlayback(DSState);
    DSFillFreeSpace(DSState, SilenceByte);
    if (OnUnderrun) EventHandler->PostComponentEvent(this, OnUnderrun);
    DSResumePlayback(DSState);
  }
  return true;
}

void TDXAudioOut::EndOutput() {
  Keeper.reset();  // writes nothing more to the buffer
  if (!Released) {
    DSClose(DSState);
    TransferBuffer.reset();
  }
  if (Input) Input->EndRead();
  Released = true;
}
