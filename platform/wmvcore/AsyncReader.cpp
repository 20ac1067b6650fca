#include "platform/wmvcore/AsyncReader.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/media/Session.h"
#include "platform/media/UrlPolicy.h"
#include "platform/media/Watchdog.h"
#include "platform/trace/Trace.h"
#include "platform/vcl/Text.h"
#include "platform/wmvcore/MediaProps.h"
#include "platform/wmvcore/SampleBuffer.h"

namespace wmvcore {
namespace {

// The runtime's own limit for connecting and for every wait on the network; a caller
// that wants to give up sooner closes the reader.
constexpr int kNetworkTimeoutMs = 20000;
// Buffering the runtime accepts: up to a minute.
constexpr QWORD kMaxBufferingTime = 600000000;
// How long Close waits for the thread before leaving it to end by itself.
constexpr auto kCloseWait = std::chrono::milliseconds(500);
// Once pre-buffered, the runtime reads the stream at the pace it plays: it hands audio
// out this far ahead of playback (the buffering time, never less than this) and reads no
// further, so a file that arrives at network speed is not decoded into memory at once.
constexpr QWORD kMinLead = 5000000;  // half a second
// Channels of the PCM the runtime hands out at most: 5.1 and the like play as stereo.
constexpr int kMaxChannels = 2;
// An MMS broadcast that ends mid-stream is connected again for this long, a try at a
// time with this pause between tries (VLC serves again half a second after it starts its
// file over; a server that is gone is told as a broken stream soon after).
constexpr int64_t kFollowWaitMs = 3000;
constexpr auto kFollowRetryWait = std::chrono::milliseconds(100);

HRESULT FromMediaError(media::Error e) {
  switch (e) {
    case media::Error::None:
      return S_OK;
    case media::Error::BadUrl:
      return NS_E_INVALID_NAME;
    case media::Error::Connect:
      return NS_E_CONNECTION_FAILURE;
    case media::Error::Http:
      return NS_E_FILE_NOT_FOUND;
    case media::Error::Timeout:
      return NS_E_TIMEOUT;
    case media::Error::Interrupted:
      return E_ABORT;
    case media::Error::NotAudio:
      return NS_E_UNRECOGNIZED_STREAM_TYPE;
    case media::Error::NoDecoder:
      return NS_E_NO_CODEC;
    case media::Error::Io:
      return NS_E_NET_READ;
  }
  return E_FAIL;
}

std::u16string Lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return s;
}

std::string SchemeOf(const std::string& url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return {};
  std::string s = url.substr(0, colon);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The playback the runtime paces its reading by, in 100-ns units of the stream: what it
// has handed out plays at real time, except that nothing plays that was not handed out
// (after a stall the clock waits at the last sample), and nothing plays while paused.
//
//   handed out   |=====================|
//   played       |==============|        <- runs at real time, never past "handed out"
//                               |------| ahead: kept at the lead
class PlaybackClock {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // Playback runs from `now` on.
  void Run(Time now) {
    at_ = now;
    running_ = true;
  }
  // Playback stands still from `now` on, until the next Run.
  void Hold(QWORD handed, Time now) {
    Advance(handed, now);
    running_ = false;
  }
  // Of the first `handed` units, how many have not played at `now`.
  QWORD Ahead(QWORD handed, Time now) {
    Advance(handed, now);
    return handed - played_;
  }

 private:
  void Advance(QWORD handed, Time now) {
    if (running_ && now > at_) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - at_);
      played_ += QWORD(elapsed.count() / 100);
    }
    played_ = std::min(played_, handed);
    at_ = now;
  }

  QWORD played_ = 0;
  Time at_{};
  bool running_ = false;
};

}  // namespace

struct AsyncReader::Run {
  enum class Phase { Opening, Opened, Failed, Playing, Stopped, Ended };

  // Fixed at Open (connecting again for a new header keeps the transport that worked).
  std::vector<std::string> candidates;
  std::string shownUrl;
  media::OpenOptions options;
  QWORD bufferingTime = 0;
  void* context = nullptr;

  // The callback gate: every callback runs with it held and only while it is open.
  // Close shuts it, so no callback starts after Close and none is still running when it
  // returns. Recursive: a callback may close the reader from inside.
  std::recursive_mutex gate;
  bool gateOpen = true;                     // gate
  com::ComPtr<IWMReaderCallback> callback;  // gate

  // The thread's own session; other threads only interrupt it and read its attributes.
  media::Session session;
  std::thread thread;  // joined or detached by the closer

