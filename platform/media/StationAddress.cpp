#include "platform/media/StationAddress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/media/StreamText.h"
#include "platform/media/UrlPolicy.h"
#include "platform/trace/Trace.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace media {

const int kAnswerIsPlaylist = FFERRTAG('P', 'L', 'S', 'T');

namespace {

// How much of an answer is looked at to tell a playlist from a stream.
constexpr int kHeadBytes = 1024;

std::string LowerScheme(std::string_view url) {
  const size_t colon = url.find(':');
  std::string s(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// What a trace line shows of an address from outside: passwords masked, escaped.
std::string Shown(std::string_view url) { return trace::Escaped(Redacted(url), 300); }

// Whether a nested address names a playlist (the HLS demuxer reloads a live one).
bool IsPlaylistPath(std::string_view url) {
  std::string path(url.substr(0, url.find_first_of("?#")));
  for (char& c : path)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return path.size() >= 5 && (path.compare(path.size() - 5, 5, ".m3u8") == 0 ||
                              path.compare(path.size() - 4, 4, ".m3u") == 0);
}

// A segment of packed audio starts with an ID3 tag that carries what plays. Its bytes
// are read, handed on when the tag is whole, and given back (the reads stay within the
// connection's buffer, which holds the start of the answer), so the demuxer still sees
// the segment whole. A tag larger than kMaxSegmentTag is not read. False when the bytes
// could not be given back.
constexpr size_t kMaxSegmentTag = 16384;
bool ReadSegmentTag(AVIOContext* pb, NestedOpens* rules, std::string_view shown) {
  if (!rules->onSegmentTag) return true;
  std::string head(10, '\0');
  int got = avio_read(pb, reinterpret_cast<unsigned char*>(head.data()), 10);
  if (got <= 0) return true;  // nothing taken: the demuxer meets the end or the error itself
  head.resize(size_t(got));
  const size_t whole = Id3TagBytes(head);
  if (whole > head.size() && whole <= kMaxSegmentTag) {
    head.resize(whole);
    const int more = avio_read(pb, reinterpret_cast<unsigned char*>(head.data()) + got,
                               int(whole) - got);
    if (more > 0) got += more;
    head.resize(size_t(got));
  }
  if (avio_seek(pb, -int64_t(got), SEEK_CUR) < 0) {
    TRACE_CALL("media", "nested open of %s: its start could not be given back",
               Shown(shown).c_str());
    return false;
  }
  if (whole != 0 && head.size() == whole) {
    TRACE_CALL("media", "segment %s: an ID3 tag of %zu bytes", Shown(shown).c_str(), whole);
    rules->onSegmentTag(head);
  }
  return true;
}

thread_local HttpsOnlyHops* activeHops = nullptr;

int OpenNested(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
               AVDictionary** options) {
  auto* rules = static_cast<NestedOpens*>(s->opaque);
  const std::string_view full(url);
  std::string_view inner = full;
  const bool crypto = full.rfind("crypto+", 0) == 0 || full.rfind("crypto:", 0) == 0;
  if (crypto) inner.remove_prefix(7);
  const std::string scheme = LowerScheme(inner);
  if (!rules || flags != AVIO_FLAG_READ || (scheme != "http" && scheme != "https")) {
    TRACE_CALL("media", "nested open of %s refused: not a network address",
               Shown(full).c_str());
    return AVERROR(EPERM);
  }
  if (LeavesHttps(rules->stationUrl, inner)) {
    TRACE_CALL("media", "nested open of %s refused: the station is https, this is in the clear",
               Shown(full).c_str());
    return AVERROR(EPERM);
  }
  AVDictionary* opts = rules->connectOptions();
  // The demuxer's own (byte ranges, cookies, keep-alive) where ours say nothing.
  if (options && *options) av_dict_copy(&opts, *options, AV_DICT_DONT_OVERWRITE);
  av_dict_set(&opts, "protocol_whitelist", crypto ? kHlsProtocolWhitelist : kProtocolWhitelist,
              0);
  // Every hop of a redirect under an https station stays https; for an encrypted segment
  // too, whose redirects happen below the crypto layer, out of sight of `location`.
  HttpsOnlyHops hops(LowerScheme(rules->stationUrl) == "https");
  int r = avio_open2(pb, url, flags, &s->interrupt_callback, &opts);
  av_dict_free(&opts);
  if (r < 0 && !hops.Refused().empty()) {
    TRACE_CALL("media", "nested open of %s refused: redirected into the clear to %s",
               Shown(full).c_str(), Shown(hops.Refused()).c_str());
    return AVERROR(EPERM);
  }
  if (r < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(r, text, sizeof text);
    TRACE_CALL("media", "nested open of %s failed: %s", Shown(full).c_str(), text);
    return r;
  }
  const std::string location = OptionText(*pb, "location");
  if (!location.empty() && LeavesHttps(rules->stationUrl, location)) {
    TRACE_CALL("media", "nested open of %s refused: redirected into the clear to %s",
               Shown(full).c_str(), Shown(location).c_str());
    avio_closep(pb);
    return AVERROR(EPERM);
  }
  if (!IsPlaylistPath(inner) && !ReadSegmentTag(*pb, rules, full)) {
    avio_closep(pb);
    return AVERROR(EIO);
  }
  return r;
}

class Walker {
 public:
  Walker(const AddressOpener& open, const std::atomic<bool>& interrupted, const WalkLimits& limits)
      : open_(open), interrupted_(interrupted), limits_(limits) {}

  Error Try(const std::string& url, int depth, std::string* failure, bool othersFollow = false) {
    if (opens_ >= limits_.maxOpens) {
      ended_ = true;
      *failure = "the playlists led to more than " + std::to_string(limits_.maxOpens) +
                 " addresses; no more are tried";
      TRACE_CALL("media", "%s not tried: %s", Shown(url).c_str(), failure->c_str());
      return Error::NotAudio;
    }
    if (std::chrono::steady_clock::now() >= limits_.deadline) {
      ended_ = true;
      *failure = "the time for the open ran out among the playlists";
      TRACE_CALL("media", "%s not tried: %s", Shown(url).c_str(), failure->c_str());
      return Error::Timeout;
    }
    ++opens_;
    AddressResult r = open_(url, othersFollow);
    if (!r.isPlaylist) {
      *failure = r.failure;
      return r.error;
    }
    const FetchedPlaylist& list = r.playlist;
    const std::string shown = Shown(list.url);
    if (depth >= kMaxPlaylistDepth) {
      *failure = "playlists nested more than " + std::to_string(kMaxPlaylistDepth) + " deep";
      TRACE_CALL("media", "playlist %s refused: %s", shown.c_str(), failure->c_str());
      return Error::NotAudio;
    }
    const PlaylistEntries parsed = ParsePlaylist(list.format, list.body, list.url);
    if (!parsed.error.empty()) {
      *failure = "playlist refused: " + parsed.error;
      TRACE_CALL("media", "playlist %s refused: %s", shown.c_str(), parsed.error.c_str());
      return Error::NotAudio;
    }
    TRACE_CALL("media", "%s is a playlist (%s), entries: %zu", shown.c_str(),
               PlaylistFormatName(list.format), parsed.entries.size());
    walking_.push_back(url);
    walking_.push_back(list.url);
    Error last = Error::NotAudio;
    std::string lastFailure;
    for (size_t i = 0; i < parsed.entries.size(); ++i) {
      const std::string& entry = parsed.entries[i];
      const std::string entryShown = Shown(entry);
      if (CandidateUrls(entry).empty()) {
        last = Error::BadUrl;
        lastFailure = "entry " + entryShown + " is not a network address";
        TRACE_CALL("media", "playlist %s: entry %zu %s passed over: not a network address",
                   shown.c_str(), i + 1, entryShown.c_str());
        continue;
      }
      if (std::find(walking_.begin(), walking_.end(), entry) != walking_.end()) {
        lastFailure = "entry " + entryShown + " names a playlist already tried (a loop)";
        TRACE_CALL("media", "playlist %s: entry %zu %s passed over: a playlist already tried",
                   shown.c_str(), i + 1, entryShown.c_str());
        continue;
      }
      std::string entryFailure;
      const Error e =
          Try(entry, depth + 1, &entryFailure, othersFollow || i + 1 < parsed.entries.size());
      if (e == Error::None) {
        TRACE_CALL("media", "playlist %s: entry %zu %s plays", shown.c_str(), i + 1,
                   entryShown.c_str());
        return Error::None;
      }
      last = e;
      lastFailure = entryFailure;
      if (e == Error::Interrupted || interrupted_.load()) {
        *failure = entryFailure;
        return Error::Interrupted;
      }
      if (ended_ || std::chrono::steady_clock::now() >= limits_.deadline) {
        // The walk's time or its number of opens is spent: the entries left are not tried.
        ended_ = true;
        *failure = entryFailure;
        return e;
      }
      TRACE_CALL("media", "playlist %s: entry %zu %s passed over: %s (%s)", shown.c_str(), i + 1,
                 entryShown.c_str(), ErrorName(e), trace::Escaped(entryFailure).c_str());
    }
    *failure = "no entry of the playlist plays";
    if (!lastFailure.empty()) *failure += "; last: " + lastFailure;
    return last;
  }

 private:
  const AddressOpener& open_;
  const std::atomic<bool>& interrupted_;
  const WalkLimits& limits_;
  size_t opens_ = 0;                  // addresses opened so far
  bool ended_ = false;                // a limit of the walk was met: nothing more is tried
  std::vector<std::string> walking_;  // the playlists entered so far (by both their addresses)
};

}  // namespace

HttpsOnlyHops::HttpsOnlyHops(bool httpsOnly) : httpsOnly_(httpsOnly), outer_(activeHops) {
  activeHops = this;
}

HttpsOnlyHops::~HttpsOnlyHops() { activeHops = outer_; }

void HttpsOnlyHops::OnLog(void* avcl, int level, const char* format) {
  HttpsOnlyHops* self = activeHops;
  if (!self || !self->httpsOnly_ || !self->refused_.empty() || level != AV_LOG_DEBUG || !avcl ||
      std::strncmp(format, "request: ", 9) != 0)
    return;
  // FFmpeg's HTTP client logs each request just before it sends it, under the context of
  // the connection, whose "location" is the address of this hop.
  const AVClass* cls = *static_cast<const AVClass* const*>(avcl);
  if (!cls || std::strcmp(cls->class_name, "URLContext") != 0) return;
  const std::string hop = OptionText(avcl, "location");
  if (LowerScheme(hop) == "https") return;
  self->refused_ = hop.empty() ? std::string("an address FFmpeg did not tell") : hop;
  TRACE_CALL("media", "request to %s not sent: a hop in the clear under https",
             Shown(self->refused_).c_str());
}

bool HttpsOnlyHops::Stopped() { return activeHops && !activeHops->refused_.empty(); }

std::string OptionText(void* object, const char* name) {
  if (!object) return {};
  uint8_t* value = nullptr;
  if (av_opt_get(object, name, AV_OPT_SEARCH_CHILDREN, &value) < 0 || !value) return {};
  std::string out(reinterpret_cast<char*>(value));
  av_free(value);
  return out;
}

int InspectAnswer(AVIOContext* io, const std::string& url, FetchedPlaylist* playlist,
                  std::string* failure) {
  const std::string location = OptionText(io, "location");
  const std::string final = location.empty() ? url : location;
  if (LeavesHttps(url, final)) {
    *failure = "redirected from https to " + Shown(final) + ", which is refused";
    TRACE_CALL("media", "%s: %s", Shown(url).c_str(), failure->c_str());
    return AVERROR(EPERM);
  }
  if (final != url)
    TRACE_CALL("media", "%s redirected to %s", Shown(url).c_str(), Shown(final).c_str());
  const std::string scheme = LowerScheme(final);
  if (scheme != "http" && scheme != "https") return 0;  // MMS: a stream by nature

  const std::string contentType = OptionText(io, "mime_type");
  uint8_t head[kHeadBytes];
  const int n = avio_read_partial(io, head, sizeof head);
  if (n == AVERROR_EOF) return 0;  // an empty answer: the demuxer says what it is
  if (n < 0) return n;
  // The bytes are still in io's buffer: going back to the start reads them again.
  if (avio_seek(io, 0, SEEK_SET) != 0) {
    *failure = "could not look at the start of the answer";
    return AVERROR(EIO);
  }
  const PlaylistFormat format = ClassifyAnswer(
      final, contentType, std::string_view(reinterpret_cast<const char*>(head), size_t(n)));
  if (format == PlaylistFormat::Hls)
    TRACE_CALL("media", "%s (\"%s\") is HLS: played by the HLS demuxer", Shown(final).c_str(),
               trace::Escaped(contentType).c_str());
  if (!IsListOfEntries(format)) return 0;

  playlist->format = format;
  playlist->url = final;
  playlist->body.clear();
  uint8_t buf[16384];
  while (playlist->body.size() <= kMaxPlaylistBytes) {
    const int got = avio_read(io, buf, sizeof buf);
    if (got == AVERROR_EOF || got == 0) break;
    if (got < 0) {
      // A server that closes without saying how long its answer is (icecast2 does for
      // its .m3u over HTTP/1.1) leaves FFmpeg reporting an early end: what came is the
      // playlist. An interrupt or the deadline ends the open, though.
      if (got != AVERROR_EXIT && !playlist->body.empty()) break;
      *failure = "the playlist did not come whole";
      return got;
    }
    playlist->body.append(reinterpret_cast<const char*>(buf), size_t(got));
  }
  TRACE_CALL("media", "%s (\"%s\"): a playlist (%s) of %zu bytes", Shown(final).c_str(),
             trace::Escaped(contentType).c_str(), PlaylistFormatName(format),
             playlist->body.size());
  return kAnswerIsPlaylist;
}

void UseNestedOpens(AVFormatContext* fmt, NestedOpens* rules) {
  fmt->opaque = rules;
  fmt->io_open = &OpenNested;
}

Error WalkAddress(const std::string& url, const AddressOpener& open,
                  const std::atomic<bool>& interrupted, const WalkLimits& limits,
                  std::string* failure) {
  Walker walker(open, interrupted, limits);
  return walker.Try(url, 0, failure);
}

}  // namespace media
