// The inside of a media session, shared by the files that hold its parts:
//   Session.cpp       the session: open (the walk over candidates and playlists), read, close
//   Connection.cpp    connecting: name lookup, connect options, deadline and interrupt,
//                     the download tap, opening one URL up to its decoder, error mapping
//   StreamTags.cpp    the stream's tags, ICY headers and in-band ICY metadata
//   Decoder.cpp       pulling packets through the decoder
//   Resampler.cpp     converting decoded frames to interleaved signed 16-bit
//
// Everything here belongs to the thread of Open/Read/Close, except where a field says
// otherwise. Private to platform/media: FFmpeg types appear here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media/Session.h"
#include "platform/media/StationAddress.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace media {

// Now, in nanoseconds of the steady clock.
int64_t NowNs();
// An FFmpeg error code in words.
std::string AvErrorText(int code);
// ASCII lower case.
std::string Lower(std::string_view s);
// Routes FFmpeg's own messages to the "media" trace channel; once per process.
void SetUpFfmpegOnce();
// The last error FFmpeg reported on this thread: the detail of a failed open.
extern thread_local std::string lastFfmpegError;

// The sample rates a radio stream may have; anything else is a broken or hostile stream
// (and a resampler sized for it could ask for any amount of memory).
inline bool PlausibleRate(int rate) { return rate >= 8000 && rate <= 384000; }

// The most a playlist entry with others after it may take to open, in ms.
inline constexpr int kEntryOpenLimitMs = 4000;

struct Session::Impl {
  explicit Impl(Session* s) : owner(s) {}

  Session* owner;
  AVIOContext* io = nullptr;     // our own connection, so its content type and ICY data are ours
  AVIOContext* tapIo = nullptr;  // over io when the user wants the downloaded bytes
  std::function<void(const void*, size_t)> onDownload;
  bool downloadEnded = false;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int id3Stream = -1;  // timed ID3 tags beside the audio (HLS in MPEG-TS); -1 when none
  int timeoutMs = 10000;
  std::string httpProxy;

  // What swr was set up for; a chained stream may change format midway.
  int swrInRate = 0;
  int swrInFormat = -1;
  AVChannelLayout swrInLayout{};

  std::vector<uint8_t> pending;  // converted PCM not yet handed out
  size_t pendingPos = 0;
  // The caller's buffer of the Read in progress: a frame that fits is converted straight
  // into it, without passing through `pending`.
  uint8_t* target = nullptr;
  size_t targetRoom = 0;  // bytes
  size_t targetUsed = 0;  // bytes
  bool flushing = false;  // end of input: the decoder is being drained
  bool finished = false;  // nothing more will come
  int badPackets = 0;     // packets in a row the decoder refused
  std::string lastIcyPacket;
  std::string caFile;        // certificate authorities for https; empty: the system's
  std::string failure;       // what went wrong, in words, when an open failed
  FetchedPlaylist playlist;  // what the last open found when it found a playlist
  NestedOpens nested;        // what the demuxer opens by itself (HLS) goes by these
  std::string id3Tag;  // an ID3 tag the stream carried (HLS) and UpdateAttributes has not read
  bool unknownHost = false;  // the last open failed at the name lookup

  // Deadline of the blocking FFmpeg call in progress, 0 when none.
  std::atomic<int64_t> deadlineNs{0};  // atomic: read by the interrupt callback
  std::atomic<bool> deadlineHit{false};

  // --- Connection.cpp
  static int OnInterrupt(void* opaque);
  AVIOInterruptCB InterruptCb() { return AVIOInterruptCB{&Impl::OnInterrupt, this}; }
  // The tap: reads through to the connection and shows the user every byte.
  static int TapRead(void* opaque, uint8_t* buf, int size);
  static int64_t TapSeek(void* opaque, int64_t offset, int whence);
  void ArmDeadline(int64_t deadline) {
    deadlineHit.store(false);
    deadlineNs.store(deadline);
  }
  void DisarmDeadline() { deadlineNs.store(0); }
  // The session's error for an FFmpeg error code, given what the session knows.
  Error Map(int code) const;
  AVDictionary* ConnectOptions(uint64_t byteOffset) const;
  // Opens one candidate URL up to the decoder. On success the session is ready to Read.
  int OpenOne(const std::string& url, const OpenOptions& options, std::string* opened, bool useHint,
              bool* hintUsed);

  // --- Session.cpp
  // Frees every FFmpeg object; the session can open again.
  void Release();

  // --- StreamTags.cpp
  // Reads the stream's tags, ICY headers and figures into the owner's attributes.
  void CollectAttributes(const std::string& contentType);
  // An ID3 tag that came with the stream: at the start of an HLS segment of packed audio,
  // or as a packet of the timed ID3 stream. Its title is told at the next UpdateAttributes.
  void TakeId3Tag(std::string tag);
  // In-band titles and chained-stream tags that arrived with the last packet.
  void UpdateAttributes();
  // Takes the title and the stream's name from the attributes, as a listener reads them,
  // and counts a change. attrLock_ is held.
  void PublishTextsLocked();

  // --- Resampler.cpp
  bool EnsureResampler(const PcmFormat& out);
  bool HasOutput() const { return targetUsed > 0 || pendingPos < pending.size(); }
  // Converts the samples of `frame` (or, with none, what swr still holds): into the
  // caller's buffer when they fit there and nothing is pending before them, else onto
  // the end of `pending`.
  void Convert(const PcmFormat& out, bool drain);

  // --- Decoder.cpp
  // Decodes until some PCM is pending. False at the end; sets the owner's error then.
  bool DecodeMore(const PcmFormat& out);
};

}  // namespace media
