/*
 * Decides whether a server's answer is a playlist and of which format, then turns the body into a
 * list of addresses. ClassifyAnswer weighs the body's first bytes, the content type and the URL's
 * extension, in that order. ParsePlaylist checks size and text, hands the body to one line or tag
 * reader, and that reader passes what it finds through AddEntry, which limits the list and
 * resolves relative addresses with ResolveUrl. Nothing is shared between calls: each works on its
 * arguments and locals, and the string_views passed around point into a body that the calling
 * function keeps alive.
 */
#include "platform/media/Playlist.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace media {
namespace {

// ASCII only and independent of the locale: bytes from 0x80 up pass unchanged, so UTF-8 text
// survives. std::tolower would follow the locale and must not be given a negative char.
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerChar(c);
  return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  // The length check comes first because the loop below indexes `s` by the prefix's length.
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (LowerChar(s[i]) != LowerChar(prefix[i])) return false;
  return true;
}

// Returns a view into the same storage, without a copy, so the result lives only as long as the
// text behind `s`.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' ||
                        s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A body in UTF-16 (Windows tools write ASX files so) as 8-bit text: addresses are
// ASCII, anything else becomes '?'. Other bodies as they are.
std::string Narrowed(std::string_view body) {
  // substr shortens its count at the end of the view, so a body of no or one byte compares unequal
  // here instead of throwing.
  const bool le = body.substr(0, 2) == "\xFF\xFE";
  const bool be = body.substr(0, 2) == "\xFE\xFF";
  if (!le && !be) return std::string(body);
  std::string out;
  out.reserve(body.size() / 2);
  // Starts past the two bytes of the mark. The test on i + 1 drops an odd last byte, which is half
  // a unit.
  for (size_t i = 2; i + 1 < body.size(); i += 2) {
    // In little-endian text the bytes 68 00 give lo 0x68 and hi 0, hence unit 0x68, 'h'. The casts
    // matter: a plain char may be negative and would smear its sign over the upper bits.
    const unsigned lo = static_cast<unsigned char>(body[le ? i : i + 1]);
    const unsigned hi = static_cast<unsigned char>(body[le ? i + 1 : i]);
    const unsigned unit = hi << 8 | lo;
    // A zero unit becomes '?' as well, so the result holds no NUL for LooksLikeText to trip over.
    // A character written as a surrogate pair gives two '?'.
    out += unit != 0 && unit < 0x80 ? char(unit) : '?';
  }
  return out;
}

// The body without a UTF-8 byte order mark and leading white space.
std::string_view Start(std::string_view body) {
  // The mark has to go before the white space: its bytes are not white space, so the loop below
  // would stop at them.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  while (!body.empty() &&
         (body.front() == ' ' || body.front() == '\t' || body.front() == '\r' ||
          body.front() == '\n'))
    body.remove_prefix(1);
  return body;
}

// Text a playlist may be: no NUL and few other control characters. Streams and binary
// files fail this within their first bytes.
bool LooksLikeText(std::string_view s) {
  size_t odd = 0;
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // One NUL is enough to refuse, however long the text. UTF-16 must therefore pass through
    // Narrowed before it comes here.
    if (c == 0) return false;
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f') ++odd;
  }
  // At most one odd character in a hundred: 1024 bytes may hold 10, and a text under 100 bytes
  // none. Empty text passes, so callers that mind must test for it themselves.
  return odd * 100 <= s.size();
}

// "http://x" has a scheme; "C:\x" has one too by this rule, which is what we want: it
// is not resolved against the playlist's address.
size_t SchemeLength(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return i;
    // A character no scheme may hold, such as '/', ends the search: the ':' in "a/b:c" belongs to
    // a path.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '+' || c == '-' || c == '.'))
      return 0;
  }
  return 0;
}

