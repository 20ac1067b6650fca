#include "platform/media/Session.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/StationAddress.h"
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

// The last error FFmpeg reported on this thread ("Peer certificate failed verification"):
// the detail of a failed open.
thread_local std::string lastFfmpegError;

// FFmpeg's own messages go to the "media" trace channel instead of standard error.
// They may quote what a server sent, so they are escaped.
void LogToTrace(void* avcl, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_WARNING) return;
  const bool traced = trace::Enabled("media");
  if (level > AV_LOG_ERROR && !traced) return;
  char line[1024];
  int prefix = 0;
  av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &prefix);
  size_t n = std::strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
  if (!n) return;
  if (level <= AV_LOG_ERROR) lastFfmpegError = trace::Escaped(std::string_view(line, n));
  if (traced)
    trace::Printf("media", "ffmpeg: %s", trace::Escaped(std::string_view(line, n)).c_str());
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

// What a radio station is allowed to reach of FFmpeg: the containers stations stream in
// (and HLS with the transport streams under it), the audio decoders for what they carry.
constexpr const char kFormatWhitelist[] =
    "mp3,ogg,aac,loas,flac,asf,hls,mpegts,mov,matroska,wav,mpeg,ac3,eac3";
constexpr const char kCodecWhitelist[] =
    "mp3float,mp3,mp2float,mp2,mp1float,mp1,aac,aac_fixed,aac_latm,vorbis,libvorbis,opus,"
    "libopus,flac,alac,wmav1,wmav2,wmapro,wmavoice,wmalossless,ac3,ac3_fixed,eac3,pcm_s16le,"
    "pcm_s16be,pcm_s24le,pcm_s32le,pcm_f32le,pcm_u8,pcm_alaw,pcm_mulaw";
// Bytes FFmpeg may look at to tell the format and the stream's parameters.
constexpr int kProbeBytes = 64 * 1024;
// The most a playlist entry with others after it may take to open, in ms.
constexpr int kEntryOpenLimitMs = 4000;

bool IsPlainHttp(std::string_view url) { return Lower(url.substr(0, 7)) == "http://"; }

// The sample rates a radio stream may have; anything else is a broken or hostile stream
// (and a resampler sized for it could ask for any amount of memory).
bool PlausibleRate(int rate) { return rate >= 8000 && rate <= 384000; }

// Attributes beyond the ones we name that a stream may add while it plays (ICY keys,
// chained-stream tags); the rest are dropped, so a server cannot grow them without end.
constexpr size_t kMaxExtraAttributes = 64;
constexpr size_t kMaxAttributeValue = 4096;

bool IsNamedAttribute(const std::string& key) {
  for (const char* name :
       {attr::kTitle, attr::kAuthor, attr::kAlbum, attr::kGenre, attr::kTrack, attr::kYear,
        attr::kCopyright, attr::kDuration, attr::kBitrate, attr::kContentType, attr::kStreamTitle,
        attr::kStreamUrl, attr::kIcyName, attr::kIcyGenre, attr::kIcyDescription, attr::kIcyUrl,
        attr::kIcyBitrate})
    if (key == name) return true;
  return false;
}

// Leading decimal digits of `text` ("128", "128,128"); -1 when there are none or the
// number exceeds `limit`.
int64_t LeadingNumber(std::string_view text, int64_t limit) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int64_t value = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) return -1;
    any = true;
  }
  return any ? value : -1;
}

// --- name lookup that gives up
//
// FFmpeg looks names up with a getaddrinfo that nothing can interrupt: a resolver that
// does not answer would hold the open (and whoever waits for it) for as long as the
// resolver's own retries last. The session looks the name up first, on a thread of its
// own that it can leave behind, and waits only as long as its deadline and interrupt
// allow. FFmpeg then looks the name up again, normally at once; should that stall all
// the same, Reader::Stop leaves the reader's thread behind rather than wait for it.

enum class Lookup { Found, Unknown, TimedOut, Interrupted, Skipped };

