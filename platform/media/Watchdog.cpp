/*
 * Runs a thread that sleeps on a condition variable until a deadline: the end of the received
 * sound plus the allowed silence. The reader's calls move that deadline or switch the watching off
 * under one mutex, and the thread works it out afresh after every wake-up. Once it passes during a
 * read, the callback runs and the thread then only waits for destruction.
 */
#include "platform/media/Watchdog.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/trace/Trace.h"

namespace media {

// The variable counts only as a whole decimal number from 100 to 600000; "250ms" or "50" gives
// 5000.
std::chrono::milliseconds DeadConnectionSilence() {
  if (const char* v = std::getenv("ORVANE_TEST_SILENCE_MS"); v && *v) {
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    if (*end == '\0' && ms >= 100 && ms <= 600000) return std::chrono::milliseconds(ms);
  }
  return std::chrono::milliseconds(5000);
}

std::chrono::microseconds AudioOf(size_t bytes, const PcmFormat& f) {
  const int frameBytes = f.BytesPerFrame();
  if (frameBytes <= 0 || f.rate <= 0) return std::chrono::microseconds(0);
  // Whole frames only: at 4 bytes a frame and 48000 Hz, 19202 bytes make 4800 frames, 100000 µs.
  return std::chrono::microseconds(int64_t(bytes / size_t(frameBytes)) * 1000000 / f.rate);
}

Watchdog::Watchdog(std::function<void()> onSilent, std::chrono::milliseconds silence)
    : onSilent_(std::move(onSilent)), silence_(silence), playedUntil_(Clock::now()) {
  thread_ = std::thread([this] { Watch(); });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Waits for a running callback too, so the callback must not destroy the watchdog.
  thread_.join();
}

void Watchdog::Reading() {
  {
    std::lock_guard guard(lock_);
    reading_ = true;
  }
  changed_.notify_all();
}

void Watchdog::Heard(std::chrono::microseconds audio) {
  std::lock_guard guard(lock_);
  reading_ = false;
  // Sound arriving after a gap plays from now, not from the old end; an empty read leaves the
  // deadline alone.
  if (audio.count() > 0) playedUntil_ = std::max(playedUntil_, Clock::now()) + audio;
}

void Watchdog::Held() {
  std::lock_guard guard(lock_);
  if (held_) return;
  held_ = true;
  // Sound that has already run out counts as zero, so Resumed grants the full silence again.
  heldAhead_ = std::max(Clock::duration::zero(), playedUntil_ - Clock::now());
}

void Watchdog::Resumed() {
  {
    std::lock_guard guard(lock_);
    if (!held_) return;
    held_ = false;
    playedUntil_ = Clock::now() + heldAhead_;
  }
  changed_.notify_all();
}

void Watchdog::Watch() {
  trace::SetThreadName("media[watchdog]");
  std::unique_lock guard(lock_);
  while (!stopping_) {
    if (!reading_ || held_) {
      changed_.wait(guard);
      continue;
    }
    const Clock::time_point due = playedUntil_ + silence_;
    if (Clock::now() < due) {
      changed_.wait_until(guard, due);
      continue;
    }
    // Quiet for the whole while after the sound ran out: the connection is dead.
    fired_ = true;
    // The reader may need this lock in Heard while the callback interrupts its read.
    guard.unlock();
    TRACE_CALL("media",
               "no audio from the connection for %lld ms after its sound played: it is dead",
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(silence_).count()));
    if (onSilent_) onSilent_();
    guard.lock();
    while (!stopping_) changed_.wait(guard);  // fires once
  }
}

}  // namespace media
