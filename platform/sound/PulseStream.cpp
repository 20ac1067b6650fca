#include "platform/sound/PulseStream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/trace/Trace.h"

namespace sound {
namespace {

// How long Open waits for the server to take the connection and the stream.
constexpr std::chrono::milliseconds kConnectLimit{3000};
// The server holds up to this many periods of the stream (about half of them in the
// sink) and asks for one at a time: a thread late by 100 ms is still not heard.
constexpr uint32_t kBufferPeriods = 8;

void NameThread() {
  static thread_local bool named = false;
  if (!named) {
    trace::SetThreadName("sound[callback]");
    named = true;
  }
}

}  // namespace

PulseStream::Guard::Guard(PulseStream& stream) : stream_(stream) {
  pa_threaded_mainloop_lock(stream_.loop_);
}

PulseStream::Guard::~Guard() { pa_threaded_mainloop_unlock(stream_.loop_); }

std::unique_ptr<PulseStream> PulseStream::Open(const DeviceFormat& format, FillFunction fill,
                                               void* user, std::string* error) {
  std::unique_ptr<PulseStream> s(new PulseStream);
  s->fill_ = fill;
  s->user_ = user;
  s->format_ = format;
  auto fail = [&](const std::string& why) -> std::unique_ptr<PulseStream> {
    if (error) *error = why;
    return nullptr;  // the destructor takes down what was made
  };
  s->loop_ = pa_threaded_mainloop_new();
  if (!s->loop_) return fail("no PulseAudio main loop");
  pa_threaded_mainloop_set_name(s->loop_, "sound[callback]");
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
  {
    Guard guard(*s);
    s->context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(s->loop_), nullptr, props);
  }
  pa_proplist_free(props);
  if (!s->context_) return fail("no PulseAudio context");
  if (pa_threaded_mainloop_start(s->loop_) < 0) return fail("the PulseAudio thread did not start");

  Guard guard(*s);
  pa_context_set_state_callback(s->context_, &OnContextState, s.get());
  // A radio does not start a sound server of its own: the session has one, or none.
  if (pa_context_connect(s->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(pa_strerror(pa_context_errno(s->context_)));
  const auto limit = std::chrono::steady_clock::now() + kConnectLimit;
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(s->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() >= limit)
      return fail(std::string("no PulseAudio server: ") +
                  pa_strerror(pa_context_errno(s->context_)));
    pa_threaded_mainloop_wait(s->loop_);  // the state callback signals
  }

  pa_sample_spec sampleFormat{};
  sampleFormat.format = PA_SAMPLE_S16NE;
  sampleFormat.rate = uint32_t(format.rate);
  sampleFormat.channels = uint8_t(format.channels);
  pa_channel_map map;
  // The channel order of WAVE files and of the program's sources.
  if (!pa_channel_map_init_extend(&map, sampleFormat.channels, PA_CHANNEL_MAP_WAVEEX))
    return fail("no channel map for " + std::to_string(format.channels) + " channels");
  s->stream_ = pa_stream_new(s->context_, "Playback", &sampleFormat, &map);
  if (!s->stream_) return fail(pa_strerror(pa_context_errno(s->context_)));
  pa_stream_set_state_callback(s->stream_, &OnStreamState, s.get());
  pa_stream_set_write_callback(s->stream_, &OnWrite, s.get());

  const size_t frameBytes = pa_frame_size(&sampleFormat);
  pa_buffer_attr attr;
  attr.maxlength = uint32_t(-1);
  attr.tlength = uint32_t(kBufferPeriods * uint32_t(format.periodFrames) * frameBytes);
  attr.prebuf = uint32_t(-1);
  attr.minreq = uint32_t(uint32_t(format.periodFrames) * frameBytes);
  attr.fragsize = uint32_t(-1);
  // The latency asked for is the whole way to the speaker: the server keeps the sink's
  // own buffer short, so a station switched away from stops at once.
  const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_playback(s->stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
    return fail(pa_strerror(pa_context_errno(s->context_)));
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(s->stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state) || std::chrono::steady_clock::now() >= limit)
      return fail(std::string("the PulseAudio stream did not open: ") +
                  pa_strerror(pa_context_errno(s->context_)));
    pa_threaded_mainloop_wait(s->loop_);
  }
  if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(s->stream_))
    s->bufferFrames_ = uint32_t(granted->tlength / frameBytes);
  return s;
}

PulseStream::~PulseStream() {
  if (!loop_) return;
  std::thread drain;
  {
    Guard guard(*this);  // a state callback that starts the drain thread holds it too
    closing_ = true;
    drain = std::move(drain_);
  }
  if (drain.joinable()) drain.join();  // it takes the loop's lock: joined outside it
  {
    Guard guard(*this);
    if (stream_) {
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

void PulseStream::Start() {
  Guard guard(*this);
  playing_ = true;
  if (stream_ && !lost_) pa_operation_unref(pa_stream_cork(stream_, 0, nullptr, nullptr));
}

void PulseStream::Pause() {
  Guard guard(*this);
  playing_ = false;
  if (stream_ && !lost_) pa_operation_unref(pa_stream_cork(stream_, 1, nullptr, nullptr));
}

void PulseStream::OnContextState(pa_context* context, void* self) {
  auto* s = static_cast<PulseStream*>(self);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) s->MarkLost();
  pa_threaded_mainloop_signal(s->loop_, 0);
}

void PulseStream::OnStreamState(pa_stream* stream, void* self) {
  auto* s = static_cast<PulseStream*>(self);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) s->MarkLost();
  pa_threaded_mainloop_signal(s->loop_, 0);
}

void PulseStream::OnWrite(pa_stream* stream, size_t bytes, void* self) {
  NameThread();
  auto* s = static_cast<PulseStream*>(self);
  while (bytes > 0) {
    void* data = nullptr;
    size_t n = bytes;
    // The server's own memory: the mix goes straight into the block it sends.
    if (pa_stream_begin_write(stream, &data, &n) < 0 || !data || n == 0) return;
    const size_t frameBytes = sizeof(int16_t) * size_t(s->format_.channels);
    n -= n % frameBytes;
    if (n == 0) {
      pa_stream_cancel_write(stream);
      return;
    }
    s->fill_(s->user_, static_cast<int16_t*>(data), n);
    if (pa_stream_write(stream, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    bytes -= std::min(bytes, n);
  }
}

void PulseStream::MarkLost() {
  // On the loop's thread, with its lock held: only once the stream was made.
  if (lost_.exchange(true) || closing_ || !stream_) return;
  drain_ = std::thread([this] { DrainWhileLost(); });
}

void PulseStream::DrainWhileLost() {
  NameThread();
  const size_t frames = size_t(format_.periodFrames);
  std::vector<int16_t> scratch(frames * size_t(format_.channels));
  const auto period = std::chrono::microseconds(int64_t(frames) * 1000000 / format_.rate);
  auto next = std::chrono::steady_clock::now();
  while (!closing_) {
    {
      Guard guard(*this);
      if (playing_) fill_(user_, scratch.data(), scratch.size() * sizeof(int16_t));
    }
    next += period;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace sound