struct LookupState {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;  // --- protected by lock
  int result = 0;         // --- protected by lock
};

// The host the connection for `url` is made to: the proxy's when one is set (the
// session's own, else the environment's), else the station's. Empty for a numeric
// address or when it cannot be told.
std::string HostToLookUp(std::string_view url, const std::string& sessionProxy) {
  const std::string scheme = Lower(url.substr(0, url.find("://")));
  std::string_view target = url;
  if (scheme == "http" || scheme == "https" || scheme == "mmsh") {
    const char* proxy = sessionProxy.empty() ? std::getenv("http_proxy") : sessionProxy.c_str();
    if (proxy && Lower(std::string_view(proxy).substr(0, 7)) == "http://") target = proxy;
  }
  const size_t start = target.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view authority = target.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (authority.empty() || authority.front() == '[') return {};  // IPv6 literal
  std::string host(authority.substr(0, authority.find(':')));
  in_addr v4{};
  if (host.empty() || inet_pton(AF_INET, host.c_str(), &v4) == 1) return {};
  return host;
}

Lookup LookUpHost(const std::string& host, int64_t deadlineNs,
                  const std::atomic<bool>& interrupted) {
  auto state = std::make_shared<LookupState>();
  try {
    std::thread([state, host] {
      trace::SetThreadName("media[lookup]");
      addrinfo hints{};
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_family = AF_UNSPEC;
      addrinfo* list = nullptr;
      const int r = getaddrinfo(host.c_str(), nullptr, &hints, &list);
      if (list) freeaddrinfo(list);
      std::lock_guard guard(state->lock);
      state->finished = true;
      state->result = r;
      state->done.notify_all();
    }).detach();
  } catch (const std::exception&) {
    return Lookup::Skipped;  // no thread to spare: FFmpeg looks the name up itself
  }
  std::unique_lock guard(state->lock);
  for (;;) {
    if (state->finished) break;
    if (interrupted.load()) return Lookup::Interrupted;
    if (NowNs() >= deadlineNs) return Lookup::TimedOut;
    // Short steps: an Interrupt from another thread is seen within one.
    state->done.wait_for(guard, std::chrono::milliseconds(20));
  }
  if (state->result == 0) return Lookup::Found;
  TRACE_CALL("media", "name lookup of \"%s\" failed: %s", trace::Escaped(host).c_str(),
             gai_strerror(state->result));
  return Lookup::Unknown;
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
  // The caller's buffer of the Read in progress: a frame that fits is converted straight
  // into it, without passing through `pending`.
  uint8_t* target = nullptr;
  size_t targetRoom = 0;  // bytes
  size_t targetUsed = 0;  // bytes
  bool flushing = false;  // end of input: the decoder is being drained
  bool finished = false;  // nothing more will come
  int badPackets = 0;     // packets in a row the decoder refused
  std::string lastIcyPacket;
  std::string caFile;        // certificate authorities for https; empty: the system's
  std::string failure;       // what went wrong, in words, when an open failed
  FetchedPlaylist playlist;  // what the last open found when it found a playlist
  NestedOpens nested;        // what the demuxer opens by itself (HLS) goes by these
  bool unknownHost = false;  // the last open failed at the name lookup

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
    if (unknownHost) return Error::Connect;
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
    unknownHost = false;
    DisarmDeadline();
  }

  AVDictionary* ConnectOptions(uint64_t byteOffset) const {
    AVDictionary* opts = nullptr;
    const std::string us = std::to_string(int64_t(timeoutMs) * 1000);
    av_dict_set(&opts, "protocol_whitelist", kProtocolWhitelist, 0);
    av_dict_set(&opts, "timeout", us.c_str(), 0);     // tcp: connect and each read
    av_dict_set(&opts, "rw_timeout", us.c_str(), 0);  // every protocol: each read
    av_dict_set(&opts, "icy", "1", 0);                // ask for in-band titles
    // https: the server proves who it is, against the system's certificate authorities
    // (or the file SSL_CERT_FILE names), and its name must match the certificate.
    av_dict_set(&opts, "tls_verify", "1", 0);
    if (!caFile.empty()) av_dict_set(&opts, "ca_file", caFile.c_str(), 0);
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
    if (const std::string host = HostToLookUp(url, httpProxy); !host.empty()) {
      switch (LookUpHost(host, deadlineNs.load(), owner->interrupted_)) {
        case Lookup::Found:
        case Lookup::Skipped:
          break;
        case Lookup::Unknown:
          unknownHost = true;
          failure = "unknown host " + trace::Escaped(host);
          return AVERROR(EHOSTUNREACH);
        case Lookup::TimedOut:
          deadlineHit.store(true);
          failure = "no answer from the name server for " + trace::Escaped(host);
          return AVERROR(ETIMEDOUT);
        case Lookup::Interrupted:
          return AVERROR_EXIT;
      }
    }
    AVIOInterruptCB cb = InterruptCb();
    AVDictionary* opts = ConnectOptions(byteOffset);
    int r = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, &cb, &opts);
    av_dict_free(&opts);
    if (r < 0) return r;
    *opened = url;
    // A playlist (or a redirect out of https) ends the open here; HLS goes on.
    if (r = InspectAnswer(io, url, &playlist, &failure); r != 0) return r;

    // A web server that hands out Windows Media under an ASF content type speaks
    // MMS over HTTP: the plain answer is a framed stream only the mmsh client reads.
    const std::string contentType = OptionText(io, "mime_type");
    // MMS over HTTP has no encrypted form: an https station is never reopened in the clear.
    if (IsPlainHttp(url) && IsAsfContentType(contentType)) {
      TRACE_CALL("media", "content type \"%s\": reopening over MMS-over-HTTP",
                 trace::Escaped(contentType).c_str());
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
    nested.connectOptions = [this] { return ConnectOptions(0); };
    nested.stationUrl = *opened;
    UseNestedOpens(fmt, &nested);
    // Playlists and demuxers that open more resources get the same protocols only.
    fmt->protocol_whitelist = av_strdup(kProtocolWhitelist);
    // A server decides what the demuxer and decoder see: only the formats and codecs
    // radio stations use are reachable, and only a small start of the stream is probed.
    fmt->format_whitelist = av_strdup(kFormatWhitelist);
    fmt->codec_whitelist = av_strdup(kCodecWhitelist);
    fmt->probesize = kProbeBytes;
    fmt->format_probesize = kProbeBytes;
    fmt->max_analyze_duration = 5 * AV_TIME_BASE;
    const AVInputFormat* hinted = useHint ? FormatForContentType(contentType) : nullptr;
    *hintUsed = hinted != nullptr;
    r = avformat_open_input(&fmt, opened->c_str(), hinted, nullptr);
    // A format outside the list is refused with EINVAL: not an audio stream we play.
    if (r == AVERROR(EINVAL)) return AVERROR_INVALIDDATA;
    if (r < 0) return r;  // fmt is freed by FFmpeg on failure
    r = avformat_find_stream_info(fmt, nullptr);
    if (r < 0) return r;

    const AVCodec* codec = nullptr;
    stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0) return stream;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      if (int(i) != stream) fmt->streams[i]->discard = AVDISCARD_ALL;

    if (!PlausibleRate(fmt->streams[stream]->codecpar->sample_rate)) return AVERROR_INVALIDDATA;
    dec = avcodec_alloc_context3(codec);
    if (!dec) return AVERROR(ENOMEM);
    r = avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar);
    if (r < 0) return r;
    dec->thread_count = 1;  // a radio stream needs no decoder threads of FFmpeg's own
    AVDictionary* decoderOptions = nullptr;
    av_dict_set(&decoderOptions, "codec_whitelist", kCodecWhitelist, 0);
    r = avcodec_open2(dec, codec, &decoderOptions);
    av_dict_free(&decoderOptions);
    if (r == AVERROR(EINVAL)) return AVERROR_DECODER_NOT_FOUND;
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
    if (bitrate <= 0 && found.count(attr::kIcyBitrate)) {
      // kbit/s as the server writes it; nonsense (or a number that would overflow) is ignored
      const int64_t kbps = LeadingNumber(found[attr::kIcyBitrate], 1000000);
      bitrate = kbps > 0 ? kbps * 1000 : 0;
    }
    if (bitrate < 0) bitrate = 0;
    int64_t duration = 0;  // live streams have none
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0 &&
        fmt->duration <= std::numeric_limits<int64_t>::max() / 10)
      duration = fmt->duration * 10;  // microseconds -> 100 ns
    if (bitrate) found[attr::kBitrate] = std::to_string(bitrate);
    if (duration) found[attr::kDuration] = std::to_string(duration);

    std::map<std::string, std::string> kept;
    size_t extra = 0;
    for (auto& [key, value] : found) {
      if (!IsNamedAttribute(key) && ++extra > kMaxExtraAttributes) continue;
      if (value.size() > kMaxAttributeValue) value.resize(kMaxAttributeValue);
      kept.emplace(key, std::move(value));
    }
    std::lock_guard guard(owner->attrLock_);
    owner->attributes_ = std::move(kept);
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
      TRACE_CALL("media", "stream title packet \"%s\"", trace::Escaped(icy).c_str());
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
    auto& attributes = owner->attributes_;
    size_t extra = 0;
    for (const auto& [k, v] : attributes)
      if (!IsNamedAttribute(k)) ++extra;
    for (auto& [k, v] : changed) {
      if (v.size() > kMaxAttributeValue) v.resize(kMaxAttributeValue);
      auto it = attributes.find(k);
      if (it != attributes.end()) {
        it->second = std::move(v);  // a key in use keeps being updated
      } else if (IsNamedAttribute(k) || extra < kMaxExtraAttributes) {
        if (!IsNamedAttribute(k)) ++extra;
        attributes.emplace(k, std::move(v));
      }
    }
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

  bool HasOutput() const { return targetUsed > 0 || pendingPos < pending.size(); }

  // Converts the samples of `frame` (or, with none, what swr still holds): into the
  // caller's buffer when they fit there and nothing is pending before them, else onto
  // the end of `pending`.
  void Convert(const PcmFormat& out, bool drain) {
    if (!swr) return;
    const int inSamples = drain ? 0 : frame->nb_samples;
    const int maxOut = swr_get_out_samples(swr, inSamples);
    if (maxOut <= 0) return;
    const size_t frameBytes = size_t(out.BytesPerFrame());
    if (pendingPos == pending.size()) {
      pending.clear();
      pendingPos = 0;
      if (target && size_t(maxOut) * frameBytes <= targetRoom - targetUsed) {
        uint8_t* dst = target + targetUsed;
        const int n = swr_convert(
            swr, &dst, maxOut, drain ? nullptr : const_cast<const uint8_t**>(frame->extended_data),
            inSamples);
        if (n > 0) targetUsed += size_t(n) * frameBytes;
        return;
      }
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
        // A chained stream may change its format midway, to something no radio sends.
        if (!PlausibleRate(frame->sample_rate) || frame->ch_layout.nb_channels <= 0 ||
            frame->ch_layout.nb_channels > 8) {
          TRACE_CALL("media", "read ends: a frame of %d Hz, %d channels", frame->sample_rate,
                     frame->ch_layout.nb_channels);
          av_frame_unref(frame);
          owner->error_.store(Error::NotAudio);
          finished = true;
          return false;
        }
        if (!EnsureResampler(out)) {
          owner->error_.store(Error::NoDecoder);
          finished = true;
          return false;
        }
        Convert(out, false);
        av_frame_unref(frame);
        if (HasOutput()) return true;
        continue;
      }
      if (r == AVERROR_EOF) {
        Convert(out, true);
        finished = true;
        return HasOutput();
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
          // The HLS demuxer calls an interrupted wait for the next segment an end.
          owner->error_.store(Error::Interrupted);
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
    errorText_.clear();
    format_ = {};
    duration_ = bitrate_ = 0;
  }
  const std::string shown = Redacted(url);
  Error result = Error::BadUrl;
  std::string opened;
  std::string failure;
  // One address: a stream, or a playlist whose entries WalkAddress tries in turn.
  auto openAddress = [&](const std::string& address, bool othersFollow) {
    AddressResult out;
    const std::vector<std::string> candidates = CandidateUrls(address);
    if (candidates.empty()) {
      out.failure = "not a network address";
      return out;
    }
    impl_->timeoutMs = options.timeoutMs > 0 ? options.timeoutMs : 10000;
    impl_->caFile = options.caFile;
    if (impl_->caFile.empty())
      if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) impl_->caFile = file;
    impl_->httpProxy = options.httpProxy;
    // One limit for the open of this address, whatever number of candidates it tries. A
    // playlist entry with others after it gets a few seconds at most: one that never
    // answers must not use up the time its caller waits for the whole open.
    const int limitMs = othersFollow ? std::min(impl_->timeoutMs, kEntryOpenLimitMs)
                                     : impl_->timeoutMs;
    const int64_t deadline = NowNs() + int64_t(limitMs) * 1000000;
    impl_->ArmDeadline(deadline);
    for (const std::string& candidate : candidates) {
      bool hintUsed = false;
      opened.clear();
      lastFfmpegError.clear();
      impl_->failure.clear();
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
        out.error = Error::None;
        break;
      }
      if (r == kAnswerIsPlaylist) {
        out.error = Error::None;
        out.isPlaylist = true;
        out.playlist = std::move(impl_->playlist);
        impl_->Release();
        break;
      }
      out.error = impl_->Map(r);
      out.failure = !impl_->failure.empty()    ? impl_->failure
                    : !lastFfmpegError.empty() ? lastFfmpegError
                                               : AvErrorText(r);
      TRACE_CALL("media", "open of %s failed: %s (%s)",
                 Redacted(opened.empty() ? candidate : opened).c_str(), ErrorName(out.error),
                 AvErrorText(r).c_str());
      impl_->Release();
      if (out.error == Error::Interrupted || out.error == Error::Timeout) break;
      impl_->ArmDeadline(deadline);
    }
    impl_->DisarmDeadline();
    return out;
  };
  if (!CandidateUrls(url).empty())
    result = WalkAddress(std::string(url), openAddress, interrupted_, &failure);
  if (result == Error::None) {
    const AVCodecParameters* par = impl_->fmt->streams[impl_->stream]->codecpar;
    PcmFormat f;
    f.rate = options.rate > 0 ? options.rate : par->sample_rate;
    f.channels = options.channels > 0 ? options.channels : par->ch_layout.nb_channels;
    if (!PlausibleRate(f.rate) || f.channels <= 0 || f.channels > 8) {
      result = Error::NotAudio;
      failure = "no usable audio format";
      impl_->Release();
    } else {
      // The resampler mixes the channels down, by the stream's own channel layout.
      if (options.channels <= 0 && options.maxChannels > 0)
        f.channels = std::min(f.channels, options.maxChannels);
      impl_->CollectAttributes(OptionText(impl_->io, "mime_type"));
      std::lock_guard guard(attrLock_);
      format_ = f;
      openedUrl_ = Redacted(opened);
    }
  }
  if (result != Error::None) {
    std::lock_guard guard(attrLock_);
    errorText_ = failure;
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
    d.target = static_cast<uint8_t*>(buffer);
    d.targetRoom = bytes;
    d.targetUsed = 0;
    const bool more = d.DecodeMore(f);
    d.target = nullptr;
    if (d.targetUsed) return d.targetUsed;
    if (!more) return 0;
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

std::string Session::GetErrorText() const {
  std::lock_guard guard(attrLock_);
  return errorText_;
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
