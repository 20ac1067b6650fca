// Which URLs a media session may open, and in what order it tries them.
//
// Only network protocols are ever reached: http, https, mmsh, mmst and the transports
// under them. A station list or a remote playlist can never make the session open a
// local file, run a command or read from memory: file:, pipe:, concat:, subfile:,
// data: and every other FFmpeg protocol stay closed, also behind redirects and inside
// playlists (the same list is handed to every nested open; crypto: only to the segments
// of an HLS stream, over http or https).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace media {

// FFmpeg protocol names a session may use, comma separated (FFmpeg's whitelist form).
inline constexpr const char kProtocolWhitelist[] = "http,https,mmsh,mmst,tcp,tls,httpproxy";

// What the HLS demuxer may open for the segments and keys of a playlist: the same, and
// "crypto" for encrypted segments (crypto+https://...), whose own opening is held to the
// list again.
inline constexpr const char kHlsProtocolWhitelist[] =
    "http,https,tcp,tls,httpproxy,crypto";

// The URLs to try for one station URL, in order; empty when the URL may not be opened.
//   http://h/x?MSWMExt=.asf  -> mmsh://h/x?MSWMExt=.asf   (Windows Media over HTTP)
//   mms://h/x                -> mmsh://h/x, then mmst://h/x
//   http, https, mmsh, mmst  -> as given, the scheme in lower case (HTTP://h -> http://h)
// The scheme is matched without regard to case; anything else (no scheme, file:, ...)
// gives an empty list. An https URL is never turned into plain mmsh.
std::vector<std::string> CandidateUrls(std::string_view url);

// True for the content types under which a web server hands out Windows Media (ASF)
// streams; such an http URL is played over MMS-over-HTTP.
bool IsAsfContentType(std::string_view contentType);

// "http://h/x" -> "mmsh://h/x" (also for mms); other URLs, https among them, unchanged:
// MMS over HTTP has no encrypted form.
std::string ToMmsh(std::string_view url);

// True when going from `from` to `to` leaves encryption behind: https to anything but
// https (a redirect or an HLS segment in the clear). Such a step is refused.
bool LeavesHttps(std::string_view from, std::string_view to);

// The URL with any user:password@ part masked, for traces and messages.
std::string Redacted(std::string_view url);

}  // namespace media
