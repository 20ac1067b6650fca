// DirectSound over the sound devices of platform/sound (SDL2).
//
//   IDirectSound* ds;  DirectSoundCreate(nullptr, &ds, nullptr);       // the default device
//   ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_EXCLUSIVE);
//   ds->CreateSoundBuffer(&desc, &buffer, nullptr);                    // a looping ring
//   buffer->Lock(...); ...; buffer->Unlock(...);  buffer->Play(0, 0, DSBPLAY_LOOPING);
//
// A device object opens its sound device when its first secondary buffer is made, in
// that buffer's rate and channel count; every secondary buffer is a source of that
// device. A secondary buffer is a ring that the device's callback thread reads at the
// play cursor while it plays (see SoundBuffer.h): what the writer has not refreshed plays
// again, as on the original platform. Results are HRESULT codes; nothing throws.
#pragma once

#include <cstdint>

#include "platform/com/Guid.h"
#include "platform/com/IUnknown.h"
#include "platform/win32/MMReg.h"
#include "platform/win32/WinTypes.h"

using LPDWORD = DWORD*;
using LPLONG = LONG*;

// --- Result codes (facility 0x878)

inline constexpr HRESULT DS_OK = S_OK;
inline constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
inline constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);
inline constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
inline constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
inline constexpr HRESULT DSERR_GENERIC = E_FAIL;
inline constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
inline constexpr HRESULT DSERR_OUTOFMEMORY = E_OUTOFMEMORY;
inline constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
inline constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
inline constexpr HRESULT DSERR_NOAGGREGATION = CLASS_E_NOAGGREGATION;
inline constexpr HRESULT DSERR_UNINITIALIZED = static_cast<HRESULT>(0x887800AAu);

// --- Cooperative levels

inline constexpr DWORD DSSCL_NORMAL = 1;
inline constexpr DWORD DSSCL_PRIORITY = 2;
inline constexpr DWORD DSSCL_EXCLUSIVE = 3;
inline constexpr DWORD DSSCL_WRITEPRIMARY = 4;

// --- Buffer capabilities (DSBUFFERDESC::dwFlags)

inline constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;
inline constexpr DWORD DSBCAPS_STATIC = 0x00000002;
inline constexpr DWORD DSBCAPS_LOCHARDWARE = 0x00000004;
inline constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x00000008;
inline constexpr DWORD DSBCAPS_CTRL3D = 0x00000010;
inline constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x00000020;
inline constexpr DWORD DSBCAPS_CTRLPAN = 0x00000040;
inline constexpr DWORD DSBCAPS_CTRLVOLUME = 0x00000080;
inline constexpr DWORD DSBCAPS_CTRLPOSITIONNOTIFY = 0x00000100;
inline constexpr DWORD DSBCAPS_STICKYFOCUS = 0x00004000;
inline constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x00008000;
inline constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;

inline constexpr DWORD DSBPLAY_LOOPING = 0x00000001;

inline constexpr DWORD DSBSTATUS_PLAYING = 0x00000001;
inline constexpr DWORD DSBSTATUS_LOOPING = 0x00000004;

inline constexpr DWORD DSBLOCK_FROMWRITECURSOR = 0x00000001;
inline constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x00000002;

inline constexpr LONG DSBVOLUME_MIN = -10000;
inline constexpr LONG DSBVOLUME_MAX = 0;

inline constexpr DWORD DSBSIZE_MIN = 4;
inline constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

// The buffer description. On the 32-bit platform the system was written for the record
// is 36 bytes, and that is the dwSize the system passes; here the format pointer is
// 8 bytes wide, so the record is 40 in memory. Both sizes are taken.
struct DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;
  GUID guid3DAlgorithm;
};
using LPDSBUFFERDESC = DSBUFFERDESC*;
using LPCDSBUFFERDESC = const DSBUFFERDESC*;
inline constexpr DWORD DSBUFFERDESC_SIZE32 = 36;

// --- Interfaces

class IDirectSoundBuffer : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("6C1A3D21-5B0E-4F2A-9D83-0F4E61A2B7C1");

  // DSBSTATUS_* flags.
  virtual HRESULT GetStatus(LPDWORD status) = 0;
  // Byte offsets of the play and write cursors; either pointer may be null. The write
  // cursor runs a small lead ahead of the play cursor while the buffer plays, and equals
  // it while stopped.
  virtual HRESULT GetCurrentPosition(LPDWORD playCursor, LPDWORD writeCursor) = 0;
  // The buffer's format: copied into `format` (up to `size` bytes); *written gets the
  // bytes the whole record needs.
  virtual HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) = 0;
  virtual HRESULT GetVolume(LPLONG volume) = 0;
  // Locks `bytes` from `offset` for writing. When the range runs past the end of the
  // buffer the rest comes as a second region from offset 0 (audio2 may be null when the
  // caller takes one region only; the first region is then cut at the end).
  virtual HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* audio1, LPDWORD bytes1, LPVOID* audio2,
                       LPDWORD bytes2, DWORD flags) = 0;
  virtual HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) = 0;
  virtual HRESULT SetCurrentPosition(DWORD newPosition) = 0;
  // Primary buffer only: the format the device mixes to.
  virtual HRESULT SetFormat(LPCWAVEFORMATEX format) = 0;
  // Hundredths of a decibel, DSBVOLUME_MIN to DSBVOLUME_MAX, applied to the samples;
  // DSERR_CONTROLUNAVAIL for a buffer made without DSBCAPS_CTRLVOLUME.
  virtual HRESULT SetVolume(LONG volume) = 0;
  virtual HRESULT Stop() = 0;
  // Writes back what the regions of the last Lock now hold.
  virtual HRESULT Unlock(LPVOID audio1, DWORD bytes1, LPVOID audio2, DWORD bytes2) = 0;
};
using LPDIRECTSOUNDBUFFER = IDirectSoundBuffer*;

class IDirectSound : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("6C1A3D20-5B0E-4F2A-9D83-0F4E61A2B7C1");

  virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer,
                                    IUnknown* outer) = 0;
  // A window (never null) and a DSSCL_* level; needed before any buffer is made.
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
};
using LPDIRECTSOUND = IDirectSound*;

using LPGUID = GUID*;
using LPCGUID = const GUID*;

// Called once per device: a null GUID for the default device (reported first), then
// each output device with a GUID of its own. Return FALSE to end the enumeration.
using LPDSENUMCALLBACKA = BOOL(CALLBACK*)(LPGUID guid, LPCSTR description, LPCSTR module,
                                          LPVOID context);

HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context);
// A null or all-zero GUID opens the default device; a GUID the enumeration gave opens
// that device; any other fails with DSERR_NODRIVER.
HRESULT WINAPI DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* ds, IUnknown* outer);

namespace dsound {

// For tests: while frozen, every playing buffer of the process keeps its play cursor
// where it is and the device plays silence for it, as a device that has stopped taking
// data would.
void FreezePlayCursors(bool frozen);

}  // namespace dsound
