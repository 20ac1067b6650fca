/*
 * Builds short MPEG transport stream segments, ID3v2.4 tags and HLS playlists in memory, all as
 * byte strings. Segment() splits its ADTS input into frames, wraps each frame and the optional tag
 * in PES packets, and passes these and the two tables through Packets(), which cuts them into
 * 188-byte transport packets. The writer's state is a continuity counter per PID and the start
 * time of the next segment, so the segments of one stream have to be made in playing order by one
 * writer.
 */
#include "tests/streamkit/TransportStream.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace streamkit {

using namespace std::string_literals;

namespace {

constexpr int kPmtPid = 0x1000;
constexpr int kAudioPid = 0x100;
constexpr int kId3Pid = 0x101;
constexpr size_t kPacketBytes = 188;

std::string Be16(unsigned v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }

// MPEG-2's CRC-32 of the tables (polynomial 0x04C11DB7, no reflection).
uint32_t Crc32Mpeg(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char b : bytes) {
    crc ^= uint32_t(b) << 24;
    for (int i = 0; i < 8; ++i) crc = crc & 0x80000000 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

// A table section (PAT, PMT) of one section, version 0, with its CRC, behind the pointer
// field a payload that starts a section begins with.
std::string Section(int tableId, unsigned idExtension, const std::string& body) {
  std::string s(1, char(tableId));
  // The length counts what follows it: 5 bytes of id extension, version and section numbers, the
  // body, and 4 bytes of CRC. The 4-byte body of the PAT gives 13, written as 0xB00D.
  s += Be16(0xB000 | unsigned(body.size() + 5 + 4));
  s += Be16(idExtension);
  // The s suffix keeps the two zero bytes (section 0, last section 0); a plain literal would end
  // at the first of them.
  s += "\xC1\x00\x00"s;
  s += body;
  // The CRC runs from the table id to the end of the body. The pointer field is not part of the
  // section, so it is put in front only afterwards.
  const uint32_t crc = Crc32Mpeg(s);
  for (int shift = 24; shift >= 0; shift -= 8) s += char((crc >> shift) & 0xFF);
  return std::string(1, '\0') + s;
}

std::string Pat() { return Section(0x00, 1, Be16(1) + Be16(0xE000 | kPmtPid)); }

// The descriptor's length byte 0x0D counts the 13 bytes after it: 2 + 4 + 1 + 4 + 2. Change the
// text and that byte must follow; the size in the stream entry below is computed.
std::string Pmt() {
  // The metadata descriptor: application format and metadata format both "ID3 ".
  const std::string descriptor = "\x26\x0D\xFF\xFF"
                                 "ID3 "
                                 "\xFF"
                                 "ID3 "
                                 "\x00\x0F"s;
  std::string body = Be16(0xE000 | kAudioPid) + Be16(0xF000);  // PCR PID, no program info
  body += "\x0F"s + Be16(0xE000 | kAudioPid) + Be16(0xF000);
  body += "\x15"s + Be16(0xE000 | kId3Pid) + Be16(0xF000 | unsigned(descriptor.size())) +
          descriptor;
  return Section(0x02, 1, body);
}

// A PES packet with a presentation time stamp.
std::string Pes(int streamId, int64_t pts, const std::string& data, bool aligned) {
  std::string header(1, aligned ? char(0x84) : char(0x80));
  header += char(0x80);  // a PTS only
  header += char(5);
  // The 33 bits of the time stamp are split 3, 15 and 15, with a marker bit of 1 after each group.
  // A pts of 90000 (one second) becomes 21 00 05 BF 21.
  header += char(0x21 | ((pts >> 29) & 0x0E));
  header += char((pts >> 22) & 0xFF);
  header += char(((pts >> 14) & 0xFE) | 1);
  header += char((pts >> 7) & 0xFF);
  header += char(((pts << 1) & 0xFE) | 1);
  const std::string body = header + data;
  // A body too long for the 16-bit length field gets the length 0, which stands for "not stated".
  return "\x00\x00\x01"s + char(streamId) + Be16(body.size() < 0x10000 ? unsigned(body.size()) : 0) +
         body;
}

// The ADTS frames of an .aac file and their sample rate; empty when the bytes are not
// whole frames.
std::vector<std::string> AdtsFrames(const std::string& adts, int* rate) {
  static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
  std::vector<std::string> frames;
  for (size_t at = 0; at < adts.size();) {
    const auto* h = reinterpret_cast<const unsigned char*>(adts.data() + at);
    // One bad header discards the frames already found too, so trailing bytes that are no frame
    // make the whole input count as unusable.
    if (adts.size() - at < 7 || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return {};
    const size_t length = (size_t(h[3] & 0x03) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
    const int rateIndex = (h[2] >> 2) & 0x0F;
    // A length below the 7 header bytes is refused; a length of 0 would keep the loop on the same
    // spot for good.
    if (length < 7 || at + length > adts.size() || rateIndex >= int(std::size(kRates))) return {};
    *rate = kRates[rateIndex];
    frames.push_back(adts.substr(at, length));
    at += length;
  }
  return frames;
}

}  // namespace

std::string Id3v24Tag(const std::string& titleFrameBody, int64_t startTime90k) {
  // Seven bits go into each byte, the top bit staying 0: 200 becomes 00 00 01 48.
  auto syncsafe = [](uint32_t n) {
    return std::string{char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F),
                       char(n & 0x7F)};
  };
  auto frame = [&](const std::string& id, const std::string& body) {
    return id + syncsafe(uint32_t(body.size())) + std::string(2, '\0') + body;
  };
  std::string frames;
  if (startTime90k >= 0) {
    std::string stamp = "com.apple.streaming.transportStreamTimestamp"s + '\0';
    for (int i = 7; i >= 0; --i) stamp += char((uint64_t(startTime90k) >> (8 * i)) & 0xFF);
    frames += frame("PRIV", stamp);
  }
  frames += frame("TIT2", titleFrameBody);
  return "ID3\x04\x00\x00"s + syncsafe(uint32_t(frames.size())) + frames;
}

std::string Id3PacketClaimingTooMuch() {
  // The frame's own size, 10, is right (encoding byte and nine characters); only the size in the
  // tag header overshoots.
  const std::string frame = "TIT2"s + "\0\0\0\x0A"s + "\0\0"s +
                            "\x03"
                            "Too much!"s;
  return std::string(5, '\0') + "ID3\x04\0\0"s + "\x7F\x7F\x7F\x7F"s + frame;
}

std::string HlsPlaylist(const std::vector<std::string>& segments, int seconds, bool ended) {
  std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" +
                         std::to_string(seconds + 1) + "\n#EXT-X-MEDIA-SEQUENCE:0\n";
  for (const std::string& name : segments)
    playlist += "#EXTINF:" + std::to_string(seconds) + ".0,\n" + name + "\n";
  return ended ? playlist + "#EXT-X-ENDLIST\n" : playlist;
}

// The loop runs at least once, so an empty payload still gives one packet, made up of stuffing.
std::string TransportStreamWriter::Packets(int pid, const std::string& payload) {
  std::string out;
  size_t at = 0;
  do {
    uint8_t& counter = continuity_[pid];
    const size_t chunk = std::min(payload.size() - at, kPacketBytes - 4);
    std::string packet(1, '\x47');
    packet += char((at == 0 ? 0x40 : 0) | (pid >> 8));
    packet += char(pid & 0xFF);
    if (chunk < kPacketBytes - 4) {
      // A short last piece: the adaptation field takes up the rest with stuffing.
      const size_t stuffing = kPacketBytes - 4 - chunk;
      packet += char(0x30 | counter);
      // The length byte does not count itself. With 100 payload bytes left, stuffing is 84: the
      // length byte 83, a flags byte of 0 and 82 bytes of 0xFF. With 183 left it is 1, just a
      // length byte of 0.
      packet += char(stuffing - 1);
      if (stuffing > 1) packet += '\0' + std::string(stuffing - 2, '\xFF');
    } else {
      packet += char(0x10 | counter);
    }
    counter = (counter + 1) & 0x0F;
    packet += payload.substr(at, chunk);
    out += packet;
    at += chunk;
  } while (at < payload.size());
  return out;
}

std::string TransportStreamWriter::Segment(const std::string& adts, const std::string& id3Tag) {
  int rate = 0;
  const std::vector<std::string> frames = AdtsFrames(adts, &rate);
  // Leaving before the first packet is made keeps counters and clock untouched, so a refused input
  // leaves no gap.
  if (frames.empty()) return {};
  std::string out = Packets(0, Pat()) + Packets(kPmtPid, Pmt());
  if (!id3Tag.empty()) out += Packets(kId3Pid, Pes(0xBD, next90k_, id3Tag, true));
  // An AAC frame holds 1024 samples.
  auto at = [&](size_t frame) { return next90k_ + int64_t(frame) * 1024 * 90000 / rate; };
  for (size_t i = 0; i < frames.size(); ++i)
    out += Packets(kAudioPid, Pes(0xC0, at(i), frames[i], true));
  // The frame times above are computed from next90k_, so it moves on only after the last frame is
  // written.
  next90k_ = at(frames.size());
  return out;
}

}  // namespace streamkit