// Stricter than SchemeLength on purpose of use: "note: hello" has a scheme by that rule, but must
// not make a text pass for a bare M3U.
bool IsNetworkAddress(std::string_view line) {
  for (const char* scheme : {"http://", "https://", "mms://", "mmsh://", "mmst://"})
    if (StartsWithNoCase(line, scheme)) return true;
  return false;
}

// The first line of `s` that is neither blank nor a comment.
std::string_view FirstLine(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    // A last line without a line feed runs to the end of the text. Setting `pos` to end + 1 then
    // passes the size and ends the loop.
    size_t end = s.find('\n', pos);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view line = Trim(s.substr(pos, end - pos));
    if (!line.empty()) return line;
    pos = end + 1;
  }
  return {};
}

// Skips an XML declaration, processing instructions, comments and a doctype.
std::string_view AfterXmlProlog(std::string_view s) {
  // Each round removes one piece and the white space before it, so the pieces may come in any
  // order and number. What is left starts at the first thing that is none of them.
  for (;;) {
    s = Start(s);
    if (s.substr(0, 2) == "<?") {
      const size_t end = s.find("?>");
      // An unfinished piece hides whatever follows, so the result is empty and matches no format.
      if (end == std::string_view::npos) return {};
      s.remove_prefix(end + 2);
    } else if (s.substr(0, 4) == "<!--") {
      const size_t end = s.find("-->");
      if (end == std::string_view::npos) return {};
      s.remove_prefix(end + 3);
    } else if (StartsWithNoCase(s, "<!doctype")) {
      const size_t end = s.find('>');
      if (end == std::string_view::npos) return {};
      s.remove_prefix(end + 1);
    } else {
      return s;
    }
  }
}

// --- a lenient reader of XML-like text (ASX files are often not well-formed XML)

struct Tag {
  std::string name;  // lower case; "/name" for a closing tag
  std::map<std::string, std::string> attributes;  // lower-case names, entities decoded
  size_t end = 0;                                  // offset just past the '>'
};

// The most characters between '&' and ';' of an entity that is decoded ("#x0000026").
constexpr size_t kMaxEntityName = 9;

// The character a reference names ("amp", "lt", "#38", "#x26"; `name` in lower case),
// -1 for none: an unknown name or no number is no reference, and stays as written. A
// number outside ASCII (and NUL) names a character that no address holds: 0, left out.
int EntityCharacter(std::string_view name) {
  if (name == "amp") return '&';
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  // Refuses unknown names and a lone "#". The size test also makes reading name[1] below valid.
  if (name.size() < 2 || name[0] != '#') return -1;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  // "#x" has a marker but no digits, so it is no reference.
  if (digits.empty()) return -1;
  long code = 0;
  for (const char c : digits) {
    const int digit = c >= '0' && c <= '9'          ? c - '0'
                      : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                    : -1;
    if (digit < 0) return -1;
    code = code * (hex ? 16 : 10) + digit;  // at most 8 digits: no overflow
  }
  // "#38" and "#x26" both give 38, '&'. "#233" and "#0" give 0, which DecodeXmlText drops, unlike
  // -1, which keeps the text as written.
  return code > 0 && code < 0x80 ? int(code) : 0;
}

}  // namespace

// One pass from left to right, with decoded characters not looked at again: "&amp;lt;" becomes
// "&lt;" and not "<". Decoding the same text twice would therefore change it.
std::string DecodeXmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    // The ';' is looked for only as far as an entity reaches: a run of '&' costs its length.
    const std::string_view ahead = s.substr(i + 1, kMaxEntityName + 1);
    // `ahead` holds ten characters at most, nine of a name and the ';'. A ';' further on is not
    // found, and the '&' stays as text.
    const size_t semi = ahead.find(';');
    const int c =
        semi == std::string_view::npos ? -1 : EntityCharacter(Lower(ahead.substr(0, semi)));
    if (c < 0) {
      out += '&';  // no reference: the text after it is read on as it stands
      continue;
    }
    if (c > 0) out += char(c);
    // Moves to the ';', and the loop's ++i steps past it. For "&amp;x" with i at 0, semi is 3, i
    // becomes 4 and the next character read is 'x'.
    i += semi + 1;
  }
  return out;
}

