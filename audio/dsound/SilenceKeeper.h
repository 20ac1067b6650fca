// SilenceKeeper: keeps a looping secondary buffer from playing old sound over and over
// while the output's worker waits inside a pull from its input (a stream that stalls).
//
// DirectSound plays round its ring whatever the ring holds, and the worker refreshes
// what was played only between pulls. A pull that waits for the network waits for
// seconds; meanwhile the device would go round the last buffer of sound again and again.
// While a pull is guarded, the keeper's thread overwrites with silence every byte the
// play cursor has left behind, from the writer's offset on:
//
//   at the pull:      [.. played ..|## queued ##|.. played ..]
//                                  ^play        ^WriteOffset
//   a tick later:     [   silence  ....|#queued#|  silence   ]
//                                      ^play
//   the queued sound plays once; behind it the device plays silence until the pull is
//   back and the worker writes again.
//
// While no pull is under way the keeper sleeps; a pull that begins wakes it. From then
// on it looks once a tick (a fifth of the ring's length, at most 20 ms) and acts on a
// pull it saw under way at the look before, so nothing is written while pulls come back
// within a tick, as they do while the stream flows; the first look that finds no pull
// puts it to sleep again. So a flowing stream costs the keeper two wake-ups per block
// of the output, not one per tick.
//
// Threads: Guard and Release on the output's worker; the keeper's own thread
// ("orvane[silence]") lives as long as the keeper (one run of the output). The worker
// writes to the buffer only outside a Guard..Release span, the keeper only inside one,
// and `lock_` keeps the two apart.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/com/ComPtr.h"
#include "platform/dsound/DSound.h"

namespace audsound {

class SilenceKeeper {
 public:
  // Silence is `silence` in every byte (0x80 for 8-bit samples, else 0).
  SilenceKeeper(com::ComPtr<IDirectSoundBuffer> buffer, const WAVEFORMATEX& format,
                uint32_t bufferBytes, uint8_t silence);
  // Ends the keeper's thread; nothing is written afterwards.
  ~SilenceKeeper();
  SilenceKeeper(const SilenceKeeper&) = delete;
  SilenceKeeper& operator=(const SilenceKeeper&) = delete;

  // A pull begins; the sound from `writeOffset` on is not queued.
  void Guard(uint32_t writeOffset);
  // The pull is back. When this returns the keeper writes no more.
  void Release();

 private:
  using Clock = std::chrono::steady_clock;

  void Run();
  // Silences what the cursor has left behind since the last look. Under lock_.
  void Tick();

  const com::ComPtr<IDirectSoundBuffer> buffer_;
  const uint32_t bufferBytes_;
  const Clock::duration tick_;  // a fifth of a pass round the ring, at most 20 ms
  const uint8_t silence_;

  std::mutex lock_;
  std::condition_variable wake_;
  // --- protected by lock_
  bool ending_ = false;
  bool guarded_ = false;
  bool idle_ = false;        // the keeper sleeps until a pull begins (Guard wakes it)
  uint64_t span_ = 0;        // counts Guard and Release calls: a tick belongs to one span
  uint32_t silencedTo_ = 0;  // silence runs from ... up to here (where the cursor was)
  uint64_t silenced_ = 0;    // bytes silenced in this span; a whole ring is enough

  std::thread thread_;  // last: starts once the fields above are set
};

}  // namespace audsound
