#include "platform/sound/Device.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/PulseStream.h"
#include "platform/trace/Trace.h"

namespace sound {
namespace {

// How long Start waits for a new device to take sound: longer than any sound server
// was seen to take to start a stream.
constexpr std::chrono::milliseconds kStartLimit{4000};

// SDL counts its subsystem starts, so each user holds one of its own.
class AudioSubsystem {
 public:
  AudioSubsystem() : ok_(Init()) {}
  ~AudioSubsystem() {
    if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  AudioSubsystem(const AudioSubsystem&) = delete;
  AudioSubsystem& operator=(const AudioSubsystem&) = delete;
  bool ok() const { return ok_; }

 private:
  static bool Init() {
    // SDL would take SIGINT and SIGTERM over for an event queue nobody reads, and the
    // programs would no longer end when the session ends or the user asks them to.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }

  bool ok_;
};

std::string DefaultDeviceName() {
  char* name = nullptr;
  SDL_AudioSpec format;
  if (SDL_GetDefaultAudioInfo(&name, &format, 0) == 0 && name) {
    std::string out = name;
    SDL_free(name);
    return out;
  }
  return "Default output";
}

// The default device goes straight to a PulseAudio server when there is one and SDL
// would play through it anyway (SDL_AUDIODRIVER unset or "pulseaudio").
bool WantsPulse(int index) {
  if (index != 0) return false;
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  return !driver || !*driver || std::string(driver) == "pulseaudio";
}

}  // namespace

struct Device::Impl {
  Device* owner = nullptr;
  // One of the two plays: a PulseAudio stream, or an SDL device.
  std::unique_ptr<PulseStream> pulse;
  std::unique_ptr<AudioSubsystem> subsystem;
  SDL_AudioDeviceID id = 0;
  // --- protected by the device lock (held around every callback): see Lock
  std::vector<std::shared_ptr<Source>> sources;
  std::vector<int32_t> mix;
  std::vector<int16_t> scratch;

  // Holds the lock the callback runs under.
  class Lock {
   public:
    explicit Lock(Impl& impl) : impl_(impl) {
      if (impl_.pulse)
        pulse_.emplace(*impl_.pulse);
      else
        SDL_LockAudioDevice(impl_.id);
    }
    ~Lock() {
      if (!impl_.pulse) SDL_UnlockAudioDevice(impl_.id);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    Impl& impl_;
    std::optional<PulseStream::Guard> pulse_;
  };

  static void PulseFill(void* userdata, int16_t* out, size_t bytes) {
    static_cast<Impl*>(userdata)->Fill(out, bytes);
  }

  static void Callback(void* userdata, Uint8* stream, int len) {
    static thread_local bool named = false;
    if (!named) {
      trace::SetThreadName("sound[callback]");
      named = true;
    }
    static_cast<Impl*>(userdata)->Fill(reinterpret_cast<int16_t*>(stream), size_t(len));
  }

  // Nothing here allocates: the buffers are sized when the device opens, and a longer
  // period than that is mixed piece by piece.
  void Fill(int16_t* out, size_t bytes) {
    const size_t channels = size_t(owner->format_.channels);
    const size_t frames = bytes / sizeof(int16_t) / channels;
    std::memset(out + frames * channels, 0, bytes - frames * channels * sizeof(int16_t));
    if (sources.size() == 1 && Source::Gain(sources.front()->GetVolume()) == 1.0f) {
      // One stream at full level, the usual case: it fills the period itself.
      const size_t got = std::min(sources.front()->Pull(out, frames, int(channels)), frames);
      std::memset(out + got * channels, 0, (frames - got) * channels * sizeof(int16_t));
    } else {
      const size_t chunk = mix.size() / channels;
      for (size_t done = 0; done < frames;) {
        const size_t n = std::min(chunk, frames - done);
        MixInto(out + done * channels, n, channels);
        done += n;
      }
    }
    owner->framesPlayed_.fetch_add(frames);
  }