namespace {

// The next tag at or after `pos`; false at the end. Comments are skipped.
bool NextTag(std::string_view s, size_t pos, Tag* tag) {
  // Fills `tag` only when it returns true. A comment is skipped whole, so a tag commented out in
  // the file yields no entry.
  for (;;) {
    const size_t open = s.find('<', pos);
    if (open == std::string_view::npos) return false;
    if (s.substr(open, 4) == "<!--") {
      const size_t end = s.find("-->", open);
      if (end == std::string_view::npos) return false;
      pos = end + 3;
      continue;
    }
    const size_t close = s.find('>', open);
    if (close == std::string_view::npos) return false;
    std::string_view inside = s.substr(open + 1, close - open - 1);
    // Drops the slash of a self-closing tag, so that "<asx/>" is named "asx". The slash of a
    // closing tag stands in front and stays in the name.
    if (!inside.empty() && inside.back() == '/') inside.remove_suffix(1);
    size_t i = 0;
    while (i < inside.size() && inside[i] != ' ' && inside[i] != '\t' && inside[i] != '\r' &&
           inside[i] != '\n')
      ++i;
    tag->name = Lower(inside.substr(0, i));
    // Callers reuse one Tag for a whole body; without this, an href of an earlier tag would show
    // up in a later one.
    tag->attributes.clear();
    // The caller must pass this as the next `pos`, or it gets the same tag again.
    tag->end = close + 1;
    while (i < inside.size()) {
      while (i < inside.size() && (inside[i] == ' ' || inside[i] == '\t' || inside[i] == '\r' ||
                                   inside[i] == '\n'))
        ++i;
      const size_t nameStart = i;
      while (i < inside.size() && inside[i] != '=' && inside[i] != ' ' && inside[i] != '\t' &&
             inside[i] != '\r' && inside[i] != '\n')
        ++i;
      const std::string name = Lower(inside.substr(nameStart, i - nameStart));
      while (i < inside.size() && (inside[i] == ' ' || inside[i] == '\t')) ++i;
      if (i >= inside.size() || inside[i] != '=') {
        // An attribute without '=' is recorded with an empty value; if the name was seen before,
        // operator[] leaves its value alone.
        if (!name.empty()) tag->attributes[name];
        if (i == nameStart) ++i;
        continue;
      }
      ++i;
      while (i < inside.size() && (inside[i] == ' ' || inside[i] == '\t')) ++i;
      std::string_view value;
      if (i < inside.size() && (inside[i] == '"' || inside[i] == '\'')) {
        const char quote = inside[i];
        const size_t end = inside.find(quote, i + 1);
        // With the closing quote missing, the value runs to the end of the tag.
        const size_t stop = end == std::string_view::npos ? inside.size() : end;
        value = inside.substr(i + 1, stop - i - 1);
        // May land one past the end of `inside` when the quote was not closed. The loops test i
        // against the size before reading, so that only ends them.
        i = stop + 1;
      } else {
        const size_t start = i;
        while (i < inside.size() && inside[i] != ' ' && inside[i] != '\t') ++i;
        value = inside.substr(start, i - start);
      }
      // A value with no name before its '=' is read, to get past it, and then dropped. Of a
      // repeated attribute the last value stays.
      if (!name.empty()) tag->attributes[name] = DecodeXmlText(value);
    }
    return true;
  }
}

// --- the formats

void AddEntry(std::string_view written, std::string_view baseUrl, PlaylistEntries* out) {
  // Trimming comes before the tests, so an entry of white space alone counts as empty and the
  // length limit applies to the address itself, before it is resolved.
  const std::string_view entry = Trim(written);
  // An address longer than any a server takes is no station.
  if (entry.empty() || entry.size() > 4096) return;
  // Entries past the limit are dropped without an error: the list keeps the first ones it was
  // given.
  if (out->entries.size() >= kMaxPlaylistEntries) return;
  out->entries.push_back(ResolveUrl(baseUrl, entry));
}

// Lines end at '\n', and Trim takes the '\r' that Windows files leave before it. Lines such as
// #EXTINF are skipped with the other '#' lines.
void ParseM3u(std::string_view body, std::string_view baseUrl, PlaylistEntries* out) {
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = Trim(body.substr(pos, end - pos));
    if (!line.empty() && line.front() != '#') AddEntry(line, baseUrl, out);
    pos = end + 1;
  }
}

