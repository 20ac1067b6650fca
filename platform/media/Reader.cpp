#include "platform/media/Reader.h"

#include <vector>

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

Reader::Reader(std::string threadName) : threadName_(std::move(threadName)) {}

Reader::~Reader() { Stop(); }

void Reader::Start(std::string url, OpenOptions options, Callbacks callbacks) {
  Stop();
  std::lock_guard guard(lock_);
  thread_ = std::thread(&Reader::Run, this, std::move(url), options, std::move(callbacks));
}

void Reader::Stop() {
  std::lock_guard guard(lock_);
  if (!thread_.joinable()) return;
  session_.Interrupt();
  thread_.join();
  session_.Close();  // also clears the interrupt for the next Start
}

void Reader::Run(std::string url, OpenOptions options, Callbacks callbacks) {
  trace::SetThreadName(threadName_.c_str());
  auto report = [&callbacks](Status s) {
    if (callbacks.OnStatus) callbacks.OnStatus(s);
  };
  report(Status::Opening);
  if (session_.Open(url, options) != Error::None) {
    report(Status::Failed);
    return;
  }
  report(Status::Opened);
  report(Status::Buffering);
  // About 100 ms of audio per hand-out: small enough for a prompt start, large enough
  // that the callbacks stay cheap.
  const PcmFormat f = session_.GetFormat();
  std::vector<uint8_t> buffer(size_t(f.rate / 10) * size_t(f.BytesPerFrame()));
  bool started = false;
  for (;;) {
    const size_t n = session_.Read(buffer.data(), buffer.size());
    if (n == 0) break;
    if (!started) {
      started = true;
      report(Status::Started);
    }
    if (callbacks.OnSample && !callbacks.OnSample(buffer.data(), n)) return;
  }
  const Error e = session_.GetError();
  if (e == Error::Interrupted) return;  // stopped by its owner, who knows
  report(e == Error::None ? Status::Ended : Status::Failed);
}

}  // namespace media
