/*
 * Replaces the reader factory with one whose readers log their calls as text and answer from the
 * result fields, outputs and attributes of a FakeRuntime. The constructor installs the factory,
 * and CurrentFake links it to the script, so the fake must exist before a reader is created and
 * must outlive it. Open hands over the callback; from then on Sample and Status can report to the
 * code under test. One mutex guards the log and the callback, while the script fields have no lock
 * and are to be set beforehand.
 */
#include "tests/winmedia/FakeRuntime.h"

#include <algorithm>
#include <cstring>

#include "audio/winmedia/WmaReader.h"
#include "platform/wmvcore/SampleBuffer.h"

namespace winmediatest {

FakeRuntime* CurrentFake = nullptr;

namespace {

// Keeps the low byte of each unit, which is exact for ASCII only; a null pointer gives an empty
// string.
std::string Narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += char(*s);
  return out;
}

// One object serves all three interfaces. Calls that are not scripted return E_NOTIMPL and leave
// no entry in the log.
class FakeReader final : public com::Object<IWMReader, IWMReaderNetworkConfig, IWMHeaderInfo> {
 public:
  explicit FakeReader(FakeRuntime& f) : f_(f) {}

  HRESULT Open(LPCWSTR url, IWMReaderCallback* cb, void*) override {
    f_.Record("Open(" + Narrow(url) + ")");
    // A scripted failure returns before the callback is stored, so later reports do not reach this
    // caller.
    if (f_.openResult != S_OK) return f_.openResult;
    // Must come before the report, since Status sends to the stored callback. That report runs
    // inside Open, so the caller gets OnStatus before Open has returned.
    f_.SetCallback(cb);
    if (f_.reportOpened) f_.Status(WMT_OPENED, f_.openedResult);
    return S_OK;
  }
  HRESULT Close() override {
    f_.Record("Close");
    return S_OK;
  }
  HRESULT GetOutputCount(DWORD* n) override {
    f_.Record("GetOutputCount");
    *n = DWORD(f_.outputs.size());
    // The count is written even when the scripted result is a failure, so a caller that ignores
    // the result still sees a number.
    return f_.outputCountResult;
  }
  HRESULT GetOutputProps(DWORD i, IWMOutputMediaProps** p) override {
    if (i >= f_.outputs.size()) return E_INVALIDARG;
    *p = com::Make<wmvcore::MediaProps>(f_.outputs[i], u"").detach();
    return S_OK;
  }
  HRESULT SetOutputProps(DWORD, IWMOutputMediaProps*) override { return E_NOTIMPL; }
  HRESULT GetOutputFormatCount(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetOutputFormat(DWORD, DWORD, IWMOutputMediaProps**) override { return E_NOTIMPL; }
  HRESULT Start(QWORD start, QWORD duration, float rate, void*) override {
    // The rate is cut to three characters: a start at 0 with no duration at normal speed logs as
    // "Start(0, 0, 1.0)".
    f_.Record("Start(" + std::to_string(start) + ", " + std::to_string(duration) + ", " +
              std::to_string(rate).substr(0, 3) + ")");
    return f_.startResult;
  }
  HRESULT Stop() override {
    f_.Record("Stop");
    return S_OK;
  }
  HRESULT Pause() override {
    f_.Record("Pause");
    return S_OK;
  }
  HRESULT Resume() override {
    f_.Record("Resume");
    return S_OK;
  }

  HRESULT GetBufferingTime(QWORD*) override { return E_NOTIMPL; }
  HRESULT SetBufferingTime(QWORD t) override {
    f_.Record("SetBufferingTime(" + std::to_string(t) + ")");
    return f_.bufferingResult;
  }
  HRESULT GetProxySettings(LPCWSTR, WMT_PROXY_SETTINGS*) override { return E_NOTIMPL; }
  HRESULT SetProxySettings(LPCWSTR, WMT_PROXY_SETTINGS) override { return E_NOTIMPL; }
  HRESULT GetProxyHostName(LPCWSTR, WCHAR*, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetProxyHostName(LPCWSTR protocol, LPCWSTR host) override {
    f_.Record("SetProxyHostName(" + Narrow(protocol) + ", " + Narrow(host) + ")");
    return S_OK;
  }
  HRESULT GetProxyPort(LPCWSTR, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetProxyPort(LPCWSTR protocol, DWORD port) override {
    f_.Record("SetProxyPort(" + Narrow(protocol) + ", " + std::to_string(port) + ")");
    return S_OK;
  }
  HRESULT GetEnableHTTP(BOOL*) override { return E_NOTIMPL; }
  HRESULT SetEnableHTTP(BOOL v) override {
    f_.Record("SetEnableHTTP(" + std::to_string(v) + ")");
    return S_OK;
  }
  HRESULT GetEnableUDP(BOOL*) override { return E_NOTIMPL; }
  HRESULT SetEnableUDP(BOOL v) override {
    f_.Record("SetEnableUDP(" + std::to_string(v) + ")");
    return S_OK;
  }
  HRESULT GetEnableTCP(BOOL*) override { return E_NOTIMPL; }
  HRESULT SetEnableTCP(BOOL v) override {
    f_.Record("SetEnableTCP(" + std::to_string(v) + ")");
    return S_OK;
  }
  HRESULT ResetProtocolRollover() override { return E_NOTIMPL; }
  HRESULT GetConnectionBandwidth(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetConnectionBandwidth(DWORD) override { return E_NOTIMPL; }
  HRESULT AddLoggingUrl(LPCWSTR url) override {
    f_.Record("AddLoggingUrl(" + Narrow(url) + ")");
    return f_.loggingResult;
  }
  HRESULT GetLoggingUrl(DWORD, LPWSTR, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetLoggingUrlCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT ResetLoggingUrlList() override {
    f_.Record("ResetLoggingUrlList");
    return S_OK;
  }

  HRESULT GetAttributeCount(WORD, WORD*) override { return E_NOTIMPL; }
  HRESULT GetAttributeByIndex(WORD, WORD*, WCHAR*, WORD*, WMT_ATTR_DATATYPE*, BYTE*,
                              WORD*) override {
    return E_NOTIMPL;
  }
  HRESULT GetAttributeByName(WORD*, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                             WORD* length) override {
    // The name is matched exactly, case included.
    auto it = f_.attributes.find(name);
    if (it == f_.attributes.end()) return ASF_E_NOTFOUND;
    // Reported as a string for every attribute, also for values built with Qword or Dword.
    if (type) *type = WMT_TYPE_STRING;
    // The usual two-call pattern: a null value asks for the size in bytes, and a second call
    // fetches the data. Text(u"ab") needs 6 bytes, terminator included.
    if (!value) {
      *length = WORD(it->second.size());
      return S_OK;
    }
    // Refused without a partial copy, and *length keeps the caller's number.
    if (*length < it->second.size()) return ASF_E_BUFFERTOOSMALL;
    std::memcpy(value, it->second.data(), it->second.size());
    *length = WORD(it->second.size());
    return S_OK;
  }
  HRESULT SetAttribute(WORD, LPCWSTR, WMT_ATTR_DATATYPE, const BYTE*, WORD) override {
    return E_NOTIMPL;
  }

 private:
  FakeRuntime& f_;
};

HRESULT CreateFakeReader(IUnknown*, DWORD, IWMReader** reader) {
  // Without a live fake there is no script to read from, so creation fails.
  if (!CurrentFake) return E_FAIL;
  *reader = com::Make<FakeReader>(*CurrentFake).detach();
  return S_OK;
}

}  // namespace

wmvcore::MediaType Audio(int rate, int channels, int bits) {
  return wmvcore::MediaType::Pcm(channels, rate, bits);
}

wmvcore::MediaType Video() {
  wmvcore::MediaType m;
  m.type.majortype = MEDIATYPE_Video;
  m.type.formattype = FORMAT_None;
  return m;
}

std::vector<BYTE> Text(const std::u16string& text) {
  // One unit more than the text, zero-filled, so the copy below leaves the two-byte terminator in
  // place.
  std::vector<BYTE> out((text.size() + 1) * 2, 0);
  std::memcpy(out.data(), text.data(), text.size() * 2);
  return out;
}

std::vector<BYTE> Qword(uint64_t value) {
  std::vector<BYTE> out(8);
  std::memcpy(out.data(), &value, 8);
  return out;
}

std::vector<BYTE> Dword(uint32_t value) {
  std::vector<BYTE> out(4);
  std::memcpy(out.data(), &value, 4);
  return out;
}

FakeRuntime::FakeRuntime() {
  // Set before the factory is installed, because the factory reads it. A second fake would take
  // over the pointer, and whichever ended first would clear it for both.
  CurrentFake = this;
  WMCreateReader = &CreateFakeReader;
}

FakeRuntime::~FakeRuntime() {
  WMCreateReader = nullptr;
  CurrentFake = nullptr;
}

std::vector<std::string> FakeRuntime::Calls() {
  std::lock_guard g(lock_);
  return calls_;
}

size_t FakeRuntime::CountOf(const std::string& call) {
  std::lock_guard g(lock_);
  return size_t(std::count(calls_.begin(), calls_.end(), call));
}

com::ComPtr<IWMReaderCallback> FakeRuntime::Callback() {
  std::lock_guard g(lock_);
  // Returns a counted reference, so the callback stays alive for the caller after the lock is
  // released.
  return callback_;
}

void FakeRuntime::Record(std::string call) {
  std::lock_guard g(lock_);
  calls_.push_back(std::move(call));
}

void FakeRuntime::SetCallback(IWMReaderCallback* cb) {
  std::lock_guard g(lock_);
  callback_.reset(cb);
}

void FakeRuntime::Sample(DWORD output, size_t bytes, BYTE fill) {
  std::vector<BYTE> data(bytes, fill);
  auto buffer = com::Make<wmvcore::SampleBuffer>(data.data(), DWORD(bytes));
  // The lock is already free here, so the receiver may call back into the reader, whose methods
  // log under the same lock. With no callback stored, nothing happens.
  if (auto cb = Callback()) cb->OnSample(output, 0, 0, 0, buffer.get(), nullptr);
}

void FakeRuntime::Status(WMT_STATUS status, HRESULT hr) {
  if (auto cb = Callback()) cb->OnStatus(status, hr, WMT_TYPE_DWORD, nullptr, nullptr);
}

}  // namespace winmediatest
