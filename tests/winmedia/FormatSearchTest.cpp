// The recording's format search over a codec table of the test's own, installed in place
// of the runtime's profile manager: the format nearest the input (its channels and size,
// then its rate, then the bit rate or quality asked for) is taken, whatever the order in
// which the codecs list their formats.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "audio/winmedia/WmaReader.h"
#include "audio/winmedia/WmaWriter.h"
#include "platform/com/ComObject.h"
#include "platform/wmvcore/MediaProps.h"

namespace {

// One row of the codec table, filled by position: {'B', 44100, 2, 16, 0, 100, true} is a lossless
// format of quality 100 with bit rate 0. A row that stops after the bit rate has no quality and is
// lossy.
struct Format {
  char id;
  int rate, channels, bits;
  DWORD bitrate;
  int quality = -1;  // "_VBRQUALITY"; -1: the format has none
  bool lossless = false;
};

// One codec's formats, and whether it enumerates them for variable rate ("_VBRENABLED").
struct Codec {
  // The position in this vector is the format number the search asks for, so the order written in
  // a case is the order in which the codec lists its formats.
  std::vector<Format> formats;
  bool vbr = false;
};

// The stream configuration handed out for one Format. It answers the bit rate and media type from
// its own copy of the row, and the setters for those two refuse, so the search cannot alter what
// it compares.
class Config final : public com::Object<IWMStreamConfig, IWMMediaProps> {
 public:
  explicit Config(const Format& f) : format_(f) {
    // Pcm takes the channels before the rate, the other way round from the fields of Format.
    type_ = wmvcore::MediaType::Pcm(f.channels, f.rate, f.bits);
    // Only the subtype is replaced, so the channels, rate and bits from Pcm stay. The subtype is
    // where a lossless row differs from a lossy one in the media type.
    type_.type.subtype = f.lossless ? WMMEDIASUBTYPE_WMAudio_Lossless : WMMEDIASUBTYPE_WMAudioV8;
  }
  // Belongs to neither interface: the test casts back to Config to read it. Two rows with equal
  // figures can still be told apart by it.
  char Id() const { return format_.id; }

  HRESULT GetStreamType(GUID* p) override {
    *p = MEDIATYPE_Audio;
    return S_OK;
  }
  HRESULT GetStreamNumber(WORD* p) override {
    *p = 0;
    return S_OK;
  }
  // Accepted but not kept: GetStreamNumber still answers 0 afterwards.
  HRESULT SetStreamNumber(WORD) override { return S_OK; }
  HRESULT GetStreamName(WCHAR*, WORD*) override { return E_NOTIMPL; }
  HRESULT SetStreamName(LPCWSTR) override { return S_OK; }
  HRESULT GetConnectionName(WCHAR*, WORD*) override { return E_NOTIMPL; }
  HRESULT SetConnectionName(LPCWSTR) override { return S_OK; }
  HRESULT GetBitrate(DWORD* p) override {
    *p = format_.bitrate;
    return S_OK;
  }
  HRESULT SetBitrate(DWORD) override { return E_NOTIMPL; }
  HRESULT GetBufferWindow(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetBufferWindow(DWORD) override { return E_NOTIMPL; }
  HRESULT GetType(GUID* p) override {
    *p = MEDIATYPE_Audio;
    return S_OK;
  }
  HRESULT GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) override {
    return wmvcore::CopyMediaType(type_, pType, pcbType);
  }
  HRESULT SetMediaType(WM_MEDIA_TYPE*) override { return E_NOTIMPL; }

 private:
  Format format_;
  wmvcore::MediaType type_;
};

// A profile manager that is its own codec information, serving the codecs it was built with. The
// GUID of the media type is ignored in all the calls. Codec and format numbers are indexes checked
// by at(), so a number past the end throws std::out_of_range instead of returning an error code.
class CodecTable final : public com::Object<IWMProfileManager, IWMCodecInfo3> {
 public:
  explicit CodecTable(std::vector<Codec> codecs) : codecs_(std::move(codecs)) {}

