/*
 * Keeps a byte block whose room is fixed at construction, plus a separate count of the valid
 * bytes, so a caller fills the memory through GetBuffer and then states the count with SetLength.
 */
#include "platform/wmvcore/SampleBuffer.h"

#include <cstring>

namespace wmvcore {

SampleBuffer::SampleBuffer(const void* data, DWORD length) : bytes_(length), length_(length) {
  if (length) std::memcpy(bytes_.data(), data, length);
}

HRESULT SampleBuffer::GetLength(DWORD* pdwLength) {
  if (!pdwLength) return E_POINTER;
  *pdwLength = length_;
  return S_OK;
}

HRESULT SampleBuffer::SetLength(DWORD dwLength) {
  // The block never grows, so a pointer from GetBuffer stays good for the object's life; a refused
  // length leaves the old one.
  if (dwLength > bytes_.size()) return E_INVALIDARG;
  length_ = dwLength;
  return S_OK;
}

HRESULT SampleBuffer::GetMaxLength(DWORD* pdwLength) {
  if (!pdwLength) return E_POINTER;
  *pdwLength = DWORD(bytes_.size());
  return S_OK;
}

HRESULT SampleBuffer::GetBuffer(BYTE** ppdwBuffer) {
  if (!ppdwBuffer) return E_POINTER;
  *ppdwBuffer = bytes_.data();
  return S_OK;
}

HRESULT SampleBuffer::GetBufferAndLength(BYTE** ppdwBuffer, DWORD* pdwLength) {
  if (!ppdwBuffer || !pdwLength) return E_POINTER;
  *ppdwBuffer = bytes_.data();
  *pdwLength = length_;
  return S_OK;
}

}  // namespace wmvcore
