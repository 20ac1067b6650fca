/*
 * Encodes PCM to Windows Media Audio in an ASF file, using FFmpeg behind the runtime's COM
 * interfaces. A caller takes a StreamConfig from ProfileManager, adds it to a Profile, gives that
 * to Writer with SetProfile, adds an opened FileSink, and then calls BeginWriting, WriteSample for
 * each block, and EndWriting. PCM passes through a resampler into a FIFO, is cut into encoder
 * frames, and the packets go to the muxer. The table from Formats is shared by all of these
 * objects and decides what can be encoded. FileSink supplies the path and the status callbacks,
 * while Writer does the file output itself.
 */
#include "platform/wmvcore/Writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/trace/Trace.h"
#include "platform/vcl/Text.h"
#include "platform/wmvcore/MediaProps.h"
#include "platform/wmvcore/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace wmvcore {
namespace {

// One format the encoder really makes.
struct CodecFormat {
  int rate;
  int channels;
  int bitrate;  // bits per second, as the encoder settles it
  // The encoder's own block_align once opened, passed on as nBlockAlign of the wave format.
  int blockAlign;
};

// Gives an opened encoder that the caller must free, or null when the codec is missing or refuses
// the combination. Formats relies on that null to probe what works.
AVCodecContext* OpenEncoder(int rate, int channels, int bitrate) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
  if (!codec) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  c->sample_rate = rate;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&c->ch_layout, channels);
  c->bit_rate = bitrate;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // ASF keeps the codec data in its header
  // avcodec_free_context also sets c to null, so the return below reports the failure.
  if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
  return c;
}

// The formats of the one codec: every (rate, channels, asked rate) the encoder accepts,
// with the bit rate it turns that into, each real triple once.
const std::vector<CodecFormat>& Formats() {
  static std::vector<CodecFormat> formats;
  static std::once_flag once;
  // The first caller pays for trying 7 x 2 x 14 = 196 combinations, and others wait for it. The
  // table does not change afterwards, so indexes and pointers into it stay good.
  std::call_once(once, [] {
    // The order is the one a format search that keeps the first best fit wants: the
    // common CD rate first, stereo before mono, high rates before low ones.
    for (int rate : {44100, 48000, 32000, 22050, 16000, 11025, 8000})
      for (int channels : {2, 1})
        for (int kbps : {320, 256, 192, 160, 128, 96, 80, 64, 48, 40, 32, 24, 20, 16}) {
          AVCodecContext* c = OpenEncoder(rate, channels, kbps * 1000);
          if (!c) continue;
          // The rate is read back after opening, since the encoder may settle on another one than
          // was asked for.
          const CodecFormat f{rate, channels, int(c->bit_rate), c->block_align};
          avcodec_free_context(&c);
          // Two asked rates can end at the same real rate; the first one found keeps its place.
          bool seen = false;
          for (const CodecFormat& g : formats)
            seen = seen || (g.rate == f.rate && g.channels == f.channels && g.bitrate == f.bitrate);
          if (!seen) formats.push_back(f);
        }
  });
  return formats;
}

MediaType WmaType(const CodecFormat& f) {
  MediaType m;
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_WMAUDIO2;
  w.nChannels = WORD(f.channels);
  w.nSamplesPerSec = DWORD(f.rate);
  // Division drops the remainder: 128000 becomes 16000, and 64005 would become 8000. FormatOf
  // divides the same way, so the two must change together.
  w.nAvgBytesPerSec = DWORD(f.bitrate / 8);
  w.nBlockAlign = WORD(f.blockAlign);
  w.wBitsPerSample = 16;
  // No codec data follows the structure; it reaches the file from the encoder context in
  // OpenOutput.
  w.cbSize = 0;
  m.type.majortype = MEDIATYPE_Audio;
  m.type.subtype = WMMEDIASUBTYPE_WMAudioV8;
  m.type.bFixedSizeSamples = TRUE;
  m.type.lSampleSize = w.nBlockAlign;
  m.type.formattype = FORMAT_WaveFormatEx;
  m.format.resize(sizeof w);
  std::memcpy(m.format.data(), &w, sizeof w);
  m.type.cbFormat = ULONG(m.format.size());
  return m;
}

// --- Stream configuration

class StreamConfig final : public com::Object<IWMStreamConfig, IWMMediaProps> {
 public:
  StreamConfig(MediaType type, DWORD bitrate) : type_(std::move(type)), bitrate_(bitrate) {}

