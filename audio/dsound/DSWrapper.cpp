/*
 * Opens a DirectSound device, builds a looping ring buffer and keeps a writer ahead of the play
 * cursor. Control runs from open to create to start; after that the caller alternates free-space
 * queries with writes, and finally closes. The state record links the steps: a query measures from
 * WriteOffset and may move it, and each write moves it on by the bytes locked. Both the query and
 * the write use the buffer without a null check, so creation must have succeeded first.
 */
#include "audio/dsound/DSWrapper.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/WinBase.h"
#include "platform/win32/WinUser.h"

BOOL CALLBACK DSEnumCallback(LPGUID Guid, LPCSTR Description, LPCSTR /*Module*/, LPVOID Context) {
  auto& table = *static_cast<TDSDeviceTable*>(Context);
  if (table.Count > 15) return FALSE;  // 16 devices at most
  TDSDeviceEntry& entry = table.Entries[table.Count];
  if (Guid)
    entry.Guid = *Guid;
  else
    entry.Guid = GUID{};
  // strncpy adds no terminator when the text has 127 characters or more; clearing all 128 bytes
  // first keeps the last one zero.
  std::memset(entry.Description, 0, sizeof entry.Description);
  if (Description) std::strncpy(entry.Description, Description, 127);
  ++table.Count;
  return TRUE;
}

namespace {

// Writes Bytes at WriteOffset: from Data, or Value in every byte when Data is none.
HRESULT LockAndWrite(TDSWrapperRec& State, const void* Data, uint8_t Value, uint32_t Bytes) {
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // Lock splits a range that passes the end of the ring. With 1000 bytes, WriteOffset 900 and
  // Bytes 300, it gives n1 = 100 and n2 = 200, and WriteOffset becomes 200.
  const HRESULT hr = State.OutputBuffer->Lock(State.WriteOffset, Bytes, &p1, &n1, &p2, &n2, 0);
  if (FAILED(hr)) return hr;
  const auto* src = static_cast<const uint8_t*>(Data);
  if (src) {
    std::memcpy(p1, src, n1);
    if (p2 && n2) std::memcpy(p2, src + n1, n2);
  } else {
    std::memset(p1, Value, n1);
    if (p2 && n2) std::memset(p2, Value, n2);
  }
  State.WriteOffset = uint32_t((uint64_t(State.WriteOffset) + n1 + n2) % State.BufferBytes);
  State.OutputBuffer->Unlock(p1, n1, p2, n2);  // its result does not matter here
  return DS_OK;
}

}  // namespace

HRESULT DSEnumerateDevices(TDSDeviceTable& Table) {
  Table.Count = 0;
  return DirectSoundEnumerateA(&DSEnumCallback, &Table);
}

HRESULT DSOpenDevice(TDSWrapperRec& State, const GUID* Guid) {
  return DirectSoundCreate(Guid, State.DirectSound.put(), nullptr);
}

