// Wave formats: the format records that DirectSound buffers, the media runtime's
// output types and the writer's input types all describe PCM with.
//
// The records are packed exactly as the platform lays them out (WAVEFORMATEX is 18
// bytes, WAVEFORMATEXTENSIBLE 40), so they can be copied byte for byte in and out of
// media-type blobs.
#pragma once

#include "platform/com/Guid.h"
#include "platform/win32/WinTypes.h"

inline constexpr WORD WAVE_FORMAT_PCM = 0x0001;
inline constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of format data that follow the record
};

struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;  // wFormatTag = WAVE_FORMAT_EXTENSIBLE, cbSize = 22
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  DWORD dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE is 40 bytes");

using PWAVEFORMATEX = WAVEFORMATEX*;
using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

// Speaker positions of dwChannelMask.
inline constexpr DWORD SPEAKER_FRONT_LEFT = 0x1;
inline constexpr DWORD SPEAKER_FRONT_RIGHT = 0x2;
inline constexpr DWORD SPEAKER_FRONT_CENTER = 0x4;
inline constexpr DWORD SPEAKER_LOW_FREQUENCY = 0x8;
inline constexpr DWORD SPEAKER_BACK_LEFT = 0x10;
inline constexpr DWORD SPEAKER_BACK_RIGHT = 0x20;

inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM =
    com::MakeGuid("00000001-0000-0010-8000-00AA00389B71");
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT =
    com::MakeGuid("00000003-0000-0010-8000-00AA00389B71");
