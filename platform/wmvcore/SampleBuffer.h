// INSSBuffer of the runtime: one block of bytes with a length and a maximum length.
// The reader hands each decoded block to OnSample in one; the writer allocates one per
// sample to be written.
#pragma once

#include <vector>

#include "platform/com/ComObject.h"
#include "platform/wmvcore/Wmsdk.h"

namespace wmvcore {

class SampleBuffer final : public com::Object<INSSBuffer> {
 public:
  // maxLength bytes of room, length 0.
  explicit SampleBuffer(DWORD maxLength) : bytes_(maxLength) {}
  // A copy of the bytes, length = their count.
  SampleBuffer(const void* data, DWORD length);

  HRESULT GetLength(DWORD* pdwLength) override;
  HRESULT SetLength(DWORD dwLength) override;
  HRESULT GetMaxLength(DWORD* pdwLength) override;
  HRESULT GetBuffer(BYTE** ppdwBuffer) override;
  HRESULT GetBufferAndLength(BYTE** ppdwBuffer, DWORD* pdwLength) override;

  const BYTE* Data() const { return bytes_.data(); }
  DWORD Length() const { return length_; }

 private:
  std::vector<BYTE> bytes_;
  DWORD length_ = 0;
};

}  // namespace wmvcore