  std::mutex lock;
  std::condition_variable wake;
  // --- protected by lock
  Phase phase = Phase::Opening;
  HRESULT openResult = E_PENDING;
  media::PcmFormat format;
  bool startRequested = false;
  bool stopRequested = false;
  void* startContext = nullptr;
  QWORD startTime = 0;
  bool paused = false;
  bool closing = false;
  bool finished = false;  // the thread has left
  // --- end of what lock protects
  // Changes of the stream's title or name (Session::GetTextChanges) told so far; the
  // reader thread's alone.
  uint64_t textsTold = 0;

  bool Closing() {
    std::lock_guard g(lock);
    return closing;
  }
  bool StopOrCloseAsked() {
    std::lock_guard g(lock);
    return closing || stopRequested;
  }

  void Report(WMT_STATUS status, HRESULT hr) {
    std::lock_guard g(gate);
    TRACE_CALL("wmvcore", "OnStatus(%d, 0x%08X)%s", int(status), unsigned(hr),
               gateOpen ? "" : " dropped: closed");
    if (!gateOpen || !callback) return;
    DWORD value = 0;
    callback->OnStatus(status, hr, WMT_TYPE_DWORD, reinterpret_cast<BYTE*>(&value), context);
  }

  bool Deliver(const std::vector<uint8_t>& block, QWORD time, QWORD duration) {
    auto sample = com::Make<SampleBuffer>(block.data(), DWORD(block.size()));
    std::lock_guard g(gate);
    if (!gateOpen || !callback) return false;
    callback->OnSample(0, time, duration, 0, sample.get(), context);
    return true;
  }

  HRESULT OpenSession();
  // After the stream broke off: whether it is an MMS broadcast whose server began a new
  // stream, to be followed by connecting again. `handedSinceOpen`: audio of the last
  // connection.
  bool MayFollowNewHeader(uint64_t handedSinceOpen);
  // Connects again, in the output format `f`, trying for a while. False when it did not
  // connect; true also when a close or a stop came first (the reading loop takes them).
  bool FollowNewHeader(const media::PcmFormat& f);
  // Decodes and hands out until the end, a failure, a stop or the close. True when the
  // thread may go on waiting for another Start (a stop).
  bool Play();
  static void Main(std::shared_ptr<Run> run);
};

HRESULT AsyncReader::Run::OpenSession() {
  // One limit for the whole open, whatever number of transports it tries.
  const int64_t deadline = NowMs() + options.timeoutMs;
  media::Error e = media::Error::BadUrl;
  for (const std::string& candidate : candidates) {
    media::OpenOptions o = options;
    o.timeoutMs = int(std::max<int64_t>(1, deadline - NowMs()));
    e = session.Open(candidate, o);
    if (e == media::Error::None || e == media::Error::Interrupted || Closing()) break;
    if (NowMs() >= deadline) break;
  }
  return FromMediaError(e);
}

bool AsyncReader::Run::MayFollowNewHeader(uint64_t handedSinceOpen) {
  // A Windows Media server that plays a playlist, or that starts its file over, begins
  // a new stream with a new header in the running connection (VLC drops the connection
  // instead). Only a broadcast over MMS is followed, and only when the connection played
  // something: a server that ends every connection at once is not called again and again.
  const media::Error e = session.GetError();
  if (e == media::Error::Interrupted || Closing() || handedSinceOpen == 0) return false;
  if (session.GetDuration() > 0) return false;  // a file over MMS ends where it ends
  const std::string opened = session.GetOpenedUrl();
  const std::string scheme = SchemeOf(opened);
  return scheme == "mmsh" || scheme == "mmst";
}

bool AsyncReader::Run::FollowNewHeader(const media::PcmFormat& f) {
  TRACE_CALL("wmvcore", "%s ended mid-stream (%s): connecting again for its new header",
             shownUrl.c_str(), media::ErrorName(session.GetError()));
  // The output format stays what the first open found, and the transport that worked
  // is the one tried again.
  options.rate = f.rate;
  options.channels = f.channels;
  const std::string transport = SchemeOf(session.GetOpenedUrl());
  std::erase_if(candidates, [&transport](const std::string& c) {
    const std::string s = SchemeOf(c);
    return (s == "mmsh" || s == "mmst") && s != transport;
  });
  // A server that starts its stream over takes a moment before it serves again: the
  // connection is tried until it is back, for as long as this.
  const int64_t deadline = NowMs() + kFollowWaitMs;
  for (;;) {
    const HRESULT hr = OpenSession();
    TRACE_CALL("wmvcore", "open of %s again: 0x%08X", shownUrl.c_str(), unsigned(hr));
    if (SUCCEEDED(hr)) return true;
    if (session.GetError() == media::Error::Interrupted || NowMs() >= deadline) return false;
    std::unique_lock g(lock);
    if (wake.wait_for(g, kFollowRetryWait, [this] { return closing || stopRequested; }))
      return true;
  }
}

