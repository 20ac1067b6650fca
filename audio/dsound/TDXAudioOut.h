// TDXAudioOut: the chain's sink over DirectSound. Its worker (TAuOutput) opens a device
// and one looping secondary buffer in BeginOutput, then in each OutputBlock waits for room
// in that buffer (reading ahead meanwhile), pulls at most that much from Input, copies it
// in behind the play cursor, detects underruns and, at the end of the data, drains the
// buffer. DSWrapper keeps the ring bookkeeping; this class keeps the policy. While a pull
// waits for data (a stream that stalls), its SilenceKeeper lets the device play silence
// behind the queued sound instead of going round the last buffer of sound again.
//
// Threads: the constructor (with the device enumeration) and the setters run on the
// thread that owns the component. BeginOutput, OutputBlock, PollWait, EndOutput and every
// DSWrapper call but the enumeration run on the worker; DSState is the worker's alone.
// OnUnderrun and OnThreadException are posted to the event thread and run on the main
// thread; the worker does not wait for them. No lock of its own: the settings are atomics,
// DeviceNumber, Latency and the format are read at the start of a run, PollingInterval
// and PrefetchData at every poll.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/dsound/DSWrapper.h"
#include "audio/dsound/SilenceKeeper.h"
#include "audio/framework/AuEvents.h"
#include "audio/framework/TAuOutput.h"

class TDXAudioOut : public TAuOutput {
 public:
  // Defaults, then the device table (DSEnumerateDevices).
  explicit TDXAudioOut(TComponent* Owner);
  // Stops the run (synchronously): the worker calls this class's hooks.
  ~TDXAudioOut() override;

  // --- published ---

  // Index into Devices; stored as given, checked at the next start.
  std::atomic<int32_t> DeviceNumber{0};
  void SetDeviceNumber(int32_t Value) { DeviceNumber = Value; }
  // Frames the buffer holds. The setter ignores writes while Busy; each start with a
  // non-zero Latency overwrites it.
  std::atomic<uint32_t> FramesInBuffer{24576};
  void SetFramesInBuffer(uint32_t Value);
  // Milliseconds. Non-zero: at each start raised to at least 10, and FramesInBuffer and
  // PollingInterval are computed from it. 0 leaves both as they were set.
  std::atomic<uint32_t> Latency{80};
  // Milliseconds of one poll wait; only the low 16 bits are used.
  std::atomic<uint32_t> PollingInterval{100};
  // Read ahead from the chain during each poll wait.
  std::atomic<bool> PrefetchData{true};
  // An underrun was detected and the buffer restarted. One event covers every underrun
  // counted since the previous one. Assign while idle.
  TUnderrunEvent OnUnderrun;

  // The secondary buffer's volume in hundredths of a decibel (0 = full level): stored,
  // then applied to the buffer when there is one. On the worker it is applied at once and
  // raises Exception "Control not available" when the buffer has no volume control. From
  // any other thread (the program changes the volume while it plays) the buffer belongs
  // to the worker: the value is stored and the worker applies it at its next step, within
  // one polling interval; each start applies the value stored.
  void SetVolume(int32_t Value);
  int32_t GetVolume() const { return Volume; }

  // --- state of the run, for the owner and for tests; read while idle ---

  TDSDeviceTable Devices;
  int32_t DeviceCount = 0;
  std::atomic<uint32_t> TransferBytes{0};  // size of the DirectSound buffer of the last run
  std::atomic<uint8_t> SilenceByte{0};
  WAVEFORMATEXTENSIBLE WaveFormat{};  // the format of the last run's buffer

 protected:
  bool OutputBlock(bool Abort) override;
  void EndOutput() override;
  void BeginOutput() override;

  // One poll wait of Interval ms, reading ahead three quarters of an interval's worth of
  // audio meanwhile when ReadAhead is set; the read-ahead time counts towards the wait.
  void PollWait(uint16_t Interval, bool ReadAhead);
  // At the end of the data: lets all that was written play out, keeping silence behind
  // it, then stops the buffer. Clears Active.
  void Drain();
  // Applies the volume stored last when it has not been applied yet; raises Exception
  // "Control not available" when the buffer has no volume control. Worker only.
  void ApplyWaitingVolume();

 private:
  // The input's format, read at each start.
  uint32_t Channels = 0;
  uint32_t SampleRate = 0;
  uint32_t BitsPerSample = 0;
  std::unique_ptr<uint8_t[]> TransferBuffer;
  bool EndOfInput = false;
  bool FirstBlock = false;
  uint32_t SeenUnderruns = 0;
  std::atomic<int32_t> Volume{0};
  // A volume set from another thread waits for the worker to apply it.
  std::atomic<bool> VolumeWaiting{false};
  bool Released = true;
  TDSWrapperRec DSState;
  // Keeps the buffer from repeating its last sound while a pull waits; one per run.
  std::unique_ptr<audsound::SilenceKeeper> Keeper;
};