  HRESULT GetStreamType(GUID* p) override {
    if (!p) return E_POINTER;
    *p = type_.type.majortype;
    return S_OK;
  }
  HRESULT GetStreamNumber(WORD* p) override {
    if (!p) return E_POINTER;
    *p = number_;
    return S_OK;
  }
  HRESULT SetStreamNumber(WORD n) override {
    // A number outside 1 to 63 leaves the old one in place. The number is kept for the caller: the
    // writer makes one stream and sends its packets to index 0 whatever is set here.
    if (n < 1 || n > 63) return E_INVALIDARG;
    number_ = n;
    return S_OK;
  }
  HRESULT GetStreamName(WCHAR* p, WORD* n) override { return CopyText(name_, p, n); }
  HRESULT SetStreamName(LPCWSTR p) override {
    if (!p) return E_POINTER;
    name_ = p;
    return S_OK;
  }
  HRESULT GetConnectionName(WCHAR* p, WORD* n) override { return CopyText(connection_, p, n); }
  HRESULT SetConnectionName(LPCWSTR p) override {
    if (!p) return E_POINTER;
    connection_ = p;
    return S_OK;
  }
  HRESULT GetBitrate(DWORD* p) override {
    if (!p) return E_POINTER;
    *p = bitrate_;
    return S_OK;
  }
  // Along with SetMediaType this keeps the configuration equal to its table entry, which FormatOf
  // must find again later.
  HRESULT SetBitrate(DWORD) override { return NS_E_INVALID_REQUEST; }  // fixed by the format
  HRESULT GetBufferWindow(DWORD* p) override {
    if (!p) return E_POINTER;
    *p = window_;
    return S_OK;
  }
  HRESULT SetBufferWindow(DWORD ms) override {
    window_ = ms;
    return S_OK;
  }
  // The same answer under the name IWMMediaProps uses.
  HRESULT GetType(GUID* p) override { return GetStreamType(p); }
  HRESULT GetMediaType(WM_MEDIA_TYPE* t, DWORD* n) override { return CopyMediaType(type_, t, n); }
  HRESULT SetMediaType(WM_MEDIA_TYPE*) override { return NS_E_INVALID_REQUEST; }

  const MediaType& Type() const { return type_; }

 private:
  MediaType type_;
  DWORD bitrate_;
  WORD number_ = 1;
  // In milliseconds; kept for GetBufferWindow and not passed to the encoder.
  DWORD window_ = 3000;
  std::u16string name_, connection_;
};

// The format of a configuration made here, or null for one from elsewhere.
const CodecFormat* FormatOf(IWMStreamConfig* config) {
  // The cast gives null both for a null pointer and for another implementation of the interface,
  // whose type could not be read through Type().
  auto* own = dynamic_cast<StreamConfig*>(config);
  if (!own) return nullptr;
  const WAVEFORMATEX* w = own->Type().Wave();
  if (!w || w->wFormatTag != WAVE_FORMAT_WMAUDIO2) return nullptr;
  // The wave format holds bytes per second, so the table's bit rate is divided by 8 before
  // comparing. The result points into the table, not into the configuration, and so outlives it.
  for (const CodecFormat& f : Formats())
    if (f.rate == int(w->nSamplesPerSec) && f.channels == w->nChannels &&
        f.bitrate / 8 == int(w->nAvgBytesPerSec))
      return &f;
  return nullptr;
}

// --- Profile

class Profile final : public com::Object<IWMProfile> {
 public:
  explicit Profile(WMT_VERSION v) : version_(v) {}
  HRESULT GetVersion(WMT_VERSION* p) override {
    if (!p) return E_POINTER;
    *p = version_;
    return S_OK;
  }
  HRESULT GetStreamCount(DWORD* p) override {
    if (!p) return E_POINTER;
    *p = streams_.empty() ? 0 : 1;
    return S_OK;
  }
  HRESULT GetStream(DWORD i, IWMStreamConfig** pp) override {
    if (!pp) return E_POINTER;
    if (i >= streams_.size()) return E_INVALIDARG;
    *pp = com::ComPtr<IWMStreamConfig>(streams_[i].get()).detach();
    return S_OK;
  }
  HRESULT AddStream(IWMStreamConfig* config) override {
    if (!config) return E_POINTER;
    // One audio stream of a format this runtime encodes.
    if (!FormatOf(config) || !streams_.empty()) return NS_E_INVALID_STREAM;
    // The object itself is kept, so GetStream hands out the same one and RemoveStream can find it
    // by its pointer.
    streams_.emplace_back(config);
    return S_OK;
  }
  HRESULT RemoveStream(IWMStreamConfig* config) override {
    // Matches the object, not its contents: another configuration of the same format is not found
    // and gives E_INVALIDARG.
    for (auto it = streams_.begin(); it != streams_.end(); ++it)
      if (it->get() == config) {
        streams_.erase(it);
        return S_OK;
      }
    return E_INVALIDARG;
  }
  // Null for an empty profile, which Writer::SetProfile turns into a refusal.
  const CodecFormat* Format() const {
    return streams_.empty() ? nullptr : FormatOf(streams_[0].get());
  }