bool AsyncReader::Run::Play() {
  const media::PcmFormat f = session.GetFormat();
  const size_t frameBytes = size_t(f.BytesPerFrame());
  // About 100 ms of audio per sample.
  std::vector<uint8_t> buffer(size_t(std::max(1, f.rate / 10)) * frameBytes);
  QWORD time;
  {
    std::lock_guard g(lock);
    time = startTime;
  }
  const QWORD firstTime = time;
  // Pre-buffering: the first samples are held back until this much audio is there.
  const uint64_t prebufferBytes =
      uint64_t(double(bufferingTime) / 1e7 * f.rate) * uint64_t(frameBytes);
  std::deque<std::vector<uint8_t>> held;
  uint64_t heldBytes = 0;
  bool buffering = prebufferBytes > 0;
  if (buffering) Report(WMT_BUFFERING_START, S_OK);
  const QWORD lead = std::max(bufferingTime, kMinLead);
  PlaybackClock clock;
  if (!buffering) clock.Run(std::chrono::steady_clock::now());
  uint64_t handedSinceOpen = 0;  // bytes read from the present connection
  // A connection that goes quiet once its sound has played is dead (a sleep, a change of
  // network): the read gives up, and the stream is told as broken off.
  media::Watchdog dog([this] { session.Interrupt(); });

  auto hand = [&](const std::vector<uint8_t>& block) {
    const QWORD duration = QWORD(double(block.size() / frameBytes) * 1e7 / f.rate + 0.5);
    Deliver(block, time, duration);
    time += duration;
  };
  auto endBuffering = [&] {
    if (!buffering) return;
    buffering = false;
    Report(WMT_BUFFERING_STOP, S_OK);
    for (const auto& block : held) hand(block);
    held.clear();
    heldBytes = 0;
    clock.Run(std::chrono::steady_clock::now());
  };

  for (;;) {
    {
      std::unique_lock g(lock);
      for (;;) {
        if (closing) return false;
        if (stopRequested) {
          stopRequested = false;
          phase = Phase::Stopped;
          g.unlock();
          Report(WMT_STOPPED, S_OK);
          return true;
        }
        if (paused) {
          // The next block is held back, and playback stands still meanwhile.
          clock.Hold(time - firstTime, std::chrono::steady_clock::now());
          dog.Held();
          wake.wait(g, [this] { return !paused || closing || stopRequested; });
          dog.Resumed();
          clock.Run(std::chrono::steady_clock::now());
          continue;
        }
        if (buffering) break;
        const QWORD ahead = clock.Ahead(time - firstTime, std::chrono::steady_clock::now());
        if (ahead <= lead) break;
        // Far enough ahead: the stream is read on when playback has caught up.
        wake.wait_for(g, std::chrono::microseconds((ahead - lead) / 10 + 1),
                      [this] { return paused || closing || stopRequested; });
      }
    }
    // A read gives what one decoded frame holds (26 ms of MP3): the block is filled up
    // to its 100 ms, so that the runtime hands out, and its reader wakes, a few times a
    // second rather than forty. A stop or a close asked meanwhile ends the filling.
    size_t n = 0;
    bool ended = false;
    while (n < buffer.size()) {
      dog.Reading();
      const size_t got = session.Read(buffer.data() + n, buffer.size() - n);
      dog.Heard(media::AudioOf(got, f));
      if (got == 0) {
        ended = true;
        break;
      }
      n += got;
      if (StopOrCloseAsked()) break;
    }
    // A new title (or station name) of the stream: the header's attributes have changed,
    // and the callback is told so before the block that follows it.
    if (const uint64_t changes = session.GetTextChanges(); changes != textsTold) {
      textsTold = changes;
      TRACE_CALL("wmvcore", "new title \"%s\" of %s",
                 trace::Escaped(session.GetStreamTitle()).c_str(), shownUrl.c_str());
      Report(WMT_NEW_METADATA, S_OK);
    }
    if (n > 0) {
      handedSinceOpen += n;
      std::vector<uint8_t> block(buffer.begin(), buffer.begin() + ptrdiff_t(n));
      if (buffering) {
        heldBytes += n;
        held.push_back(std::move(block));
        if (heldBytes >= prebufferBytes) endBuffering();
      } else {
        hand(block);
      }
    }
    if (ended) {
      if (!MayFollowNewHeader(handedSinceOpen) || !FollowNewHeader(f)) break;
      handedSinceOpen = 0;
    }
  }
  const media::Error e = dog.Fired() ? media::Error::Timeout : session.GetError();
  if (e == media::Error::Interrupted || Closing()) return false;
  endBuffering();  // a stream shorter than the buffering time still plays
  {
    std::lock_guard g(lock);
    phase = Phase::Ended;
  }
  if (e == media::Error::None) {
    Report(WMT_END_OF_STREAMING, S_OK);
    Report(WMT_EOF, S_OK);
  } else {
    TRACE_CALL("wmvcore", "the stream broke off: %s", media::ErrorName(e));
    Report(WMT_ERROR, FromMediaError(e));
  }
  return false;
}

