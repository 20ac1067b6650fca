#include "audio/winmedia/WmaReader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/framework/EAuException.h"
#include "audio/framework/SampleHelpers.h"
#include "audio/framework/StallPoint.h"
#include "platform/trace/Trace.h"
#include "platform/win32/ObjBase.h"
#include "platform/win32/WinBase.h"

// --- Runtime binding

bool wmf_runtime_loaded = false;
PFN_WMCreateSyncReader WMCreateSyncReader = nullptr;
PFN_WMCreateWriter WMCreateWriter = nullptr;
PFN_WMCreateWriterFileSink WMCreateWriterFileSink = nullptr;
PFN_WMCreateProfileManager WMCreateProfileManager = nullptr;
PFN_WMCreateReader WMCreateReader = nullptr;
PFN_WMCreateWriterNetworkSink WMCreateWriterNetworkSink = nullptr;

namespace {

HMODULE RuntimeLibrary = nullptr;

template <class F>
void Resolve(F& entry, const char* name) {
  entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(RuntimeLibrary, name)));
}

// The text the chain shows when there is no runtime to open a stream with.
constexpr const char kNoRuntime[] = "The Windows Media runtime (WMVCORE.DLL) is not available";

std::string ResultDecimal(HRESULT hr) { return "Result " + std::to_string(int32_t(hr)); }

std::string ResultHex(HRESULT hr) {
  char text[32];
  std::snprintf(text, sizeof text, "Result %08X", unsigned(uint32_t(hr)));
  return text;
}

void FreeBlock(wma_block* b) {
  if (!b) return;
  delete[] b->data;
  delete b;
}

// Shuts the consumers out and waits until a pull in progress has left, waking it first.
void ShutOutConsumers(wma_async_reader& r) {
  std::unique_lock g(r.pull_lock);
  r.pulls_allowed = false;
  while (r.pulls_inside > 0) {
    if (r.data_event) r.data_event->Signal();  // a consumer waiting for data wakes
    r.pull_left.wait_for(g, std::chrono::milliseconds(50));
  }
}

// Closes and lets go of the runtime objects of an open that gave up (steps 5, 7, 8, 15).
void ReleaseRuntime(wma_async_reader& r) {
  // The runtime reader is closed before it is released, and the callback is cut off: a
  // report still on its way never reaches the record.
  if (r.wm_reader) r.wm_reader->Close();
  if (r.callback_object) r.callback_object->Detach();
  r.callback_object = nullptr;
  r.header_info = nullptr;
  r.wm_reader = nullptr;
  r.callback = nullptr;
  ShutOutConsumers(r);
  {
    std::lock_guard g(r.pull_lock);  // an interrupt signals the event under it
    r.data_event.reset();
  }
  r.block_lock.reset();
}

// Empties the record: every reference released, every number zero, every flag false.
void EmptyRecord(wma_async_reader& r) {
  ReleaseRuntime(r);
  if (r.blocks) {
    for (wma_block* b : *r.blocks) FreeBlock(b);
    r.blocks.reset();
  }
  r.status = 0;
  r.max_wait = 0;
  r.buffering_time = 0;
  r.stretch_factor = 0.0f;
  r.enable_tcp = r.enable_http = r.enable_udp = false;
  r.end_of_data = false;
  r.paused = false;
  r.audio_output = 0;
  r.has_audio = false;
  r.channels = r.sample_rate = r.bits_per_sample = 0;
  r.bitrate = 0;
  r.duration = 0;
  {
    std::lock_guard g(r.texts_lock);
    r.stream_title.clear();
    r.stream_name.clear();
  }
  r.texts_changed = false;
}

com::ComPtr<IWMReaderNetworkConfig> NetworkConfig(wma_async_reader& r) {
  com::ComPtr<IWMReaderNetworkConfig> config;
  if (r.wm_reader) r.wm_reader.As(&config);
  return config;
}

// A pull in progress: counted in, so a close waits for it to leave.
class PullScope {
 public:
  explicit PullScope(wma_async_reader& r) : r_(r) {
    std::lock_guard g(r_.pull_lock);
    inside_ = r_.pulls_allowed;
    if (inside_) ++r_.pulls_inside;
  }
  ~PullScope() {
    if (!inside_) return;
    std::lock_guard g(r_.pull_lock);
    --r_.pulls_inside;
    r_.pull_left.notify_all();
  }
  bool Inside() const { return inside_; }

