// The objects behind IDirectSound and IDirectSoundBuffer (internal to the stand-in).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/dsound/DSound.h"
#include "platform/dsound/SoundBuffer.h"
#include "platform/sound/Device.h"

namespace dsound {

// One opened device: the sound device is opened with the first secondary buffer.
class DirectSound final : public com::Object<IDirectSound> {
 public:
  DirectSound(int deviceIndex, std::string name);

  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer,
                            IUnknown* outer) override;
  HRESULT SetCooperativeLevel(HWND window, DWORD level) override;

  // Takes a ring out of the device's mix (the buffer is being released).
  void Detach(const Ring* ring);
  // The sound device has gone away: its buffers play into nothing.
  bool DeviceLost() const;
  DWORD Level() const;

 private:
  ~DirectSound() override;

  const int deviceIndex_;
  const std::string name_;
  mutable std::mutex lock_;
  // --- protected by lock_
  DWORD level_ = 0;
  std::unique_ptr<sound::Device> device_;
  WAVEFORMATEX primaryFormat_{};
};

// The primary buffer: it only carries the format.
class PrimaryBuffer final : public com::Object<IDirectSoundBuffer> {
 public:
  explicit PrimaryBuffer(com::ComPtr<DirectSound> owner);

  HRESULT GetStatus(LPDWORD status) override;
  HRESULT GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) override;
  HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override;
  HRESULT GetVolume(LPLONG volume) override;
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD bytes1, LPVOID* audio2,
               LPDWORD bytes2, DWORD flags) override;
  HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) override;
  HRESULT SetCurrentPosition(DWORD newPosition) override;
  HRESULT SetFormat(LPCWAVEFORMATEX format) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT Stop() override;
  HRESULT Unlock(LPVOID audio1, DWORD bytes1, LPVOID audio2, DWORD bytes2) override;

 private:
  ~PrimaryBuffer() override = default;

  com::ComPtr<DirectSound> owner_;
  std::mutex lock_;
  WAVEFORMATEX format_{};  // lock_
};

// A secondary buffer: a ring in the device's mix.
class SecondaryBuffer final : public com::Object<IDirectSoundBuffer> {
 public:
  SecondaryBuffer(com::ComPtr<DirectSound> owner, std::shared_ptr<Ring> ring, DWORD flags);

  HRESULT GetStatus(LPDWORD status) override;
  HRESULT GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) override;
  HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override;
  HRESULT GetVolume(LPLONG volume) override;
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD bytes1, LPVOID* audio2,
               LPDWORD bytes2, DWORD flags) override;
  HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) override;
  HRESULT SetCurrentPosition(DWORD newPosition) override;
  HRESULT SetFormat(LPCWAVEFORMATEX format) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT Stop() override;
  HRESULT Unlock(LPVOID audio1, DWORD bytes1, LPVOID audio2, DWORD bytes2) override;

 private:
  ~SecondaryBuffer() override;

  com::ComPtr<DirectSound> owner_;
  const std::shared_ptr<Ring> ring_;
  const DWORD flags_;
  // The writer's copy of the ring, laid out as the ring is: Lock fills the locked
  // regions from the ring, Unlock copies them back. Used by the writer's thread only.
  std::vector<uint8_t> staging_;
  std::mutex lockLock_;
  bool locked_ = false;  // lockLock_
};

// The format checks shared by SetFormat and CreateSoundBuffer: integer PCM of 8, 16, 24 or
// 32 bits, 1 to 8 channels, consistent block size and byte rate; plain or extensible
// with the PCM sub-format.
bool IsPlayableFormat(const WAVEFORMATEX* format);
// The bytes of a format record: 18 for WAVE_FORMAT_PCM, 18 + cbSize otherwise (40 for
// the extensible form).
DWORD FormatBytes(const WAVEFORMATEX* format);

}  // namespace dsound
