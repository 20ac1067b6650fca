// The secondary buffer's ring, read by the sound device's callback thread.
//
//            play cursor      write cursor
//                 v                v
//   [.............|################|........................]
//                  \______________/ \__ the writer's room __/ ...wraps to offset 0
//                  committed: the device
//                  reads this next
//
// While the buffer plays, the callback ("sound[callback]") converts the frames at the
// play cursor to the device's 16-bit samples and moves the play cursor on by what it
// took, round and round the ring (DSBPLAY_LOOPING) or up to the end. The write cursor
// runs a small lead (10 ms, at most a quarter of the ring) ahead of it. Nothing wipes
// what has been played: bytes the writer does not refresh play again on the next round.
//
// Every byte of the ring is touched only under `lock_`: Lock hands the writer a staging
// copy of the regions, Unlock copies them back, so the writer and the callback never
// share memory without the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/sound/Source.h"
#include "platform/win32/MMReg.h"

namespace dsound {

class Ring final : public sound::Source {
 public:
  Ring(const WAVEFORMATEX& format, uint32_t bytes);

  uint32_t Bytes() const { return uint32_t(data_.size()); }
  const WAVEFORMATEX& Format() const { return format_; }

  // Cursors as byte offsets.
  void Cursors(uint32_t* play, uint32_t* write) const;
  void SetPlayCursor(uint32_t offset);
  void Play(bool looping);
  void Stop();
  bool IsPlaying() const;
  bool IsLooping() const;

  // Copy `count` bytes between the ring at `offset` (wrapping) and `out`/`in`.
  void CopyOut(uint32_t offset, uint8_t* out, uint32_t count) const;
  void CopyIn(uint32_t offset, const uint8_t* in, uint32_t count);

  size_t Pull(int16_t* dst, size_t frames, int channels) override;

 private:
  uint32_t LeadBytes() const;
  // One sample of the ring at `p` on the 16-bit scale.
  int16_t Sample16(const uint8_t* p) const;

  const WAVEFORMATEX format_;
  const uint32_t lead_;  // the write cursor's lead, whole frames
  mutable std::mutex lock_;
  // --- protected by lock_
  std::vector<uint8_t> data_;
  uint32_t play_ = 0;
  bool playing_ = false;
  bool looping_ = false;
};

// The play cursors of the process stand still (FreezePlayCursors). Atomic: set by a test,
// read by the callback thread.
extern std::atomic<bool> gFrozen;

}  // namespace dsound