void ParsePls(std::string_view body, std::string_view baseUrl, PlaylistEntries* out) {
  // FileN= lines in the order of N (the file may list them in any order).
  std::map<long, std::string_view> files;
  size_t pos = 0;
  bool section = false;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = Trim(body.substr(pos, end - pos));
    pos = end + 1;
    if (!line.empty() && line.front() == '[') {
      // Any other section header switches reading off again, so FileN= lines outside [playlist] do
      // not count.
      section = StartsWithNoCase(line, "[playlist]");
      continue;
    }
    if (!section || !StartsWithNoCase(line, "file")) continue;
    const size_t eq = line.find('=');
    // `eq` at 4 means "File=" with no number. Without the test strtol would read the empty text as
    // 0.
    if (eq == std::string_view::npos || eq == 4) continue;
    const std::string number(line.substr(4, eq - 4));
    char* stop = nullptr;
    const long n = std::strtol(number.c_str(), &stop, 10);
    // The whole text between "file" and '=' must be a number: for "filename=x" strtol stops at the
    // 'n' and the line is skipped.
    if (!stop || *stop != '\0' || n < 0) continue;
    // emplace keeps the first of two lines with the same number. The stored view points into
    // `body`, which outlives the map.
    files.emplace(n, line.substr(eq + 1));
  }
  // The map sorts by value, so File2 comes before File10. Adding after sorting means that the
  // limit in AddEntry keeps the lowest numbers, not the first lines.
  for (const auto& [n, entry] : files) AddEntry(entry, baseUrl, out);
}

void ParseAsx(std::string_view body, std::string_view baseUrl, PlaylistEntries* out) {
  // <entry> holds one or more <ref href>: alternatives of one item, tried in turn as
  // Windows Media Player does. <entryref href> names another playlist.
  Tag tag;
  size_t pos = 0;
  bool sawAsx = false;
  while (NextTag(body, pos, &tag)) {
    pos = tag.end;
    if (tag.name == "asx") sawAsx = true;
    // The grouping by <entry> is not kept: the refs of all entries form one flat list, in file
    // order. The href comes from NextTag with its references already decoded, so it must not be
    // decoded here again.
    if (tag.name != "ref" && tag.name != "entryref") continue;
    if (auto it = tag.attributes.find("href"); it != tag.attributes.end())
      AddEntry(it->second, baseUrl, out);
  }
  // Entries may have been added by now; ParsePlaylist clears them when it sees an error.
  if (!sawAsx) out->error = "not an ASX playlist (no <asx> element)";
}

void ParseXspf(std::string_view body, std::string_view baseUrl, PlaylistEntries* out) {
  Tag tag;
  size_t pos = 0;
  bool sawPlaylist = false;
  bool inTrack = false;
  while (NextTag(body, pos, &tag)) {
    pos = tag.end;
    if (tag.name == "playlist") sawPlaylist = true;
    if (tag.name == "track") inTrack = true;
    if (tag.name == "/track") inTrack = false;
    // <location> may also stand directly under <playlist>, where it names the playlist itself.
    // Only one inside a <track> is something to play.
    if (tag.name != "location" || !inTrack) continue;
    // NextTag decodes attributes only, so the element's text, from the end of its tag to the next
    // '<', is cut out and decoded here.
    const size_t close = body.find('<', pos);
    if (close == std::string_view::npos) break;
    AddEntry(DecodeXmlText(body.substr(pos, close - pos)), baseUrl, out);
  }
  if (!sawPlaylist) out->error = "not an XSPF playlist (no <playlist> element)";
}