void AsyncReader::Run::Main(std::shared_ptr<Run> run) {
  trace::SetThreadName("wmvcore[reader]");
  const HRESULT hr = run->OpenSession();
  {
    std::lock_guard g(run->lock);
    run->openResult = hr;
    run->phase = SUCCEEDED(hr) ? Phase::Opened : Phase::Failed;
    if (SUCCEEDED(hr)) run->format = run->session.GetFormat();
  }
  // What the header said at the open is read by the caller with the other attributes.
  run->textsTold = run->session.GetTextChanges();
  TRACE_CALL("wmvcore", "open of %s: 0x%08X", run->shownUrl.c_str(), unsigned(hr));
  if (!run->Closing()) run->Report(WMT_OPENED, hr);
  if (SUCCEEDED(hr)) {
    for (;;) {
      {
        std::unique_lock g(run->lock);
        run->wake.wait(g, [&] { return run->startRequested || run->closing; });
        if (run->closing) break;
        run->startRequested = false;
        run->stopRequested = false;
        run->phase = Phase::Playing;
      }
      run->Report(WMT_STARTED, S_OK);
      if (!run->Play()) break;
    }
  }
  run->session.Close();
  {
    // The callback goes with the thread when a close left it behind.
    std::lock_guard g(run->gate);
    if (!run->gateOpen) run->callback = nullptr;
  }
  std::lock_guard g(run->lock);
  run->finished = true;
  run->wake.notify_all();
}

AsyncReader::AsyncReader() = default;

AsyncReader::~AsyncReader() { Close(); }

std::shared_ptr<AsyncReader::Run> AsyncReader::CurrentRun() {
  std::lock_guard g(lock_);
  return run_;
}

std::string AsyncReader::HttpProxyLocked() const {
  auto it = proxies_.find(u"http");
  if (it == proxies_.end() || it->second.host.empty() ||
      it->second.setting == WMT_PROXY_SETTING_NONE)
    return {};
  const DWORD port = it->second.port ? it->second.port : 80;
  return "http://" + WideToUtf8(it->second.host) + ":" + std::to_string(port);
}

HRESULT AsyncReader::Open(LPCWSTR pwszURL, IWMReaderCallback* pCallback, void* pvContext) {
  if (!pwszURL || !pCallback) return E_POINTER;
  const std::string url = WideToUtf8(pwszURL);
  std::vector<std::string> candidates = media::CandidateUrls(url);
  std::lock_guard g(lock_);
  HRESULT hr = S_OK;
  if (run_) {
    hr = NS_E_INVALID_REQUEST;  // one open at a time
  } else if (candidates.empty()) {
    hr = NS_E_INVALID_NAME;
  } else if (SchemeOf(url) == "mms") {
    // The protocol switches choose the transports of an mms:// URL: HTTP is MMS over
    // HTTP (mmsh), TCP is MMS over TCP (mmst). This runtime has no UDP transport.
    std::erase_if(candidates, [this](const std::string& c) {
      const std::string s = SchemeOf(c);
      return (s == "mmsh" && !enableHttp_) || (s == "mmst" && !enableTcp_);
    });
    if (candidates.empty()) hr = NS_E_PROTOCOL_NOT_ENABLED;
  }
  TRACE_CALL("wmvcore", "IWMReader::Open(\"%s\") = 0x%08X", media::Redacted(url).c_str(),
             unsigned(hr));
  if (FAILED(hr)) return hr;

  auto run = std::make_shared<Run>();
  run->candidates = std::move(candidates);
  run->shownUrl = media::Redacted(url);
  run->options.timeoutMs = kNetworkTimeoutMs;
  run->options.maxChannels = kMaxChannels;
  run->options.httpProxy = HttpProxyLocked();
  run->bufferingTime = bufferingTime_;
  run->context = pvContext;
  run->callback.reset(pCallback);
  run_ = run;
  run->thread = std::thread(&Run::Main, run);
  return S_OK;
}