 private:
  wma_async_reader& r_;
  bool inside_ = false;
};

bool Closing(wma_async_reader& r) {
  std::lock_guard g(r.pull_lock);
  return !r.pulls_allowed;
}

}  // namespace

void wmf_load_runtime() {
  if (wmf_runtime_loaded) return;
  RuntimeLibrary = LoadLibraryA("WMVCORE.DLL");
  if (!RuntimeLibrary) return;  // no message: the chain reports it when it opens a stream
  wmf_runtime_loaded = true;
  Resolve(WMCreateSyncReader, "WMCreateSyncReader");
  Resolve(WMCreateWriter, "WMCreateWriter");
  Resolve(WMCreateWriterFileSink, "WMCreateWriterFileSink");
  Resolve(WMCreateProfileManager, "WMCreateProfileManager");
  Resolve(WMCreateReader, "WMCreateReader");
  Resolve(WMCreateWriterNetworkSink, "WMCreateWriterNetworkSink");
}

void wmf_unload_runtime() {
  if (!wmf_runtime_loaded) return;
  wmf_runtime_loaded = false;
  FreeLibrary(RuntimeLibrary);
  RuntimeLibrary = nullptr;
  WMCreateSyncReader = nullptr;
  WMCreateWriter = nullptr;
  WMCreateWriterFileSink = nullptr;
  WMCreateProfileManager = nullptr;
  WMCreateReader = nullptr;
  WMCreateWriterNetworkSink = nullptr;
}

// --- Data event

void WmaDataEvent::Signal() {
  {
    std::lock_guard g(lock_);
    signalled_ = true;
  }
  wake_.notify_one();
}

void WmaDataEvent::Pulse() {
  {
    std::lock_guard g(lock_);
    ++pulses_;
    signalled_ = false;
  }
  wake_.notify_all();
}

bool WmaDataEvent::Wait(uint32_t timeoutMs) {
  return WaitFor(timeoutMs, [] { return false; });
}

bool WmaDataEvent::WaitFor(uint32_t timeoutMs, const std::function<bool()>& ready) {
  std::unique_lock g(lock_);
  const uint64_t seen = pulses_;
  const bool woke = wake_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                   [&] { return signalled_ || pulses_ != seen || ready(); });
  signalled_ = false;  // auto-reset
  return woke;
}

// --- Record

wma_async_reader::~wma_async_reader() {
  EmptyRecord(*this);
  FreeBlock(retired);
}

// --- Callback

void TWMReaderCallback::Detach() {
  std::lock_guard g(Guard);
  ReaderRec = nullptr;
}

HRESULT TWMReaderCallback::OnStatus(WMT_STATUS Status, HRESULT hr, WMT_ATTR_DATATYPE, BYTE*,
                                    void*) {
  std::lock_guard g(Guard);
  wma_async_reader* r = ReaderRec;
  if (!r) return S_OK;
  // New metadata is no state of the stream: the status stays, the header is read again.
  if (Status == WMT_NEW_METADATA) {
    if (hr == S_OK) wma_reader_take_texts(*r);
    return S_OK;
  }
  // Any result but S_OK ends the stream for the record: it is taken as closed.
  r->status = hr != S_OK ? uint8_t(WMT_CLOSED) : uint8_t(Status & 0xFF);
  // Signalled, not pulsed: an opened report that comes before the opener waits is kept.
  if (Status == WMT_OPENED && r->data_event) r->data_event->Signal();
  // The end of the stream wakes a consumer that waits for data: no more is coming.
  const uint8_t now = r->status.load();
  if ((now == WMT_EOF || now == WMT_CLOSED) && r->blocks && r->data_event) r->data_event->Pulse();
  return S_OK;
}

HRESULT TWMReaderCallback::OnSample(DWORD dwOutputNum, QWORD, QWORD, DWORD, INSSBuffer* pSample,
                                    void*) {
  std::lock_guard g(Guard);
  wma_async_reader* r = ReaderRec;
  if (!r || dwOutputNum != r->audio_output || !pSample) return S_OK;
  BYTE* bytes = nullptr;
  DWORD length = 0;
  if (pSample->GetBufferAndLength(&bytes, &length) != S_OK) return S_OK;
  if (!r->blocks || !r->block_lock || !r->data_event) return S_OK;  // not started
  auto* block = new wma_block;
  block->data = new uint8_t[length ? length : 1];
  if (length) CopyBlock(block->data, bytes, length);
  block->size = length;
  block->consumed = 0;
  {
    std::lock_guard lock(*r->block_lock);
    r->blocks->push_back(block);
  }
  // Signalled and reset at once: only a consumer waiting now wakes.
  r->data_event->Pulse();
  return S_OK;
}

