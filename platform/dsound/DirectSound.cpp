// The device object and the two entry points: enumeration and creation.
#include <algorithm>
#include <cstring>

#include "platform/dsound/Objects.h"
#include "platform/trace/Trace.h"

namespace dsound {
namespace {

// A device keeps one GUID for as long as its driver lists it under the same name at the
// same place: the GUID is made from both (FNV-1a, in the form of a name-based GUID).
GUID DeviceGuid(size_t index, const std::string& name) {
  uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
  auto mix = [&](unsigned char c) {
    h1 = (h1 ^ c) * 0x100000001b3ull;
    h2 = (h2 ^ c) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
  };
  for (unsigned char c : std::to_string(index) + ":" + name) mix(c);
  GUID g{};
  g.Data1 = DWORD(h1 >> 32);
  g.Data2 = WORD(h1 >> 16);
  g.Data3 = WORD((h1 & 0x0FFF) | 0x5000);  // version 5: made from a name
  for (int i = 0; i < 8; ++i) g.Data4[i] = BYTE(h2 >> (8 * i));
  g.Data4[0] = BYTE((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

// Frames a callback of the device takes: a power of two near a quarter of the buffer,
// so that the buffer is read in several steps a round.
int PeriodFrames(uint32_t bufferFrames) {
  int period = 128;
  while (period < 2048 && uint32_t(period) * 2 <= bufferFrames / 4) period *= 2;
  return period;
}

}  // namespace

DirectSound::DirectSound(int deviceIndex, std::string name)
    : deviceIndex_(deviceIndex), name_(std::move(name)) {}

DirectSound::~DirectSound() {
  std::unique_ptr<sound::Device> device;
  {
    std::lock_guard guard(lock_);
    device = std::move(device_);
  }
  device.reset();  // waits for the callback thread
  TRACE_CALL("dsound", "IDirectSound::Release() freed the device object \"%s\"", name_.c_str());
}

DWORD DirectSound::Level() const {
  std::lock_guard guard(lock_);
  return level_;
}

HRESULT DirectSound::SetCooperativeLevel(HWND window, DWORD level) {
  HRESULT hr = DS_OK;
  if (!window || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) {
    hr = DSERR_INVALIDPARAM;
  } else {
    std::lock_guard guard(lock_);
    level_ = level;
  }
  TRACE_CALL("dsound", "IDirectSound::SetCooperativeLevel(%p, %u) = %#x",
             static_cast<void*>(window), level, unsigned(hr));
  return hr;
}

bool DirectSound::DeviceLost() const {
  std::lock_guard guard(lock_);
  return device_ && device_->Lost();
}

void DirectSound::Detach(const Ring* ring) {
  std::lock_guard guard(lock_);
  if (device_) device_->RemoveSource(ring);
}

HRESULT DirectSound::CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer,
                                       IUnknown* outer) {
  auto done = [&](HRESULT hr) {
    TRACE_CALL("dsound", "IDirectSound::CreateSoundBuffer(size %u, flags %#x, %u bytes) = %#x",
               desc ? desc->dwSize : 0u, desc ? desc->dwFlags : 0u, desc ? desc->dwBufferBytes : 0u,
               unsigned(hr));
    return hr;
  };
  if (!buffer) return done(DSERR_INVALIDPARAM);
  *buffer = nullptr;
  if (outer) return done(DSERR_NOAGGREGATION);
  if (!desc || (desc->dwSize != DSBUFFERDESC_SIZE32 && desc->dwSize != sizeof(DSBUFFERDESC)))
    return done(DSERR_INVALIDPARAM);
  if (Level() == 0) return done(DSERR_PRIOLEVELNEEDED);

  if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
    // The primary buffer has no size and no format of its own at creation.
    if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return done(DSERR_INVALIDPARAM);
    com::ComPtr<DirectSound> self(this);
    *buffer = com::Make<PrimaryBuffer>(self).detach();
    return done(DS_OK);
  }

  const WAVEFORMATEX* format = desc->lpwfxFormat;
  if (!IsPlayableFormat(format)) return done(DSERR_BADFORMAT);
  if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
      desc->dwBufferBytes < format->nBlockAlign)
    return done(DSERR_INVALIDPARAM);

  auto ring = std::make_shared<Ring>(*format, desc->dwBufferBytes);
  {
    std::lock_guard guard(lock_);
    if (!device_) {
      sound::DeviceFormat want;
      want.rate = int(format->nSamplesPerSec);
      want.channels = format->nChannels;
      want.periodFrames = PeriodFrames(desc->dwBufferBytes / format->nBlockAlign);
      std::string why;
      device_ = sound::Device::Open(deviceIndex_, want, &why);
      if (!device_) {
        TRACE_CALL("dsound", "the sound device \"%s\" could not be opened: %s", name_.c_str(),
                   why.c_str());
        return done(DSERR_ALLOCATED);
      }
      device_->Start();  // the mix runs from now on; a buffer is heard once it plays
    }
    // The device mixes in the format of the first buffer; a buffer of another rate or
    // channel count would need a resampler, which this device does not have.
    if (device_->GetFormat().rate != int(format->nSamplesPerSec) ||
        device_->GetFormat().channels != format->nChannels)
      return done(DSERR_BADFORMAT);
    device_->AddSource(ring);
  }
  com::ComPtr<DirectSound> self(this);
  *buffer = com::Make<SecondaryBuffer>(self, ring, desc->dwFlags).detach();
  return done(DS_OK);
}

}  // namespace dsound

using dsound::DeviceGuid;

HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
  if (!callback) return DSERR_INVALIDPARAM;
  const auto list = sound::EnumerateDevices();
  TRACE_CALL("dsound", "DirectSoundEnumerateA() lists %zu device(s)", list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    // The default device comes first, without a GUID.
    GUID guid = DeviceGuid(i, list[i].name);
    if (!callback(i == 0 ? nullptr : &guid, list[i].name.c_str(), i == 0 ? "" : "sdl2", context))
      break;
  }
  return DS_OK;
}

HRESULT WINAPI DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* ds, IUnknown* outer) {
  HRESULT hr = DS_OK;
  int index = -1;
  std::string name;
  if (!ds) {
    hr = DSERR_INVALIDPARAM;
  } else if (outer) {
    *ds = nullptr;
    hr = DSERR_NOAGGREGATION;
  } else {
    *ds = nullptr;
    const auto list = sound::EnumerateDevices();
    if (!device || *device == GUID_NULL) {
      if (!list.empty()) index = 0;  // the default device
    } else {
      for (size_t i = 1; i < list.size() && index < 0; ++i)
        if (DeviceGuid(i, list[i].name) == *device) index = int(i);
    }
    if (index < 0) {
      hr = DSERR_NODRIVER;
    } else {
      name = list[size_t(index)].name;
      *ds = com::Make<dsound::DirectSound>(index, name).detach();
    }
  }
  TRACE_CALL("dsound", "DirectSoundCreate(%s) = %#x \"%s\"",
             device ? com::GuidToString(*device).c_str() : "null", unsigned(hr), name.c_str());
  return hr;
}
