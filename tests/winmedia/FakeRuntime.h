// A scripted stand-in for the media runtime's reader, installed in place of the
// WMCreateReader entry point, so the reader routines and TWMStreamedIn can be driven
// through every outcome the runtime may report: opened or not, outputs of any kind,
// attributes, failing calls, samples on any output, and reports after a close.
//
//   winmediatest::FakeRuntime fake;               // installs itself, removes at the end
//   fake.outputs = {winmediatest::Audio(44100, 2)};
//   wma_reader_init(r); wma_reader_open(r, u"http://x");
//   fake.Sample(0, 4096);                        // OnSample on output 0
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/wmvcore/MediaProps.h"
#include "platform/wmvcore/Wmsdk.h"

namespace winmediatest {

wmvcore::MediaType Audio(int rate, int channels, int bits = 16);
wmvcore::MediaType Video();

// An attribute value as the runtime stores text: UTF-16 with its terminating null.
std::vector<BYTE> Text(const std::u16string& text);
std::vector<BYTE> Qword(uint64_t value);
std::vector<BYTE> Dword(uint32_t value);

class FakeRuntime {
 public:
  FakeRuntime();
  ~FakeRuntime();

  // The script, set before the open.
  HRESULT openResult = S_OK;    // what Open returns
  bool reportOpened = true;     // Open reports WMT_OPENED (from inside the call)
  HRESULT openedResult = S_OK;  // ... with this result
  HRESULT outputCountResult = S_OK;
  HRESULT startResult = S_OK;
  HRESULT bufferingResult = S_OK;
  HRESULT loggingResult = S_OK;
  std::vector<wmvcore::MediaType> outputs;
  std::map<std::u16string, std::vector<BYTE>> attributes;

  // What the routines did, in order: "Open", "SetBufferingTime(20000000)", ...
  std::vector<std::string> Calls();
  size_t CountOf(const std::string& call);
  // The callback the reader handed to Open (the runtime keeps it after a close too).
  com::ComPtr<IWMReaderCallback> Callback();
  // Reports as the runtime's thread would.
  void Sample(DWORD output, size_t bytes, BYTE fill = 0x5A);
  void Status(WMT_STATUS status, HRESULT hr = S_OK);

  void Record(std::string call);
  void SetCallback(IWMReaderCallback* cb);

 private:
  std::mutex lock_;
  std::vector<std::string> calls_;
  com::ComPtr<IWMReaderCallback> callback_;
};

// The fake that WMCreateReader hands out now (one at a time).
extern FakeRuntime* CurrentFake;

}  // namespace winmediatest