 private:
  WMT_VERSION version_;
  std::vector<com::ComPtr<IWMStreamConfig>> streams_;
};

// --- Profile manager and codec information

class ProfileManager final : public com::Object<IWMProfileManager, IWMCodecInfo3> {
 public:
  HRESULT CreateEmptyProfile(WMT_VERSION v, IWMProfile** pp) override {
    if (!pp) return E_POINTER;
    *pp = com::Make<Profile>(v).detach();
    return S_OK;
  }
  HRESULT LoadProfileByID(REFGUID, IWMProfile**) override { return E_NOTIMPL; }
  HRESULT LoadProfileByData(LPCWSTR, IWMProfile**) override { return E_NOTIMPL; }
  HRESULT SaveProfile(IWMProfile*, WCHAR*, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetSystemProfileCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT LoadSystemProfile(DWORD, IWMProfile**) override { return E_NOTIMPL; }

  // The single codec has index 0, and the calls below refuse any other. The count is 0 when the
  // encoder accepts no format at all, for example when FFmpeg was built without it.
  HRESULT GetCodecInfoCount(REFGUID type, DWORD* n) override {
    if (!n) return E_POINTER;
    *n = type == MEDIATYPE_Audio && !Formats().empty() ? 1 : 0;
    return S_OK;
  }
  HRESULT GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* n) override {
    if (!n) return E_POINTER;
    if (type != MEDIATYPE_Audio || codec != 0) return E_INVALIDARG;
    *n = DWORD(Formats().size());
    return S_OK;
  }
  HRESULT GetCodecFormat(REFGUID type, DWORD codec, DWORD format, IWMStreamConfig** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (type != MEDIATYPE_Audio || codec != 0 || format >= Formats().size()) return E_INVALIDARG;
    // The index is the position in the table, so formats come in the order it was filled. Each
    // call makes a new configuration, and naming or numbering one does not touch another.
    const CodecFormat& f = Formats()[format];
    *pp = com::Make<StreamConfig>(WmaType(f), DWORD(f.bitrate)).detach();
    return S_OK;
  }
  HRESULT GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* n) override {
    if (!n) return E_POINTER;
    if (type != MEDIATYPE_Audio || codec != 0) return E_INVALIDARG;
    const std::u16string text = u"Windows Media Audio 9.2";
    // Follows the size-then-copy pattern of CopyText, which cannot be used here because its count
    // is a WORD.
    if (!name || *n < text.size() + 1) {
      const bool asked = name != nullptr;
      *n = DWORD(text.size() + 1);
      return asked ? ASF_E_BUFFERTOOSMALL : S_OK;
    }
    std::memcpy(name, text.c_str(), (text.size() + 1) * 2);
    return S_OK;
  }
  HRESULT GetCodecFormatProp(REFGUID, DWORD, DWORD, LPCWSTR, WMT_ATTR_DATATYPE*, BYTE*,
                             DWORD*) override {
    return ASF_E_NOTFOUND;  // constant-rate formats have no quality
  }
  HRESULT GetCodecProp(REFGUID, DWORD, LPCWSTR, WMT_ATTR_DATATYPE*, BYTE*, DWORD*) override {
    return ASF_E_NOTFOUND;
  }
  HRESULT SetCodecEnumerationSetting(REFGUID type, DWORD codec, LPCWSTR name, WMT_ATTR_DATATYPE t,
                                     const BYTE* value, DWORD size) override {
    if (!name || !value) return E_POINTER;
    if (type != MEDIATYPE_Audio || codec != 0) return E_INVALIDARG;
    // The name, the type and the size must all fit before the value is read as a BOOL. Turning
    // variable rate off succeeds without changing anything, as the table holds constant rates.
    if (std::u16string(name) == g_wszVBREnabled && t == WMT_TYPE_BOOL && size == 4) {
      BOOL on;
      // Copied instead of cast, because a byte pointer promises no alignment.
      std::memcpy(&on, value, 4);
      // The encoder makes constant rates only.
      return on ? NS_E_INVALID_REQUEST : S_OK;
    }
    return E_INVALIDARG;
  }
  HRESULT GetCodecEnumerationSetting(REFGUID, DWORD, LPCWSTR name, WMT_ATTR_DATATYPE* t,
                                     BYTE* value, DWORD* size) override {
    if (!name || !size) return E_POINTER;
    if (std::u16string(name) != g_wszVBREnabled) return E_INVALIDARG;
    if (t) *t = WMT_TYPE_BOOL;
    if (value && *size >= 4) {
      // The answer is fixed at off, which agrees with the setter refusing on.
      const BOOL off = FALSE;
      std::memcpy(value, &off, 4);
    }
    *size = 4;
    return S_OK;
  }
};