HRESULT AsyncReader::Close() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard g(lock_);
    run = std::move(run_);
  }
  if (!run) return S_OK;
  TRACE_CALL("wmvcore", "IWMReader::Close()");
  {
    std::lock_guard g(run->lock);
    run->closing = true;
  }
  run->wake.notify_all();
  run->session.Interrupt();
  const bool onOwnThread = std::this_thread::get_id() == run->thread.get_id();
  com::ComPtr<IWMReaderCallback> callback;
  {
    // Waits for a callback in progress on the runtime thread, then shuts the gate.
    std::lock_guard g(run->gate);
    run->gateOpen = false;
    // From inside a callback the callback object is still in use: the thread drops it.
    if (!onOwnThread) callback = std::move(run->callback);
  }
  callback = nullptr;
  if (onOwnThread) {
    run->thread.detach();
    return S_OK;
  }
  bool finished;
  {
    std::unique_lock g(run->lock);
    finished = run->wake.wait_for(g, kCloseWait, [&] { return run->finished; });
  }
  if (finished) {
    run->thread.join();
  } else {
    // Stuck where no interrupt reaches (a name lookup): it ends by itself, silently.
    TRACE_CALL("wmvcore", "the reader thread is still busy; it ends by itself");
    run->thread.detach();
  }
  return S_OK;
}

HRESULT AsyncReader::GetOutputCount(DWORD* pcOutputs) {
  if (!pcOutputs) return E_POINTER;
  auto run = CurrentRun();
  if (!run) return NS_E_INVALID_REQUEST;
  std::lock_guard g(run->lock);
  if (run->phase == Run::Phase::Opening || run->phase == Run::Phase::Failed)
    return NS_E_INVALID_REQUEST;
  *pcOutputs = 1;  // the stream's audio, decoded to PCM
  return S_OK;
}

HRESULT AsyncReader::GetOutputProps(DWORD dwOutputNum, IWMOutputMediaProps** ppOutput) {
  if (!ppOutput) return E_POINTER;
  *ppOutput = nullptr;
  auto run = CurrentRun();
  if (!run) return NS_E_INVALID_REQUEST;
  media::PcmFormat f;
  {
    std::lock_guard g(run->lock);
    if (run->phase == Run::Phase::Opening || run->phase == Run::Phase::Failed)
      return NS_E_INVALID_REQUEST;
    f = run->format;
  }
  if (dwOutputNum != 0) return E_INVALIDARG;
  // PCM at the stream's own rate and channels, 16 bits.
  auto props = com::Make<MediaProps>(MediaType::Pcm(f.channels, f.rate, f.bitsPerSample), u"Audio");
  *ppOutput = static_cast<IWMOutputMediaProps*>(props.detach());
  return S_OK;
}

HRESULT AsyncReader::SetOutputProps(DWORD dwOutputNum, IWMOutputMediaProps* pOutput) {
  if (!pOutput) return E_POINTER;
  if (dwOutputNum != 0) return E_INVALIDARG;
  // Only the stream's own PCM format is offered.
  TRACE_CALL("wmvcore", "IWMReader::SetOutputProps: only the offered format is supported");
  return NS_E_INVALID_OUTPUT_FORMAT;
}

HRESULT AsyncReader::GetOutputFormatCount(DWORD dwOutputNumber, DWORD* pcFormats) {
  if (!pcFormats) return E_POINTER;
  DWORD outputs = 0;
  const HRESULT hr = GetOutputCount(&outputs);
  if (FAILED(hr)) return hr;
  if (dwOutputNumber >= outputs) return E_INVALIDARG;
  *pcFormats = 1;
  return S_OK;
}

HRESULT AsyncReader::GetOutputFormat(DWORD dwOutputNumber, DWORD dwFormatNumber,
                                     IWMOutputMediaProps** ppProps) {
  if (dwFormatNumber != 0) return E_INVALIDARG;
  return GetOutputProps(dwOutputNumber, ppProps);
}

HRESULT AsyncReader::Start(QWORD cnsStart, QWORD cnsDuration, float fRate, void* pvContext) {
  auto run = CurrentRun();
  HRESULT hr = S_OK;
  if (!run) {
    hr = NS_E_INVALID_REQUEST;
  } else if (cnsStart != 0 || !(fRate > 0.0f && fRate <= 10.0f)) {
    hr = E_INVALIDARG;  // a network stream plays from its beginning only
  } else {
    std::lock_guard g(run->lock);
    if (run->phase != Run::Phase::Opened && run->phase != Run::Phase::Stopped) {
      hr = NS_E_INVALID_REQUEST;
    } else {
      if (fRate != 1.0f || cnsDuration != 0)
        TRACE_CALL("wmvcore", "Start: rate %g and duration %llu ignored: streams play at 1.0",
                   double(fRate), static_cast<unsigned long long>(cnsDuration));
      run->startRequested = true;
      run->startTime = cnsStart;
      run->startContext = pvContext;
      run->paused = false;
    }
  }
  TRACE_CALL("wmvcore", "IWMReader::Start(%llu, %llu, %g) = 0x%08X",
             static_cast<unsigned long long>(cnsStart),
             static_cast<unsigned long long>(cnsDuration), double(fRate), unsigned(hr));
  if (run && SUCCEEDED(hr)) run->wake.notify_all();
  return hr;
}