// Drops "." and ".." segments of a path ("/a/b/../c" -> "/a/c"), as RFC 3986 does.
std::string NormalizedPath(std::string_view path) {
  // Moves segments from `input` to `output`. For "/a/b/../c", "/a" and "/b" move over, "/../c"
  // becomes "/c" and takes "/b" back off, and "/c" moves, giving "/a/c".
  std::string input(path);
  std::string output;
  auto dropLastSegment = [&output] {
    const size_t slash = output.rfind('/');
    // With nothing left to drop, `output` just stays empty, so surplus ".." cannot climb above the
    // root: "/../x" gives "/x".
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.rfind("../", 0) == 0) {
      input.erase(0, 3);
    } else if (input.rfind("./", 0) == 0) {
      input.erase(0, 2);
    } else if (input.rfind("/./", 0) == 0) {
      input.replace(0, 3, "/");
    } else if (input == "/.") {
      input = "/";
    } else if (input.rfind("/../", 0) == 0) {
      // Leaves a '/' in front of the rest, which the next segment needs as its separator.
      input.replace(0, 4, "/");
      dropLastSegment();
    } else if (input == "/..") {
      input = "/";
      dropLastSegment();
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // A segment takes its leading '/' along, so the search for the next one starts after it.
      // Starting at 0 would find that same slash, move nothing and loop forever.
      const size_t next = input.find('/', input[0] == '/' ? 1 : 0);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output.empty() ? "/" : output;
}

}  // namespace