// --- File sink

class FileSink final : public com::Object<IWMWriterFileSink, IWMRegisterCallback> {
 public:
  HRESULT IsRealTime(BOOL* p) override {
    if (!p) return E_POINTER;
    *p = FALSE;
    return S_OK;
  }
  // Nothing is left to close: Open gave up its descriptor, and the writer closes its own handle in
  // FreeEncoder before this call.
  HRESULT OnEndWriting() override { return S_OK; }
  HRESULT Open(LPCWSTR file) override {
    if (!file || !*file) return E_INVALIDARG;
    const std::string path = WideToUtf8(file);
    // Created (or emptied) now, so a path that cannot be written fails at once.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    TRACE_CALL("wmvcore", "IWMWriterFileSink::Open(%s) = %s", path.c_str(),
               fd >= 0 ? "ok" : "failed");
    if (fd < 0) return NS_E_FILE_NOT_FOUND;
    ::close(fd);
    // Stored only after the file could be opened, so a failed Open keeps the earlier path. The
    // writer opens this path again in OpenOutput.
    path_ = path;
    return S_OK;
  }
  HRESULT Advise(IWMStatusCallback* cb, void* context) override {
    if (!cb) return E_POINTER;
    std::lock_guard g(lock_);
    callbacks_.push_back({com::ComPtr<IWMStatusCallback>(cb), context});
    return S_OK;
  }
  HRESULT Unadvise(IWMStatusCallback* cb, void*) override {
    std::lock_guard g(lock_);
    // Removes the first entry with this callback, whatever its context, so a callback advised
    // twice needs two calls.
    for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it)
      if (it->first.get() == cb) {
        callbacks_.erase(it);
        return S_OK;
      }
    return E_INVALIDARG;
  }

  const std::string& Path() const { return path_; }
  void Report(WMT_STATUS status, HRESULT hr) {
    std::vector<std::pair<com::ComPtr<IWMStatusCallback>, void*>> cbs;
    {
      std::lock_guard g(lock_);
      // The list is copied under the lock and called without it, so a callback may call Advise or
      // Unadvise without a deadlock. The copied pointers keep the callbacks alive meanwhile; one
      // removed during the report can still receive this status.
      cbs = callbacks_;
    }
    for (auto& [cb, context] : cbs) cb->OnStatus(status, hr, WMT_TYPE_DWORD, nullptr, context);
  }

 private:
  std::string path_;
  std::mutex lock_;
  std::vector<std::pair<com::ComPtr<IWMStatusCallback>, void*>> callbacks_;  // lock_
};

// --- Writer

class Writer final : public com::Object<IWMWriter, IWMWriterAdvanced, IWMHeaderInfo> {
 public:
  // Covers a writer released without EndWriting. The FFmpeg objects are freed, but the encoder is
  // not drained and no trailer is written.
  ~Writer() override { FreeEncoder(); }

