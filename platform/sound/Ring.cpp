/*
 * Moves PCM bytes through a circular buffer described by readPos_ and used_ alone; the write
 * position is derived from the two, so a full ring and an empty one stay distinct. The fields that
 * change are read and written under lock_. One condition variable serves both the writer waiting
 * for room and threads waiting for data, hence notify_all. Writes and Read notify only when
 * dataWaiters_ or roomWanted_ shows it is worthwhile; Clear, Close and MarkEnd always do.
 */
#include "platform/sound/Ring.h"

#include <algorithm>
#include <cstring>

namespace sound {

// At least one byte, since positions are taken modulo data_.size().
Ring::Ring(size_t capacityBytes) : data_(capacityBytes ? capacityBytes : 1) {}

// The caller holds lock_. A block reaching the end of the vector is copied in two parts: with
// capacity 10, readPos_ 7 and used_ 2, four bytes start at 9, so one goes there and three go to
// index 0.
size_t Ring::WriteLocked(const void* data, size_t bytes) {
  const size_t n = std::min(bytes, data_.size() - used_);
  const size_t writePos = (readPos_ + used_) % data_.size();
  const size_t first = std::min(n, data_.size() - writePos);
  const auto* src = static_cast<const uint8_t*>(data);
  std::memcpy(data_.data() + writePos, src, first);
  std::memcpy(data_.data(), src + first, n - first);
  used_ += n;
  return n;
}

size_t Ring::Write(const void* data, size_t bytes) {
  size_t n;
  bool wake;
  {
    std::lock_guard guard(lock_);
    if (closed_) return 0;
    n = WriteLocked(data, bytes);
    wake = n && dataWaiters_ > 0;
  }
  if (wake) changed_.notify_all();
  return n;
}

bool Ring::WriteAll(const void* data, size_t bytes) {
  const auto* src = static_cast<const uint8_t*>(data);
  while (bytes) {
    size_t n;
    bool wake;
    {
      std::unique_lock guard(lock_);
      // A block larger than the ring goes in by pieces: 25 bytes through an empty 10-byte ring are
      // copied as 10, 10 and 5, each waiting for its room. After a Close, the pieces already
      // copied stay readable.
      if (!closed_ && data_.size() - used_ < bytes) {
        // Full: sleep until a useful share is free (a quarter of the ring, or the whole
        // block when it is larger), not at every period the device takes.
        roomWanted_ = std::min(data_.size(), std::max(bytes, data_.size() / 4));
        ++writerSleeps_;
        changed_.wait(guard, [this] { return closed_ || data_.size() - used_ >= roomWanted_; });
        roomWanted_ = 0;
      }
      if (closed_) return false;
      n = WriteLocked(src, bytes);
      wake = n && dataWaiters_ > 0;
    }
    if (wake) changed_.notify_all();
    src += n;
    bytes -= n;
  }
  return true;
}

bool Ring::WaitForUsed(size_t bytes, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(lock_);
  // More than the capacity could never be buffered, so such a request waits for a full ring.
  bytes = std::min(bytes, data_.size());
  ++dataWaiters_;
  changed_.wait_until(guard, deadline, [&] { return closed_ || ended_ || used_ >= bytes; });
  --dataWaiters_;
  // Judged by the bytes, not by what ended the wait: a closed or ended ring holding enough still
  // gives true.
  return used_ >= bytes;
}

size_t Ring::Read(void* dst, size_t bytes) {
  size_t n;
  bool wake;
  {
    std::lock_guard guard(lock_);
    n = std::min(bytes, used_);
    const size_t first = std::min(n, data_.size() - readPos_);
    auto* out = static_cast<uint8_t*>(dst);
    std::memcpy(out, data_.data() + readPos_, first);
    std::memcpy(out + first, data_.data(), n - first);
    readPos_ = (readPos_ + n) % data_.size();
    used_ -= n;
    bytesRead_ += n;
    // The writer sleeps until enough is free; the device's thread wakes it only then.
    wake = n && roomWanted_ && data_.size() - used_ >= roomWanted_;
  }
  if (wake) changed_.notify_all();
  return n;
}

void Ring::Clear() {
  {
    std::lock_guard guard(lock_);
    readPos_ = 0;
    used_ = 0;
  }
  changed_.notify_all();
}

void Ring::Close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  changed_.notify_all();
}

void Ring::MarkEnd() {
  {
    std::lock_guard guard(lock_);
    ended_ = true;
  }
  changed_.notify_all();
}

size_t Ring::Used() const {
  std::lock_guard guard(lock_);
  return used_;
}

size_t Ring::Free() const {
  std::lock_guard guard(lock_);
  return data_.size() - used_;
}

bool Ring::IsClosed() const {
  std::lock_guard guard(lock_);
  return closed_;
}

bool Ring::IsEnded() const {
  std::lock_guard guard(lock_);
  return ended_;
}

uint64_t Ring::BytesRead() const {
  std::lock_guard guard(lock_);
  return bytesRead_;
}

uint64_t Ring::WriterSleeps() const {
  std::lock_guard guard(lock_);
  return writerSleeps_;
}

// Read locks the mutex itself, so the count is taken in a scope of its own. In stereo a frame is 4
// bytes: with 10 buffered, 8 are read and 2 wait for the rest of their frame. channels must not be
// 0.
size_t Ring::Pull(int16_t* dst, size_t frames, int channels) {
  const size_t frameBytes = size_t(channels) * sizeof(int16_t);
  // Whole frames only: a writer mid-frame must not shift the channels.
  size_t bytes;
  {
    std::lock_guard guard(lock_);
    bytes = std::min(frames * frameBytes, used_ - used_ % frameBytes);
  }
  return Read(dst, bytes) / frameBytes;
}

}  // namespace sound
