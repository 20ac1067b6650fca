#include "platform/media/Session.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/media/UrlPolicy.h"
#include "platform/trace/Trace.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace media {
namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string AvErrorText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// FFmpeg's own messages go to the "media" trace channel instead of standard error.
void LogToTrace(void* avcl, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_WARNING || !trace::Enabled("media")) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &prefix);
  size_t n = std::strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
  if (n) trace::Printf("media", "ffmpeg: %s", line);
}

void SetUpFfmpegOnce() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(LogToTrace); });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The attribute a container tag stands for, or empty for "keep it under its own name".
const char* AttributeForTag(const std::string& lowerKey) {
  if (lowerKey == "title") return attr::kTitle;
  if (lowerKey == "artist" || lowerKey == "author") return attr::kAuthor;
  if (lowerKey == "album") return attr::kAlbum;
  if (lowerKey == "genre") return attr::kGenre;
  if (lowerKey == "track") return attr::kTrack;
  if (lowerKey == "date" || lowerKey == "year") return attr::kYear;
  if (lowerKey == "copyright") return attr::kCopyright;
  return nullptr;
}

// "StreamTitle='Song';StreamUrl='';" -> the two values. A quote inside a title is common
// ("Guns N' Roses"), so a value ends at "';" or at the end of the packet, not at the
// first quote.
void ParseIcyPacket(std::string_view packet, std::map<std::string, std::string>& into) {
  size_t pos = 0;
  while (pos < packet.size()) {
    const size_t eq = packet.find("='", pos);
    if (eq == std::string_view::npos) break;
    std::string key(packet.substr(pos, eq - pos));
    size_t end = packet.find("';", eq + 2);
    const size_t stop = end == std::string_view::npos ? packet.size() : end;
    std::string value(packet.substr(eq + 2, stop - eq - 2));
    if (end == std::string_view::npos && !value.empty() && value.back() == '\'') value.pop_back();
    while (!key.empty() && key.front() == ' ') key.erase(0, 1);
    if (!key.empty()) into[key] = value;
    pos = end == std::string_view::npos ? packet.size() : end + 2;
  }
}

// "icy-name: Tone\nicy-genre: Test\n" -> the headers under their own lower-case names.
void ParseIcyHeaders(std::string_view headers, std::map<std::string, std::string>& into) {
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t end = headers.find('\n', pos);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      into[Lower(line.substr(0, colon))] = std::string(value);
    }
    pos = end + 1;
  }
}

std::string OptionText(void* object, const char* name) {
  if (!object) return {};
  uint8_t* value = nullptr;
  if (av_opt_get(object, name, AV_OPT_SEARCH_CHILDREN, &value) < 0 || !value) return {};
  std::string out(reinterpret_cast<char*>(value));
  av_free(value);
  return out;
}

bool IsHttpScheme(std::string_view url) {
  const std::string l = Lower(url.substr(0, 8));
  return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

}  // namespace

const char* ErrorName(Error e) {
  switch (e) {
    case Error::None:
      return "none";
    case Error::BadUrl:
      return "bad url";
    case Error::Connect:
      return "connect";
    case Error::Http:
      return "http";
    case Error::Timeout:
      return "timeout";
    case Error::Interrupted:
      return "interrupted";
    case Error::NotAudio:
      return "not audio";
    case Error::NoDecoder:
      return "no decoder";
    case Error::Io:
      return "io";
  }
  return "?";
}

struct Session::Impl {
  explicit Impl(Session* s) : owner(s) {}

  Session* owner;
  AVIOContext* io = nullptr;     // our own connection, so its content type and ICY data are ours
  AVIOContext* tapIo = nullptr;  // over io when the user wants the downloaded bytes
  std::function<void(const void*, size_t)> onDownload;
  bool downloadEnded = false;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int timeoutMs = 10000;
  std::string httpProxy;

  // What swr was set up for; a chained stream may change format midway.
  int swrInRate = 0;
  int swrInFormat = -1;
  AVChannelLayout swrInLayout{};

