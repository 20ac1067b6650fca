#include "platform/media/StreamText.h"

#include <cstdint>

#include "platform/vcl/Text.h"

namespace media {
namespace {

// Length of the UTF-8 sequence at s[i], 0 when it is not a valid one (overlong forms,
// surrogates and code points past U+10FFFF are not).
size_t Utf8SequenceAt(std::string_view s, size_t i) {
  const auto b = uint8_t(s[i]);
  if (b < 0x80) return 1;
  size_t n;
  uint32_t c;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    c = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto t = uint8_t(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    c = (c << 6) | (t & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return 0;
  return n;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F: "\xC2\x80".."\xC2\x9F").
bool IsControl(std::string_view utf8, size_t i, size_t n) {
  const auto b = uint8_t(utf8[i]);
  if (n == 1) return b < 0x20 || b == 0x7F;
  return n == 2 && b == 0xC2 && uint8_t(utf8[i + 1]) < 0xA0;
}

bool IsSpace(std::string_view utf8, size_t i, size_t n) {
  if (n == 1) return utf8[i] == ' ';
  return n == 2 && uint8_t(utf8[i]) == 0xC2 && uint8_t(utf8[i + 1]) == 0xA0;  // no-break space
}

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Whether what follows a value's "';" at `pos` is the end of the packet (NUL padding,
// spaces) or the next key ("StreamUrl='").
bool EndsValue(std::string_view packet, size_t pos) {
  size_t i = pos;
  while (i < packet.size() && (packet[i] == '\0' || packet[i] == ' ')) ++i;
  if (i == packet.size()) return true;
  size_t k = pos;
  while (k < packet.size() && IsKeyChar(packet[k])) ++k;
  return k > pos && k + 1 < packet.size() && packet[k] == '=' && packet[k + 1] == '\'';
}

}  // namespace

std::string ReadableStreamText(std::string_view bytes) {
  const std::string utf8 = IsValidUtf8(bytes) ? std::string(bytes) : AnsiToUtf8(bytes);
  std::string out;
  out.reserve(utf8.size());
  size_t lastKept = 0;  // bytes of `out` up to its last character that is not a space
  bool afterBreak = false;  // a tab or line break came after the last visible character
  for (size_t i = 0; i < utf8.size();) {
    const size_t n = Utf8SequenceAt(utf8, i);  // valid by now: AnsiToUtf8 writes UTF-8
    if (n == 0) break;
    // A tab or a line break stands between words: it and the spaces around it read as
    // one space. Other controls are dropped.
    const bool breaks = n == 1 && (utf8[i] == '\t' || utf8[i] == '\r' || utf8[i] == '\n');
    if (breaks) {
      if (!out.empty() && out.back() != ' ' && out.size() < kMaxStreamTextBytes) out += ' ';
      afterBreak = true;
    } else if (!IsControl(utf8, i, n)) {
      const bool space = IsSpace(utf8, i, n);
      if (!space) afterBreak = false;
      if (!(space && (out.empty() || afterBreak))) {
        if (out.size() + n > kMaxStreamTextBytes) break;  // cut at a character boundary
        out.append(utf8, i, n);
        if (!space) lastKept = out.size();
      }
    }
    i += n;
  }
  out.resize(lastKept);
  return out;
}

std::map<std::string, std::string> ParseIcyMetadata(std::string_view packet) {
  std::map<std::string, std::string> values;
  size_t pos = 0;
  while (pos < packet.size()) {
    while (pos < packet.size() && (packet[pos] == ' ' || packet[pos] == ';')) ++pos;
    const size_t eq = packet.find("='", pos);
    if (eq == std::string_view::npos) break;
    const std::string key(packet.substr(pos, eq - pos));
    const size_t start = eq + 2;
    // The value's end: the first "';" followed by the next key or by the end.
    size_t end = start;
    size_t next = packet.size();
    for (;;) {
      const size_t q = packet.find("';", end);
      if (q == std::string_view::npos) {
        // No terminator: the value runs to the end, without its padding and closing quote.
        end = packet.size();
        while (end > start && (packet[end - 1] == '\0' || packet[end - 1] == ' ')) --end;
        if (end > start && packet[end - 1] == '\'') --end;
        break;
      }
      if (EndsValue(packet, q + 2)) {
        end = q;
        next = q + 2;
        break;
      }
      end = q + 1;
    }
    std::string value;
    const std::string_view raw = packet.substr(start, end - start);
    for (size_t i = 0; i < raw.size(); ++i) {
      value += raw[i];
      if (raw[i] == '\'' && i + 1 < raw.size() && raw[i + 1] == '\'') ++i;
    }
    if (!key.empty() && key.find('\0') == std::string::npos) values[key] = std::move(value);
    pos = next;
  }
  return values;
}

std::string IcyStreamTitle(std::string_view packet) {
  const auto values = ParseIcyMetadata(packet);
  const auto it = values.find("StreamTitle");
  return it == values.end() ? std::string() : it->second;
}

namespace {

// A 28-bit "syncsafe" integer: four bytes of seven bits each.
uint32_t Syncsafe(std::string_view b) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 7) | (uint8_t(b[i]) & 0x7F);
  return v;
}

uint32_t BigEndian(std::string_view b, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | uint8_t(b[i]);
  return v;
}

// UTF-16 code units of `b` up to the first NUL unit, in UTF-8.
std::string Utf16ToUtf8(std::string_view b, bool bigEndian) {
  std::u16string units;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    const auto hi = uint8_t(b[bigEndian ? i : i + 1]), lo = uint8_t(b[bigEndian ? i + 1 : i]);
    const char16_t u = char16_t(hi << 8 | lo);
    if (u == 0) break;  // the end of the first string of the frame
    units += u;
  }
  return WideToUtf8(units);
}

// The text of a text frame's body, in UTF-8, as its first byte declares it.
std::string Id3Text(std::string_view body) {
  if (body.empty()) return "";
  const uint8_t encoding = uint8_t(body[0]);
  std::string_view text = body.substr(1);
  switch (encoding) {
    case 0: {  // ISO-8859-1: each byte is its own code point
      std::u16string units;
      for (char c : text) {
        if (c == '\0') break;
        units += char16_t(uint8_t(c));
      }
      return WideToUtf8(units);
    }
    case 1: {  // UTF-16, its byte order mark first
      if (text.size() < 2) return "";
      const bool big = uint8_t(text[0]) == 0xFE && uint8_t(text[1]) == 0xFF;
      const bool little = uint8_t(text[0]) == 0xFF && uint8_t(text[1]) == 0xFE;
      if (!big && !little) return Utf16ToUtf8(text, false);  // no mark: as most writers do
      return Utf16ToUtf8(text.substr(2), big);
    }
    case 2:
      return Utf16ToUtf8(text, true);
    case 3: {
      const size_t end = text.find('\0');
      return std::string(text.substr(0, end));
    }
    default:
      return "";
  }
}

// Whether the frames of an unsynchronised-free tag body, read as ID3v2.`version` (3 or
// 4: the frame sizes differ), end exactly where the body ends or where padding begins.
bool FramesFill(std::string_view body, int version) {
  size_t pos = 0;
  while (pos < body.size()) {
    if (body[pos] == '\0') return body.find_first_not_of('\0', pos) == std::string_view::npos;
    if (body.size() - pos < 10) return false;
    const std::string_view sizeBytes = body.substr(pos + 4, 4);
    if (version == 4)
      for (char c : sizeBytes)
        if (uint8_t(c) & 0x80) return false;  // not a syncsafe number
    const uint32_t size = version == 4 ? Syncsafe(sizeBytes) : BigEndian(sizeBytes, 4);
    pos += 10;
    if (size > body.size() - pos) return false;
    pos += size;
  }
  return true;
}

}  // namespace

