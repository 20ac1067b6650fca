// What the sound device plays from: anything that hands out interleaved signed 16-bit
// frames in the device's format when the callback thread asks.
//
// A playback library's stream is a Ring (Ring.h) that its decode thread writes; a
// DirectSound-style looping buffer is a Source that reads its memory at the play cursor
// and lets the writer work behind it. Several sources play at once: the device mixes
// them, each at its own volume.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sound {

class Source {
 public:
  virtual ~Source() = default;

  // Called on the device's callback thread ("sound[callback]") with the device's lock
  // held: fill `frames` frames of the device format into dst and return how many were
  // filled; the rest of the period plays as silence. Must not block for long.
  virtual size_t Pull(int16_t* dst, size_t frames, int channels) = 0;

  // Level in hundredths of a decibel, 0 = full level, -10000 = silent (DirectSound's scale).
  void SetVolume(int hundredthsDb) { volume_.store(hundredthsDb); }
  int GetVolume() const { return volume_.load(); }
  // The linear factor of a level in hundredths of a decibel.
  static float Gain(int hundredthsDb);

 private:
  std::atomic<int> volume_{0};  // atomic: set by the owner, read by the callback thread
};

}  // namespace sound
