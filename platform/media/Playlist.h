// Station addresses that are playlists: telling them apart from streams, and reading
// the addresses they list.
//
//   const PlaylistFormat f = ClassifyAnswer(url, contentType, firstBytes);
//   if (IsListOfEntries(f)) {
//     const PlaylistEntries list = ParsePlaylist(f, wholeBody, finalUrl);
//     for (const std::string& entry : list.entries) try(entry);   // or list.error
//   }
//
// Radio directories hand out M3U, PLS, ASX (Windows Media) and XSPF playlists, by file
// name, by content type, or as text/plain and application/octet-stream with a body that
// tells. Live HLS (M3U with #EXT-X- tags) is no list of stations: FFmpeg's HLS demuxer
// plays it. Nothing here does I/O; the session fetches and tries (StationAddress.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace media {

enum class PlaylistFormat {
  None,  // not a playlist: a stream (or something FFmpeg will refuse)
  Hls,   // live or on-demand HTTP Live Streaming: played by FFmpeg, not listed
  M3u,   // M3U and extended M3U: one address a line, #-lines are comments
  Pls,   // [playlist] with FileN= lines
  Asx,   // Windows Media metafile: <entry><ref href=...>, <entryref href=...>
  Xspf,  // XML Shareable Playlist Format: <track><location>...</location>
};

const char* PlaylistFormatName(PlaylistFormat f);

// True for the formats whose entries the session tries in turn (M3U, PLS, ASX, XSPF).
bool IsListOfEntries(PlaylistFormat f);

// The most of a playlist body that is read; a larger answer is no playlist a radio
// directory hands out.
inline constexpr size_t kMaxPlaylistBytes = 256 * 1024;
// How deep a playlist may name another playlist (a directory's .pls naming the
// station's own .m3u, and the like).
inline constexpr int kMaxPlaylistDepth = 4;
// Entries kept of one playlist; the rest are ignored.
inline constexpr size_t kMaxPlaylistEntries = 64;
// Addresses one open of a station tries at the most, the station's own and every entry
// of its playlists together: a playlist's entries all, and a few lists beside them.
inline constexpr size_t kMaxPlaylistOpens = 100;

// By the address alone: the extension of the path's last segment (.m3u, .m3u8, .pls,
// .asx/.wax/.wvx, .xspf), query and fragment aside. None for any other address.
PlaylistFormat PlaylistFormatOfUrl(std::string_view url);

// By the content type the server sent (parameters after ';' ignored, any case).
// Windows Media's video/x-ms-asf is no answer here: under it come both ASF streams and
// ASX files, which only the body tells apart.
PlaylistFormat PlaylistFormatOfContentType(std::string_view contentType);

// Content types that say nothing of what comes (text/plain, application/octet-stream,
// none at all, ...): the body and then the address decide.
bool IsGenericContentType(std::string_view contentType);

// By the first bytes of the body: #EXTM3U (HLS when it carries the tags FFmpeg's HLS
// demuxer looks for), [playlist], <asx, an XML <playlist>, or a text whose first line
// is a network address. None otherwise (binary data, web pages, streams).
PlaylistFormat PlaylistFormatOfBody(std::string_view head);

// What an answer is, from everything known when its first bytes are in: a body that
// tells wins; else a playlist content type; else, under a generic content type, the
// address's extension. None for a stream.
PlaylistFormat ClassifyAnswer(std::string_view url, std::string_view contentType,
                              std::string_view head);

struct PlaylistEntries {
  std::vector<std::string> entries;  // absolute addresses, in the playlist's order
  std::string error;                 // why the body is refused; empty when it is not
};

// The entries of a playlist body of format `f` (UTF-8, or UTF-16 with its byte order
// mark), relative ones resolved against
// `baseUrl` (the address the body came from, after redirects). An entry is kept as
// written when it names another scheme (file://, C:\...): the session refuses it by its
// own rules and says so. A body that is binary, larger than kMaxPlaylistBytes, or has no
// entries is refused with a reason.
PlaylistEntries ParsePlaylist(PlaylistFormat f, std::string_view body, std::string_view baseUrl);

// The text of an ASX attribute or of an XSPF element with its references read: &amp;
// &lt; &gt; &quot; &apos; (in any case) and &#NN; &#xNN; of an ASCII character (another
// character, which no address holds, is left out). Anything else stays as written: a lone
// '&', an unknown name (&nbsp;), a ';' that ends no reference ("?x=1&y=2;z").
std::string DecodeXmlText(std::string_view text);

// `reference` resolved against `base` as a web browser does: absolute addresses as they
// are, "//host/x", "/x", "?q", "x", "../x". Backslashes and drive letters are not
// resolved (they name local files).
std::string ResolveUrl(std::string_view base, std::string_view reference);

}  // namespace media