  HRESULT SetProfileByID(REFGUID) override { return E_NOTIMPL; }
  HRESULT SetProfile(IWMProfile* profile) override {
    auto* own = dynamic_cast<Profile*>(profile);
    // Refuses a foreign or null profile, one without a stream, and a change while the encoder is
    // running.
    if (!own || !own->Format() || writing_) return NS_E_INVALID_REQUEST;
    // The format is copied, so later changes to the profile have no effect. The input type is
    // reset as well, so SetInputProps has to come after SetProfile.
    format_ = *own->Format();
    // The input takes PCM; by default at the stream's rate and channels, 16 bits.
    input_ = MediaType::Pcm(format_->channels, format_->rate, 16);
    return S_OK;
  }
  HRESULT SetOutputFilename(LPCWSTR) override { return E_NOTIMPL; }  // through a file sink
  HRESULT GetInputCount(DWORD* n) override {
    if (!n) return E_POINTER;
    *n = format_ ? 1 : 0;
    return S_OK;
  }
  HRESULT GetInputProps(DWORD i, IWMInputMediaProps** pp) override {
    if (!pp) return E_POINTER;
    // The object made below holds a copy of the input type; changing it does nothing until it is
    // passed to SetInputProps.
    if (!format_ || i != 0) return E_INVALIDARG;
    *pp = static_cast<IWMInputMediaProps*>(com::Make<MediaProps>(input_, u"").detach());
    return S_OK;
  }
  HRESULT SetInputProps(DWORD i, IWMInputMediaProps* props) override {
    if (!props) return E_POINTER;
    if (!format_ || i != 0 || writing_) return E_INVALIDARG;
    DWORD size = 0;
    if (props->GetMediaType(nullptr, &size) != S_OK) return E_INVALIDARG;
    // Elements of 8 bytes give the record the alignment its pointers need. The size is rounded up:
    // 90 bytes take 12 elements, which is 96 bytes.
    std::vector<uint64_t> buffer((size + 7) / 8);
    auto* t = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
    if (props->GetMediaType(t, &size) != S_OK) return E_INVALIDARG;
    // Copies the format block out of the buffer, into which pbFormat points, before the buffer
    // goes away.
    MediaType m = MediaType::From(*t);
    const WAVEFORMATEX* w = m.Wave();
    // OpenOutput knows sample formats for 8 and 16 bits only. Rate and channels may differ from
    // the stream's, since the resampler converts them. At least one channel is needed because
    // Encode divides by the bytes per sample frame.
    if (!w || w->wFormatTag != WAVE_FORMAT_PCM ||
        (w->wBitsPerSample != 16 && w->wBitsPerSample != 8) || w->nChannels < 1 ||
        w->nChannels > 8 || w->nSamplesPerSec < 1000)
      return NS_E_INVALID_INPUT_FORMAT;
    input_ = m;
    return S_OK;
  }
  HRESULT GetInputFormatCount(DWORD i, DWORD* n) override {
    if (!n) return E_POINTER;
    if (!format_ || i != 0) return E_INVALIDARG;
    *n = 1;
    return S_OK;
  }
  HRESULT GetInputFormat(DWORD i, DWORD f, IWMInputMediaProps** pp) override {
    // The one format listed is the current input type, so this is GetInputProps with an index
    // check.
    if (f != 0) return E_INVALIDARG;
    return GetInputProps(i, pp);
  }

  HRESULT BeginWriting() override {
    if (writing_) return NS_E_INVALID_REQUEST;
    if (!format_ || !sink_) return NS_E_NOT_CONFIGURED;
    const HRESULT hr = OpenOutput();
    TRACE_CALL("wmvcore", "IWMWriter::BeginWriting() = 0x%08X", unsigned(hr));
    if (FAILED(hr)) {
      // OpenOutput can stop halfway with some objects made. Freeing them here lets the caller
      // correct the setup and call BeginWriting again.
      FreeEncoder();
      return hr;
    }
    writing_ = true;
    return S_OK;
  }

  HRESULT EndWriting() override {
    if (!writing_) return NS_E_INVALID_REQUEST;
    // Empties the resampler, the FIFO and the encoder; the trailer must come after the last packet
    // and is skipped when this fails.
    HRESULT hr = Encode(nullptr, 0, true);
    if (SUCCEEDED(hr) && (av_write_trailer(fmt_) < 0 || fmt_->pb->error < 0)) hr = NS_E_FILE_WRITE;
    if (FAILED(hr)) sink_->Report(WMT_ERROR, hr);
    // Runs after a failure too, so the writer leaves the writing state either way. The format,
    // sink and attributes stay, and a new BeginWriting would write to the sink's path again.
    FreeEncoder();
    writing_ = false;
    sink_->OnEndWriting();
    TRACE_CALL("wmvcore", "IWMWriter::EndWriting() = 0x%08X", unsigned(hr));
    return hr;
  }

  HRESULT AllocateSample(DWORD size, INSSBuffer** pp) override {
    if (!pp) return E_POINTER;
    *pp = com::Make<SampleBuffer>(size).detach();
    return S_OK;
  }

