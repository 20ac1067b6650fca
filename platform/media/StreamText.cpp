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

}  // namespace media
