// The runtime's entry points, the only names libwmvcore.so exports. The program finds
// them with GetProcAddress after LoadLibraryA("WMVCORE.DLL").
#include "platform/com/ComObject.h"
#include "platform/trace/Trace.h"
#include "platform/wmvcore/AsyncReader.h"
#include "platform/wmvcore/Wmsdk.h"

#define WMVCORE_EXPORT extern "C" __attribute__((visibility("default")))

WMVCORE_EXPORT HRESULT WMCreateReader(IUnknown* pUnkCert, DWORD dwRights, IWMReader** ppReader) {
  if (!ppReader) return E_POINTER;
  *ppReader = nullptr;
  // No rights management here: every stream may be played, and nothing else is asked.
  HRESULT hr = S_OK;
  if (pUnkCert != nullptr || (dwRights & ~DWORD(WMT_RIGHT_PLAYBACK)) != 0) hr = E_INVALIDARG;
  if (SUCCEEDED(hr)) *ppReader = com::Make<wmvcore::AsyncReader>().detach();
  TRACE_CALL("wmvcore", "WMCreateReader(%p, %u) = 0x%08X", static_cast<void*>(pUnkCert),
             unsigned(dwRights), unsigned(hr));
  return hr;
}

WMVCORE_EXPORT HRESULT WMCreateSyncReader(IUnknown*, DWORD, IWMSyncReader** ppSyncReader) {
  if (ppSyncReader) *ppSyncReader = nullptr;
  TRACE_CALL("wmvcore", "WMCreateSyncReader: not offered by this runtime");
  return E_NOTIMPL;
}

WMVCORE_EXPORT HRESULT WMCreateWriterNetworkSink(IWMWriterNetworkSink** ppSink) {
  if (ppSink) *ppSink = nullptr;
  TRACE_CALL("wmvcore", "WMCreateWriterNetworkSink: not offered by this runtime");
  return E_NOTIMPL;
}

WMVCORE_EXPORT HRESULT WMCreateWriter(IUnknown*, IWMWriter** ppWriter) {
  if (ppWriter) *ppWriter = nullptr;
  TRACE_CALL("wmvcore", "WMCreateWriter: no writer in this build");
  return E_NOTIMPL;
}

WMVCORE_EXPORT HRESULT WMCreateWriterFileSink(IWMWriterFileSink** ppSink) {
  if (ppSink) *ppSink = nullptr;
  TRACE_CALL("wmvcore", "WMCreateWriterFileSink: no writer in this build");
  return E_NOTIMPL;
}

WMVCORE_EXPORT HRESULT WMCreateProfileManager(IWMProfileManager** ppProfileManager) {
  if (ppProfileManager) *ppProfileManager = nullptr;
  TRACE_CALL("wmvcore", "WMCreateProfileManager: no writer in this build");
  return E_NOTIMPL;
}
