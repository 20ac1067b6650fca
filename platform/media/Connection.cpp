// Connecting a media session: the name lookup that gives up, the connect options, the
// deadline and interrupt of every blocking FFmpeg call, the download tap, and the open
// of one URL up to its decoder.
#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/media/SessionImpl.h"
#include "platform/media/StationAddress.h"
#include "platform/media/UrlPolicy.h"
#include "platform/trace/Trace.h"

namespace media {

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

namespace {

// FFmpeg's own messages go to the "media" trace channel instead of standard error.
// They may quote what a server sent, so they are escaped.
void LogToTrace(void* avcl, int level, const char* fmt, va_list args) {
  HttpsOnlyHops::OnLog(avcl, level, fmt);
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

}  // namespace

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

namespace {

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

bool IsPlainHttp(std::string_view url) { return Lower(url.substr(0, 7)) == "http://"; }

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

int Session::Impl::OnInterrupt(void* opaque) {
  auto* self = static_cast<Impl*>(opaque);
  if (self->owner->interrupted_.load()) return 1;
  if (HttpsOnlyHops::Stopped()) return 1;  // a redirect into the clear: nothing is sent
  const int64_t deadline = self->deadlineNs.load();
  if (deadline != 0 && NowNs() > deadline) {
    self->deadlineHit.store(true);
    return 1;
  }
  return 0;
}

int Session::Impl::TapRead(void* opaque, uint8_t* buf, int size) {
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

int64_t Session::Impl::TapSeek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<Impl*>(opaque);
  if (whence & AVSEEK_SIZE) return avio_size(self->io);
  return avio_seek(self->io, offset, whence & ~AVSEEK_FORCE);
}

Error Session::Impl::Map(int code) const {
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

AVDictionary* Session::Impl::ConnectOptions(uint64_t byteOffset) const {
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

namespace {

// The demuxer a station's content type names. A live MP3 stream joined in the middle of
// a frame probes poorly: without the hint FFmpeg waits for seconds of audio to be sure.
const AVInputFormat* FormatForContentType(const std::string& contentType) {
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

// The stream of timed ID3 tags that goes with the audio stream `audio` (HLS of MPEG-TS
// segments carries what plays that way), or -1. Only one of the audio's own program: the
// HLS demuxer reads every variant that has a stream not discarded.
int TimedId3Stream(const AVFormatContext* fmt, int audio) {
  auto isId3 = [fmt](unsigned i) {
    return i < fmt->nb_streams && fmt->streams[i]->codecpar->codec_id == AV_CODEC_ID_TIMED_ID3;
  };
  if (const AVProgram* program = av_find_program_from_stream(
          const_cast<AVFormatContext*>(fmt), nullptr, audio)) {
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
      if (isId3(program->stream_index[k])) return int(program->stream_index[k]);
    return -1;
  }
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (isId3(i)) return int(i);
  return -1;
}

}  // namespace

int Session::Impl::OpenOne(const std::string& url, const OpenOptions& options, std::string* opened,
                           bool useHint, bool* hintUsed) {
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
  int r;
  {
    // Every hop of the station's redirects stays https, not only the last.
    HttpsOnlyHops hops(Lower(url.substr(0, 8)) == "https://");
    r = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, &cb, &opts);
    if (r < 0 && !hops.Refused().empty()) {
      failure = "redirected from https to " + trace::Escaped(Redacted(hops.Refused()), 300) +
                ", which is refused";
      TRACE_CALL("media", "%s: %s", trace::Escaped(Redacted(url), 300).c_str(), failure.c_str());
      r = AVERROR(EPERM);
    }
  }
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
  nested.onSegmentTag = [this](const std::string& tag) { TakeId3Tag(tag); };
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
  // The HLS demuxer opens each segment through the nested opens (where the title of a
  // segment of packed audio is read), not by asking the last connection for the next.
  AVDictionary* demuxerOptions = nullptr;
  av_dict_set(&demuxerOptions, "http_persistent", "0", 0);
  r = avformat_open_input(&fmt, opened->c_str(), hinted, &demuxerOptions);
  av_dict_free(&demuxerOptions);
  // A format outside the list is refused with EINVAL: not an audio stream we play.
  if (r == AVERROR(EINVAL)) return AVERROR_INVALIDDATA;
  if (r < 0) return r;  // fmt is freed by FFmpeg on failure
  r = avformat_find_stream_info(fmt, nullptr);
  if (r < 0) return r;

  const AVCodec* codec = nullptr;
  stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0) return stream;
  id3Stream = TimedId3Stream(fmt, stream);
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (int(i) != stream && int(i) != id3Stream) fmt->streams[i]->discard = AVDISCARD_ALL;
  if (id3Stream >= 0) TRACE_CALL("media", "timed ID3 on stream %d beside the audio", id3Stream);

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

}  // namespace media