  std::vector<uint8_t> pending;  // converted PCM not yet handed out
  size_t pendingPos = 0;
  bool flushing = false;  // end of input: the decoder is being drained
  bool finished = false;  // nothing more will come
  int badPackets = 0;     // packets in a row the decoder refused
  std::string lastIcyPacket;

  // Deadline of the blocking FFmpeg call in progress, 0 when none.
  std::atomic<int64_t> deadlineNs{0};  // atomic: read by the interrupt callback
  std::atomic<bool> deadlineHit{false};

  static int OnInterrupt(void* opaque) {
    auto* self = static_cast<Impl*>(opaque);
    if (self->owner->interrupted_.load()) return 1;
    const int64_t deadline = self->deadlineNs.load();
    if (deadline != 0 && NowNs() > deadline) {
      self->deadlineHit.store(true);
      return 1;
    }
    return 0;
  }

  AVIOInterruptCB InterruptCb() { return AVIOInterruptCB{&Impl::OnInterrupt, this}; }

  // The tap: reads through to the connection and shows the user every byte.
  static int TapRead(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<Impl*>(opaque);
    const int n = avio_read_partial(self->io, buf, size);
    if (n > 0) {
      self->onDownload(buf, size_t(n));
    } else if (n == AVERROR_EOF || n == 0) {
      if (!self->downloadEnded) {
        self->downloadEnded = true;
        self->onDownload(nullptr, 0);
      }
      return AVERROR_EOF;
    }
    return n;
  }

