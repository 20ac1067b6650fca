// The Windows Media reader: the runtime binding shared with the writer, the record
// wma_async_reader with its routines, and TWMReaderCallback, through which the runtime
// reports into the record.
//
//   wma_async_reader r;
//   wma_reader_init(r);                       // runtime reader created
//   r.max_wait = 10000; r.enable_http = true; r.buffering_time = 20000000;
//   wma_reader_open(r, u"http://host/station");   // waits for the opened status
//   if (r.has_audio) { uint8_t* p; uint32_t n = 4096; wma_reader_get_data(r, p, n); }
//   wma_reader_close(r);
//
// Threads. The opener's thread runs init, the settings, open, the attribute reads and
// close; the runtime's thread runs OnStatus and OnSample, which append to the queue; one
// consumer thread pulls with wma_reader_get_data; any thread may interrupt. status,
// end_of_data, paused and interrupted are handed between these threads without a lock:
// atomics.
//
// Lifetime. Close (and init, which empties the record) first shuts the consumers out
// and waits for a pull in progress to leave, then frees the event, the lock and the
// queue; the block last handed out is kept until the next close, so a caller still
// reading it is not left with freed bytes. The runtime reader is closed before it is
// released, and the callback object is cut off from the record: a late runtime callback
// never reaches a freed or emptied record.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "platform/com/ComObject.h"
#include "platform/vcl/Text.h"
#include "platform/wmvcore/Wmsdk.h"

// --- Runtime binding (process-wide)

extern bool wmf_runtime_loaded;
extern PFN_WMCreateSyncReader WMCreateSyncReader;
extern PFN_WMCreateWriter WMCreateWriter;
extern PFN_WMCreateWriterFileSink WMCreateWriterFileSink;
extern PFN_WMCreateProfileManager WMCreateProfileManager;
extern PFN_WMCreateReader WMCreateReader;
extern PFN_WMCreateWriterNetworkSink WMCreateWriterNetworkSink;

// Loads "WMVCORE.DLL" once and resolves the six entry points; a missing library leaves
// everything empty and says nothing. Program start.
void wmf_load_runtime();
// Clears the flag and frees the library when it was loaded. Program end.
void wmf_unload_runtime();

// --- The record

// One queued sample: a heap copy of its bytes and how many of them were handed out.
struct wma_block {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t consumed = 0;  // the consumer's alone
};

// The record's data_event: an auto-reset event that can also be pulsed (signalled and
// reset at once, which wakes only a consumer that waits at that moment).
class WmaDataEvent {
 public:
  void Signal();
  void Pulse();
  // True when signalled or pulsed within timeoutMs.
  bool Wait(uint32_t timeoutMs);
  // The same, and also true as soon as ready() holds. ready() is asked under the event's
  // own lock before every wait, so a report made between the caller's look at what it
  // waits for and its wait is never missed: a report changes what ready() sees first and
  // then pulses or signals under that lock.
  bool WaitFor(uint32_t timeoutMs, const std::function<bool()>& ready);

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool signalled_ = false;  // lock_
  uint64_t pulses_ = 0;     // lock_
};

class TWMReaderCallback;

struct wma_async_reader {
  std::atomic<uint8_t> status{0};  // last WMT_STATUS as OnStatus stored it
  com::ComPtr<IWMReader> wm_reader;
  std::atomic<uint32_t> max_wait{0};  // ms; every single wait; CloseSource shortens it mid-pull
  uint32_t buffering_time = 0;        // 100-ns units; 0 leaves the runtime's own
  float stretch_factor = 0.0f;
  bool enable_tcp = false, enable_http = false, enable_udp = false;
  // Decoded bytes not yet handed out, oldest first; exists only while the stream plays.
  // block_lock guards the list (not the head's consumed count: the consumer's alone).
  std::unique_ptr<std::list<wma_block*>> blocks;
  com::ComPtr<IWMReaderCallback> callback;
  std::unique_ptr<WmaDataEvent> data_event;
  std::unique_ptr<std::mutex> block_lock;
  com::ComPtr<IWMHeaderInfo> header_info;
  std::atomic<bool> end_of_data{false};
  std::atomic<bool> paused{false};
  // Our own: set by wma_reader_interrupt from any thread, cleared only by
  // wma_reader_clear_interrupt (not by init): the open in progress gives up at once and
  // every pull hands out what is queued, then nothing, without waiting.
  std::atomic<bool> interrupted{false};
  uint32_t audio_output = 0;
  bool has_audio = false;
  uint32_t channels = 0, sample_rate = 0, bits_per_sample = 0;
  uint32_t bitrate = 0;
  int64_t duration = 0;  // 100-ns units inside the open, then whole seconds

