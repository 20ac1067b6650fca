// The runtime's asynchronous reader: IWMReader with its network settings
// (IWMReaderNetworkConfig) and the stream's header attributes (IWMHeaderInfo), over one
// media session run on a thread of its own.
//
//   caller                         runtime thread "wmvcore[reader]"
//   Open(url, cb) -- returns -->   connect, read headers, find the audio
//                                  OnStatus(WMT_OPENED, hr)          hr: the outcome
//   GetOutputProps, header         (waits for Start or Close)
//   Start(0, 0, 1.0) ---------->   OnStatus(WMT_STARTED)
//                                  OnStatus(WMT_BUFFERING_START)     pre-buffering
//                                  OnStatus(WMT_BUFFERING_STOP)
//                                  OnSample(0, time, dur, 0, buf)    every ~100 ms block
//                                  ... OnStatus(WMT_END_OF_STREAMING), OnStatus(WMT_EOF)
//                                  or  OnStatus(WMT_ERROR, failure)  the stream broke off
//   Pause / Resume                 the thread holds its next block back / goes on
//   Close ---------------------->  interrupted; no callback once Close has returned
//
// Close returns promptly even while the thread is stuck where no interrupt reaches it
// (a name lookup): the thread is then left to end by itself, with the state it shares
// kept alive by its own reference, and it makes no callback on its way out. The last
// Release closes a reader that is still open.
//
// One Open at a time; after Close the reader can be opened again.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/wmvcore/Wmsdk.h"

namespace wmvcore {

class AsyncReader final : public com::Object<IWMReader, IWMReaderNetworkConfig, IWMHeaderInfo> {
 public:
  AsyncReader();
  ~AsyncReader() override;

  // IWMReader
  HRESULT Open(LPCWSTR pwszURL, IWMReaderCallback* pCallback, void* pvContext) override;
  HRESULT Close() override;
  HRESULT GetOutputCount(DWORD* pcOutputs) override;
  HRESULT GetOutputProps(DWORD dwOutputNum, IWMOutputMediaProps** ppOutput) override;
  HRESULT SetOutputProps(DWORD dwOutputNum, IWMOutputMediaProps* pOutput) override;
  HRESULT GetOutputFormatCount(DWORD dwOutputNumber, DWORD* pcFormats) override;
  HRESULT GetOutputFormat(DWORD dwOutputNumber, DWORD dwFormatNumber,
                          IWMOutputMediaProps** ppProps) override;
  HRESULT Start(QWORD cnsStart, QWORD cnsDuration, float fRate, void* pvContext) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Resume() override;

  // IWMReaderNetworkConfig
  HRESULT GetBufferingTime(QWORD* pcnsBufferingTime) override;
  HRESULT SetBufferingTime(QWORD cnsBufferingTime) override;
  HRESULT GetProxySettings(LPCWSTR pwszProtocol, WMT_PROXY_SETTINGS* pProxySetting) override;
  HRESULT SetProxySettings(LPCWSTR pwszProtocol, WMT_PROXY_SETTINGS ProxySetting) override;
  HRESULT GetProxyHostName(LPCWSTR pwszProtocol, WCHAR* pwszHostName, DWORD* pcchHostName) override;
  HRESULT SetProxyHostName(LPCWSTR pwszProtocol, LPCWSTR pwszHostName) override;
  HRESULT GetProxyPort(LPCWSTR pwszProtocol, DWORD* pdwPort) override;
  HRESULT SetProxyPort(LPCWSTR pwszProtocol, DWORD dwPort) override;
  HRESULT GetEnableHTTP(BOOL* pfEnableHTTP) override;
  HRESULT SetEnableHTTP(BOOL fEnableHTTP) override;
  HRESULT GetEnableUDP(BOOL* pfEnableUDP) override;
  HRESULT SetEnableUDP(BOOL fEnableUDP) override;
  HRESULT GetEnableTCP(BOOL* pfEnableTCP) override;
  HRESULT SetEnableTCP(BOOL fEnableTCP) override;
  HRESULT ResetProtocolRollover() override;
  HRESULT GetConnectionBandwidth(DWORD* pdwConnectionBandwidth) override;
  HRESULT SetConnectionBandwidth(DWORD dwConnectionBandwidth) override;
  HRESULT AddLoggingUrl(LPCWSTR pwszUrl) override;
  HRESULT GetLoggingUrl(DWORD dwIndex, LPWSTR pwszUrl, DWORD* pcchUrl) override;
  HRESULT GetLoggingUrlCount(DWORD* pdwUrlCount) override;
  HRESULT ResetLoggingUrlList() override;

  // IWMHeaderInfo
  HRESULT GetAttributeCount(WORD wStreamNum, WORD* pcAttributes) override;
  HRESULT GetAttributeByIndex(WORD wIndex, WORD* pwStreamNum, WCHAR* pwszName, WORD* pcchNameLen,
                              WMT_ATTR_DATATYPE* pType, BYTE* pValue, WORD* pcbLength) override;
  HRESULT GetAttributeByName(WORD* pwStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType,
                             BYTE* pValue, WORD* pcbLength) override;
  HRESULT SetAttribute(WORD wStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type, const BYTE* pValue,
                       WORD cbLength) override;

  // What one open shares with its thread (AsyncReader.cpp).
  struct Run;

 private:
  struct Proxy {
    WMT_PROXY_SETTINGS setting = WMT_PROXY_SETTING_BROWSER;
    std::u16string host;
    DWORD port = 0;
  };

  // The run of the current open, or null; under lock_.
  std::shared_ptr<Run> CurrentRun();
  // The proxy URL for plain http ("http://host:port"), empty for none; under lock_.
  std::string HttpProxyLocked() const;

  std::mutex lock_;
  // --- protected by lock_
  std::shared_ptr<Run> run_;
  QWORD bufferingTime_ = 10000000;  // the runtime's own: one second
  bool enableHttp_ = true;
  bool enableTcp_ = true;
  bool enableUdp_ = true;
  bool udpIgnoredTraced_ = false;
  DWORD bandwidth_ = 0;
  std::map<std::u16string, Proxy> proxies_;  // by protocol name in lower case
  std::vector<std::u16string> loggingUrls_;
};

}  // namespace wmvcore