  static int64_t TapSeek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<Impl*>(opaque);
    if (whence & AVSEEK_SIZE) return avio_size(self->io);
    return avio_seek(self->io, offset, whence & ~AVSEEK_FORCE);
  }

  void ArmDeadline(int64_t deadline) {
    deadlineHit.store(false);
    deadlineNs.store(deadline);
  }
  void DisarmDeadline() { deadlineNs.store(0); }

  Error Map(int code) const {
    if (owner->interrupted_.load()) return Error::Interrupted;
    if (deadlineHit.load() || code == AVERROR(ETIMEDOUT)) return Error::Timeout;
    switch (code) {
      case AVERROR(ECONNREFUSED):
      case AVERROR(EHOSTUNREACH):
      case AVERROR(ENETUNREACH):
      case AVERROR(EADDRNOTAVAIL):
        return Error::Connect;
      case AVERROR_HTTP_BAD_REQUEST:
      case AVERROR_HTTP_UNAUTHORIZED:
      case AVERROR_HTTP_FORBIDDEN:
      case AVERROR_HTTP_NOT_FOUND:
      case AVERROR_HTTP_OTHER_4XX:
      case AVERROR_HTTP_SERVER_ERROR:
        return Error::Http;
      case AVERROR_PROTOCOL_NOT_FOUND:
        return Error::BadUrl;
      case AVERROR_INVALIDDATA:
      case AVERROR_STREAM_NOT_FOUND:
        return Error::NotAudio;
      case AVERROR_DECODER_NOT_FOUND:
        return Error::NoDecoder;
      default:
        return Error::Io;
    }
  }

  void Release() {
    avcodec_free_context(&dec);
    swr_free(&swr);
    av_channel_layout_uninit(&swrInLayout);
    swrInRate = 0;
    swrInFormat = -1;
    if (fmt) avformat_close_input(&fmt);  // custom I/O: leaves io to us
    if (tapIo) {
      av_freep(&tapIo->buffer);
      avio_context_free(&tapIo);
    }
    if (io) avio_closep(&io);
    onDownload = nullptr;
    downloadEnded = false;
    av_packet_free(&packet);
    av_frame_free(&frame);
    stream = -1;
    pending.clear();
    pendingPos = 0;
    flushing = false;
    finished = false;
    badPackets = 0;
    lastIcyPacket.clear();
    DisarmDeadline();
  }

  AVDictionary* ConnectOptions(uint64_t byteOffset) const {
    AVDictionary* opts = nullptr;
    const std::string us = std::to_string(int64_t(timeoutMs) * 1000);
    av_dict_set(&opts, "protocol_whitelist", kProtocolWhitelist, 0);
    av_dict_set(&opts, "timeout", us.c_str(), 0);     // tcp: connect and each read
    av_dict_set(&opts, "rw_timeout", us.c_str(), 0);  // every protocol: each read
    av_dict_set(&opts, "icy", "1", 0);                // ask for in-band titles
    if (byteOffset) av_dict_set(&opts, "offset", std::to_string(byteOffset).c_str(), 0);
    if (!httpProxy.empty()) av_dict_set(&opts, "http_proxy", httpProxy.c_str(), 0);
    return opts;
  }

  // Opens one candidate URL up to the decoder. On success the session is ready to Read.
  // The demuxer a station's content type names. A live MP3 stream joined in the middle of
  // a frame probes poorly: without the hint FFmpeg waits for seconds of audio to be sure.
  static const AVInputFormat* FormatForContentType(const std::string& contentType) {
    std::string t = Lower(contentType.substr(0, contentType.find(';')));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    const char* name = nullptr;
    if (t == "audio/mpeg" || t == "audio/mp3" || t == "audio/mpeg3" || t == "audio/x-mpeg")
      name = "mp3";
    else if (t == "application/ogg" || t == "audio/ogg" || t == "audio/vorbis" || t == "audio/opus")
      name = "ogg";
    else if (t == "audio/aac" || t == "audio/aacp" || t == "audio/x-aac")
      name = "aac";
    else if (t == "audio/flac" || t == "audio/x-flac")
      name = "flac";
    return name ? av_find_input_format(name) : nullptr;
  }

  int OpenOne(const std::string& url, const OpenOptions& options, std::string* opened, bool useHint,
              bool* hintUsed) {
    const uint64_t byteOffset = options.byteOffset;
    AVIOInterruptCB cb = InterruptCb();
    AVDictionary* opts = ConnectOptions(byteOffset);
    int r = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, &cb, &opts);
    av_dict_free(&opts);
    if (r < 0) return r;
    *opened = url;

    // A web server that hands out Windows Media under an ASF content type speaks
    // MMS over HTTP: the plain answer is a framed stream only the mmsh client reads.
    const std::string contentType = OptionText(io, "mime_type");
    if (IsHttpScheme(url) && IsAsfContentType(contentType)) {
      TRACE_CALL("media", "content type \"%s\": reopening over MMS-over-HTTP", contentType.c_str());
      avio_closep(&io);
      *opened = ToMmsh(url);
      opts = ConnectOptions(0);
      r = avio_open2(&io, opened->c_str(), AVIO_FLAG_READ, &cb, &opts);
      av_dict_free(&opts);
      if (r < 0) return r;
    }

    AVIOContext* pb = io;
    if (options.onDownload) {
      constexpr int kTapBuffer = 32768;
      auto* buffer = static_cast<uint8_t*>(av_malloc(kTapBuffer));
      if (!buffer) return AVERROR(ENOMEM);
      // The seek hook also answers the size question, which gives a file its duration.
      tapIo =
          avio_alloc_context(buffer, kTapBuffer, 0, this, &Impl::TapRead, nullptr, &Impl::TapSeek);
      if (!tapIo) {
        av_free(buffer);
        return AVERROR(ENOMEM);
      }
      tapIo->seekable = io->seekable;
      onDownload = options.onDownload;
      pb = tapIo;
    }

    fmt = avformat_alloc_context();
    if (!fmt) return AVERROR(ENOMEM);
    fmt->pb = pb;
    fmt->interrupt_callback = cb;
    // Playlists and demuxers that open more resources get the same protocols only.
    fmt->protocol_whitelist = av_strdup(kProtocolWhitelist);
    const AVInputFormat* hinted = useHint ? FormatForContentType(contentType) : nullptr;
    *hintUsed = hinted != nullptr;
    r = avformat_open_input(&fmt, opened->c_str(), hinted, nullptr);
    if (r < 0) return r;  // fmt is freed by FFmpeg on failure
    r = avformat_find_stream_info(fmt, nullptr);
    if (r < 0) return r;

    const AVCodec* codec = nullptr;
    stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0) return stream;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      if (int(i) != stream) fmt->streams[i]->discard = AVDISCARD_ALL;

    dec = avcodec_alloc_context3(codec);
    if (!dec) return AVERROR(ENOMEM);
    r = avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar);
    if (r < 0) return r;
    dec->thread_count = 1;  // a radio stream needs no decoder threads of FFmpeg's own
    r = avcodec_open2(dec, codec, nullptr);
    if (r < 0) return r;
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!packet || !frame) return AVERROR(ENOMEM);
    return 0;
  }

  // Reads the stream's tags, ICY headers and figures into the owner's attributes.
  void CollectAttributes(const std::string& contentType) {
    std::map<std::string, std::string> found;
    auto addTags = [&found](AVDictionary* dict) {
      const AVDictionaryEntry* e = nullptr;
      while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
        const std::string key = Lower(e->key);
        if (key == "icy-metadata-headers") continue;
        found[key] = e->value;
        if (const char* name = AttributeForTag(key)) found[name] = e->value;
      }
    };
    addTags(fmt->metadata);
    addTags(fmt->streams[stream]->metadata);
    ParseIcyHeaders(OptionText(io, "icy_metadata_headers"), found);
    if (!contentType.empty()) found[attr::kContentType] = contentType;
    if (!found.count(attr::kGenre) && found.count(attr::kIcyGenre))
      found[attr::kGenre] = found[attr::kIcyGenre];

    int64_t bitrate = fmt->bit_rate > 0 ? fmt->bit_rate : fmt->streams[stream]->codecpar->bit_rate;
    if (bitrate <= 0 && found.count(attr::kIcyBitrate))
      bitrate = int64_t(std::atoll(found[attr::kIcyBitrate].c_str())) * 1000;
    if (bitrate < 0) bitrate = 0;
    int64_t duration = 0;  // live streams have none
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
      duration = fmt->duration * 10;  // microseconds -> 100 ns
    if (bitrate) found[attr::kBitrate] = std::to_string(bitrate);
    if (duration) found[attr::kDuration] = std::to_string(duration);

    std::lock_guard guard(owner->attrLock_);
    owner->attributes_ = std::move(found);
    owner->bitrate_ = bitrate;
    owner->duration_ = duration;
  }

  // In-band titles and chained-stream tags that arrived with the last packet.
  void UpdateAttributes() {
    std::map<std::string, std::string> changed;
    const std::string icy = OptionText(io, "icy_metadata_packet");
    if (!icy.empty() && icy != lastIcyPacket) {
      lastIcyPacket = icy;
      ParseIcyPacket(icy, changed);
      TRACE_CALL("media", "stream title packet \"%s\"", icy.c_str());
    }
    if (fmt->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED) {
      fmt->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
      const AVDictionaryEntry* e = nullptr;
      while ((e = av_dict_get(fmt->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) {
        const std::string key = Lower(e->key);
        changed[key] = e->value;
        if (const char* name = AttributeForTag(key)) changed[name] = e->value;
      }
    }
    if (changed.empty()) return;
    std::lock_guard guard(owner->attrLock_);
    for (auto& [k, v] : changed) owner->attributes_[k] = v;
  }

  bool EnsureResampler(const PcmFormat& out) {
    const bool same = swr && frame->sample_rate == swrInRate && frame->format == swrInFormat &&
                      av_channel_layout_compare(&frame->ch_layout, &swrInLayout) == 0;
    if (same) return true;
    swr_free(&swr);
    av_channel_layout_uninit(&swrInLayout);
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    else
      av_channel_layout_copy(&in, &frame->ch_layout);
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, out.channels);
    int r = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, out.rate, &in,
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&outLayout);
    if (r < 0 || swr_init(swr) < 0) {
      swr_free(&swr);
      return false;
    }
    swrInRate = frame->sample_rate;
    swrInFormat = frame->format;
    av_channel_layout_copy(&swrInLayout, &frame->ch_layout);
    return true;
  }

  // Appends converted samples of `frame` (or, with none, what swr still holds).
  void Convert(const PcmFormat& out, bool drain) {
    if (!swr) return;
    const int inSamples = drain ? 0 : frame->nb_samples;
    const int maxOut = swr_get_out_samples(swr, inSamples);
    if (maxOut <= 0) return;
    if (pendingPos == pending.size()) {
      pending.clear();
      pendingPos = 0;
    }
    const size_t old = pending.size();
    pending.resize(old + size_t(maxOut) * size_t(out.BytesPerFrame()));
    uint8_t* dst = pending.data() + old;
    const int n =
        swr_convert(swr, &dst, maxOut,
                    drain ? nullptr : const_cast<const uint8_t**>(frame->extended_data), inSamples);
    pending.resize(old + size_t(n > 0 ? n : 0) * size_t(out.BytesPerFrame()));
  }

  // Decodes until some PCM is pending. False at the end; sets the owner's error then.
  bool DecodeMore(const PcmFormat& out) {
    while (!finished) {
      int r = avcodec_receive_frame(dec, frame);
      if (r == 0) {
        badPackets = 0;
        if (!EnsureResampler(out)) {
          owner->error_.store(Error::NoDecoder);
          finished = true;
          return false;
        }
        Convert(out, false);
        av_frame_unref(frame);
        if (pendingPos < pending.size()) return true;
        continue;
      }
      if (r == AVERROR_EOF) {
        Convert(out, true);
        finished = true;
        return pendingPos < pending.size();
      }
      if (r != AVERROR(EAGAIN)) {
        // A corrupt frame: skip it, as players do, unless nothing decodes any more.
        if (++badPackets > 64) {
          owner->error_.store(Error::NotAudio);
          finished = true;
          return false;
        }
        continue;
      }
      if (flushing) {  // the decoder asks for input after a drain: it is done
        finished = true;
        return false;
      }
      ArmDeadline(NowNs() + int64_t(timeoutMs) * 1000000);
      r = av_read_frame(fmt, packet);
      DisarmDeadline();
      UpdateAttributes();
      if (r < 0) {
        if (r != AVERROR_EOF) {
          owner->error_.store(Map(r));
          TRACE_CALL("media", "read ends: %s (%s)", ErrorName(Map(r)), AvErrorText(r).c_str());
        }
        if (owner->interrupted_.load()) {
          finished = true;
          return false;
        }
        flushing = true;
        avcodec_send_packet(dec, nullptr);
        continue;
      }
      if (packet->stream_index == stream) {
        r = avcodec_send_packet(dec, packet);
        if (r < 0 && r != AVERROR(EAGAIN) && ++badPackets > 64) {
          owner->error_.store(Error::NotAudio);
          finished = true;
        }
      }
      av_packet_unref(packet);
    }
    return false;
  }
};