HRESULT AsyncReader::Stop() {
  auto run = CurrentRun();
  if (!run) return NS_E_INVALID_REQUEST;
  {
    std::lock_guard g(run->lock);
    if (run->phase != Run::Phase::Playing) return S_OK;
    run->stopRequested = true;
    run->paused = false;
  }
  run->wake.notify_all();
  return S_OK;
}

HRESULT AsyncReader::Pause() {
  auto run = CurrentRun();
  if (!run) return NS_E_INVALID_REQUEST;
  std::lock_guard g(run->lock);
  if (run->phase != Run::Phase::Playing) return NS_E_INVALID_REQUEST;
  run->paused = true;
  return S_OK;
}

HRESULT AsyncReader::Resume() {
  auto run = CurrentRun();
  if (!run) return NS_E_INVALID_REQUEST;
  {
    std::lock_guard g(run->lock);
    if (run->phase != Run::Phase::Playing) return NS_E_INVALID_REQUEST;
    run->paused = false;
  }
  run->wake.notify_all();
  return S_OK;
}

// --- Network settings

HRESULT AsyncReader::GetBufferingTime(QWORD* pcnsBufferingTime) {
  if (!pcnsBufferingTime) return E_POINTER;
  std::lock_guard g(lock_);
  *pcnsBufferingTime = bufferingTime_;
  return S_OK;
}

HRESULT AsyncReader::SetBufferingTime(QWORD cnsBufferingTime) {
  const HRESULT hr = cnsBufferingTime > kMaxBufferingTime ? E_INVALIDARG : S_OK;
  TRACE_CALL("wmvcore", "SetBufferingTime(%llu) = 0x%08X",
             static_cast<unsigned long long>(cnsBufferingTime), unsigned(hr));
  if (FAILED(hr)) return hr;
  std::lock_guard g(lock_);
  bufferingTime_ = cnsBufferingTime;
  return S_OK;
}

HRESULT AsyncReader::GetProxySettings(LPCWSTR pwszProtocol, WMT_PROXY_SETTINGS* pProxySetting) {
  if (!pwszProtocol || !pProxySetting) return E_POINTER;
  std::lock_guard g(lock_);
  auto it = proxies_.find(Lower(pwszProtocol));
  *pProxySetting = it == proxies_.end() ? WMT_PROXY_SETTING_BROWSER : it->second.setting;
  return S_OK;
}

HRESULT AsyncReader::SetProxySettings(LPCWSTR pwszProtocol, WMT_PROXY_SETTINGS ProxySetting) {
  if (!pwszProtocol) return E_POINTER;
  if (ProxySetting < WMT_PROXY_SETTING_NONE || ProxySetting > WMT_PROXY_SETTING_BROWSER)
    return E_INVALIDARG;
  std::lock_guard g(lock_);
  proxies_[Lower(pwszProtocol)].setting = ProxySetting;
  return S_OK;
}

HRESULT AsyncReader::GetProxyHostName(LPCWSTR pwszProtocol, WCHAR* pwszHostName,
                                      DWORD* pcchHostName) {
  if (!pwszProtocol || !pcchHostName) return E_POINTER;
  std::u16string host;
  {
    std::lock_guard g(lock_);
    auto it = proxies_.find(Lower(pwszProtocol));
    if (it != proxies_.end()) host = it->second.host;
  }
  const DWORD needed = DWORD(host.size() + 1);
  if (!pwszHostName || *pcchHostName < needed) {
    const bool asked = pwszHostName != nullptr;
    *pcchHostName = needed;
    return asked ? ASF_E_BUFFERTOOSMALL : S_OK;
  }
  std::memcpy(pwszHostName, host.c_str(), needed * sizeof(WCHAR));
  *pcchHostName = needed;
  return S_OK;
}

