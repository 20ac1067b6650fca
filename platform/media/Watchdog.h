// Tells a connection that has gone dead while it looks open: after a sleep or a change
// of network the old connection sends nothing more, yet nothing closes it.
//
// The reader tells the watchdog how much audio each read brought; the watchdog keeps
// the time at which all of that will have played (a listener plays it in real time),
// and while the reader waits for the connection it fires once that time lies `silence`
// behind. So a station is never cut while it still has sound to play, and a stream
// whose data come in bursts (HLS: a segment at a time) is never cut while the bursts
// keep coming. Time the reader spends outside a read (held back by a full buffer, or
// waiting because it is far enough ahead) never counts as silence.
//
//   media::Watchdog dog([&session] { session.Interrupt(); });
//   for (;;) {
//     dog.Reading();
//     const size_t n = session.Read(buffer, size);
//     dog.Heard(media::AudioOf(n, format));
//     ...
//   }
//   if (dog.Fired()) ...  // the read gave up because the connection went quiet
//
// OnSilent runs on the watchdog's own thread, once, and must not block (interrupt a
// session, set a flag). Every other call belongs to the reader's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/media/Session.h"

namespace media {

// How long a connection may stay quiet after its sound has played: 5 s, unless
// ORVANE_TEST_SILENCE_MS says otherwise (tests only).
std::chrono::milliseconds DeadConnectionSilence();

// The playing time of `bytes` of PCM in format `f`.
std::chrono::microseconds AudioOf(size_t bytes, const PcmFormat& f);

class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Watchdog(std::function<void()> onSilent,
                    std::chrono::milliseconds silence = DeadConnectionSilence());
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // The reader waits for the connection from now on.
  void Reading();
  // A read has returned with `audio` of sound: the reader no longer waits.
  void Heard(std::chrono::microseconds audio);
  // Playback stands still (paused): what is buffered does not play meanwhile, and
  // nothing is watched until Resumed.
  void Held();
  void Resumed();
  // Whether the watchdog fired (and called OnSilent).
  bool Fired() const { return fired_.load(); }

 private:
  void Watch();

  const std::function<void()> onSilent_;
  const Clock::duration silence_;
  std::atomic<bool> fired_{false};  // atomic: set by the watch thread, read by the reader

  std::mutex lock_;
  std::condition_variable changed_;
  // --- protected by lock_
  Clock::time_point playedUntil_;  // when what came so far has played
  bool reading_ = false;
  bool held_ = false;
  Clock::duration heldAhead_{};  // what was still to play when playback was held
  bool stopping_ = false;
  // --- end of what lock_ protects
  std::thread thread_;
};

}  // namespace media