  // Our own: the callback object the runtime holds (cut off at close), the gate that
  // keeps a close from freeing what a pull uses, and the block last handed out when the
  // queue was freed. data_event is made and freed under pull_lock, so that an interrupt
  // from another thread can signal it.
  TWMReaderCallback* callback_object = nullptr;
  std::mutex pull_lock;
  std::condition_variable pull_left;
  bool pulls_allowed = false;  // pull_lock
  int pulls_inside = 0;        // pull_lock
  wma_block* retired = nullptr;

  // Our own: what the stream says about itself (the title of what plays and the station's
  // name), as the header gave it last. The runtime's report of new metadata reads it on
  // the runtime's thread; texts_changed tells the consumer that a new one is there.
  std::mutex texts_lock;
  WideString stream_title, stream_name;  // texts_lock
  std::atomic<bool> texts_changed{false};

  wma_async_reader() = default;
  ~wma_async_reader();
  wma_async_reader(const wma_async_reader&) = delete;
  wma_async_reader& operator=(const wma_async_reader&) = delete;
};

// The runtime's callback into one record. ReaderRec is cleared when the record lets go
// of it; a report that comes later is answered and dropped.
class TWMReaderCallback final : public com::Object<IWMReaderCallback> {
 public:
  explicit TWMReaderCallback(wma_async_reader* Rec) : ReaderRec(Rec) {}

  HRESULT OnStatus(WMT_STATUS Status, HRESULT hr, WMT_ATTR_DATATYPE dwType, BYTE* pValue,
                   void* pvContext) override;
  HRESULT OnSample(DWORD dwOutputNum, QWORD cnsSampleTime, QWORD cnsSampleDuration, DWORD dwFlags,
                   INSSBuffer* pSample, void* pvContext) override;

  // Cuts the callback off from its record; waits for a report in progress.
  void Detach();

 private:
  std::mutex Guard;
  wma_async_reader* ReaderRec;  // Guard; not owned
};

// --- Routines

void wma_reader_init(wma_async_reader& r);
void wma_reader_set_proxy(wma_async_reader& r, const WideString& protocol, const WideString& host,
                          uint32_t port);
void wma_reader_add_logging_url(wma_async_reader& r, const WideString& url);
void wma_reader_reset_logging_urls(wma_async_reader& r);
void wma_reader_open(wma_async_reader& r, const WideString& url);
WideString wma_reader_get_attribute(wma_async_reader& r, const WideString& name);
bool wma_reader_wait_for_data(wma_async_reader& r);
void wma_reader_get_data(wma_async_reader& r, uint8_t*& buffer, uint32_t& bytes);
void wma_reader_pause(wma_async_reader& r);
void wma_reader_resume(wma_async_reader& r);
void wma_reader_close(wma_async_reader& r);
// Any thread, at any time: the open in progress stops waiting for the runtime and gives
// up (not opened), and a pull that waits for data returns at once with none, as does
// every pull after it, until wma_reader_clear_interrupt. A stop or a close calls it.
void wma_reader_interrupt(wma_async_reader& r);
void wma_reader_clear_interrupt(wma_async_reader& r);

// Our own: reads the title and the station name from the header into the record and
// sets texts_changed. The opener after the open, the callback at WMT_NEW_METADATA.
void wma_reader_take_texts(wma_async_reader& r);

WideString wma_reader_get_author(wma_async_reader& r);
WideString wma_reader_get_title(wma_async_reader& r);
WideString wma_reader_get_album(wma_async_reader& r);
WideString wma_reader_get_genre(wma_async_reader& r);
WideString wma_reader_get_track(wma_async_reader& r);
WideString wma_reader_get_year(wma_async_reader& r);
WideString wma_reader_get_copyright(wma_async_reader& r);
