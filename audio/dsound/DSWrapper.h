// DSWrapper: every DirectSound call of the output goes through these routines, which work
// on one state record held inside the output. The wrapper keeps the ring bookkeeping of
// the looping secondary buffer: where the next write goes, how much room there is, and
// whether the player has overtaken the writer (an underrun).
//
//            play cursor    write cursor            WriteOffset
//                 v              v                       v
//   [#############|~~~~~~~~~~~~~~|#######################|.............]
//    written,      committed:     written, not yet played  free: "empty" bytes from
//    not yet       the device     (the writer's lead)      WriteOffset round to the
//    played (wrap) plays it next                           play cursor
//
// When the play cursor has run past WriteOffset (WriteOffset lies in the committed part,
// or the clock says the cursor went round unseen), the writer has been overtaken: the
// underrun is counted and writing resumes at the write cursor.
//
// Each routine returns 0 or the result code of the first DirectSound call that failed
// (the calls after it are not made). All but DSEnumerateDevices run on the output's
// worker thread only.
#pragma once

#include <cstdint>

#include "platform/com/ComPtr.h"
#include "platform/dsound/DSound.h"

struct TDSDeviceEntry {
  GUID Guid;              // all zero for the device listed without a GUID (the default)
  char Description[128];  // cut to 127 characters, zero-terminated
};

struct TDSDeviceTable {
  int32_t Count = 0;  // entries filled, 0 to 16
  TDSDeviceEntry Entries[16] = {};
};

// Cleared to all zero at every start (interface references released).
struct TDSWrapperRec {
  com::ComPtr<IDirectSound> DirectSound;
  com::ComPtr<IDirectSoundBuffer> OutputBuffer;  // the looping secondary buffer
  uint32_t WriteOffset = 0;                      // where the next write goes
  uint32_t BufferBytes = 0;
  uint32_t BytesPerFrame = 0;
  int64_t TicksPerBuffer = 0;  // counter ticks a pass through the buffer takes; 0 = unknown
  int64_t LastPollTicks = 0;
  uint32_t LastPlayCursor = 0;
  uint32_t UnderrunCount = 0;
  int32_t Playing = 0;                            // all bits set (-1) = true
  com::ComPtr<IDirectSoundBuffer> PrimaryBuffer;  // held only to carry the format
};

// The enumeration's callback: adds the device to the table passed as Context; FALSE (the
// end of the enumeration) once the table holds 16.
BOOL CALLBACK DSEnumCallback(LPGUID Guid, LPCSTR Description, LPCSTR Module, LPVOID Context);
// Lists at most 16 devices into Table, in the order DirectSound reports them.
HRESULT DSEnumerateDevices(TDSDeviceTable& Table);
HRESULT DSOpenDevice(TDSWrapperRec& State, const GUID* Guid);
// Cooperative level, primary buffer with its format, the secondary buffer of Size bytes
// filled with the format's silence (0x80 for 8-bit samples, else 0), the counter ticks a
// pass takes, and WriteOffset at the write cursor. Window may be none: the desktop
// window is used.
HRESULT DSCreateOutputBuffer(TDSWrapperRec& State, HWND Window, const WAVEFORMATEX* Format,
                             uint32_t Size);
// Plays looping from position 0.
HRESULT DSStartPlayback(TDSWrapperRec& State);
HRESULT DSStopPlayback(TDSWrapperRec& State);
// Plays looping from where the buffer stands; -1 without a buffer.
HRESULT DSResumePlayback(TDSWrapperRec& State);
// Free bytes from WriteOffset to the play cursor, with wrap and underrun detection. On
// failure Free is left as it was.
HRESULT DSQueryFreeSpace(TDSWrapperRec& State, uint32_t& Free);
// Copies Bytes at WriteOffset (two regions when the range wraps) and moves WriteOffset on.
HRESULT DSWriteData(TDSWrapperRec& State, const void* Data, uint32_t Bytes);
// Fills all free bytes with Value.
HRESULT DSFillFreeSpace(TDSWrapperRec& State, uint8_t Value);
// Volume in hundredths of a decibel; 0 when there is no buffer yet.
HRESULT DSSetVolume(TDSWrapperRec& State, int32_t Volume);
// Stops and releases the secondary buffer, then the primary buffer, then the device.
HRESULT DSClose(TDSWrapperRec& State);