  // IWMProfileManager: only the codec information is asked for here.
  HRESULT CreateEmptyProfile(WMT_VERSION, IWMProfile**) override { return E_NOTIMPL; }
  HRESULT LoadProfileByID(REFGUID, IWMProfile**) override { return E_NOTIMPL; }
  HRESULT LoadProfileByData(LPCWSTR, IWMProfile**) override { return E_NOTIMPL; }
  HRESULT SaveProfile(IWMProfile*, WCHAR*, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetSystemProfileCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT LoadSystemProfile(DWORD, IWMProfile**) override { return E_NOTIMPL; }

  HRESULT GetCodecInfoCount(REFGUID, DWORD* p) override {
    *p = DWORD(codecs_.size());
    return S_OK;
  }
  HRESULT GetCodecFormatCount(REFGUID, DWORD codec, DWORD* p) override {
    *p = DWORD(codecs_.at(codec).formats.size());
    return S_OK;
  }
  // Each call makes a new Config, and detach() passes its reference to the caller, who has to
  // release it.
  HRESULT GetCodecFormat(REFGUID, DWORD codec, DWORD format, IWMStreamConfig** p) override {
    *p = com::Make<Config>(codecs_.at(codec).formats.at(format)).detach();
    return S_OK;
  }
  HRESULT GetCodecName(REFGUID, DWORD, WCHAR*, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetCodecFormatProp(REFGUID, DWORD codec, DWORD format, LPCWSTR name,
                             WMT_ATTR_DATATYPE* type, BYTE* value, DWORD* size) override {
    const Format& f = codecs_.at(codec).formats.at(format);
    // A format without a quality gives the same answer as an unknown property name. Quality 0
    // would count as present, since only negative values mean none.
    if (std::u16string(name) != g_wszVBRQuality || f.quality < 0) return ASF_E_NOTFOUND;
    *type = WMT_TYPE_DWORD;
    const DWORD q = DWORD(f.quality);
    // The value leaves as four raw bytes, copied because a BYTE pointer promises no alignment for
    // a DWORD. The caller's buffer must hold them: size is written here, not read.
    std::memcpy(value, &q, 4);
    *size = 4;
    return S_OK;
  }
  HRESULT GetCodecProp(REFGUID, DWORD, LPCWSTR, WMT_ATTR_DATATYPE*, BYTE*, DWORD*) override {
    return E_NOTIMPL;
  }
  // The value passed is not looked at and nothing is stored: the answer depends only on the
  // codec's vbr flag, and the format list is the same before and after.
  HRESULT SetCodecEnumerationSetting(REFGUID, DWORD codec, LPCWSTR name, WMT_ATTR_DATATYPE,
                                     const BYTE*, DWORD) override {
    if (std::u16string(name) != g_wszVBREnabled) return E_INVALIDARG;
    return codecs_.at(codec).vbr ? S_OK : NS_E_INVALID_REQUEST;
  }
  HRESULT GetCodecEnumerationSetting(REFGUID, DWORD, LPCWSTR, WMT_ATTR_DATATYPE*, BYTE*,
                                     DWORD*) override {
    return E_NOTIMPL;
  }

 private:
  std::vector<Codec> codecs_;
};

// CreateTable is installed as a plain function pointer and can carry no state, so the case's
// codecs reach it through this global.
std::vector<Codec> gCodecs;

// Each manager gets its own copy of the codecs.
HRESULT CreateTable(IWMProfileManager** p) {
  *p = com::Make<CodecTable>(gCodecs).detach();
  return S_OK;
}

struct SearchCase {
  const char* name;
  std::vector<Codec> codecs;
  int rate, channels;  // of the 16-bit input
  uint32_t target;     // bit rate, or quality with vbr
  // The flags are independent of the codec's own: the lossless case asks with vbr false, yet its
  // chosen format sits in a codec that has vbr true.
  bool lossless, vbr;
  char chosen;  // the id of the format taken; 0: none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SearchCase.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class FormatSearch : public ::testing::TestWithParam<SearchCase> {
 protected:
  void SetUp() override {
    // Saved before it is overwritten. TearDown runs even when an assertion in the test has failed,
    // so later tests get the runtime's function back.
    saved_ = WMCreateProfileManager;
    gCodecs = GetParam().codecs;
    WMCreateProfileManager = &CreateTable;
  }
  void TearDown() override { WMCreateProfileManager = saved_; }

  PFN_WMCreateProfileManager saved_ = nullptr;
};

TEST_P(FormatSearch, TakesTheNearestFormat) {
  const SearchCase& c = GetParam();
  // The braces zero the remaining fields: block alignment and bytes per second stay 0, and the
  // search is given only the four values set below.
  WAVEFORMATEX desired{};
  desired.wFormatTag = WAVE_FORMAT_PCM;
  desired.nChannels = WORD(c.channels);
  desired.nSamplesPerSec = DWORD(c.rate);
  desired.wBitsPerSample = 16;
  com::ComPtr<IWMStreamConfig> config;
  const bool found = wma_writer_find_format(desired, c.target, c.lossless, c.vbr, config);
  if (c.chosen == 0) {
    EXPECT_FALSE(found);
    return;
  }
  // ASSERT stops the test here, because the cast below dereferences config.
  ASSERT_TRUE(found);
  ASSERT_TRUE(config);
  // The cast holds because the configuration comes from CodecTable::GetCodecFormat, which makes
  // nothing but Config objects.
  EXPECT_EQ(static_cast<Config*>(config.get())->Id(), c.chosen);
}

Codec Cbr(std::vector<Format> formats) { return Codec{std::move(formats), false}; }
Codec Vbr(std::vector<Format> formats) { return Codec{std::move(formats), true}; }

// In NearestBitRateInAnyOrder the target 120000 is 72000 from A, 8000 from B and 56000 from C, so
// B is expected. In NearestQualityAcrossCodecs the target 100 is 50 from A, 2 from C and 25 from
// D, while B has no quality, so C is expected. In the fallback case both formats are mono against
// a stereo input, and the first listed is expected. The case names become part of the test names,
// so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatSearch,
    ::testing::Values(
        // The same bit rate at the input's own rate, listed after another rate.
        SearchCase{"SameBitRateAtTheInputsRate",
                   {Cbr({{'A', 44100, 2, 16, 128000}, {'B', 48000, 2, 16, 128000}})},
                   48000,
                   2,
                   128000,
                   false,
                   false,
                   'B'},
        // The input's rate first, then the bit rate nearest the target.
        SearchCase{"InputsRateBeforeAnExactBitRate",
                   {Cbr({{'A', 22050, 2, 16, 128000}, {'B', 44100, 2, 16, 96000}})},
                   44100,
                   2,
                   128000,
                   false,
                   false,
                   'B'},
        SearchCase{"NearestBitRateInAnyOrder",
                   {Cbr({{'A', 44100, 2, 16, 192000},
                         {'B', 44100, 2, 16, 128000},
                         {'C', 44100, 2, 16, 64000}})},
                   44100,
                   2,
                   120000,
                   false,
                   false,
                   'B'},
        SearchCase{"OnlyTheInputsChannels",
                   {Cbr({{'A', 44100, 1, 16, 128000}, {'B', 44100, 2, 16, 64000}})},
                   44100,
                   2,
                   128000,
                   false,
                   false,
                   'B'},
        SearchCase{"NoBitRateAskedFindsNone",
                   {Cbr({{'A', 44100, 2, 16, 128000}})},
                   44100,
                   2,
                   0,
                   false,
                   false,
                   0},
        // A nearer quality seen once does not make the later, farther ones count.
        SearchCase{"NearestQuality",
                   {Vbr({{'A', 44100, 2, 16, 0, 90}, {'B', 44100, 2, 16, 0, 10}})},
                   44100,
                   2,
                   90,
                   false,
                   true,
                   'A'},
        SearchCase{"NearestQualityAcrossCodecs",
                   {Vbr({{'A', 44100, 2, 16, 0, 50}}), Cbr({{'B', 44100, 2, 16, 128000}}),
                    Vbr({{'C', 44100, 2, 16, 0, 98}, {'D', 44100, 2, 16, 0, 75}})},
                   44100,
                   2,
                   100,
                   false,
                   true,
                   'C'},
        SearchCase{"QualityFallsBackOnTheFirstOfItsKind",
                   {Vbr({{'A', 44100, 1, 16, 0, 90}, {'B', 22050, 1, 16, 0, 80}})},
                   44100,
                   2,
                   90,
                   false,
                   true,
                   'A'},
        SearchCase{"LosslessAtTheInputsRate",
                   {Cbr({{'A', 48000, 2, 16, 128000}}), Vbr({{'B', 44100, 2, 16, 0, 100, true},
                                                             {'C', 48000, 2, 16, 0, 100, true},
                                                             {'D', 48000, 2, 16, 0, 90}})},
                   48000,
                   2,
                   0,
                   true,
                   false,
                   'C'}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