// --- Routines

void wma_reader_init(wma_async_reader& r) {
  EmptyRecord(r);
  r.max_wait = 10000;
  r.stretch_factor = 1.0f;
  CoInitialize(nullptr);  // its result does not matter; never balanced
  if (WMCreateReader) {
    const HRESULT hr = WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, r.wm_reader.put());
    if (hr != S_OK) r.wm_reader = nullptr;
  }
}

void wma_reader_set_proxy(wma_async_reader& r, const WideString& protocol, const WideString& host,
                          uint32_t port) {
  auto config = NetworkConfig(r);
  if (!config) return;
  // Results are not looked at; the proxy mode stays as it is.
  config->SetProxyHostName(protocol.c_str(), host.c_str());
  config->SetProxyPort(protocol.c_str(), port);
}

void wma_reader_add_logging_url(wma_async_reader& r, const WideString& url) {
  if (!r.wm_reader) throw EAuException(kNoRuntime);
  auto config = NetworkConfig(r);
  if (!config || config->AddLoggingUrl(url.c_str()) != S_OK)
    throw EAuException("Canoot add a logging URL");
}

void wma_reader_reset_logging_urls(wma_async_reader& r) {
  auto config = NetworkConfig(r);  // none when the open gave up
  if (config) config->ResetLoggingUrlList();
}

void wma_reader_open(wma_async_reader& r, const WideString& url) {
  if (!r.wm_reader) throw EAuException(kNoRuntime);
  // 1-3: network settings.
  auto config = NetworkConfig(r);
  if (config) {
    if (r.enable_tcp) config->SetEnableTCP(TRUE);
    if (r.enable_http) config->SetEnableHTTP(TRUE);
    if (r.enable_udp) config->SetEnableUDP(TRUE);
    if (r.buffering_time != 0 && config->SetBufferingTime(QWORD(r.buffering_time)) != S_OK)
      throw EAuException("Failed seting buffering.");
  }
  config = nullptr;

  // 4: event, lock and the callback.
  {
    std::lock_guard g(r.pull_lock);
    r.data_event = std::make_unique<WmaDataEvent>();
  }
  r.block_lock = std::make_unique<std::mutex>();
  if (r.interrupted) {  // a stop or a close came first: no connection is made
    ReleaseRuntime(r);
    r.end_of_data = true;
    return;
  }
  auto callback = com::Make<TWMReaderCallback>(&r);
  r.callback_object = callback.get();
  r.callback = callback;

  // 5: the runtime connects on its own thread.
  HRESULT hr = r.wm_reader->Open(url.c_str(), r.callback.get(), nullptr);
  if (hr != S_OK) {
    ReleaseRuntime(r);
    throw EAuException(ResultDecimal(hr));
  }

  // 6-7: the opened status, or give up after max_wait or at an interrupt. The outcome
  // is in status.
  r.data_event->WaitFor(r.max_wait, [&r] { return r.interrupted.load(); });
  if (r.status != WMT_OPENED || r.interrupted) {
    ReleaseRuntime(r);
    r.end_of_data = true;
    return;
  }

  // 8-9: the output with audio in wave format; the last one wins.
  DWORD outputs = 0;
  if (r.wm_reader->GetOutputCount(&outputs) != S_OK) {
    ReleaseRuntime(r);
    return;
  }
  for (DWORD i = 0; i < outputs; ++i) {
    com::ComPtr<IWMOutputMediaProps> props;
    if (r.wm_reader->GetOutputProps(i, props.put()) != S_OK || !props) continue;
    DWORD size = 0;
    if (props->GetMediaType(nullptr, &size) != S_OK || size < sizeof(WM_MEDIA_TYPE)) continue;
    // WM_MEDIA_TYPE holds pointers: the buffer is aligned for them.
    std::vector<uint64_t> buffer((size + 7) / 8);
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
    if (props->GetMediaType(type, &size) != S_OK) continue;
    if (SameGuid(type->majortype, MEDIATYPE_Audio) &&
        SameGuid(type->formattype, FORMAT_WaveFormatEx) && type->pbFormat &&
        type->cbFormat >= sizeof(WAVEFORMATEX)) {
      WAVEFORMATEX wave;
      std::memcpy(&wave, type->pbFormat, sizeof wave);
      r.has_audio = true;
      r.audio_output = i;
      r.channels = wave.nChannels;
      r.sample_rate = wave.nSamplesPerSec;
      r.bits_per_sample = wave.wBitsPerSample;
    }
  }
  // 10: opened, but nothing to play: not started.
  if (!r.has_audio) return;

  // 11-13: header attributes.
  r.wm_reader.As(&r.header_info);
  if (r.header_info) {
    WORD stream = 0;
    WMT_ATTR_DATATYPE type;
    int64_t duration = 0;
    WORD length = 8;
    if (r.header_info->GetAttributeByName(&stream, g_wszWMDuration, &type,
                                          reinterpret_cast<BYTE*>(&duration), &length) != S_OK)
      duration = 0;
    // 100-ns units to whole seconds, to the nearest (a half to the even neighbour).
    r.duration = int64_t(std::nearbyint(double(duration) / 10000000.0));
    uint32_t bitrate = 0;
    length = 4;
    stream = 0;
    if (r.header_info->GetAttributeByName(&stream, g_wszWMBitrate, &type,
                                          reinterpret_cast<BYTE*>(&bitrate), &length) != S_OK)
      bitrate = 0;
    r.bitrate = bitrate;
  } else {
    r.duration = 0;
    r.bitrate = 0;
  }

  // 14-15: the queue, then play from the beginning to the end.
  r.blocks = std::make_unique<std::list<wma_block*>>();
  {
    // From here on a consumer may pull; a close shuts it out again first.
    std::lock_guard g(r.pull_lock);
    r.pulls_allowed = true;
  }
  hr = r.wm_reader->Start(0, 0, r.stretch_factor, nullptr);
  if (hr != S_OK) {
    ReleaseRuntime(r);
    throw EAuException(ResultHex(hr));
  }
}

