// A ring buffer of PCM bytes between one writer thread (a decoder) and the device's
// callback thread.
//
//        read                  write
//   [....|#####################|...........]   # = Used(), . = Free()
//
// The writer blocks in WriteAll while the ring is full; Close wakes it for good, so a
// decoder can be stopped whatever it waits for. An empty ring plays silence.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/sound/Source.h"

namespace sound {

class Ring : public Source {
 public:
  explicit Ring(size_t capacityBytes);

  // Copies as much as fits; returns the bytes taken. Never blocks.
  size_t Write(const void* data, size_t bytes);
  // Copies all of it, waiting for room. False when the ring was closed meanwhile. A
  // writer that finds the ring full sleeps until a quarter of it (or the whole rest of
  // its block, when that is larger) is free, so a decoder wakes a few times a second,
  // not at every period the device takes.
  bool WriteAll(const void* data, size_t bytes);
  // Waits until at least `bytes` are buffered, the ring is closed, the writer said it
  // is done, or the deadline passed. True when they are there.
  bool WaitForUsed(size_t bytes, std::chrono::steady_clock::time_point deadline);

  // Takes up to `bytes` from the front; returns the bytes taken.
  size_t Read(void* dst, size_t bytes);
  // Throws away everything buffered.
  void Clear();
  // Wakes every waiter; later writes take nothing. Reads still drain what is there.
  void Close();
  // The writer has nothing more to write (end of stream): waiters for data wake.
  void MarkEnd();

  size_t Used() const;
  size_t Free() const;
  size_t Capacity() const { return data_.size(); }
  bool IsClosed() const;
  bool IsEnded() const;
  // Bytes handed to the device so far.
  uint64_t BytesRead() const;
  // How often a writer found the ring full and went to sleep.
  uint64_t WriterSleeps() const;

  size_t Pull(int16_t* dst, size_t frames, int channels) override;

 private:
  size_t WriteLocked(const void* data, size_t bytes);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  // --- protected by lock_
  std::vector<uint8_t> data_;
  size_t readPos_ = 0;
  size_t used_ = 0;
  bool closed_ = false;
  bool ended_ = false;
  uint64_t bytesRead_ = 0;
  uint64_t writerSleeps_ = 0;
  size_t roomWanted_ = 0;  // free bytes the sleeping writer waits for; 0: none sleeps
  int dataWaiters_ = 0;    // threads in WaitForUsed
};

}  // namespace sound
