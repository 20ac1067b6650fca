/*
 * Turns media types between two shapes and answers the property calls with them. Inside the
 * runtime a MediaType keeps its format block in a vector and leaves pbFormat null. From takes a
 * caller's pointer-based record into that shape, and CopyMediaType lays it out again as one flat
 * piece in a caller's buffer. MediaProps checks pointers and passes the rest to these helpers.
 */
#include "platform/wmvcore/MediaProps.h"

#include <cstring>

namespace wmvcore {

MediaType MediaType::Pcm(int channels, int rate, int bits) {
  MediaType m;
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = WORD(channels);
  w.nSamplesPerSec = DWORD(rate);
  w.wBitsPerSample = WORD(bits);
  // One sample across all channels, in bytes: 2 channels of 16 bits give 4, and at 44100 Hz that
  // makes 176400 bytes per second.
  w.nBlockAlign = WORD(channels * bits / 8);
  w.nAvgBytesPerSec = w.nBlockAlign * DWORD(rate);
  w.cbSize = 0;
  m.type.majortype = MEDIATYPE_Audio;
  m.type.subtype = MEDIASUBTYPE_PCM;
  m.type.bFixedSizeSamples = TRUE;
  m.type.bTemporalCompression = FALSE;
  m.type.lSampleSize = w.nBlockAlign;
  m.type.formattype = FORMAT_WaveFormatEx;
  m.format.resize(sizeof w);
  std::memcpy(m.format.data(), &w, sizeof w);
  m.type.cbFormat = ULONG(m.format.size());
  return m;
}

const WAVEFORMATEX* MediaType::Wave() const {
  // From accepts a block of any length, so the size is checked before the cast; a shorter block
  // would be read past its end.
  if (type.formattype != FORMAT_WaveFormatEx || format.size() < sizeof(WAVEFORMATEX))
    return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(format.data());
}

MediaType MediaType::From(const WM_MEDIA_TYPE& t) {
  MediaType m;
  m.type = t;
  // Both pointers belong to the caller and may not outlive the call, so just the bytes are kept.
  m.type.pUnk = nullptr;
  m.type.pbFormat = nullptr;
  if (t.pbFormat && t.cbFormat) m.format.assign(t.pbFormat, t.pbFormat + t.cbFormat);
  m.type.cbFormat = ULONG(m.format.size());
  return m;
}

HRESULT CopyMediaType(const MediaType& t, WM_MEDIA_TYPE* pType, DWORD* pcbType) {
  if (!pcbType) return E_POINTER;
  const DWORD needed = DWORD(sizeof(WM_MEDIA_TYPE) + t.format.size());
  if (!pType) {
    *pcbType = needed;
    return S_OK;
  }
  if (*pcbType < needed) {
    *pcbType = needed;
    return ASF_E_BUFFERTOOSMALL;
  }
  *pType = t.type;
  // The block sits right behind the record, so pbFormat is good only while the caller's buffer
  // stays where it is.
  BYTE* block = reinterpret_cast<BYTE*>(pType) + sizeof(WM_MEDIA_TYPE);
  if (!t.format.empty()) std::memcpy(block, t.format.data(), t.format.size());
  pType->cbFormat = ULONG(t.format.size());
  pType->pbFormat = t.format.empty() ? nullptr : block;
  pType->pUnk = nullptr;
  *pcbType = needed;
  return S_OK;
}

HRESULT CopyText(const std::u16string& text, WCHAR* buffer, WORD* pcch) {
  if (!pcch) return E_POINTER;
  // The terminating null is counted, so even an empty name needs one character.
  const size_t needed = text.size() + 1;
  if (!buffer || *pcch < needed) {
    const bool asked = buffer != nullptr;
    *pcch = WORD(needed);
    return asked ? ASF_E_BUFFERTOOSMALL : S_OK;
  }
  std::memcpy(buffer, text.c_str(), needed * sizeof(WCHAR));
  *pcch = WORD(needed);
  return S_OK;
}

HRESULT MediaProps::GetType(GUID* pguidType) {
  if (!pguidType) return E_POINTER;
  *pguidType = type_.type.majortype;
  return S_OK;
}

HRESULT MediaProps::GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) {
  return CopyMediaType(type_, pType, pcbType);
}

HRESULT MediaProps::SetMediaType(WM_MEDIA_TYPE* pType) {
  if (!pType) return E_POINTER;
  type_ = MediaType::From(*pType);
  return S_OK;
}

HRESULT MediaProps::GetStreamGroupName(WCHAR* pwszName, WORD* pcchName) {
  return CopyText(u"", pwszName, pcchName);
}

HRESULT MediaProps::GetConnectionName(WCHAR* pwszName, WORD* pcchName) {
  return CopyText(connection_, pwszName, pcchName);
}

HRESULT MediaProps::GetGroupName(WCHAR* pwszName, WORD* pcchName) {
  return CopyText(u"", pwszName, pcchName);
}

}  // namespace wmvcore
