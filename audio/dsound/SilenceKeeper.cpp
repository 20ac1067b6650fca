#include "audio/dsound/SilenceKeeper.h"

#include <algorithm>
#include <cstring>

#include "platform/trace/Trace.h"

namespace audsound {

namespace {

// A fifth of one pass of the play cursor round the ring, within 0.5 to 20 ms: the cursor
// does not go round unseen between two looks (a keeper held up for longer than a pass
// lets old sound play once more, and never silences sound still queued), and the
// queued sound outlasts the first tick of a pull that stalls.
std::chrono::steady_clock::duration TickOf(const WAVEFORMATEX& format, uint32_t bufferBytes) {
  const uint64_t perSecond = format.nAvgBytesPerSec ? format.nAvgBytesPerSec : 1;
  const std::chrono::microseconds pass(uint64_t(bufferBytes) * 1000000 / perSecond);
  return std::clamp<std::chrono::steady_clock::duration>(pass / 5, std::chrono::microseconds(500),
                                                         std::chrono::milliseconds(20));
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
  // A keeper that is looking each tick already is not woken: it acts on a pull it has
  // seen under way at the look before. One that sleeps is woken, to start looking.
  bool wake = false;
  {
    std::lock_guard guard(lock_);
    guarded_ = true;
    ++span_;
    silencedTo_ = bufferBytes_ ? writeOffset % bufferBytes_ : 0;
    silenced_ = 0;
    wake = idle_;
  }
  if (wake) wake_.notify_all();
}

void SilenceKeeper::Release() {
  // Under the lock: a tick under way ends first.
  std::lock_guard guard(lock_);
  guarded_ = false;
  ++span_;
}

void SilenceKeeper::Run() {
  trace::SetThreadName("orvane[silence]");
  std::unique_lock guard(lock_);
  uint64_t seen = 0;  // the span of the pull under way at the last look; 0: none
  for (;;) {
    if (seen == 0 && !guarded_) {
      // No pull under way: nothing to look after until one begins.
      idle_ = true;
      wake_.wait(guard, [&] { return ending_ || guarded_; });
      idle_ = false;
    } else {
      wake_.wait_for(guard, tick_, [&] { return ending_; });
    }
    if (ending_) return;
    // A pull that was under way at the last look as well has waited for a tick at least.
    if (guarded_ && span_ == seen && silenced_ < bufferBytes_) Tick();
    seen = guarded_ ? span_ : 0;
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
