// Media properties of a reader output or a writer input, and of a codec format: one
// WM_MEDIA_TYPE with its format block, copied out by GetMediaType as one piece (the
// caller asks for the size first, then passes a buffer of that size).
#pragma once

#include <string>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/wmvcore/Wmsdk.h"

namespace wmvcore {

// A media type with its format block, held by value.
struct MediaType {
  WM_MEDIA_TYPE type{};  // pbFormat is not used here: the block is `format`
  std::vector<BYTE> format;

  static MediaType Pcm(int channels, int rate, int bits);
  // The wave format of the block, or null when it is not a wave format.
  const WAVEFORMATEX* Wave() const;
  // Copies a caller's type (and the block its pbFormat points to).
  static MediaType From(const WM_MEDIA_TYPE& t);
};

// Answers GetMediaType for `t`: the size alone, or the type into the caller's buffer.
HRESULT CopyMediaType(const MediaType& t, WM_MEDIA_TYPE* pType, DWORD* pcbType);

// Output and input properties both: the interface names differ, the work does not.
class MediaProps final : public com::Object<IWMOutputMediaProps, IWMInputMediaProps> {
 public:
  MediaProps(MediaType type, std::u16string connection)
      : type_(std::move(type)), connection_(std::move(connection)) {}

  HRESULT GetType(GUID* pguidType) override;
  HRESULT GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) override;
  HRESULT SetMediaType(WM_MEDIA_TYPE* pType) override;
  HRESULT GetStreamGroupName(WCHAR* pwszName, WORD* pcchName) override;
  HRESULT GetConnectionName(WCHAR* pwszName, WORD* pcchName) override;
  HRESULT GetGroupName(WCHAR* pwszName, WORD* pcchName) override;

  const MediaType& Type() const { return type_; }

 private:
  MediaType type_;
  std::u16string connection_;
};

// Copies text with its terminating null into a caller's buffer of *pcch characters;
// with no buffer, or one too small, *pcch := the characters needed.
HRESULT CopyText(const std::u16string& text, WCHAR* buffer, WORD* pcch);

}  // namespace wmvcore