HRESULT AsyncReader::SetProxyHostName(LPCWSTR pwszProtocol, LPCWSTR pwszHostName) {
  if (!pwszProtocol || !pwszHostName) return E_POINTER;
  std::lock_guard g(lock_);
  proxies_[Lower(pwszProtocol)].host = pwszHostName;
  TRACE_CALL("wmvcore", "SetProxyHostName(%s, %s)", WideToUtf8(pwszProtocol).c_str(),
             WideToUtf8(pwszHostName).c_str());
  return S_OK;
}

HRESULT AsyncReader::GetProxyPort(LPCWSTR pwszProtocol, DWORD* pdwPort) {
  if (!pwszProtocol || !pdwPort) return E_POINTER;
  std::lock_guard g(lock_);
  auto it = proxies_.find(Lower(pwszProtocol));
  *pdwPort = it == proxies_.end() ? 0 : it->second.port;
  return S_OK;
}

HRESULT AsyncReader::SetProxyPort(LPCWSTR pwszProtocol, DWORD dwPort) {
  if (!pwszProtocol) return E_POINTER;
  if (dwPort > 65535) return E_INVALIDARG;
  std::lock_guard g(lock_);
  proxies_[Lower(pwszProtocol)].port = dwPort;
  return S_OK;
}

HRESULT AsyncReader::GetEnableHTTP(BOOL* pfEnableHTTP) {
  if (!pfEnableHTTP) return E_POINTER;
  std::lock_guard g(lock_);
  *pfEnableHTTP = enableHttp_;
  return S_OK;
}

HRESULT AsyncReader::SetEnableHTTP(BOOL fEnableHTTP) {
  std::lock_guard g(lock_);
  enableHttp_ = fEnableHTTP != FALSE;
  TRACE_CALL("wmvcore", "SetEnableHTTP(%d)", int(fEnableHTTP));
  return S_OK;
}

HRESULT AsyncReader::GetEnableUDP(BOOL* pfEnableUDP) {
  if (!pfEnableUDP) return E_POINTER;
  std::lock_guard g(lock_);
  *pfEnableUDP = enableUdp_;
  return S_OK;
}

HRESULT AsyncReader::SetEnableUDP(BOOL fEnableUDP) {
  std::lock_guard g(lock_);
  enableUdp_ = fEnableUDP != FALSE;
  if (!udpIgnoredTraced_) {
    udpIgnoredTraced_ = true;
    TRACE_CALL("wmvcore", "SetEnableUDP(%d): ignored, no UDP transport", int(fEnableUDP));
  }
  return S_OK;
}

HRESULT AsyncReader::GetEnableTCP(BOOL* pfEnableTCP) {
  if (!pfEnableTCP) return E_POINTER;
  std::lock_guard g(lock_);
  *pfEnableTCP = enableTcp_;
  return S_OK;
}

HRESULT AsyncReader::SetEnableTCP(BOOL fEnableTCP) {
  std::lock_guard g(lock_);
  enableTcp_ = fEnableTCP != FALSE;
  TRACE_CALL("wmvcore", "SetEnableTCP(%d)", int(fEnableTCP));
  return S_OK;
}

HRESULT AsyncReader::ResetProtocolRollover() { return S_OK; }  // every open tries afresh

HRESULT AsyncReader::GetConnectionBandwidth(DWORD* pdwConnectionBandwidth) {
  if (!pdwConnectionBandwidth) return E_POINTER;
  std::lock_guard g(lock_);
  *pdwConnectionBandwidth = bandwidth_;
  return S_OK;
}

HRESULT AsyncReader::SetConnectionBandwidth(DWORD dwConnectionBandwidth) {
  std::lock_guard g(lock_);
  bandwidth_ = dwConnectionBandwidth;  // kept for the asker; a station has one rate
  return S_OK;
}

HRESULT AsyncReader::AddLoggingUrl(LPCWSTR pwszUrl) {
  if (!pwszUrl) return E_POINTER;
  if (!*pwszUrl) return E_INVALIDARG;
  std::lock_guard g(lock_);
  // Kept, never contacted: nothing leaves this machine but the stream itself.
  loggingUrls_.emplace_back(pwszUrl);
  return S_OK;
}

HRESULT AsyncReader::GetLoggingUrl(DWORD dwIndex, LPWSTR pwszUrl, DWORD* pcchUrl) {
  if (!pcchUrl) return E_POINTER;
  std::u16string url;
  {
    std::lock_guard g(lock_);
    if (dwIndex >= loggingUrls_.size()) return E_INVALIDARG;
    url = loggingUrls_[dwIndex];
  }
  const DWORD needed = DWORD(url.size() + 1);
  if (!pwszUrl || *pcchUrl < needed) {
    const bool asked = pwszUrl != nullptr;
    *pcchUrl = needed;
    return asked ? ASF_E_BUFFERTOOSMALL : S_OK;
  }
  std::memcpy(pwszUrl, url.c_str(), needed * sizeof(WCHAR));
  *pcchUrl = needed;
  return S_OK;
}

