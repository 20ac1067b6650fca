/*
 * Opens a station address, hands out its decoded PCM and answers questions about the stream. Open
 * lets WalkAddress call back for each address, tries that address's candidate URLs under one
 * deadline, and publishes the format once a decoder is ready. Read then serves leftover PCM first
 * and decodes more when there is none. The FFmpeg state belongs to the thread that opens, reads
 * and closes; other threads see only the atomics and the fields under attrLock_. An interrupt
 * lasts until Close, so an interrupted session must be closed before it is opened again.
 */
#include "platform/media/Session.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/media/SessionImpl.h"
#include "platform/media/StationAddress.h"
#include "platform/media/UrlPolicy.h"
#include "platform/trace/Trace.h"

namespace media {

// The "?" covers a value outside the enum; a new Error needs its own case here.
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

void Session::Impl::Release() {
  avcodec_free_context(&dec);
  swr_free(&swr);
  av_channel_layout_uninit(&swrInLayout);
  swrInRate = 0;
  swrInFormat = -1;
  // The demuxer goes first because it reads through tapIo or io, and the tap goes before the
  // connection under it. The tap's buffer is freed separately, since avio_context_free leaves it
  // allocated.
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
  id3Stream = -1;
  pending.clear();
  pendingPos = 0;
  flushing = false;
  finished = false;
  badPackets = 0;
  lastIcyPacket.clear();
  id3Tag.clear();
  unknownHost = false;
  DisarmDeadline();
}

Session::Session() : impl_(std::make_unique<Impl>(this)) { SetUpFfmpegOnce(); }

Session::~Session() { Close(); }

Error Session::Open(std::string_view url, const OpenOptions& options) {
  impl_->Release();
  open_.store(false);
  {
    // Getters on other threads may run during the open, so the old stream's values are cleared
    // under the lock. tagChanges_ is not reset: it only grows, and readers compare it.
    std::lock_guard guard(attrLock_);
    attributes_.clear();
    openedUrl_.clear();
    errorText_.clear();
    format_ = {};
    duration_ = bitrate_ = 0;
    streamTitle_.clear();
    streamName_.clear();
    titleSource_ = TitleSource::None;
    icyPacket_.clear();
    id3Tag_.clear();
  }
  const std::string shown = Redacted(url);
  // The whole open, playlists and all, ends within its time limit.
  const int openTimeoutMs = options.timeoutMs > 0 ? options.timeoutMs : 10000;
  // Widened before multiplying: 10000 ms is 10,000,000,000 ns, too much for a 32-bit int.
  const int64_t openDeadline = NowNs() + int64_t(openTimeoutMs) * 1000000;
  WalkLimits limits;
  limits.deadline = std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(openDeadline)));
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
    impl_->timeoutMs = openTimeoutMs;
    impl_->caFile = options.caFile;
    if (impl_->caFile.empty())
      if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) impl_->caFile = file;
    impl_->httpProxy = options.httpProxy;
    // One limit for the open of this address, whatever number of candidates it tries. A
    // playlist entry with others after it gets a few seconds at most: one that never
    // answers must not use up the time its caller waits for the whole open.
    const int limitMs =
        othersFollow ? std::min(impl_->timeoutMs, kEntryOpenLimitMs) : impl_->timeoutMs;
    // The earlier limit wins: with a 10000 ms timeout an entry with others after it gets 4000 ms,
    // but only 2500 if that is all the whole open has left.
    const int64_t deadline = std::min(NowNs() + int64_t(limitMs) * 1000000, openDeadline);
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
        // Release disarmed the deadline. The same one is armed again, so the second attempt gets
        // no extra time.
        impl_->ArmDeadline(deadline);
        r = impl_->OpenOne(candidate, options, &opened, false, &hintUsed);
      }
      if (r >= 0) {
        out.error = Error::None;
        break;
      }
      // A playlist is an answer, not a failure. It is moved out and the connection released before
      // the walk opens the entries, which use this same impl_.
      if (r == kAnswerIsPlaylist) {
        out.error = Error::None;
        out.isPlaylist = true;
        out.playlist = std::move(impl_->playlist);
        impl_->Release();
        break;
      }
      // Map and the failure texts are read before Release, which resets state such as unknownHost.
      out.error = impl_->Map(r);
      out.failure = !impl_->failure.empty()    ? impl_->failure
                    : !lastFfmpegError.empty() ? lastFfmpegError
                                               : AvErrorText(r);
      TRACE_CALL("media", "open of %s failed: %s (%s)",
                 Redacted(opened.empty() ? candidate : opened).c_str(), ErrorName(out.error),
                 AvErrorText(r).c_str());
      impl_->Release();
      // The remaining candidates share the deadline and the interrupt flag, so trying them would
      // be pointless.
      if (out.error == Error::Interrupted || out.error == Error::Timeout) break;
      impl_->ArmDeadline(deadline);
    }
    impl_->DisarmDeadline();
    return out;
  };
  // Without candidates the result stays BadUrl. After a successful walk impl_ still holds the
  // stream that opened, as each failed attempt was released.
  if (!CandidateUrls(url).empty())
    result = WalkAddress(std::string(url), openAddress, interrupted_, limits, &failure);
  if (result == Error::None) {
    const AVCodecParameters* par = impl_->fmt->streams[impl_->stream]->codecpar;
    PcmFormat f;
    f.rate = options.rate > 0 ? options.rate : par->sample_rate;
    f.channels = options.channels > 0 ? options.channels : par->ch_layout.nb_channels;
    // Checked before maxChannels applies: a 10-channel stream is refused even with maxChannels 2,
    // unless options.channels asks for a usable count itself.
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
  // Stored before open_, so a thread that sees the session open also finds this open's error and
  // format.
  error_.store(result);
  open_.store(result == Error::None);
  TRACE_CALL("media", "Open(\"%s\", timeout %d ms, %d Hz, %d ch) = %s%s%s", shown.c_str(),
             options.timeoutMs, options.rate, options.channels, ErrorName(result),
             result == Error::None ? " via " : "",
             result == Error::None ? Redacted(opened).c_str() : "");
  return result;
}

