// MPEG transport stream segments as HLS packagers cut them for a radio: ADTS audio on one
// stream (type 0x0F) and timed ID3 tags on another (type 0x15, with the descriptor that
// names its metadata "ID3 "), each segment opening with its own PAT and PMT. The ffmpeg
// command line cannot write the timed ID3 stream, hence this small writer.
//
//   streamkit::TransportStreamWriter ts;
//   web.Put("seg0.ts", ts.Segment(adtsOfTwoSeconds, streamkit::Id3v24Tag(titleFrame)));
//   web.Put("seg1.ts", ts.Segment(adtsOfTwoSeconds, ""));   // no tag in this one
//
// Segments written one after another by one writer continue each other: the continuity
// counters and the time stamps go on where the last segment stopped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace streamkit {

// An ID3v2.4 tag of a title frame (TIT2) whose body (its encoding byte, then the text) is
// `titleFrameBody`. With `startTime90k`, first Apple's PRIV frame with the time stamp of
// the segment (90 kHz), as packagers write it into segments of packed audio.
std::string Id3v24Tag(const std::string& titleFrameBody, int64_t startTime90k = -1);

// A packet of a timed ID3 stream whose tag claims more than it carries: five filler bytes,
// an ID3v2.4 header whose syncsafe size says 268 435 455 bytes (the largest there is),
// then one TIT2 frame of 20 bytes (UTF-8 "Too much!").
std::string Id3PacketClaimingTooMuch();

// An HLS media playlist of `segments` (names beside the playlist) of `seconds` each; with
// `ended` it says no more will come (#EXT-X-ENDLIST), else it reads as a live stream.
std::string HlsPlaylist(const std::vector<std::string>& segments, int seconds, bool ended);

class TransportStreamWriter {
 public:
  // A segment of the ADTS frames of `adts` (an .aac file as ffmpeg writes it), preceded by
  // `id3Tag` on the metadata stream, stamped with the segment's start, unless it is empty.
  // Empty when `adts` does not hold whole ADTS frames.
  std::string Segment(const std::string& adts, const std::string& id3Tag);

 private:
  // Transport packets of `payload` on `pid`; the first marked as a unit's start.
  std::string Packets(int pid, const std::string& payload);

  std::map<int, uint8_t> continuity_;  // by PID
  int64_t next90k_ = 0;                // where the next segment's audio starts
};

}  // namespace streamkit
