// The runtime's entry points, the only names libwmvcore.so exports. The program finds
// them with GetProcAddress after LoadLibraryA("WMVCORE.DLL").
#include "platform/com/ComObject.h"
#include "platform/trace/Trace.h"
#include "platform/wmvcore/AsyncReader.h"
#include "platform/wmvcore/Wmsdk.h"
#include "platform/wmvcore/Writer.h"

// C linkage keeps the plain function name that GetProcAddress looks up, and default visibility
// exports it even when the library is built with hidden symbols.
#define WMVCORE_EXPORT extern "C" __attribute__((visibility("default")))

WMVCORE_EXPORT HRESULT WMCreateReader(IUnknown* pUnkCert, DWORD dwRights, IWMReader** ppReader) {
  if (!ppReader) return E_POINTER;
  *ppReader = nullptr;
  // No rights management here: every stream may be played, and nothing else is asked.
  HRESULT hr = S_OK;
  // Rights of 0 or 1 pass. A value of 9 leaves bit 8 after the mask and is refused, with *ppReader
  // already null.
  if (pUnkCert != nullptr || (dwRights & ~DWORD(WMT_RIGHT_PLAYBACK)) != 0) hr = E_INVALIDARG;
  // detach gives up the pointer without releasing it, so the reference becomes the caller's.
  if (SUCCEEDED(hr)) *ppReader = com::Make<wmvcore::AsyncReader>().detach();
  TRACE_CALL("wmvcore", "WMCreateReader(%p, %u) = 0x%08X", static_cast<void*>(pUnkCert),
             unsigned(dwRights), unsigned(hr));
  return hr;
}

WMVCORE_EXPORT HRESULT WMCreateSyncReader(IUnknown*, DWORD, IWMSyncReader** ppSyncReader) {
  // The result is cleared where there is one, so a caller that tests the pointer instead of the
  // code sees null too.
  if (ppSyncReader) *ppSyncReader = nullptr;
  TRACE_CALL("wmvcore", "WMCreateSyncReader: not offered by this runtime");
  return E_NOTIMPL;
}

WMVCORE_EXPORT HRESULT WMCreateWriterNetworkSink(IWMWriterNetworkSink** ppSink) {
  if (ppSink) *ppSink = nullptr;
  TRACE_CALL("wmvcore", "WMCreateWriterNetworkSink: not offered by this runtime");
  return E_NOTIMPL;
}

WMVCORE_EXPORT HRESULT WMCreateWriter(IUnknown* pUnkCert, IWMWriter** ppWriter) {
  if (!ppWriter) return E_POINTER;
  *ppWriter = nullptr;
  // A certificate is refused before anything is created.
  const HRESULT hr = pUnkCert ? E_INVALIDARG : wmvcore::CreateWriter(ppWriter);
  TRACE_CALL("wmvcore", "WMCreateWriter(%p) = 0x%08X", static_cast<void*>(pUnkCert), unsigned(hr));
  return hr;
}

WMVCORE_EXPORT HRESULT WMCreateWriterFileSink(IWMWriterFileSink** ppSink) {
  // CreateWriterFileSink does the null check itself, so a null ppSink is traced as well.
  const HRESULT hr = wmvcore::CreateWriterFileSink(ppSink);
  TRACE_CALL("wmvcore", "WMCreateWriterFileSink() = 0x%08X", unsigned(hr));
  return hr;
}

WMVCORE_EXPORT HRESULT WMCreateProfileManager(IWMProfileManager** ppProfileManager) {
  const HRESULT hr = wmvcore::CreateProfileManager(ppProfileManager);
  TRACE_CALL("wmvcore", "WMCreateProfileManager() = 0x%08X", unsigned(hr));
  return hr;
}