// Returns as soon as it has some whole frames, often fewer bytes than asked for. PCM already
// pending is handed out even after an interrupt; the flag is checked only before decoding.
size_t Session::Read(void* buffer, size_t bytes) {
  if (!open_.load()) return 0;
  const PcmFormat f = GetFormat();
  const size_t frameBytes = size_t(f.BytesPerFrame());
  // With 4-byte frames, 1001 becomes 1000. A buffer smaller than one frame gives 0, just as the
  // end of the stream does.
  bytes -= bytes % frameBytes;
  if (bytes == 0) return 0;
  Impl& d = *impl_;
  while (d.pendingPos == d.pending.size()) {
    if (interrupted_.load()) {
      error_.store(Error::Interrupted);
      return 0;
    }
    // Lends the caller's buffer to Convert for this one call; it is taken back below because the
    // pointer is not valid after Read returns.
    d.target = static_cast<uint8_t*>(buffer);
    d.targetRoom = bytes;
    d.targetUsed = 0;
    const bool more = d.DecodeMore(f);
    d.target = nullptr;
    // Checked before `more`, so samples decoded just before the end are still delivered; the end
    // shows at a later Read.
    if (d.targetUsed) return d.targetUsed;
    if (!more) return 0;
  }
  size_t n = std::min(bytes, d.pending.size() - d.pendingPos);
  n -= n % frameBytes;
  std::memcpy(buffer, d.pending.data() + d.pendingPos, n);
  d.pendingPos += n;
  return n;
}

// Only sets a flag, so it needs no lock and does not wait for the reading thread to leave.
void Session::Interrupt() { interrupted_.store(true); }

// Must run on the reading thread, as Release frees what Read uses. The flag is cleared last, so an
// Interrupt that arrives during the release is dropped too. Error, format and attributes stay
// readable until the next Open.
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
  // The exact name comes first because the mapped names have capitals ("WM/Genre"); other tags are
  // stored in lower case, so "Encoder" is found as "encoder".
  auto it = attributes_.find(std::string(name));
  if (it == attributes_.end()) it = attributes_.find(Lower(name));
  if (it != attributes_.end()) return it->second;
  // A station's current song is its title when the stream carries no title tag.
  if (name == attr::kTitle) {
    if (auto t = attributes_.find(attr::kStreamTitle); t != attributes_.end()) return t->second;
  }
  return {};
}

// A copy of the map as it stands: the fallback from Title to StreamTitle is not applied here.
std::map<std::string, std::string> Session::GetAttributes() const {
  std::lock_guard guard(attrLock_);
  return attributes_;
}

// Each getter locks for itself, so a title and a name fetched one after the other may come from
// different updates.
std::string Session::GetStreamTitle() const {
  std::lock_guard guard(attrLock_);
  return streamTitle_;
}

std::string Session::GetStreamName() const {
  std::lock_guard guard(attrLock_);
  return streamName_;
}

TitleSource Session::GetTitleSource() const {
  std::lock_guard guard(attrLock_);
  return titleSource_;
}

// Returned as a copy, so the bytes stay valid when the reading thread stores the next packet.
std::string Session::GetIcyPacket() const {
  std::lock_guard guard(attrLock_);
  return icyPacket_;
}

std::string Session::GetId3Tag() const {
  std::lock_guard guard(attrLock_);
  return id3Tag_;
}

}  // namespace media
