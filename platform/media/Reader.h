// A media session run on a thread of its own, reporting by callbacks: the shape of a
// media runtime's asynchronous reader and of a playback library's decode thread.
//
//   reader thread:  Opening -> Opened -> Buffering -> Started -> samples ... -> Ended
//                                 \-> Failed (open failed, or the stream broke off)
//
// OnStatus and OnSample run on the reader's thread, one at a time, never after Stop has
// returned. OnSample may block (that is how a full ring holds the decoder back); Stop
// interrupts the session, so a reader blocked in network I/O leaves at once, but a
// callback blocked on something of the caller's must be released by the caller (close
// the ring) before or while Stop waits.
//
// A thread that is stuck where no interrupt reaches (a name lookup inside FFmpeg whose
// name server does not answer) is not waited for beyond a short grace: Stop leaves it
// behind with the session it uses, and it ends by itself once the lookup gives up,
// without calling back. The next Start gets a fresh session.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/media/Session.h"

namespace media {

enum class Status {
  Opening,    // the thread runs and connects
  Opened,     // the stream is open: format and attributes can be read
  Buffering,  // waiting for the first decoded samples
  Started,    // the first samples are handed out
  Ended,      // the stream ended cleanly; no more samples
  Failed,     // the open failed or the stream broke off (or went quiet and was given up,
              // see Watchdog.h); Session::GetError tells why
};

const char* StatusName(Status s);

class Reader {
 public:
  struct Callbacks {
    std::function<void(Status)> OnStatus;
    // Interleaved signed 16-bit PCM in the session's format. Return false to stop reading.
    std::function<bool(const void* data, size_t bytes)> OnSample;
    // The stream's title or name changed (Session::GetStreamTitle, GetStreamName): once
    // after the open when it sends either, then once per change. On the reader's thread,
    // between samples; it should only take note (a flag, a post), never block.
    std::function<void()> OnTexts;
  };

  // threadName names the reader's thread ("bass[decode]", "wmvcore[reader]").
  explicit Reader(std::string threadName);
  ~Reader();  // Stop
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Starts the thread, which opens the URL and reads until the end. Returns at once.
  // A reader that runs is stopped first.
  void Start(std::string url, OpenOptions options, Callbacks callbacks);

  // Interrupts the session and waits for the thread, at most `grace` for one that does
  // not leave (see above). No callback runs after it returns. Never call it from a
  // callback.
  void Stop(std::chrono::milliseconds grace = kStopGrace);

  // Format and attributes; the getters of the session are safe from any thread, and so
  // is this one, a callback included (it never waits for a Stop). The reference holds
  // until the next Start or Stop.
  const Session& GetSession() const;
  // Makes a blocking open or read give up without waiting for the thread.
  void Interrupt();

  // How long Stop waits for a thread that does not leave when interrupted.
  static constexpr std::chrono::milliseconds kStopGrace{1000};

  struct Run;  // what one run of the thread shares with the reader

 private:
  const std::string threadName_;
  mutable std::mutex lock_;  // guards run_ and thread_ (Start and Stop from different threads)
  // Also guards run_, for GetSession alone: a Stop holds lock_ while it waits for a
  // callback, and a callback may ask for the session.
  mutable std::mutex runLock_;
  std::shared_ptr<Run> run_;
  std::thread thread_;
};

}  // namespace media
