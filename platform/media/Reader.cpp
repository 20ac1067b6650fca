#include "platform/media/Reader.h"

#include <condition_variable>
#include <vector>

#include "platform/media/Watchdog.h"
#include "platform/trace/Trace.h"

namespace media {

const char* StatusName(Status s) {
  switch (s) {
    case Status::Opening:
      return "opening";
    case Status::Opened:
      return "opened";
    case Status::Buffering:
      return "buffering";
    case Status::Started:
      return "started";
    case Status::Ended:
      return "ended";
    case Status::Failed:
      return "failed";
  }
  return "?";
}

// One run of the reader's thread. The thread holds it too, so a thread left behind by
// Stop keeps its session and flags alive until it ends.
struct Reader::Run {
  Session session;
  Callbacks callbacks;

  std::mutex callLock;  // held around every callback and by Stop when it ends them
  bool quiet = false;   // --- protected by callLock: no more callbacks

  std::mutex doneLock;
  std::condition_variable doneChanged;
  bool done = false;  // --- protected by doneLock: the thread has finished its work

  void Report(Status s) {
    std::lock_guard guard(callLock);
    if (!quiet && callbacks.OnStatus) callbacks.OnStatus(s);
  }
  // Tells of a change of the stream's title or name since the last one told.
  void TextsChanged(uint64_t& told) {
    const uint64_t now = session.GetTextChanges();
    if (now == told) return;
    told = now;
    std::lock_guard guard(callLock);
    if (!quiet && callbacks.OnTexts) callbacks.OnTexts();
  }
  // False when the run is to stop.
  bool Sample(const void* data, size_t bytes) {
    std::lock_guard guard(callLock);
    if (quiet) return false;
    return !callbacks.OnSample || callbacks.OnSample(data, bytes);
  }

  void Work(const std::string& url, const OpenOptions& options) {
    Report(Status::Opening);
    if (session.Open(url, options) != Error::None) {
      if (session.GetError() != Error::Interrupted) Report(Status::Failed);
      return;
    }
    Report(Status::Opened);
    uint64_t textsTold = 0;
    if (!session.GetStreamTitle().empty() || !session.GetStreamName().empty())
      TextsChanged(textsTold);
    else
      textsTold = session.GetTextChanges();
    Report(Status::Buffering);
    // About 100 ms of audio per hand-out: small enough for a prompt start, large enough
    // that the callbacks stay cheap.
    const PcmFormat f = session.GetFormat();
    std::vector<uint8_t> buffer(size_t(f.rate / 10) * size_t(f.BytesPerFrame()));
    bool started = false;
    // A connection that goes quiet once its sound has played is dead: the read gives up,
    // and the run fails as a connection that broke off does.
    Watchdog dog([this] { session.Interrupt(); });
    for (;;) {
      dog.Reading();
      const size_t n = session.Read(buffer.data(), buffer.size());
      dog.Heard(AudioOf(n, f));
      if (n == 0) break;
      if (!started) {
        started = true;
        Report(Status::Started);
      }
      TextsChanged(textsTold);
      if (!Sample(buffer.data(), n)) return;
    }
    const Error e = session.GetError();
    if (e == Error::Interrupted && !dog.Fired()) return;  // stopped by its owner, who knows
    Report(e == Error::None ? Status::Ended : Status::Failed);
  }
};

Reader::Reader(std::string threadName)
    : threadName_(std::move(threadName)), run_(std::make_shared<Run>()) {}

Reader::~Reader() { Stop(); }

const Session& Reader::GetSession() const {
  std::lock_guard guard(runLock_);
  return run_->session;
}

void Reader::Interrupt() {
  std::lock_guard guard(lock_);
  run_->session.Interrupt();
}

void Reader::Start(std::string url, OpenOptions options, Callbacks callbacks) {
  Stop();
  std::lock_guard guard(lock_);
  std::shared_ptr<Run> run = run_;
  run->callbacks = std::move(callbacks);
  run->quiet = false;
  run->done = false;
  thread_ = std::thread([run, name = threadName_, url = std::move(url), options] {
    trace::SetThreadName(name.c_str());
    run->Work(url, options);
    std::lock_guard done(run->doneLock);
    run->done = true;
    run->doneChanged.notify_all();
  });
}

void Reader::Stop(std::chrono::milliseconds grace) {
  std::lock_guard guard(lock_);
  if (!thread_.joinable()) return;
  Run& run = *run_;
  run.session.Interrupt();
  {
    // Waits for a callback under way, which its owner has released; none comes after.
    std::lock_guard calls(run.callLock);
    run.quiet = true;
    run.callbacks = {};
  }
  bool finished;
  {
    std::unique_lock done(run.doneLock);
    finished = run.doneChanged.wait_for(done, grace, [&run] { return run.done; });
  }
  if (finished) {
    thread_.join();
    run.session.Close();  // also clears the interrupt for the next Start
    return;
  }
  // Stuck where the interrupt does not reach: the thread goes on alone with its run and
  // ends when its wait does; the next Start gets a run of its own.
  TRACE_CALL("media", "reader thread %s does not end: left behind", threadName_.c_str());
  thread_.detach();
  std::lock_guard runGuard(runLock_);
  run_ = std::make_shared<Run>();
}

}  // namespace media