  // The sample time and flags are not used. Timestamps come from counting samples in pts_, so
  // blocks follow one another without gaps.
  HRESULT WriteSample(DWORD input, QWORD, DWORD, INSSBuffer* sample) override {
    if (!sample) return E_POINTER;
    if (!writing_) return NS_E_INVALID_REQUEST;
    if (input != 0) return E_INVALIDARG;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (sample->GetBufferAndLength(&data, &length) != S_OK) return E_INVALIDARG;
    const HRESULT hr = Encode(data, length, false);
    if (FAILED(hr)) sink_->Report(WMT_ERROR, hr);
    return hr;
  }
  // Encode already flushes the file after every block. Samples short of a full encoder frame stay
  // in the FIFO until more arrive or EndWriting is called.
  HRESULT Flush() override { return S_OK; }

  // IWMWriterAdvanced: one file sink.
  HRESULT GetSinkCount(DWORD* n) override {
    if (!n) return E_POINTER;
    *n = sink_ ? 1 : 0;
    return S_OK;
  }
  HRESULT GetSink(DWORD i, IWMWriterSink** pp) override {
    if (!pp) return E_POINTER;
    if (!sink_ || i != 0) return E_INVALIDARG;
    *pp = com::ComPtr<IWMWriterSink>(sink_.get()).detach();
    return S_OK;
  }
  HRESULT AddSink(IWMWriterSink* sink) override {
    // Only FileSink has the Path that OpenOutput needs, so other sinks are refused.
    auto* file = dynamic_cast<FileSink*>(sink);
    if (!file || writing_) return E_INVALIDARG;
    if (sink_) return NS_E_INVALID_REQUEST;  // one sink: the file
    sink_.reset(file);
    return S_OK;
  }
  HRESULT RemoveSink(IWMWriterSink* sink) override {
    // Both sides are compared as IWMWriterSink pointers, because a class with several bases can
    // have a different address for each.
    if (writing_ || !sink_ || sink != static_cast<IWMWriterSink*>(sink_.get())) return E_INVALIDARG;
    sink_ = nullptr;
    return S_OK;
  }
  HRESULT RemoveAllSinks() override {
    if (writing_) return NS_E_INVALID_REQUEST;
    sink_ = nullptr;
    return S_OK;
  }

  // IWMHeaderInfo: text attributes of the file, written with its header.
  HRESULT GetAttributeCount(WORD, WORD* n) override {
    if (!n) return E_POINTER;
    *n = WORD(attributes_.size());
    return S_OK;
  }
  HRESULT GetAttributeByIndex(WORD, WORD*, WCHAR*, WORD*, WMT_ATTR_DATATYPE*, BYTE*,
                              WORD*) override {
    return E_NOTIMPL;
  }
  HRESULT GetAttributeByName(WORD*, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                             WORD* length) override {
    if (!name || !length) return E_POINTER;
    auto it = attributes_.find(name);
    if (it == attributes_.end()) return ASF_E_NOTFOUND;
    // The null is added back here, since SetAttribute strips it, and counts in the size: "Jazz"
    // gives 5 characters, 10 bytes.
    const std::u16string text = it->second + u'\0';
    const WORD bytes = WORD(text.size() * 2);
    if (type) *type = WMT_TYPE_STRING;
    if (!value) {
      *length = bytes;
      return S_OK;
    }
    if (*length < bytes) return ASF_E_BUFFERTOOSMALL;
    std::memcpy(value, text.data(), bytes);
    *length = bytes;
    return S_OK;
  }
  HRESULT SetAttribute(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value,
                       WORD length) override {
    if (!name || (!value && length)) return E_POINTER;
    // Stream 0 stands for the file as a whole. Once writing has begun the header is already out,
    // so a change could no longer reach it.
    if (stream != 0 || type != WMT_TYPE_STRING || writing_) return NS_E_INVALID_REQUEST;
    // The length is in bytes, and an odd last byte is dropped. Trailing nulls are removed below,
    // so text stored with or without its terminator compares and reads back the same.
    std::u16string text(length / 2, u'\0');
    if (length) std::memcpy(text.data(), value, text.size() * 2);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    attributes_[name] = text;
    return S_OK;
  }