Session::Session() : impl_(std::make_unique<Impl>(this)) { SetUpFfmpegOnce(); }

Session::~Session() { Close(); }

Error Session::Open(std::string_view url, const OpenOptions& options) {
  impl_->Release();
  open_.store(false);
  {
    std::lock_guard guard(attrLock_);
    attributes_.clear();
    openedUrl_.clear();
    format_ = {};
    duration_ = bitrate_ = 0;
  }
  const std::string shown = Redacted(url);
  const std::vector<std::string> candidates = CandidateUrls(url);
  Error result = Error::BadUrl;
  std::string opened;
  if (!candidates.empty()) {
    impl_->timeoutMs = options.timeoutMs > 0 ? options.timeoutMs : 10000;
    impl_->httpProxy = options.httpProxy;
    // One limit for the whole open, whatever number of candidates it tries.
    const int64_t deadline = NowNs() + int64_t(impl_->timeoutMs) * 1000000;
    impl_->ArmDeadline(deadline);
    for (const std::string& candidate : candidates) {
      bool hintUsed = false;
      int r = impl_->OpenOne(candidate, options, &opened, true, &hintUsed);
      if (r < 0 && hintUsed && impl_->Map(r) != Error::Interrupted &&
          impl_->Map(r) != Error::Timeout) {
        // The server's content type was wrong (AAC sent as MP3 and the like): connect
        // again and let FFmpeg look at the data itself.
        impl_->Release();
        impl_->ArmDeadline(deadline);
        r = impl_->OpenOne(candidate, options, &opened, false, &hintUsed);
      }
      if (r >= 0) {
        result = Error::None;
        break;
      }
      result = impl_->Map(r);
      TRACE_CALL("media", "open of %s failed: %s (%s)",
                 Redacted(opened.empty() ? candidate : opened).c_str(), ErrorName(result),
                 AvErrorText(r).c_str());
      impl_->Release();
      if (result == Error::Interrupted || result == Error::Timeout) break;
      impl_->ArmDeadline(deadline);
    }
    impl_->DisarmDeadline();
  }
  if (result == Error::None) {
    const AVCodecParameters* par = impl_->fmt->streams[impl_->stream]->codecpar;
    PcmFormat f;
    f.rate = options.rate > 0 ? options.rate : par->sample_rate;
    f.channels = options.channels > 0 ? options.channels : par->ch_layout.nb_channels;
    if (f.rate <= 0 || f.channels <= 0 || f.channels > 8) {
      result = Error::NotAudio;
      impl_->Release();
    } else {
      impl_->CollectAttributes(OptionText(impl_->io, "mime_type"));
      std::lock_guard guard(attrLock_);
      format_ = f;
      openedUrl_ = Redacted(opened);
    }
  }
  error_.store(result);
  open_.store(result == Error::None);
  TRACE_CALL("media", "Open(\"%s\", timeout %d ms, %d Hz, %d ch) = %s%s%s", shown.c_str(),
             options.timeoutMs, options.rate, options.channels, ErrorName(result),
             result == Error::None ? " via " : "",
             result == Error::None ? Redacted(opened).c_str() : "");
  return result;
}