HRESULT AsyncReader::GetLoggingUrlCount(DWORD* pdwUrlCount) {
  if (!pdwUrlCount) return E_POINTER;
  std::lock_guard g(lock_);
  *pdwUrlCount = DWORD(loggingUrls_.size());
  return S_OK;
}

HRESULT AsyncReader::ResetLoggingUrlList() {
  std::lock_guard g(lock_);
  loggingUrls_.clear();
  return S_OK;
}

// --- Header attributes

HRESULT AsyncReader::GetAttributeCount(WORD, WORD* pcAttributes) {
  if (!pcAttributes) return E_POINTER;
  return E_NOTIMPL;  // attributes are asked for by name
}

HRESULT AsyncReader::GetAttributeByIndex(WORD, WORD*, WCHAR*, WORD*, WMT_ATTR_DATATYPE*, BYTE*,
                                         WORD*) {
  return E_NOTIMPL;  // attributes are asked for by name
}

HRESULT AsyncReader::GetAttributeByName(WORD* pwStreamNum, LPCWSTR pszName,
                                        WMT_ATTR_DATATYPE* pType, BYTE* pValue, WORD* pcbLength) {
  if (!pszName || !pcbLength) return E_POINTER;
  auto run = CurrentRun();
  if (!run) return NS_E_INVALID_REQUEST;
  {
    std::lock_guard g(run->lock);
    if (run->phase == Run::Phase::Opening || run->phase == Run::Phase::Failed)
      return NS_E_INVALID_REQUEST;
  }
  if (pwStreamNum && *pwStreamNum != 0) return ASF_E_NOTFOUND;  // the file's attributes only
  const std::u16string name = pszName;
  const media::Session& s = run->session;
  WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
  std::vector<BYTE> value;
  auto number = [&value](auto n) {
    value.resize(sizeof n);
    std::memcpy(value.data(), &n, sizeof n);
  };
  if (name == g_wszWMDuration) {
    const int64_t d = s.GetDuration();
    if (d <= 0) return ASF_E_NOTFOUND;  // a live stream has none
    type = WMT_TYPE_QWORD;
    number(QWORD(d));
  } else if (name == g_wszWMBitrate) {
    const int64_t b = s.GetBitrate();
    if (b <= 0) return ASF_E_NOTFOUND;
    type = WMT_TYPE_DWORD;
    number(DWORD(b));
  } else if (name == g_wszWMSeekable) {
    type = WMT_TYPE_BOOL;
    number(BOOL(FALSE));
  } else if (name == g_wszWMBroadcast) {
    type = WMT_TYPE_BOOL;
    number(BOOL(s.GetDuration() <= 0));
  } else if (name == g_wszWMTitle || name == u"icy-name") {
    // The title of what plays (the ASF title, the ICY StreamTitle, an Ogg comment) and
    // the station's own name, as a listener reads them: they change while the stream
    // plays (WMT_NEW_METADATA).
    const std::string text = name == g_wszWMTitle ? s.GetStreamTitle() : s.GetStreamName();
    if (text.empty()) return ASF_E_NOTFOUND;
    const std::u16string wide = Utf8ToWide(text) + u'\0';
    value.resize(wide.size() * sizeof(char16_t));
    std::memcpy(value.data(), wide.data(), value.size());
  } else {
    const std::string text = s.GetAttribute(WideToUtf8(name));
    if (text.empty()) return ASF_E_NOTFOUND;
    const std::u16string wide = Utf8ToWide(text) + u'\0';
    value.resize(wide.size() * sizeof(char16_t));
    std::memcpy(value.data(), wide.data(), value.size());
  }
  if (value.size() > 0xFFFF) return ASF_E_NOTFOUND;  // longer than an attribute may be
  if (pType) *pType = type;
  if (!pValue) {
    *pcbLength = WORD(value.size());
    return S_OK;
  }
  if (*pcbLength < value.size()) {
    *pcbLength = WORD(value.size());
    return ASF_E_BUFFERTOOSMALL;
  }
  std::memcpy(pValue, value.data(), value.size());
  *pcbLength = WORD(value.size());
  return S_OK;
}

HRESULT AsyncReader::SetAttribute(WORD, LPCWSTR, WMT_ATTR_DATATYPE, const BYTE*, WORD) {
  return NS_E_INVALID_REQUEST;  // a stream being read has a fixed header
}

}  // namespace wmvcore