const char* PlaylistFormatName(PlaylistFormat f) {
  switch (f) {
    case PlaylistFormat::None:
      return "none";
    case PlaylistFormat::Hls:
      return "HLS";
    case PlaylistFormat::M3u:
      return "M3U";
    case PlaylistFormat::Pls:
      return "PLS";
    case PlaylistFormat::Asx:
      return "ASX";
    case PlaylistFormat::Xspf:
      return "XSPF";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, a compiler can
  // warn when a new format is not handled.
  return "?";
}

bool IsListOfEntries(PlaylistFormat f) {
  return f == PlaylistFormat::M3u || f == PlaylistFormat::Pls || f == PlaylistFormat::Asx ||
         f == PlaylistFormat::Xspf;
}

PlaylistFormat PlaylistFormatOfUrl(std::string_view url) {
  const size_t start = url.find("://");
  std::string_view path = start == std::string_view::npos ? url : url.substr(start + 3);
  // The query goes before the last '/' is looked for, so "/listen?file=/a.pls" is not taken for a
  // PLS file.
  path = path.substr(0, path.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return PlaylistFormat::None;  // a host, no path
  const std::string_view name = path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return PlaylistFormat::None;
  const std::string ext = Lower(name.substr(dot + 1));
  if (ext == "m3u") return PlaylistFormat::M3u;
  if (ext == "m3u8") return PlaylistFormat::Hls;
  if (ext == "pls") return PlaylistFormat::Pls;
  if (ext == "asx" || ext == "wax" || ext == "wvx") return PlaylistFormat::Asx;
  if (ext == "xspf") return PlaylistFormat::Xspf;
  return PlaylistFormat::None;
}

PlaylistFormat PlaylistFormatOfContentType(std::string_view contentType) {
  // Cuts parameters before trimming: "Audio/X-Scpls ; charset=utf-8" becomes "audio/x-scpls".
  std::string t = Lower(Trim(contentType.substr(0, contentType.find(';'))));
  if (t == "audio/x-mpegurl" || t == "audio/mpegurl" || t == "application/x-mpegurl" ||
      t == "audio/x-m3u" || t == "audio/m3u")
    return PlaylistFormat::M3u;
  if (t == "application/vnd.apple.mpegurl" || t == "application/vnd.apple.mpegurl.audio")
    return PlaylistFormat::Hls;
  if (t == "audio/x-scpls" || t == "audio/scpls" || t == "application/pls+xml" ||
      t == "application/pls")
    return PlaylistFormat::Pls;
  if (t == "video/x-ms-asx" || t == "video/x-ms-wax" || t == "audio/x-ms-wax" ||
      t == "video/x-ms-wvx" || t == "application/x-ms-asx")
    return PlaylistFormat::Asx;
  if (t == "application/xspf+xml") return PlaylistFormat::Xspf;
  return PlaylistFormat::None;
}

bool IsGenericContentType(std::string_view contentType) {
  const std::string t = Lower(Trim(contentType.substr(0, contentType.find(';'))));
  // A missing content type arrives here as empty text and counts as generic, which lets
  // ClassifyAnswer fall back on the address.
  return t.empty() || t == "text/plain" || t == "application/octet-stream" ||
         t == "binary/octet-stream" || t == "application/x-download" ||
         t == "application/force-download" || t == "text/xml" || t == "application/xml" ||
         t == "text/html" || t == "application/unknown";
}

PlaylistFormat PlaylistFormatOfBody(std::string_view head) {
  // Must stay a named local: `s` and `xml` below are views into it.
  const std::string narrowed = Narrowed(head);
  const std::string_view s = Start(narrowed);
  // The text check stops at 1024 bytes, while the search for HLS tags below covers all of `head`.
  if (s.empty() || !LooksLikeText(s.substr(0, 1024))) return PlaylistFormat::None;
  // HLS playlists open with the same line as extended M3U, so the tags must be looked for before
  // settling on M3U.
  if (s.substr(0, 7) == "#EXTM3U") {
    // The tags FFmpeg's HLS demuxer probes for.
    for (const char* tag : {"#EXT-X-STREAM-INF:", "#EXT-X-TARGETDURATION:",
                            "#EXT-X-MEDIA-SEQUENCE:"})
      if (s.find(tag) != std::string_view::npos) return PlaylistFormat::Hls;
    return PlaylistFormat::M3u;
  }
  if (StartsWithNoCase(s, "[playlist]")) return PlaylistFormat::Pls;
  if (StartsWithNoCase(s, "<asx")) return PlaylistFormat::Asx;
  const std::string_view xml = AfterXmlProlog(s);
  if (StartsWithNoCase(xml, "<asx")) return PlaylistFormat::Asx;
  if (StartsWithNoCase(xml, "<playlist")) return PlaylistFormat::Xspf;
  // A bare M3U: addresses one a line, the first one a network address.
  if (IsNetworkAddress(FirstLine(s))) return PlaylistFormat::M3u;
  return PlaylistFormat::None;
}

PlaylistFormat ClassifyAnswer(std::string_view url, std::string_view contentType,
                              std::string_view head) {
  // The body comes first because servers send HLS and plain M3U under the same types: an
  // audio/x-mpegurl answer with HLS tags is Hls here, though its type alone says M3u.
  if (const PlaylistFormat byBody = PlaylistFormatOfBody(head); byBody != PlaylistFormat::None)
    return byBody;
  if (const PlaylistFormat byType = PlaylistFormatOfContentType(contentType);
      byType != PlaylistFormat::None)
    return byType;
  // A specific type that is no playlist type, such as audio/mpeg, ends it: the answer is a stream
  // even if its address ends in .m3u.
  if (IsGenericContentType(contentType)) {
    const PlaylistFormat byName = PlaylistFormatOfUrl(url);
    // A binary answer under a playlist's name is a stream whatever it is called.
    if (byName == PlaylistFormat::Hls || LooksLikeText(head.substr(0, 1024))) return byName;
  }
  return PlaylistFormat::None;
}

PlaylistEntries ParsePlaylist(PlaylistFormat f, std::string_view raw, std::string_view baseUrl) {
  PlaylistEntries out;
  // Measured on the bytes as received, before Narrowed copies them. A body of exactly the limit is
  // still read.
  if (raw.size() > kMaxPlaylistBytes) {
    out.error = "playlist larger than " + std::to_string(kMaxPlaylistBytes / 1024) + " KiB";
    return out;
  }
  const std::string narrowed = Narrowed(raw);
  std::string_view body = narrowed;
  if (!LooksLikeText(body)) {
    out.error = "binary data, not a playlist";
    return out;
  }
  // Left in place, the mark would hide the first character from the parsers: "#EXTM3U" would no
  // longer start with '#' and would be added as an entry, and "[playlist]" would not open its
  // section.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  switch (f) {
    case PlaylistFormat::M3u:
      ParseM3u(body, baseUrl, &out);
      break;
    case PlaylistFormat::Pls:
      ParsePls(body, baseUrl, &out);
      break;
    case PlaylistFormat::Asx:
      ParseAsx(body, baseUrl, &out);
      break;
    case PlaylistFormat::Xspf:
      ParseXspf(body, baseUrl, &out);
      break;
    case PlaylistFormat::None:
    case PlaylistFormat::Hls:
      out.error = std::string(PlaylistFormatName(f)) + " is not a list of entries";
      break;
  }
  // Only when the parser gave no reason of its own, which says more than this one.
  if (out.error.empty() && out.entries.empty())
    out.error = std::string(PlaylistFormatName(f)) + " playlist without entries";
  // Holds the rule callers can rely on: either `error` is empty and there is at least one entry,
  // or `error` is set and there are none.
  if (!out.error.empty()) out.entries.clear();
  return out;
}

std::string ResolveUrl(std::string_view base, std::string_view reference) {
  const std::string_view ref = Trim(reference);
  // An address with a scheme is returned as written, its path not normalized.
  if (SchemeLength(ref) > 0) return std::string(ref);
  // Local paths as Windows players write them: left alone, never turned into an address.
  if (ref.find('\\') != std::string_view::npos) return std::string(ref);
  const size_t schemeEnd = base.find("://");
  // Without "://" in the base there is no host to resolve against, so the reference comes back
  // trimmed but otherwise unchanged.
  if (schemeEnd == std::string_view::npos) return std::string(ref);
  const size_t authorityStart = schemeEnd + 3;
  const size_t pathStart = std::min(base.find_first_of("/?#", authorityStart), base.size());
  const std::string_view scheme = base.substr(0, schemeEnd);
  const std::string_view origin = base.substr(0, pathStart);
  const std::string_view baseNoFragment = base.substr(0, base.find('#'));
  const std::string_view basePath =
      base.substr(pathStart, std::min(base.find_first_of("?#", pathStart), base.size()) - pathStart);

  if (ref.empty()) return std::string(baseNoFragment);
  if (ref.substr(0, 2) == "//") return std::string(scheme) + ":" + std::string(ref);
  if (ref.front() == '#') return std::string(baseNoFragment) + std::string(ref);
  if (ref.front() == '?')
    return std::string(origin) + std::string(basePath.empty() ? "/" : basePath) +
           std::string(ref);
  // Path and the query or fragment after it.
  const size_t tailAt = std::min(ref.find_first_of("?#"), ref.size());
  const std::string_view refPath = ref.substr(0, tailAt);
  const std::string_view tail = ref.substr(tailAt);
  std::string path;
  // refPath is not empty here: an empty reference and those starting with '?' or '#' have returned
  // above, so front() is valid.
  if (refPath.front() == '/') {
    path = std::string(refPath);
  } else {
    // Keeps the base's path up to its last '/'. With "/a/b.m3u" and "../c.mp3" the joined path is
    // "/a/../c.mp3", which normalizes to "/c.mp3".
    const size_t dir = basePath.rfind('/');
    path = (dir == std::string_view::npos ? std::string("/")
                                          : std::string(basePath.substr(0, dir + 1))) +
           std::string(refPath);
  }
  return std::string(origin) + NormalizedPath(path) + std::string(tail);
}

}  // namespace media
