// Text that a station sends about itself (the ICY StreamTitle, the icy-name header, a
// Vorbis comment, an ASF title) as a listener should read it. No FFmpeg here: the
// shell decodes what the playback library hands it with the same functions.
//
//   ReadableStreamText("\xC0\xF0\xF2\xE8\xF1\xF2")  -> "Артист" (UTF-8)
//   IcyStreamTitle("StreamTitle='It''s';StreamUrl='';") -> "It's" (the raw bytes)
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace media {

// The longest text ReadableStreamText gives, in bytes of UTF-8.
inline constexpr size_t kMaxStreamTextBytes = 256;

// Bytes of unknown encoding as UTF-8: taken as UTF-8 when they are valid UTF-8, else
// read as code page 1251 (ICY declares no encoding; what is not UTF-8 is the station's
// 8-bit code page, and the program's own code page is 1251). Control characters (C0,
// DEL, C1) are dropped, white space at both ends trimmed, and the text cut to
// kMaxStreamTextBytes at a character boundary.
std::string ReadableStreamText(std::string_view bytes);

// The keys and raw values of an ICY metadata packet ("StreamTitle='...';StreamUrl='...';",
// padded with NULs to a multiple of 16 bytes). Icecast sends a title raw between its
// quotes, so a quote may stand inside it: a value ends only at "';" that is followed by
// the next key ("Name='") or by the end of the packet. A doubled quote inside a value
// (the escape some encoders write) is read as one.
std::map<std::string, std::string> ParseIcyMetadata(std::string_view packet);

// The raw StreamTitle of an ICY metadata packet; empty when it has none.
std::string IcyStreamTitle(std::string_view packet);

// Bytes of an ID3v2 tag needed before its title can be read: the 10-byte header first,
// then the whole tag (header and body). 0 when `start` does not begin an ID3v2 tag.
size_t Id3TagBytes(std::string_view start);

// True when `tag` is one ID3v2 tag, whole: its 10-byte header, and exactly as many bytes
// as that header declares. A tag is handed on only when this holds: its readers take its
// length from its header.
bool IsWholeId3Tag(std::string_view tag);

// The ID3v2 tag of a packet of an MPEG-TS timed metadata stream (HLS), whole; empty when
// the packet holds none. Packagers put the tag into the stream's packets as it is; FFmpeg's
// MPEG-TS demuxer (5.1) takes the first five bytes of every packet of such a stream off as
// the header of a metadata access unit, which such a stream does not have, and so hands out
// the tag without "ID3" and its version. Those are put back, the version being 2.4 unless
// the frames fit only as 2.3; a packet that still starts with "ID3" is taken as it is.
// The tag handed out is exactly as long as its header says (bytes after it are left);
// a packet that holds fewer bytes than its tag's header declares gives none.
std::string TimedId3Tag(std::string_view packet);

// The title of an ID3v2 tag (versions 2.2 to 2.4), as HLS carries one at the start of
// each segment of packed audio: "Artist - Title" (TPE1, TIT2) or the title alone, each
// text read in the encoding its frame declares (ISO-8859-1, UTF-16 with a byte order
// mark, UTF-16BE, UTF-8), in UTF-8. Empty when the tag has no title or is cut short.
std::string Id3Title(std::string_view tag);

}  // namespace media
