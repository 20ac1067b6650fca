#include "audio/dsound/SilenceKeeper.h"

#include <algorithm>
#include <cstring>

#include "platform/trace/Trace.h"

namespace audsound {

namespace {

// A tenth of one pass of the play cursor round the ring, within 0.5 to 10 ms: the cursor
// does not go round unseen between two looks (a keeper held up for longer than a pass
// lets old sound play once more, and never silences sound still queued), and a pull
// that is back within the first tick costs no write.
std::chrono::steady_clock::duration TickOf(const WAVEFORMATEX& format, uint32_t bufferBytes) {
  const uint64_t perSecond = format.nAvgBytesPerSec ? format.nAvgBytesPerSec : 1;
  const std::chrono::microseconds pass(uint64_t(bufferBytes) * 1000000 / perSecond);
  return std::clamp<std::chrono::steady_clock::duration>(pass / 10, std::chrono::microseconds(500),
                                                         std::chrono::milliseconds(10));
}

}  // namespace

SilenceKeeper::SilenceKeeper(com::ComPtr<IDirectSoundBuffer> buffer, const WAVEFORMATEX& format,
                             uint32_t bufferBytes, uint8_t silence)
    : buffer_(std::move(buffer)),
      bufferBytes_(bufferBytes),
      tick_(TickOf(format, bufferBytes)),
      silence_(silence),
      thread_([this] { Run(); }) {}

SilenceKeeper::~SilenceKeeper() {
  {
    std::lock_guard guard(lock_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SilenceKeeper::Guard(uint32_t writeOffset) {
  bool wake = false;
  {
    std::lock_guard guard(lock_);
    guarded_ = true;
    ++span_;
    silencedTo_ = bufferBytes_ ? writeOffset % bufferBytes_ : 0;
    silenced_ = 0;
    nextTick_ = Clock::now() + tick_;
    wake = sleeping_;
  }
  if (wake) wake_.notify_all();
}

void SilenceKeeper::Release() {
  // Under the lock: a tick under way ends first. The keeper's thread finds the span
  // over at its next wake and goes back to sleep, so a quick pull costs no wake-up here.
  std::lock_guard guard(lock_);
  guarded_ = false;
  ++span_;
}

void SilenceKeeper::Run() {
  trace::SetThreadName("orvane[silence]");
  std::unique_lock guard(lock_);
  while (!ending_) {
    if (!guarded_ || silenced_ >= bufferBytes_) {
      // Nothing to keep: no pull waits, or the whole ring is silence already.
      sleeping_ = true;
      wake_.wait(guard);
      sleeping_ = false;
      continue;
    }
    const uint64_t span = span_;
    if (wake_.wait_until(guard, nextTick_, [&] { return ending_ || span_ != span; })) continue;
    Tick();
    nextTick_ = Clock::now() + tick_;
  }
}

void SilenceKeeper::Tick() {
  DWORD play = 0;
  if (FAILED(buffer_->GetCurrentPosition(&play, nullptr))) return;  // again at the next tick
  // Everything from silencedTo_ on up to the cursor has been played since the last look
  // (at the first look: the free part behind the writer, and what was queued and has
  // played since). Never more: sound still queued is never silenced, also when a device
  // holds its cursor still for a while.
  const uint64_t played = (uint64_t(play) + bufferBytes_ - silencedTo_) % bufferBytes_;
  const auto bytes = uint32_t(std::min<uint64_t>(played, bufferBytes_ - silenced_));
  if (bytes == 0) return;
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (FAILED(buffer_->Lock(silencedTo_, bytes, &p1, &n1, &p2, &n2, 0))) return;
  std::memset(p1, silence_, n1);
  if (p2 && n2) std::memset(p2, silence_, n2);
  buffer_->Unlock(p1, n1, p2, n2);  // its result does not matter here
  silencedTo_ = play;
  silenced_ += bytes;
}

}  // namespace audsound
