// The WMA writer: the record wma_writer with its routines, TWMErrorCallback, through
// which the runtime's file sink reports into the record, and the codec search.
//
//   wma_writer w;
//   wma_writer_init(w, u"/tmp/rec.wma", tap, DispatchOutputError);
//   if (w.created) {
//     wma_writer_set_format(w, 2, 16, 128, false, false, 44100);   // 128 kbit/s
//     wma_writer_set_title(w, u"Song");
//     wma_writer_begin(w);
//     wma_writer_write(w, pcm, bytes);  ...
//     wma_writer_close(w);
//   }
//
// Everything runs on the caller's thread (the output's worker, inside the tap's pull).
// The status callback may be called by the runtime on any thread.
#pragma once

#include <cstdint>

#include "platform/com/ComObject.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Text.h"
#include "platform/wmvcore/Wmsdk.h"

struct wma_writer;

using wma_writer_error_proc = void (*)(TObject* Sender, uint32_t Reason);

// The runtime's status reports for one writer's file. WriterRec is not owned.
class TWMErrorCallback final : public com::Object<IWMStatusCallback> {
 public:
  explicit TWMErrorCallback(wma_writer* Rec) : WriterRec(Rec) {}
  // WMT_ERROR, WMT_NO_RIGHTS, WMT_NO_RIGHTS_EX and WMT_ERROR_WITHURL go to on_error with
  // the owner and the status number; other statuses, and the result code, are not used.
  HRESULT OnStatus(WMT_STATUS Status, HRESULT hr, WMT_ATTR_DATATYPE dwType, BYTE* pValue,
                   void* pvContext) override;

  wma_writer* WriterRec;
};

struct wma_writer {
  TObject* owner = nullptr;  // not owned; the sender of on_error
  com::ComPtr<IWMWriter> wm_writer;
  com::ComPtr<INSSBuffer> sample;
  uint32_t input_number = 0;
  uint32_t bytes_per_second = 0;
  int64_t sample_time = 0;  // 100-ns units, the end of the last block written
  bool created = false;
  com::ComPtr<IWMWriterFileSink> file_sink;
  com::ComPtr<IWMStatusCallback> status_callback;
  wma_writer_error_proc on_error = nullptr;

  wma_writer() = default;
  ~wma_writer();
  wma_writer(const wma_writer&) = delete;
  wma_writer& operator=(const wma_writer&) = delete;
};

void wma_writer_init(wma_writer& w, const WideString& fileName, TObject* owner,
                     wma_writer_error_proc on_error);
// Target: a bit rate (bits per second, or kilobits below 1000) or, with VBR, a quality.
// The format nearest `desired`: its channels and size, then the nearest rate, then the
// nearest bit rate or quality; false when no format is nearer the target than none.
bool wma_writer_find_format(const WAVEFORMATEX& desired, uint32_t target, bool lossless, bool vbr,
                            com::ComPtr<IWMStreamConfig>& config);
void wma_writer_set_format(wma_writer& w, uint32_t channels, uint32_t bits, uint32_t target,
                           bool vbr, bool lossless, uint32_t sampleRate);
void wma_writer_set_attribute(wma_writer& w, const WideString& name, const WideString& text);
void wma_writer_begin(wma_writer& w);
void wma_writer_write(wma_writer& w, const uint8_t* data, uint32_t bytes);
void wma_writer_close(wma_writer& w);

void wma_writer_set_author(wma_writer& w, const WideString& text);
void wma_writer_set_title(wma_writer& w, const WideString& text);
void wma_writer_set_album(wma_writer& w, const WideString& text);
void wma_writer_set_genre(wma_writer& w, const WideString& text);
void wma_writer_set_year(wma_writer& w, const WideString& text);
void wma_writer_set_track(wma_writer& w, const WideString& text);
void wma_writer_set_copyright(wma_writer& w, const WideString& text);