WideString wma_reader_get_attribute(wma_async_reader& r, const WideString& name) {
  if (!r.header_info) return {};
  WORD stream = 0;
  WMT_ATTR_DATATYPE type;
  WORD length = 0;
  if (r.header_info->GetAttributeByName(&stream, name.c_str(), &type, nullptr, &length) != S_OK)
    length = 0;
  if (length == 0) return {};
  std::vector<char16_t> value((length + 1) / 2 + 1, u'\0');
  stream = 0;
  if (r.header_info->GetAttributeByName(&stream, name.c_str(), &type,
                                        reinterpret_cast<BYTE*>(value.data()), &length) != S_OK)
    return {};
  // Taken as 16-bit text whatever its type, up to the terminating null.
  WideString text;
  for (size_t i = 0; i < length / 2 && value[i] != u'\0'; ++i) text += value[i];
  return text;
}

WideString wma_reader_get_author(wma_async_reader& r) {
  return wma_reader_get_attribute(r, g_wszWMAuthor);
}
void wma_reader_take_texts(wma_async_reader& r) {
  WideString title = wma_reader_get_attribute(r, g_wszWMTitle);
  WideString name = wma_reader_get_attribute(r, u"icy-name");
  {
    std::lock_guard g(r.texts_lock);
    r.stream_title = std::move(title);
    r.stream_name = std::move(name);
  }
  r.texts_changed = true;
}

WideString wma_reader_get_title(wma_async_reader& r) {
  return wma_reader_get_attribute(r, g_wszWMTitle);
}
WideString wma_reader_get_album(wma_async_reader& r) {
  return wma_reader_get_attribute(r, g_wszWMAlbumTitle);
}
WideString wma_reader_get_genre(wma_async_reader& r) {
  return wma_reader_get_attribute(r, g_wszWMGenre);
}
WideString wma_reader_get_track(wma_async_reader& r) {
  return wma_reader_get_attribute(r, g_wszWMTrack);
}
WideString wma_reader_get_year(wma_async_reader& r) {
  return wma_reader_get_attribute(r, g_wszWMYear);
}
WideString wma_reader_get_copyright(wma_async_reader& r) {
  return wma_reader_get_attribute(r, g_wszWMCopyright);
}