  void MixInto(int16_t* out, size_t frames, size_t channels) {
    const size_t samples = frames * channels;
    std::fill(mix.begin(), mix.begin() + ptrdiff_t(samples), 0);
    for (const auto& source : sources) {
      const size_t got = std::min(source->Pull(scratch.data(), frames, int(channels)), frames);
      const float gain = Source::Gain(source->GetVolume());
      const size_t n = got * channels;
      if (gain == 1.0f) {
        for (size_t i = 0; i < n; ++i) mix[i] += scratch[i];
      } else {
        for (size_t i = 0; i < n; ++i) mix[i] += int32_t(float(scratch[i]) * gain);
      }
    }
    for (size_t i = 0; i < samples; ++i) out[i] = int16_t(std::clamp(mix[i], -32768, 32767));
  }
};

std::vector<DeviceInfo> EnumerateDevices() {
  AudioSubsystem audio;
  std::vector<DeviceInfo> list;
  if (audio.ok()) {
    list.push_back({DefaultDeviceName(), true});
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i)
      if (const char* name = SDL_GetAudioDeviceName(i, 0)) list.push_back({name, false});
  }
  TRACE_CALL("sound", "EnumerateDevices() = %zu device(s) on driver %s", list.size(),
             audio.ok() && SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "(none)");
  return list;
}

std::unique_ptr<Device> Device::Open(int index, const DeviceFormat& format, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Device> {
    TRACE_CALL("sound", "Device::Open(%d, %d Hz, %d ch) failed: %s", index, format.rate,
               format.channels, why.c_str());
    if (error) *error = why;
    return nullptr;
  };
  if (format.rate <= 0 || format.channels <= 0 || format.channels > 8 || format.periodFrames <= 0)
    return fail("unsupported format");
  auto subsystem = std::make_unique<AudioSubsystem>();
  if (!subsystem->ok()) return fail(std::string("no audio driver: ") + SDL_GetError());

  std::string name;
  const char* sdlName = nullptr;
  if (index == 0) {
    name = DefaultDeviceName();
  } else if (index > 0 && index <= SDL_GetNumAudioDevices(0)) {
    sdlName = SDL_GetAudioDeviceName(index - 1, 0);
    if (!sdlName) return fail("no such device");
    name = sdlName;
  } else {
    return fail("no such device");
  }

  std::unique_ptr<Device> device(new Device);
  device->impl_ = std::make_unique<Impl>();
  Impl& d = *device->impl_;
  d.owner = device.get();
  d.subsystem = std::move(subsystem);
  device->format_ = format;
  device->name_ = name;

  const size_t mixSamples =
      size_t(std::max<int>(format.periodFrames, 1024)) * size_t(format.channels);
  d.mix.resize(mixSamples);
  d.scratch.resize(mixSamples);

  if (WantsPulse(index)) {
    std::string why;
    d.pulse = PulseStream::Open(format, &Impl::PulseFill, &d, &why);
    if (d.pulse) {
      d.subsystem.reset();  // SDL's own connection to the server is not needed
      device->driver_ = "pulseaudio";
      TRACE_CALL("sound",
                 "Device::Open(%d, %d Hz, %d ch) = \"%s\" on driver pulseaudio, %d frames a "
                 "period, %u frames held by the server",
                 index, format.rate, format.channels, name.c_str(), format.periodFrames,
                 unsigned(d.pulse->BufferFrames()));
      return device;
    }
    TRACE_CALL("sound", "no PulseAudio stream (%s): the device plays through SDL", why.c_str());
  }

  SDL_AudioSpec want{};
  want.freq = format.rate;
  want.format = AUDIO_S16SYS;
  want.channels = Uint8(format.channels);
  want.samples = Uint16(std::min(format.periodFrames, 32768));
  want.callback = &Impl::Callback;
  want.userdata = &d;
  SDL_AudioSpec have{};
  // No format changes allowed: SDL converts for the hardware, so the sources and a
  // captured file see exactly the format asked for.
  d.id = SDL_OpenAudioDevice(sdlName, 0, &want, &have, 0);
  if (d.id == 0) return fail(SDL_GetError());
  device->format_.periodFrames = have.samples;
  if (have.samples > format.periodFrames) {
    const size_t samples = size_t(have.samples) * size_t(format.channels);
    Impl::Lock guard(d);
    d.mix.resize(std::max(samples, mixSamples));
    d.scratch.resize(std::max(samples, mixSamples));
  }
  device->driver_ = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "";
  TRACE_CALL("sound", "Device::Open(%d, %d Hz, %d ch) = \"%s\" on driver %s, %d frames a period",
             index, format.rate, format.channels, name.c_str(), SDL_GetCurrentAudioDriver(),
             int(have.samples));
  return device;
}

Device::~Device() {
  if (!impl_) return;
  if (impl_->pulse)
    impl_->pulse.reset();  // waits for the stream's thread
  else
    SDL_CloseAudioDevice(impl_->id);  // waits for the callback thread
  impl_->sources.clear();
  TRACE_CALL("sound", "Device::Close(\"%s\") after %llu frames", name_.c_str(),
             static_cast<unsigned long long>(framesPlayed_.load()));
}

void Device::Start() {
  const uint64_t from = framesPlayed_.load();
  if (impl_->pulse)
    impl_->pulse->Start();
  else
    SDL_PauseAudioDevice(impl_->id, 0);
  // A sound server starts a new stream in its own time. PulseAudio takes the first period
  // at once, then asks for nothing more until its sink has played out the block it was
  // rendering when the stream came: on a sink that runs at a long latency (nothing else
  // playing, a sink that cannot rewind) that is 0.7 s and more. A buffer played on the
  // device meanwhile would stand still, as the buffer of a dead device does. The device
  // is started once it has asked for a second period: from then on it takes sound at
  // its pace. A device that never asks is left to its user to find out. (A stream of
  // our own on the server first fills the whole buffer the server holds for it.)
  const uint64_t first = impl_->pulse ? impl_->pulse->BufferFrames() : format_.periodFrames;
  const uint64_t running = from + first + uint64_t(format_.periodFrames);
  const auto begun = std::chrono::steady_clock::now();
  const auto limit = begun + kStartLimit;
  while (framesPlayed_.load() < running && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - begun);
  TRACE_CALL("sound", "Device::Start() %s after %lld ms",
             framesPlayed_.load() >= running ? "takes sound" : "has not asked for sound",
             static_cast<long long>(waited.count()));
}

bool Device::Lost() const {
  // SDL marks a device it has lost as stopped for good, though its thread goes on
  // calling back as if it played.
  const bool lost = impl_->pulse ? impl_->pulse->Lost()
                                 : SDL_GetAudioDeviceStatus(impl_->id) == SDL_AUDIO_STOPPED;
  if (lost && !lostTold_.exchange(true))
    TRACE_CALL("sound", "Device \"%s\" is gone after %llu frames", name_.c_str(),
               static_cast<unsigned long long>(framesPlayed_.load()));
  return lost;
}

void Device::Pause() {
  if (impl_->pulse)
    impl_->pulse->Pause();
  else
    SDL_PauseAudioDevice(impl_->id, 1);
  TRACE_CALL("sound", "Device::Pause()");
}

void Device::AddSource(std::shared_ptr<Source> source) {
  if (!source) return;
  Impl::Lock guard(*impl_);
  auto& list = impl_->sources;
  if (std::find(list.begin(), list.end(), source) == list.end()) list.push_back(std::move(source));
}

void Device::RemoveSource(const Source* source) {
  std::shared_ptr<Source> removed;  // released after the lock: its destructor may be long
  Impl::Lock guard(*impl_);
  auto& list = impl_->sources;
  auto it =
      std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.get() == source; });
  if (it != list.end()) {
    removed = std::move(*it);
    list.erase(it);
  }
}

}  // namespace sound