HRESULT DSCreateOutputBuffer(TDSWrapperRec& State, HWND Window, const WAVEFORMATEX* Format,
                             uint32_t Size) {
  State.BufferBytes = Size;
  State.Playing = 0;
  State.UnderrunCount = 0;
  State.BytesPerFrame = Format->nBlockAlign;
  if (!Window) Window = GetDesktopWindow();
  // DirectSound refuses SetFormat on the primary buffer at the normal cooperative level, so this
  // has to come first.
  HRESULT hr = State.DirectSound->SetCooperativeLevel(Window, DSSCL_EXCLUSIVE);
  if (FAILED(hr)) return hr;

  // A primary buffer must be described with zero size and no format; its format is set by the
  // separate call below.
  DSBUFFERDESC desc{};
  desc.dwSize = DSBUFFERDESC_SIZE32;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  hr = State.DirectSound->CreateSoundBuffer(&desc, State.PrimaryBuffer.put(), nullptr);
  if (FAILED(hr)) return hr;
  hr = State.PrimaryBuffer->SetFormat(Format);
  if (FAILED(hr)) return hr;

  desc = DSBUFFERDESC{};
  desc.dwSize = DSBUFFERDESC_SIZE32;
  // Volume control must be asked for here or DSSetVolume fails later. Global focus keeps the sound
  // audible while another program's window is in front.
  desc.dwFlags = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME |
                 DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
  desc.dwBufferBytes = Size;
  desc.lpwfxFormat = const_cast<WAVEFORMATEX*>(Format);
  hr = State.DirectSound->CreateSoundBuffer(&desc, State.OutputBuffer.put(), nullptr);
  if (FAILED(hr)) return hr;

  // The new buffer starts as the silence of its format: unsigned 8-bit samples are
  // silent at 0x80, and a zero byte there is the loudest negative value (a click).
  void* p1 = nullptr;
  DWORD n1 = 0;
  hr = State.OutputBuffer->Lock(0, Size, &p1, &n1, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  std::memset(p1, Format->wBitsPerSample == 8 ? 0x80 : 0, n1);
  hr = State.OutputBuffer->Unlock(p1, n1, nullptr, 0);
  if (FAILED(hr)) return hr;

  LARGE_INTEGER frequency{};
  // Multiplying before dividing keeps the precision. At 10,000,000 ticks a second, 15360 bytes of
  // 4-byte frames at 48000 Hz are 3840 frames, so 800,000 ticks.
  if (QueryPerformanceFrequency(&frequency))
    State.TicksPerBuffer =
        frequency.QuadPart * int64_t(Size / Format->nBlockAlign) / int64_t(Format->nSamplesPerSec);
  else
    State.TicksPerBuffer = 0;

  DWORD play = 0, write = 0;
  hr = State.OutputBuffer->GetCurrentPosition(&play, &write);
  if (FAILED(hr)) return hr;
  State.WriteOffset = write;
  return DS_OK;
}

HRESULT DSStartPlayback(TDSWrapperRec& State) {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  // Clock and cursor baselines are set together, matching the move to position 0, so the first
  // query compares like with like.
  State.LastPollTicks = now.QuadPart;
  State.LastPlayCursor = 0;
  HRESULT hr = State.OutputBuffer->SetCurrentPosition(0);
  if (FAILED(hr)) return hr;
  hr = State.OutputBuffer->Play(0, 0, DSBPLAY_LOOPING);
  if (SUCCEEDED(hr)) State.Playing = -1;
  return hr;
}

HRESULT DSStopPlayback(TDSWrapperRec& State) {
  if (!State.OutputBuffer) return DS_OK;
  const HRESULT hr = State.OutputBuffer->Stop();
  if (SUCCEEDED(hr)) State.Playing = 0;
  return hr;
}

HRESULT DSResumePlayback(TDSWrapperRec& State) {
  if (!State.OutputBuffer) return -1;
  const HRESULT hr = State.OutputBuffer->Play(0, 0, DSBPLAY_LOOPING);
  if (SUCCEEDED(hr)) State.Playing = -1;
  return hr;
}

HRESULT DSQueryFreeSpace(TDSWrapperRec& State, uint32_t& Free) {
  DWORD playCursor = 0, writeCursor = 0;
  const HRESULT hr = State.OutputBuffer->GetCurrentPosition(&playCursor, &writeCursor);
  if (FAILED(hr)) return hr;
  const int32_t bufferBytes = int32_t(State.BufferBytes);
  int32_t play = int32_t(playCursor);
  int32_t gap = int32_t(writeCursor) - play;
  // The write cursor may already have wrapped: play 950 and write 50 in a 1000-byte ring give
  // -900, corrected to 100.
  if (gap < 0) gap += bufferBytes;

  if (State.Playing && State.TicksPerBuffer != 0) {
    // The cursor only shows where it is within the buffer; the clock tells how far it
    // should have gone. Whole rounds more than it shows were missed between two polls.
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const int64_t elapsed = now.QuadPart - State.LastPollTicks;
    State.LastPollTicks = now.QuadPart;
    int32_t played = play - int32_t(State.LastPlayCursor);
    if (played < 0) played += bufferBytes;
    State.LastPlayCursor = playCursor;
    const auto expected =
        int32_t(uint32_t(uint64_t(elapsed * int64_t(State.BufferBytes) / State.TicksPerBuffer)));
    // The division drops any difference shorter than a full round. In a 1000-byte ring with 200
    // bytes played, an expected 1250 gives one wrap and an expected 1150 gives none.
    const int32_t wraps = (expected - played) / bufferBytes;
    if (wraps > 0) play += wraps * bufferBytes;
  }

  // Equal offsets give 0, which means a full ring, not an empty one.
  int32_t empty = play - int32_t(State.WriteOffset);
  if (empty < 0) empty += bufferBytes;
  // The player has overtaken the writer: what it plays now was never refreshed.
  if (int64_t(empty) > int64_t(bufferBytes) - int64_t(gap)) {
    if (State.Playing) ++State.UnderrunCount;
    // Example with 1000 bytes, play 100 and write 200: WriteOffset 700 leaves 400 free, but 150
    // gives 950, above the limit of 900. Writing then resumes at 200 with 900 free. A stopped
    // buffer is realigned the same way without counting an underrun.
    State.WriteOffset = writeCursor;
    empty = bufferBytes - gap;
  }
  Free = uint32_t(empty);
  return DS_OK;
}

// Bytes is not checked against the free space; the caller must limit it, or sound still queued is
// overwritten.
HRESULT DSWriteData(TDSWrapperRec& State, const void* Data, uint32_t Bytes) {
  return LockAndWrite(State, Data, 0, Bytes);
}

// A successful fill leaves WriteOffset at the play cursor just read, so the next query reports
// what has played since. TDXAudioOut::Drain counts on this.
HRESULT DSFillFreeSpace(TDSWrapperRec& State, uint8_t Value) {
  uint32_t free = 0;
  const HRESULT hr = DSQueryFreeSpace(State, free);
  if (FAILED(hr)) return hr;
  if (free == 0) return DS_OK;
  return LockAndWrite(State, nullptr, Value, free);
}

HRESULT DSSetVolume(TDSWrapperRec& State, int32_t Volume) {
  if (!State.OutputBuffer) return DS_OK;
  return State.OutputBuffer->SetVolume(Volume);
}

// The device goes last because it created both buffers. A second call finds no buffer to stop, and
// the result is DS_OK even if Stop fails.
HRESULT DSClose(TDSWrapperRec& State) {
  if (State.OutputBuffer) {
    State.OutputBuffer->Stop();
    State.OutputBuffer.reset();
  }
  State.Playing = 0;
  State.PrimaryBuffer.reset();
  State.DirectSound.reset();
  return DS_OK;
}
