// Sound output devices: the default device straight on a PulseAudio server where there
// is one (PulseStream.h), everything else over SDL2 audio.
//
//   auto list = sound::EnumerateDevices();          // the default device first
//   auto dev = sound::Device::Open(0, {44100, 2});  // index into that list
//   dev->AddSource(ring);  dev->Start();
//   ...
//   dev->RemoveSource(ring.get());  // from here on the callback never touches ring
//
// The device pulls interleaved signed 16-bit frames from its sources on its callback
// thread ("sound[callback]") and mixes them. SDL_AUDIODRIVER chooses the driver as
// usual: "disk" writes what is played to SDL_DISKAUDIOFILE (raw samples in the opened
// format, at the pace of a real device), "dummy" plays into nothing, in real time.
// No SDL type appears here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound/Source.h"

namespace sound {

struct DeviceInfo {
  std::string name;
  bool isDefault = false;  // the system's default output; always entry 0
};

// Entry 0 is the default output device; the named devices of the driver follow.
// Empty when no audio driver can be started.
std::vector<DeviceInfo> EnumerateDevices();

struct DeviceFormat {
  int rate = 44100;
  int channels = 2;
  int periodFrames = 1024;  // frames per callback
};

class Device {
 public:
  // Opens device `index` of EnumerateDevices (paused: nothing plays before Start).
  // Null on failure, with the reason in *error when given.
  static std::unique_ptr<Device> Open(int index, const DeviceFormat& format,
                                      std::string* error = nullptr);
  ~Device();  // stops the callback thread and closes the device
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The callback thread starts pulling. Returns once the device takes sound at its pace
  // (a sound server may take a while to start a new stream), or after a few seconds
  // when it never does.
  void Start();
  void Pause();  // the device plays silence

  // Adds a source to the mix; it stays shared with the device until removed.
  void AddSource(std::shared_ptr<Source> source);
  // Removes a source. When this returns, no callback is inside it or will enter it.
  void RemoveSource(const Source* source);

  const DeviceFormat& GetFormat() const { return format_; }
  const std::string& GetName() const { return name_; }
  // The audio driver the device plays through ("pulseaudio", "pipewire", "alsa", "disk",
  // "dummy").
  const std::string& GetDriver() const { return driver_; }
  // The device has gone away (its sound server died or restarted, the card was
  // unplugged): it plays into nothing from then on, however long it is kept, and a new
  // device must be opened once one is there again. Any thread.
  bool Lost() const;
  // Frames handed to the driver so far.
  uint64_t FramesPlayed() const { return framesPlayed_.load(); }

  struct Impl;

 private:
  Device() = default;

  std::unique_ptr<Impl> impl_;
  DeviceFormat format_;
  std::string name_;
  std::string driver_;
  std::atomic<uint64_t> framesPlayed_{0};      // atomic: written by the callback thread
  mutable std::atomic<bool> lostTold_{false};  // atomic: Lost may be asked on any thread
};

}  // namespace sound