size_t Id3TagBytes(std::string_view start) {
  if (start.size() < 3 || start.substr(0, 3) != "ID3") return 0;
  if (start.size() < 10) return 10;
  return 10 + Syncsafe(start.substr(6, 4));
}

bool IsWholeId3Tag(std::string_view tag) {
  return tag.size() >= 10 && Id3TagBytes(tag) == tag.size();
}

std::string TimedId3Tag(std::string_view packet) {
  if (packet.substr(0, 3) == "ID3") {
    // The tag as it is, no longer than its header says; one that claims more bytes than
    // the packet carries is no tag.
    const size_t whole = Id3TagBytes(packet);
    if (packet.size() < 10 || packet.size() < whole) return "";
    return std::string(packet.substr(0, whole));
  }
  // What is left after the first five bytes: the flags, the syncsafe size, the frames.
  if (packet.size() < 5) return "";
  for (char c : packet.substr(1, 4))
    if (uint8_t(c) & 0x80) return "";  // not a syncsafe size
  const size_t whole = 10 + Syncsafe(packet.substr(1, 4));
  if (5 + packet.size() < whole) return "";  // cut short
  const std::string_view body = packet.substr(5, whole - 10);
  const bool unsynchronised = uint8_t(packet[0]) & 0x80;
  const char version = !unsynchronised && !FramesFill(body, 4) && FramesFill(body, 3) ? 3 : 4;
  return std::string("ID3") + version + '\0' + std::string(packet.substr(0, whole - 5));
}

std::string Id3Title(std::string_view tag) {
  const size_t whole = Id3TagBytes(tag);
  if (whole < 10 || tag.size() < whole) return "";
  const uint8_t version = uint8_t(tag[3]);
  const uint8_t flags = uint8_t(tag[5]);
  if (version < 2 || version > 4) return "";
  std::string body(tag.substr(10, whole - 10));
  // The whole tag "unsynchronised": every FF 00 stands for FF.
  if (flags & 0x80) {
    std::string plain;
    for (size_t i = 0; i < body.size(); ++i) {
      plain += body[i];
      if (uint8_t(body[i]) == 0xFF && i + 1 < body.size() && body[i + 1] == '\0') ++i;
    }
    body = std::move(plain);
  }
  size_t pos = 0;
  if ((flags & 0x40) && version >= 3 && body.size() >= 4) {  // an extended header: passed over
    const std::string_view size(body.data(), 4);
    pos = version == 4 ? Syncsafe(size) : 4 + BigEndian(size, 4);
  }
  const size_t idBytes = version == 2 ? 3 : 4;
  const size_t headBytes = version == 2 ? 6 : 10;
  std::string title, artist;
  while (pos + headBytes <= body.size()) {
    const std::string_view head(body.data() + pos, headBytes);
    if (head[0] == '\0') break;  // padding
    const std::string_view id = head.substr(0, idBytes);
    const uint32_t size = version == 2   ? BigEndian(head.substr(3), 3)
                          : version == 4 ? Syncsafe(head.substr(4))
                                         : BigEndian(head.substr(4), 4);
    pos += headBytes;
    if (size > body.size() - pos) break;  // cut short
    const std::string_view frame(body.data() + pos, size);
    if (id == "TIT2" || id == "TT2") title = Id3Text(frame);
    if (id == "TPE1" || id == "TP1") artist = Id3Text(frame);
    pos += size;
  }
  if (title.empty()) return "";
  return ReadableStreamText(artist.empty() ? title : artist + " - " + title);
}

}  // namespace media