namespace {

size_t QueuedBlocks(wma_async_reader& r) {
  std::lock_guard g(*r.block_lock);
  return r.blocks->size();
}

// The wait itself; the caller is counted in as a pull.
bool WaitForData(wma_async_reader& r) {
  if (!r.blocks || !r.block_lock || !r.data_event) return false;  // not started
  if (QueuedBlocks(r) > 0) return true;
  if (r.paused) {
    // A paused stream is not over: wait for it to come back.
    r.status = WMT_STARTED;
    r.paused = false;
  } else if (r.status == WMT_CLOSED || r.status == WMT_EOF || r.end_of_data) {
    return false;
  }
  // One wait of max_wait without data ends the stream for good. A wake is only a reason
  // to look again: the runtime queues a block before it pulses the event, so the pulse
  // of a block this pull has taken already can come while it waits, with the queue
  // empty. Such a wake goes on waiting for the rest of the time.
  const auto waitStart = std::chrono::steady_clock::now();
  // max_wait is read anew for every look: a close shortens it for a pull under way.
  const auto left = [&r, waitStart] {
    const auto deadline = waitStart + std::chrono::milliseconds(r.max_wait.load());
    return std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                        std::chrono::steady_clock::now());
  };
  for (;;) {
    aufw::Stall(aufw::StallPoint::ReaderFoundNoData);
    // The queue is looked at again under the event's lock: a block that came since the
    // look above ends the wait at once.
    r.data_event->WaitFor(uint32_t(std::max<int64_t>(0, left().count())), [&r] {
      return r.interrupted || QueuedBlocks(r) > 0 || r.status == WMT_EOF || r.status == WMT_CLOSED;
    });
    if (Closing(r) || r.interrupted) {
      r.end_of_data = true;  // woken by a close, a stop or an interrupt
      return false;
    }
    if (QueuedBlocks(r) > 0) return true;
    if (r.status == WMT_EOF || r.status == WMT_CLOSED) break;  // nothing more is coming
    if (left().count() <= 0) break;
  }
  r.end_of_data = true;
  return false;
}

}  // namespace

bool wma_reader_wait_for_data(wma_async_reader& r) {
  PullScope pull(r);
  if (!pull.Inside()) return false;
  return WaitForData(r);
}

void wma_reader_get_data(wma_async_reader& r, uint8_t*& buffer, uint32_t& bytes) {
  buffer = nullptr;
  PullScope pull(r);
  if (!pull.Inside()) {
    bytes = 0;
    return;
  }
  while (buffer == nullptr) {
    if (!WaitForData(r)) {
      bytes = 0;
      return;
    }
    wma_block* head;
    {
      std::lock_guard g(*r.block_lock);
      head = r.blocks->front();
    }
    if (head->consumed == head->size) {
      {
        std::lock_guard g(*r.block_lock);
        r.blocks->pop_front();
      }
      FreeBlock(head);
      continue;
    }
    buffer = head->data + head->consumed;
    if (bytes > head->size - head->consumed) {
      bytes = head->size - head->consumed;
      head->consumed = head->size;
    } else {
      head->consumed += bytes;
    }
  }
}

void wma_reader_pause(wma_async_reader& r) {
  if (r.wm_reader) r.wm_reader->Pause();
  r.paused = true;
}

void wma_reader_resume(wma_async_reader& r) {
  if (r.wm_reader) r.wm_reader->Resume();
  // paused is left for the next wait to clear.
}

void wma_reader_interrupt(wma_async_reader& r) {
  std::lock_guard g(r.pull_lock);
  r.interrupted = true;
  if (r.data_event) r.data_event->Signal();  // the opener or a waiting consumer wakes
}

void wma_reader_clear_interrupt(wma_async_reader& r) { r.interrupted = false; }

void wma_reader_close(wma_async_reader& r) {
  // 1-4: the runtime stopped and closed, the references let go, a waiting consumer
  // woken and waited for, the event and lock freed.
  if (r.wm_reader) r.wm_reader->Stop();
  ReleaseRuntime(r);
  // 5: the queue. The head may be what the consumer was handed last: it is kept until
  // the next close, so a caller still copying from it reads valid bytes.
  if (r.blocks) {
    FreeBlock(r.retired);
    r.retired = nullptr;
    for (wma_block* b : *r.blocks) {
      if (!r.retired && b->consumed > 0)
        r.retired = b;
      else
        FreeBlock(b);
    }
    r.blocks.reset();
  }
}
