// One network media session: a station URL opened over FFmpeg and decoded to
// interleaved signed 16-bit PCM.
//
//   media::Session s;
//   media::OpenOptions o;  o.timeoutMs = 10000;  o.rate = 44100;  o.channels = 2;
//   if (s.Open(url, o) == media::Error::None)
//     while (size_t n = s.Read(buf, sizeof buf)) play(buf, n);
//   s.Close();
//
// Threads: Open, Read and Close belong to one thread (the decode thread of the user).
// Interrupt may be called from any thread at any time: it makes a blocking Open or Read
// give up at once (FFmpeg's interrupt callback), and the session stays interrupted until
// Close. GetAttribute and the other getters may be called from any thread.
//
// The session only ever speaks network protocols (see UrlPolicy.h). No FFmpeg type
// appears here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace media {

enum class Error {
  None,
  BadUrl,       // not a URL the session may open (scheme, local protocol, malformed)
  Connect,      // no connection: refused, unreachable, unknown host
  Http,         // the server answered with an error status
  Timeout,      // nothing (or too little) came within the time limit
  Interrupted,  // Interrupt was called
  NotAudio,     // the server sent something that is not an audio stream
  NoDecoder,    // an audio stream, but no decoder for it
  Io,           // the connection failed in some other way
};

const char* ErrorName(Error e);

struct OpenOptions {
  // Limit of the whole open (connect, headers, probing) and of every later wait for
  // data from the network, in milliseconds.
  int timeoutMs = 10000;
  // Output format: 0 keeps the stream's own sample rate / channel count.
  int rate = 0;
  int channels = 0;
  // A stream of more channels than this (5.1 and the like) is mixed down to this many;
  // 0 for no limit. Applies where `channels` is 0.
  int maxChannels = 0;
  // Byte offset to start the download at (http only; 0 for live streams).
  uint64_t byteOffset = 0;
  // Plain http goes through this proxy when set ("http://host:port").
  std::string httpProxy;
  // When set, receives the stream's bytes as they are downloaded, on the thread that
  // opens and reads; once with null and 0 at the end of the download.
  std::function<void(const void* data, size_t bytes)> onDownload;
  // https: a file of certificate authorities (PEM) the server's certificate must come
  // from. Empty: the file SSL_CERT_FILE names when it is set, else the system's store.
  // The server's name must match its certificate either way.
  std::string caFile;
};

// PCM format of what Read hands out: always interleaved signed 16-bit, native endian.
struct PcmFormat {
  int rate = 0;
  int channels = 0;
  int bitsPerSample = 16;
  int BytesPerFrame() const { return channels * bitsPerSample / 8; }
};

// Names of the attributes GetAttribute knows. Container tags and ICY headers are
// mapped onto these; any other tag is available under its own lower-case name.
namespace attr {
inline constexpr const char kTitle[] = "Title";    // falls back to StreamTitle
inline constexpr const char kAuthor[] = "Author";  // artist / author tag
inline constexpr const char kAlbum[] = "WM/AlbumTitle";
inline constexpr const char kGenre[] = "WM/Genre";  // falls back to icy-genre
inline constexpr const char kTrack[] = "WM/Track";
inline constexpr const char kYear[] = "WM/Year";
inline constexpr const char kCopyright[] = "Copyright";
inline constexpr const char kDuration[] = "Duration";  // 100-ns units, decimal; absent when live
inline constexpr const char kBitrate[] = "Bitrate";    // bits per second, decimal
inline constexpr const char kContentType[] = "ContentType";
inline constexpr const char kStreamTitle[] = "StreamTitle";  // ICY in-band title
inline constexpr const char kStreamUrl[] = "StreamUrl";
inline constexpr const char kIcyName[] = "icy-name";  // ICY headers under their own names
inline constexpr const char kIcyGenre[] = "icy-genre";
inline constexpr const char kIcyDescription[] = "icy-description";
inline constexpr const char kIcyUrl[] = "icy-url";
inline constexpr const char kIcyBitrate[] = "icy-br";
}  // namespace attr

// Where the title of what plays comes from.
enum class TitleSource {
  None,  // not open
  Icy,   // ICY metadata interleaved with the stream (StreamTitle)
  Ogg,   // the Vorbis/Opus comments of the (chained) Ogg stream
  Asf,   // the ASF content description (Windows Media, MMS)
  Tags,  // the container's own tags (the ID3 tag of an HLS segment and the like)
};

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects, reads the headers, finds the audio stream and opens its decoder, all within
  // options.timeoutMs. Tries the candidate URLs of UrlPolicy in turn. An http answer
  // whose content type is Windows Media (ASF) is reopened over MMS-over-HTTP.
  Error Open(std::string_view url, const OpenOptions& options);

  // Decodes into buffer, at most bytes (whole frames). Blocks until at least one frame
  // is there; returns 0 at the end of the stream, on a failure, or when interrupted
  // (GetError tells which: None at a clean end).
  size_t Read(void* buffer, size_t bytes);

  // Makes a blocking Open or Read return at once. Any thread; safe at any time.
  void Interrupt();

  // Releases everything; the session can be opened again.
  void Close();

  bool IsOpen() const { return open_.load(); }
  Error GetError() const { return error_.load(); }
  // What went wrong, in words, after a failed Open ("unknown host radio.example",
  // "Peer certificate failed verification"); empty when nothing more is known.
  std::string GetErrorText() const;
  // The URL that was opened in the end (after mms:// and ASF choices), user:password masked.
  std::string GetOpenedUrl() const;
  PcmFormat GetFormat() const;

  // 100-ns units; 0 for a live stream.
  int64_t GetDuration() const;
  // Bits per second; 0 when unknown.
  int64_t GetBitrate() const;
  // Empty text when absent. ICY titles change while the stream plays.
  std::string GetAttribute(std::string_view name) const;
  std::map<std::string, std::string> GetAttributes() const;

  // What the station sends about itself, as a listener reads it (UTF-8, cleaned; see
  // StreamText.h): the title of what plays now and the stream's own name (icy-name).
  // Empty when it sends none. An MMS station's ASF title is its title, not its name:
  // that is what the Windows Media world shows as what plays.
  std::string GetStreamTitle() const;
  std::string GetStreamName() const;
  TitleSource GetTitleSource() const;
  // The last ICY metadata packet as it came, empty when none came.
  std::string GetIcyPacket() const;
  // The last ID3v2 tag the stream carried as it came (an HLS stream's: at the start of a
  // segment of packed audio, or on the timed ID3 stream of MPEG-TS segments), header
  // included; empty when none came.
  std::string GetId3Tag() const;
  // Grows by one at every change of the title or the name (the open included): a
  // reader compares it to tell a change. Any thread.
  uint64_t GetTextChanges() const { return tagChanges_.load(); }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;     // FFmpeg state: the thread of Open/Read/Close only
  std::atomic<bool> open_{false};  // atomic: read by any thread
  std::atomic<Error> error_{Error::None};
  std::atomic<bool> interrupted_{false};  // atomic: set by Interrupt on any thread

  mutable std::mutex attrLock_;
  // --- protected by attrLock_
  std::map<std::string, std::string> attributes_;
  std::string openedUrl_;
  std::string errorText_;
  PcmFormat format_;
  int64_t duration_ = 0;
  int64_t bitrate_ = 0;
  std::string streamTitle_;
  std::string streamName_;
  TitleSource titleSource_ = TitleSource::None;
  std::string icyPacket_;
  std::string id3Tag_;
  // --- end of what attrLock_ protects
  std::atomic<uint64_t> tagChanges_{0};  // atomic: read by any thread
};

}  // namespace media