 private:
  // Builds the whole chain in the order FFmpeg needs: the encoder before the stream that copies
  // its parameters, the metadata and the file before the header. On an early return the members
  // already set are left for BeginWriting to free.
  HRESULT OpenOutput() {
    const WAVEFORMATEX* in = input_.Wave();
    const CodecFormat f = *format_;
    enc_ = OpenEncoder(f.rate, f.channels, f.bitrate);
    if (!enc_) return NS_E_NO_CODEC;
    if (avformat_alloc_output_context2(&fmt_, nullptr, "asf", nullptr) < 0 || !fmt_)
      return NS_E_NO_CODEC;
    AVStream* st = avformat_new_stream(fmt_, nullptr);
    if (!st || avcodec_parameters_from_context(st->codecpar, enc_) < 0) return NS_E_NO_CODEC;
    // Only a wish: avformat_write_header may replace it, so Drain reads the stream's value again
    // for each packet.
    st->time_base = AVRational{1, f.rate};
    // Header text: the attribute names of the format, under the names FFmpeg's muxer
    // takes for them.
    static const std::map<std::u16string, const char*> kKeys = {
        {u"Title", "title"},         {u"Author", "artist"},      {u"Copyright", "copyright"},
        {u"WM/AlbumTitle", "album"}, {u"WM/Genre", "genre"},     {u"WM/Track", "WM/Track"},
        {u"WM/Year", "WM/Year"},     {u"Description", "comment"}};
    for (const auto& [name, text] : attributes_) {
      auto it = kKeys.find(name);
      // A name outside the table is written under its own name, in UTF-8.
      const std::string key = it != kKeys.end() ? it->second : WideToUtf8(name);
      av_dict_set(&fmt_->metadata, key.c_str(), WideToUtf8(text).c_str(), 0);
    }
    // The sink left the file closed and empty; this handle is the one that writes it.
    if (avio_open(&fmt_->pb, sink_->Path().c_str(), AVIO_FLAG_WRITE) < 0)
      return NS_E_FILE_NOT_FOUND;
    if (avformat_write_header(fmt_, nullptr) < 0) return NS_E_FILE_NOT_FOUND;
    AVChannelLayout inLayout{}, outLayout{};
    av_channel_layout_default(&inLayout, in->nChannels);
    av_channel_layout_default(&outLayout, f.channels);
    // One converter handles rate, channel count and sample format together, ending in the planar
    // float that OpenEncoder sets for the encoder.
    const int r =
        swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_FLTP, f.rate, &inLayout,
                            in->wBitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16,
                            int(in->nSamplesPerSec), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (r < 0 || swr_init(swr_) < 0) return NS_E_INVALID_INPUT_FORMAT;
    // Room for four frames is just a start, as av_audio_fifo_write enlarges the FIFO when needed.
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, f.channels, enc_->frame_size * 4);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!fifo_ || !frame_ || !packet_) return E_OUTOFMEMORY;
    // Stereo at 16 bits gives 2 * 16 / 8 = 4 bytes for one sample of every channel.
    inFrameBytes_ = in->nChannels * in->wBitsPerSample / 8;
    pts_ = 0;
    return S_OK;
  }

  // Converts PCM into the FIFO and encodes every whole frame (at the end, the rest too).
  HRESULT Encode(const BYTE* data, DWORD length, bool last) {
    const int channels = format_->channels;
    // Counts whole sample frames: 10 bytes at 4 bytes each give 2, and the last 2 bytes are
    // ignored. EndWriting passes no data, which gives 0.
    const int inSamples = data ? int(length / DWORD(inFrameBytes_)) : 0;
    // An upper bound that includes what the resampler still holds from earlier blocks, so the
    // planes below are large enough.
    const int room = swr_get_out_samples(swr_, inSamples);
    if (room > 0) {
      std::vector<std::vector<float>> planes(static_cast<size_t>(channels),
                                             std::vector<float>(static_cast<size_t>(room)));
      std::vector<uint8_t*> out(static_cast<size_t>(channels));
      for (int c = 0; c < channels; ++c)
        out[size_t(c)] = reinterpret_cast<uint8_t*>(planes[size_t(c)].data());
      const uint8_t* in[1] = {data};
      // A null input makes the resampler give out its held-back tail, which is why EndWriting goes
      // through here as well.
      const int n = swr_convert(swr_, out.data(), room, data ? in : nullptr, inSamples);
      if (n < 0) return E_FAIL;
      if (n > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(out.data()), n) < n)
        return E_OUTOFMEMORY;
    }
    const int frameSize = enc_->frame_size;
    // With a frame size of 2048 and 5000 samples waiting, two frames are encoded and 904 samples
    // stay. On the last call these fill a third frame.
    while (av_audio_fifo_size(fifo_) >= frameSize || (last && av_audio_fifo_size(fifo_) > 0)) {
      const int n = std::min(frameSize, av_audio_fifo_size(fifo_));
      // The encoder may still hold the previous buffer, so each frame lets go of it and gets a new
      // one.
      av_frame_unref(frame_);
      frame_->nb_samples = frameSize;
      frame_->format = AV_SAMPLE_FMT_FLTP;
      frame_->sample_rate = enc_->sample_rate;
      av_channel_layout_copy(&frame_->ch_layout, &enc_->ch_layout);
      if (av_frame_get_buffer(frame_, 0) < 0) return E_OUTOFMEMORY;
      // The frame is silenced first and then overwritten with n samples, so a short last frame
      // ends in silence instead of leftover memory.
      av_samples_set_silence(frame_->extended_data, 0, frameSize, channels, AV_SAMPLE_FMT_FLTP);
      av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->extended_data), n);
      frame_->pts = pts_;
      pts_ += n;
      if (avcodec_send_frame(enc_, frame_) < 0) return E_FAIL;
      // Packets are taken out after every frame, because an encoder with a full output refuses
      // further input.
      const HRESULT hr = Drain();
      if (FAILED(hr)) return hr;
    }
    if (last) {
      // A null frame tells the encoder that the input has ended, and Drain then collects the rest.
      // The encoder takes no frames after this, so it can happen once per BeginWriting.
      avcodec_send_frame(enc_, nullptr);
      return Drain();
    }
    // Each sample reaches the file before WriteSample returns, so a failing disk is
    // reported with the sample that met it.
    avio_flush(fmt_->pb);
    return fmt_->pb->error < 0 ? NS_E_FILE_WRITE : S_OK;
  }

  // Moves every packet that is ready from the encoder to the file. Needing more input and having
  // reached the end are both normal ways out.
  HRESULT Drain() {
    for (;;) {
      const int r = avcodec_receive_packet(enc_, packet_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
      if (r < 0) return E_FAIL;
      packet_->stream_index = 0;
      // Converts timestamps from the encoder's units to those the muxer chose; without it the
      // packets would carry wrong times whenever the two differ.
      av_packet_rescale_ts(packet_, enc_->time_base, fmt_->streams[0]->time_base);
      // A failed write of the file shows in the I/O context's error, not in the result.
      if (av_interleaved_write_frame(fmt_, packet_) < 0 || fmt_->pb->error < 0)
        return NS_E_FILE_WRITE;
    }
  }

  // Leaves every FFmpeg pointer null, so it can run on a half-built chain, after EndWriting, and
  // again in the destructor.
  void FreeEncoder() {
    if (fmt_) {
      // avformat_free_context does not close the file, so it is closed first, while pb can still
      // be reached.
      if (fmt_->pb) avio_closep(&fmt_->pb);
      avformat_free_context(fmt_);
      fmt_ = nullptr;
    }
    avcodec_free_context(&enc_);
    swr_free(&swr_);
    if (fifo_) av_audio_fifo_free(fifo_);
    // av_audio_fifo_free takes the pointer by value and cannot clear it, unlike the calls around
    // it.
    fifo_ = nullptr;
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }

  // Empty until SetProfile succeeds; the input calls and BeginWriting refuse to work before that.
  std::optional<CodecFormat> format_;
  // Set by SetProfile or checked by SetInputProps, so OpenOutput can use Wave() without a null
  // check once format_ is set.
  MediaType input_;
  com::ComPtr<FileSink> sink_;
  std::map<std::u16string, std::u16string> attributes_;
  // True from a successful BeginWriting to EndWriting. While it is set the FFmpeg objects exist,
  // and changes to profile, input, sink and attributes are refused.
  bool writing_ = false;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int inFrameBytes_ = 0;
  // Samples handed to the encoder since BeginWriting: with frames of 2048 the second one starts at
  // 2048.
  int64_t pts_ = 0;
};

}  // namespace

// Managers hold no state of their own, so a configuration from one works with a profile from
// another.
HRESULT CreateProfileManager(IWMProfileManager** pp) {
  if (!pp) return E_POINTER;
  *pp = com::Make<ProfileManager>().detach();
  return S_OK;
}

HRESULT CreateWriter(IWMWriter** pp) {
  if (!pp) return E_POINTER;
  *pp = com::Make<Writer>().detach();
  return S_OK;
}

HRESULT CreateWriterFileSink(IWMWriterFileSink** pp) {
  if (!pp) return E_POINTER;
  *pp = com::Make<FileSink>().detach();
  return S_OK;
}

}  // namespace wmvcore
