// A playback stream straight on a PulseAudio server (or PipeWire's PulseAudio service),
// for the default output device.
//
//   auto stream = sound::PulseStream::Open(format, &Fill, self, &why);  // corked
//   stream->Start();                  // the server pulls: Fill runs on its thread
//   { PulseStream::Guard g(*stream);  ... }  // no Fill runs meanwhile
//
// SDL plays through PulseAudio with a server-side buffer of one period: the stream runs
// dry whenever its thread is late by a period, which a busy machine does now and then.
// Here the server holds eight periods and asks for one period at a time once they are
// there, so a thread late by several periods costs nothing audible, and the thread
// wakes no more often than before.
//
// Threads: Fill runs on the stream's own thread ("sound[callback]") with the stream's
// lock held; Guard takes the same lock. Lost may be asked on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/sound/Device.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace sound {

class PulseStream {
 public:
  // Fills `bytes` of interleaved signed 16-bit frames; called with the lock held.
  using FillFunction = void (*)(void* user, int16_t* out, size_t bytes);

  // Connects to the server libpulse finds (PULSE_SERVER, the session's server) without
  // starting one, and opens a corked stream on the default sink. Null when there is no
  // server to reach, with the reason in *error.
  static std::unique_ptr<PulseStream> Open(const DeviceFormat& format, FillFunction fill,
                                           void* user, std::string* error);
  ~PulseStream();  // disconnects; no Fill runs after it
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  void Start();  // uncorks: the server plays and pulls
  void Pause();  // corks: the server plays nothing of the stream and pulls nothing
  // The server's buffer for the stream, in frames, as the server granted it.
  uint32_t BufferFrames() const { return bufferFrames_; }
  // The server died or dropped the stream. From then on the stream's sources are drained
  // at the device's pace into nothing, as a device does that plays into a dead card, so
  // their writers never wait for ever.
  bool Lost() const { return lost_.load(); }

  class Guard {
   public:
    explicit Guard(PulseStream& stream);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    PulseStream& stream_;
  };

 private:
  PulseStream() = default;
  static void OnContextState(pa_context* context, void* self);
  static void OnStreamState(pa_stream* stream, void* self);
  static void OnWrite(pa_stream* stream, size_t bytes, void* self);
  void MarkLost();
  void DrainWhileLost();  // the thread that stands in for the server once it is gone

  FillFunction fill_ = nullptr;
  void* user_ = nullptr;
  DeviceFormat format_;
  uint32_t bufferFrames_ = 0;
  pa_threaded_mainloop* loop_ = nullptr;
  // --- protected by the main loop's lock
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool playing_ = false;  // uncorked: a lost stream's sources go on draining
  std::thread drain_;
  std::atomic<bool> lost_{false};     // atomic: set on the loop's thread, read anywhere
  std::atomic<bool> closing_{false};  // atomic: ends the drain thread
};

}  // namespace sound
