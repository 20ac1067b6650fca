// What a station's address turns out to be once it answers, and the walk through
// playlists to the stream that plays.
//
//   Session::Open(url)
//     WalkAddress(url, open)            tries url; a playlist's entries in turn, nested
//       open(url)                       the session connects (its deadline, its policy)
//         InspectAnswer(io, url)        redirect into the clear?  playlist or stream?
//           stream   -> the session's demuxer (HLS too: its nested opens go through
//                       OpenNested, held to the same protocols and deadline)
//           playlist -> its body back to the walk, which parses it and goes on
//
// Everything runs on the thread of Session::Open; the walk stops at once when the
// session is interrupted. The whole walk ends within the open's time limit, and opens
// kMaxPlaylistOpens addresses at the most. An entry with others after it gets a few
// seconds at most: a dead entry costs at most that, and the entries after it still have
// their chance within the caller's wait.
// The walk traces on the "media" channel what the station was tried as: the playlist,
// each entry passed over and why, the entry that plays.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/media/Playlist.h"
#include "platform/media/Session.h"

struct AVIOContext;
struct AVFormatContext;
struct AVDictionary;

namespace media {

// An option of an FFmpeg object (or of its children) as text; empty when it has none.
std::string OptionText(void* object, const char* name);

// A playlist an address answered with.
struct FetchedPlaylist {
  PlaylistFormat format = PlaylistFormat::None;
  std::string url;  // where the body came from, after redirects; entries resolve against it
  std::string body;
};

// What InspectAnswer (and the session's open of one URL after it) returns for an
// answer that is a playlist: an FFmpeg-style negative code of our own.
extern const int kAnswerIsPlaylist;

// Called once `io` is connected for `url`, before anything is read from it.
//   - A redirect that left https for the clear is refused (FFmpeg follows redirects by
//     itself; the answer is dropped before a byte of it is used).
//   - The first bytes are looked at without being taken from the stream (one fill of
//     io's buffer, then back to its start), and with the content type and the address
//     tell a playlist from a stream (ClassifyAnswer).
// Returns 0 for a stream (io still at its first byte), kAnswerIsPlaylist with the body
// (at most kMaxPlaylistBytes and one byte, so an oversized one can be told) in
// *playlist, or a negative AVERROR with *failure saying why.
int InspectAnswer(AVIOContext* io, const std::string& url, FetchedPlaylist* playlist,
                  std::string* failure);

// The rules for what a demuxer opens by itself (HLS variant playlists, segments, keys):
// http and https only (crypto over them for encrypted segments), the session's own
// connection options (time limits, certificate checks, proxy) and interrupt callback,
// and nothing in the clear under an https station.
struct NestedOpens {
  std::function<AVDictionary*()> connectOptions;  // a new dictionary for each open
  std::string stationUrl;
  // The ID3 tag that starts a segment of packed audio (HLS), whole and as it came, as
  // the segment is opened. Called on the thread of the demuxer's read.
  std::function<void(const std::string& tag)> onSegmentTag;
};

// While one lives, every request that FFmpeg's HTTP client makes on this thread must go to
// an https address. FFmpeg follows redirects by itself and tells only where a chain ended;
// each hop is looked at here as its request is about to be sent (FFmpeg logs the request
// first, and the session's log callback hands it to OnLog). A request in the clear is
// never sent: from then on the session's interrupt callback stops the open (Stopped()),
// and Refused() names the address. With `httpsOnly` false nothing is checked. One per
// thread at a time; a later one on the same thread stands in for the earlier while it lives.
class HttpsOnlyHops {
 public:
  explicit HttpsOnlyHops(bool httpsOnly);
  ~HttpsOnlyHops();
  HttpsOnlyHops(const HttpsOnlyHops&) = delete;
  HttpsOnlyHops& operator=(const HttpsOnlyHops&) = delete;

  // The address of the hop that was refused; empty when none was.
  const std::string& Refused() const { return refused_; }

  // From the log callback: FFmpeg is about to log `format` for the object `avcl`.
  static void OnLog(void* avcl, int level, const char* format);
  // From the interrupt callback: whether this thread's check refused a hop.
  static bool Stopped();

 private:
  bool httpsOnly_;
  HttpsOnlyHops* outer_;
  std::string refused_;
};

// Makes `fmt` open its nested resources by `rules`, which must live as long as fmt.
void UseNestedOpens(AVFormatContext* fmt, NestedOpens* rules);

// The outcome of opening one address.
struct AddressResult {
  Error error = Error::BadUrl;
  std::string failure;  // in words, when error is not None
  bool isPlaylist = false;
  FetchedPlaylist playlist;  // when isPlaylist
};

// Opens one address: a stream (error None, the session ready to read), a playlist, or
// a failure. Called on the thread of Session::Open, one call at a time. `othersFollow`:
// the address is an entry of a playlist with more entries to try after it, which an
// entry that never answers must leave time for.
using AddressOpener = std::function<AddressResult(const std::string& url, bool othersFollow)>;

// What one walk may spend: the whole walk ends by `deadline` (the session's open timeout
// from the start of the open; each address's own limit is cut to it), and opens at most
// `maxOpens` addresses (nested playlists of many entries would otherwise make millions).
struct WalkLimits {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  size_t maxOpens = kMaxPlaylistOpens;
};

// Plays `url`: opens it, and when it is a playlist, tries its entries in order (an entry
// that is itself a playlist is followed, kMaxPlaylistDepth deep at the most, never into
// a playlist already being walked) until one plays. Entries that are no network address
// (file://, C:\...) are passed over without being opened. Returns None once a stream is
// open; else the error of the last address tried, with *failure in words. Once the
// deadline has passed the walk ends with Timeout; once it has opened `maxOpens` addresses,
// with the error of the last one and *failure saying so.
Error WalkAddress(const std::string& url, const AddressOpener& open,
                  const std::atomic<bool>& interrupted, const WalkLimits& limits,
                  std::string* failure);

}  // namespace media