size_t Session::Read(void* buffer, size_t bytes) {
  if (!open_.load()) return 0;
  const PcmFormat f = GetFormat();
  const size_t frameBytes = size_t(f.BytesPerFrame());
  bytes -= bytes % frameBytes;
  if (bytes == 0) return 0;
  Impl& d = *impl_;
  while (d.pendingPos == d.pending.size()) {
    if (interrupted_.load()) {
      error_.store(Error::Interrupted);
      return 0;
    }
    if (!d.DecodeMore(f)) return 0;
  }
  size_t n = std::min(bytes, d.pending.size() - d.pendingPos);
  n -= n % frameBytes;
  std::memcpy(buffer, d.pending.data() + d.pendingPos, n);
  d.pendingPos += n;
  return n;
}

void Session::Interrupt() { interrupted_.store(true); }

void Session::Close() {
  const bool wasOpen = open_.exchange(false);
  impl_->Release();
  interrupted_.store(false);
  if (wasOpen) TRACE_CALL("media", "Close()");
}

std::string Session::GetOpenedUrl() const {
  std::lock_guard guard(attrLock_);
  return openedUrl_;
}

PcmFormat Session::GetFormat() const {
  std::lock_guard guard(attrLock_);
  return format_;
}

int64_t Session::GetDuration() const {
  std::lock_guard guard(attrLock_);
  return duration_;
}

int64_t Session::GetBitrate() const {
  std::lock_guard guard(attrLock_);
  return bitrate_;
}

std::string Session::GetAttribute(std::string_view name) const {
  std::lock_guard guard(attrLock_);
  auto it = attributes_.find(std::string(name));
  if (it == attributes_.end()) it = attributes_.find(Lower(name));
  if (it != attributes_.end()) return it->second;
  // A station's current song is its title when the stream carries no title tag.
  if (name == attr::kTitle) {
    if (auto t = attributes_.find(attr::kStreamTitle); t != attributes_.end()) return t->second;
  }
  return {};
}

std::map<std::string, std::string> Session::GetAttributes() const {
  std::lock_guard guard(attrLock_);
  return attributes_;
}

}  // namespace media
