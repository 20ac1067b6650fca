// The media runtime's interfaces, as the radio's network input and WMA tap call them:
// the asynchronous reader with its network settings, outputs, media types and header
// attributes; the writer with its file sink, profiles and codec enumeration.
//
// The runtime itself is libwmvcore.so, loaded by name at run time (LoadLibraryA
// "WMVCORE.DLL"); its six entry points are found with GetProcAddress under the names
// of the PFN_ types at the end of this file. Nothing here links against it.
//
//   PFN_WMCreateReader create = ...GetProcAddress(lib, "WMCreateReader");
//   com::ComPtr<IWMReader> reader;
//   create(nullptr, WMT_RIGHT_PLAYBACK, reader.put());
//   reader->Open(u"http://host/station", callback, nullptr);   // returns at once
//   // OnStatus(WMT_OPENED, hr) on a runtime thread; then Start, and OnSample per block
//
// Every method returns an HRESULT; any code but S_OK counts as a failure for the radio.
// Threads: the reader reports on a thread of its own ("wmvcore[reader]"), one callback
// at a time, and never after Close (or the last Release) has returned.
#pragma once

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/com/IUnknown.h"
#include "platform/win32/MMReg.h"
#include "platform/win32/WinTypes.h"

// --- Result codes of the runtime (facility 0xD, the runtime's own)

inline constexpr HRESULT NS_E_INVALID_REQUEST = static_cast<HRESULT>(0xC00D002Bu);
inline constexpr HRESULT NS_E_SERVER_NOT_FOUND = static_cast<HRESULT>(0xC00D0035u);
inline constexpr HRESULT NS_E_CONNECTION_FAILURE = static_cast<HRESULT>(0xC00D2EE8u);
inline constexpr HRESULT NS_E_NET_READ = static_cast<HRESULT>(0xC00D0034u);
inline constexpr HRESULT NS_E_TIMEOUT = static_cast<HRESULT>(0xC00D0042u);
inline constexpr HRESULT NS_E_FILE_NOT_FOUND = static_cast<HRESULT>(0xC00D001Au);
inline constexpr HRESULT NS_E_FILE_WRITE = static_cast<HRESULT>(0xC00D001Du);
inline constexpr HRESULT NS_E_INVALID_DATA = static_cast<HRESULT>(0xC00D002Fu);
inline constexpr HRESULT NS_E_UNRECOGNIZED_STREAM_TYPE = static_cast<HRESULT>(0xC00D0FC8u);
inline constexpr HRESULT NS_E_NO_CODEC = static_cast<HRESULT>(0xC00D0BCAu);
inline constexpr HRESULT NS_E_INVALID_NAME = static_cast<HRESULT>(0xC00D0FD6u);
inline constexpr HRESULT NS_E_PROTOCOL_NOT_ENABLED = static_cast<HRESULT>(0xC00D1B6Fu);
inline constexpr HRESULT NS_E_INVALID_OUTPUT_FORMAT = static_cast<HRESULT>(0xC00D0BBDu);
inline constexpr HRESULT NS_E_INVALID_INPUT_FORMAT = static_cast<HRESULT>(0xC00D0BB8u);
inline constexpr HRESULT NS_E_NOT_CONFIGURED = static_cast<HRESULT>(0xC00D0BC3u);
inline constexpr HRESULT NS_E_INVALID_STREAM = static_cast<HRESULT>(0xC00D0BC1u);
inline constexpr HRESULT ASF_E_NOTFOUND = static_cast<HRESULT>(0xC00D07F0u);
inline constexpr HRESULT ASF_E_BUFFERTOOSMALL = static_cast<HRESULT>(0xC00D07D3u);

// --- Enumerations

enum WMT_STATUS : int32_t {
  WMT_ERROR = 0,
  WMT_OPENED = 1,
  WMT_BUFFERING_START = 2,
  WMT_BUFFERING_STOP = 3,
  WMT_EOF = 4,
  WMT_END_OF_FILE = 4,
  WMT_END_OF_SEGMENT = 5,
  WMT_END_OF_STREAMING = 6,
  WMT_LOCATING = 7,
  WMT_CONNECTING = 8,
  WMT_NO_RIGHTS = 9,
  WMT_MISSING_CODEC = 10,
  WMT_STARTED = 11,
  WMT_STOPPED = 12,
  WMT_CLOSED = 13,
  WMT_STRIDING = 14,
  WMT_TIMER = 15,
  WMT_INDEX_PROGRESS = 16,
  WMT_SAVEAS_START = 17,
  WMT_SAVEAS_STOP = 18,
  WMT_NEW_SOURCEFLAGS = 19,
  WMT_NEW_METADATA = 20,
  WMT_BACKUPRESTORE_BEGIN = 21,
  WMT_SOURCE_SWITCH = 22,
  WMT_ACQUIRE_LICENSE = 23,
  WMT_INDIVIDUALIZE = 24,
  WMT_NEEDS_INDIVIDUALIZATION = 25,
  WMT_NO_RIGHTS_EX = 26,
  WMT_BACKUPRESTORE_END = 27,
  WMT_BACKUPRESTORE_CONNECTING = 28,
  WMT_BACKUPRESTORE_DISCONNECTING = 29,
  WMT_ERROR_WITHURL = 30,
  WMT_RESTRICTED_LICENSE = 31,
  WMT_CLIENT_CONNECT = 32,
  WMT_CLIENT_DISCONNECT = 33,
};

enum WMT_ATTR_DATATYPE : int32_t {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,  // UTF-16 with its terminating null, length in bytes
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,  // 4 bytes
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6,
};

enum WMT_RIGHTS : uint32_t {
  WMT_RIGHT_PLAYBACK = 0x00000001,
  WMT_RIGHT_COPY_TO_NON_SDMI_DEVICE = 0x00000002,
  WMT_RIGHT_COPY_TO_CD = 0x00000008,
};

enum WMT_VERSION : uint32_t {
  WMT_VER_4_0 = 0x00040000,
  WMT_VER_7_0 = 0x00070000,
  WMT_VER_8_0 = 0x00080000,
  WMT_VER_9_0 = 0x00090000,
};

enum WMT_PROXY_SETTINGS : int32_t {
  WMT_PROXY_SETTING_NONE = 0,    // never through a proxy
  WMT_PROXY_SETTING_MANUAL = 1,  // through the host and port set for the protocol
  WMT_PROXY_SETTING_AUTO = 2,
  WMT_PROXY_SETTING_BROWSER = 3,  // the default: the host and port set, if any
};

// --- Media types

struct WM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;  // cbFormat bytes; a WAVEFORMATEX for FORMAT_WaveFormatEx
};

// Major types and sub-types. Wave formats are named after their format tag in the
// usual "tag-0000-0010-8000-00AA00389B71" form.
inline constexpr GUID MEDIATYPE_Audio = com::MakeGuid("73647561-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIATYPE_Video = com::MakeGuid("73646976-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIASUBTYPE_PCM = com::MakeGuid("00000001-0000-0010-8000-00AA00389B71");
inline constexpr GUID WMMEDIASUBTYPE_PCM = MEDIASUBTYPE_PCM;
inline constexpr GUID WMMEDIASUBTYPE_WMAudioV8 =
    com::MakeGuid("00000161-0000-0010-8000-00AA00389B71");
inline constexpr GUID WMMEDIASUBTYPE_WMAudioV9 =
    com::MakeGuid("00000162-0000-0010-8000-00AA00389B71");
inline constexpr GUID WMMEDIASUBTYPE_WMAudio_Lossless =
    com::MakeGuid("00000163-0000-0010-8000-00AA00389B71");
// Format blocks.
inline constexpr GUID FORMAT_WaveFormatEx = com::MakeGuid("6A0C4C7E-3B1F-4D55-9E0E-2B8F0C1D5A01");
inline constexpr GUID FORMAT_None = com::MakeGuid("6A0C4C7E-3B1F-4D55-9E0E-2B8F0C1D5A02");

// Wave format tags of the runtime's own codecs.
inline constexpr WORD WAVE_FORMAT_WMAUDIO2 = 0x0161;
inline constexpr WORD WAVE_FORMAT_WMAUDIO_LOSSLESS = 0x0163;

// Codec enumeration settings (IWMCodecInfo2/3).
inline constexpr char16_t g_wszVBREnabled[] = u"_VBRENABLED";
inline constexpr char16_t g_wszVBRQuality[] = u"_VBRQUALITY";

// Header attribute names.
inline constexpr char16_t g_wszWMDuration[] = u"Duration";
inline constexpr char16_t g_wszWMBitrate[] = u"Bitrate";
inline constexpr char16_t g_wszWMSeekable[] = u"Seekable";
inline constexpr char16_t g_wszWMBroadcast[] = u"Broadcast";
inline constexpr char16_t g_wszWMTitle[] = u"Title";
inline constexpr char16_t g_wszWMAuthor[] = u"Author";
inline constexpr char16_t g_wszWMCopyright[] = u"Copyright";
inline constexpr char16_t g_wszWMAlbumTitle[] = u"WM/AlbumTitle";
inline constexpr char16_t g_wszWMGenre[] = u"WM/Genre";
inline constexpr char16_t g_wszWMTrack[] = u"WM/Track";
inline constexpr char16_t g_wszWMYear[] = u"WM/Year";

// --- Buffers and callbacks

class INSSBuffer : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B9001");
  virtual HRESULT GetLength(DWORD* pdwLength) = 0;
  virtual HRESULT SetLength(DWORD dwLength) = 0;  // at most the maximum length
  virtual HRESULT GetMaxLength(DWORD* pdwLength) = 0;
  virtual HRESULT GetBuffer(BYTE** ppdwBuffer) = 0;
  virtual HRESULT GetBufferAndLength(BYTE** ppdwBuffer, DWORD* pdwLength) = 0;
};

class IWMStatusCallback : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B9002");
  virtual HRESULT OnStatus(WMT_STATUS Status, HRESULT hr, WMT_ATTR_DATATYPE dwType, BYTE* pValue,
                           void* pvContext) = 0;
};

class IWMReaderCallback : public IWMStatusCallback {
 public:
  using InterfaceBase = IWMStatusCallback;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B9003");
  // One decoded block of an output; times in 100-ns units. The buffer is valid during
  // the call (AddRef it to keep it).
  virtual HRESULT OnSample(DWORD dwOutputNum, QWORD cnsSampleTime, QWORD cnsSampleDuration,
                           DWORD dwFlags, INSSBuffer* pSample, void* pvContext) = 0;
};

// --- Media properties

class IWMMediaProps : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B9004");
  virtual HRESULT GetType(GUID* pguidType) = 0;
  // Without a buffer: *pcbType := the bytes the type and its format block need. With
  // one: the type, its pbFormat pointing into the same buffer after the record.
  virtual HRESULT GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) = 0;
  virtual HRESULT SetMediaType(WM_MEDIA_TYPE* pType) = 0;
};

class IWMOutputMediaProps : public IWMMediaProps {
 public:
  using InterfaceBase = IWMMediaProps;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B9005");
  virtual HRESULT GetStreamGroupName(WCHAR* pwszName, WORD* pcchName) = 0;
  virtual HRESULT GetConnectionName(WCHAR* pwszName, WORD* pcchName) = 0;
};

class IWMInputMediaProps : public IWMMediaProps {
 public:
  using InterfaceBase = IWMMediaProps;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B9006");
  virtual HRESULT GetConnectionName(WCHAR* pwszName, WORD* pcchName) = 0;
  virtual HRESULT GetGroupName(WCHAR* pwszName, WORD* pcchName) = 0;
};

// --- Header attributes

class IWMHeaderInfo : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B9007");
  virtual HRESULT GetAttributeCount(WORD wStreamNum, WORD* pcAttributes) = 0;
  virtual HRESULT GetAttributeByIndex(WORD wIndex, WORD* pwStreamNum, WCHAR* pwszName,
                                      WORD* pcchNameLen, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                                      WORD* pcbLength) = 0;
  // Without a value buffer: *pcbLength := the value's size in bytes. With one of at
  // least that size: the value. ASF_E_NOTFOUND for an attribute the stream lacks.
  virtual HRESULT GetAttributeByName(WORD* pwStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType,
                                     BYTE* pValue, WORD* pcbLength) = 0;
  virtual HRESULT SetAttribute(WORD wStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type,
                               const BYTE* pValue, WORD cbLength) = 0;
};

// --- The asynchronous reader

class IWMReader : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B9008");
  // Returns at once; a runtime thread connects and reports WMT_OPENED with the outcome.
  virtual HRESULT Open(LPCWSTR pwszURL, IWMReaderCallback* pCallback, void* pvContext) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetOutputCount(DWORD* pcOutputs) = 0;
  virtual HRESULT GetOutputProps(DWORD dwOutputNum, IWMOutputMediaProps** ppOutput) = 0;
  virtual HRESULT SetOutputProps(DWORD dwOutputNum, IWMOutputMediaProps* pOutput) = 0;
  virtual HRESULT GetOutputFormatCount(DWORD dwOutputNumber, DWORD* pcFormats) = 0;
  virtual HRESULT GetOutputFormat(DWORD dwOutputNumber, DWORD dwFormatNumber,
                                  IWMOutputMediaProps** ppProps) = 0;
  // Decodes on the runtime thread, reporting WMT_STARTED and then every block to
  // OnSample; WMT_EOF at the end; a failure is a status with a failure code.
  virtual HRESULT Start(QWORD cnsStart, QWORD cnsDuration, float fRate, void* pvContext) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Resume() = 0;
};

class IWMReaderNetworkConfig : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B9009");
  // Audio gathered before the first sample is handed out, 100-ns units (1 to 60 s).
  virtual HRESULT GetBufferingTime(QWORD* pcnsBufferingTime) = 0;
  virtual HRESULT SetBufferingTime(QWORD cnsBufferingTime) = 0;
  virtual HRESULT GetProxySettings(LPCWSTR pwszProtocol, WMT_PROXY_SETTINGS* pProxySetting) = 0;
  virtual HRESULT SetProxySettings(LPCWSTR pwszProtocol, WMT_PROXY_SETTINGS ProxySetting) = 0;
  virtual HRESULT GetProxyHostName(LPCWSTR pwszProtocol, WCHAR* pwszHostName,
                                   DWORD* pcchHostName) = 0;
  virtual HRESULT SetProxyHostName(LPCWSTR pwszProtocol, LPCWSTR pwszHostName) = 0;
  virtual HRESULT GetProxyPort(LPCWSTR pwszProtocol, DWORD* pdwPort) = 0;
  virtual HRESULT SetProxyPort(LPCWSTR pwszProtocol, DWORD dwPort) = 0;
  // Transports an mms:// URL may try: HTTP is MMS over HTTP, TCP is MMS over TCP.
  virtual HRESULT GetEnableHTTP(BOOL* pfEnableHTTP) = 0;
  virtual HRESULT SetEnableHTTP(BOOL fEnableHTTP) = 0;
  virtual HRESULT GetEnableUDP(BOOL* pfEnableUDP) = 0;
  virtual HRESULT SetEnableUDP(BOOL fEnableUDP) = 0;
  virtual HRESULT GetEnableTCP(BOOL* pfEnableTCP) = 0;
  virtual HRESULT SetEnableTCP(BOOL fEnableTCP) = 0;
  virtual HRESULT ResetProtocolRollover() = 0;
  virtual HRESULT GetConnectionBandwidth(DWORD* pdwConnectionBandwidth) = 0;
  virtual HRESULT SetConnectionBandwidth(DWORD dwConnectionBandwidth) = 0;
  // Logging URLs are kept; this runtime never contacts them.
  virtual HRESULT AddLoggingUrl(LPCWSTR pwszUrl) = 0;
  virtual HRESULT GetLoggingUrl(DWORD dwIndex, LPWSTR pwszUrl, DWORD* pcchUrl) = 0;
  virtual HRESULT GetLoggingUrlCount(DWORD* pdwUrlCount) = 0;
  virtual HRESULT ResetLoggingUrlList() = 0;
};

// --- The writer, its profile and its sinks

class IWMStreamConfig : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B900A");
  virtual HRESULT GetStreamType(GUID* pguidStreamType) = 0;
  virtual HRESULT GetStreamNumber(WORD* pwStreamNum) = 0;
  virtual HRESULT SetStreamNumber(WORD wStreamNum) = 0;
  virtual HRESULT GetStreamName(WCHAR* pwszStreamName, WORD* pcchStreamName) = 0;
  virtual HRESULT SetStreamName(LPCWSTR pwszStreamName) = 0;
  virtual HRESULT GetConnectionName(WCHAR* pwszInputName, WORD* pcchInputName) = 0;
  virtual HRESULT SetConnectionName(LPCWSTR pwszInputName) = 0;
  // Bits per second the encoder really makes.
  virtual HRESULT GetBitrate(DWORD* pdwBitrate) = 0;
  virtual HRESULT SetBitrate(DWORD pdwBitrate) = 0;
  virtual HRESULT GetBufferWindow(DWORD* pmsBufferWindow) = 0;
  virtual HRESULT SetBufferWindow(DWORD msBufferWindow) = 0;
};

class IWMProfile : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B900B");
  virtual HRESULT GetVersion(WMT_VERSION* pdwVersion) = 0;
  virtual HRESULT GetStreamCount(DWORD* pcStreams) = 0;
  virtual HRESULT GetStream(DWORD dwStreamIndex, IWMStreamConfig** ppConfig) = 0;
  // Takes a copy of a codec format's configuration; NS_E_INVALID_STREAM for anything
  // the runtime cannot encode.
  virtual HRESULT AddStream(IWMStreamConfig* pConfig) = 0;
  virtual HRESULT RemoveStream(IWMStreamConfig* pConfig) = 0;
};

class IWMCodecInfo : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B900C");
  virtual HRESULT GetCodecInfoCount(REFGUID guidType, DWORD* pcCodecs) = 0;
  virtual HRESULT GetCodecFormatCount(REFGUID guidType, DWORD dwCodecIndex, DWORD* pcFormat) = 0;
  virtual HRESULT GetCodecFormat(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                                 IWMStreamConfig** ppIStreamConfig) = 0;
};

class IWMCodecInfo2 : public IWMCodecInfo {
 public:
  using InterfaceBase = IWMCodecInfo;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B900D");
  virtual HRESULT GetCodecName(REFGUID guidType, DWORD dwCodecIndex, WCHAR* wszName,
                               DWORD* pcchName) = 0;
};

class IWMCodecInfo3 : public IWMCodecInfo2 {
 public:
  using InterfaceBase = IWMCodecInfo2;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B900E");
  // A property of one format ("_VBRQUALITY"); ASF_E_NOTFOUND when it has none.
  virtual HRESULT GetCodecFormatProp(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                                     LPCWSTR pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                                     DWORD* pdwSize) = 0;
  virtual HRESULT GetCodecProp(REFGUID guidType, DWORD dwCodecIndex, LPCWSTR pszName,
                               WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pdwSize) = 0;
  // Chooses what the codec's formats are enumerated for ("_VBRENABLED": variable rate).
  // A setting the codec cannot honour fails.
  virtual HRESULT SetCodecEnumerationSetting(REFGUID guidType, DWORD dwCodecIndex, LPCWSTR pszName,
                                             WMT_ATTR_DATATYPE Type, const BYTE* pValue,
                                             DWORD dwSize) = 0;
  virtual HRESULT GetCodecEnumerationSetting(REFGUID guidType, DWORD dwCodecIndex, LPCWSTR pszName,
                                             WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                                             DWORD* pdwSize) = 0;
};

class IWMProfileManager : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B900F");
  virtual HRESULT CreateEmptyProfile(WMT_VERSION dwVersion, IWMProfile** ppProfile) = 0;
  virtual HRESULT LoadProfileByID(REFGUID guidProfile, IWMProfile** ppProfile) = 0;
  virtual HRESULT LoadProfileByData(LPCWSTR pwszProfile, IWMProfile** ppProfile) = 0;
  virtual HRESULT SaveProfile(IWMProfile* pIWMProfile, WCHAR* pwszProfile, DWORD* pdwLength) = 0;
  virtual HRESULT GetSystemProfileCount(DWORD* pcProfiles) = 0;
  virtual HRESULT LoadSystemProfile(DWORD dwProfileIndex, IWMProfile** ppProfile) = 0;
};

class IWMWriterSink : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B9010");
  virtual HRESULT IsRealTime(BOOL* pfRealTime) = 0;
  virtual HRESULT OnEndWriting() = 0;
};

class IWMWriterFileSink : public IWMWriterSink {
 public:
  using InterfaceBase = IWMWriterSink;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B9011");
  // Creates (or empties) the file now; a file that cannot be created fails here.
  virtual HRESULT Open(LPCWSTR pwszFilename) = 0;
};

class IWMRegisterCallback : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B9012");
  virtual HRESULT Advise(IWMStatusCallback* pCallback, void* pvContext) = 0;
  virtual HRESULT Unadvise(IWMStatusCallback* pCallback, void* pvContext) = 0;
};

class IWMWriter : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B9013");
  virtual HRESULT SetProfileByID(REFGUID guidProfile) = 0;
  virtual HRESULT SetProfile(IWMProfile* pProfile) = 0;
  virtual HRESULT SetOutputFilename(LPCWSTR pwszFilename) = 0;
  virtual HRESULT GetInputCount(DWORD* pcInputs) = 0;
  virtual HRESULT GetInputProps(DWORD dwInputNum, IWMInputMediaProps** ppInput) = 0;
  virtual HRESULT SetInputProps(DWORD dwInputNum, IWMInputMediaProps* pInput) = 0;
  virtual HRESULT GetInputFormatCount(DWORD dwInputNumber, DWORD* pcFormats) = 0;
  virtual HRESULT GetInputFormat(DWORD dwInputNumber, DWORD dwFormatNumber,
                                 IWMInputMediaProps** pProps) = 0;
  virtual HRESULT BeginWriting() = 0;
  virtual HRESULT EndWriting() = 0;
  virtual HRESULT AllocateSample(DWORD dwSampleSize, INSSBuffer** ppSample) = 0;
  // PCM of the input's format; encoded and written at once. Times in 100-ns units.
  virtual HRESULT WriteSample(DWORD dwInputNum, QWORD cnsSampleTime, DWORD dwFlags,
                              INSSBuffer* pSample) = 0;
  virtual HRESULT Flush() = 0;
};

class IWMWriterAdvanced : public IUnknown {
 public:
  using InterfaceBase = IUnknown;
  static constexpr IID kIid = com::MakeGuid("2B7C1E30-9D4A-4E8B-8F1D-6C3A5E7B9014");
  virtual HRESULT GetSinkCount(DWORD* pcSinks) = 0;
  virtual HRESULT GetSink(DWORD dwSinkNum, IWMWriterSink** ppSink) = 0;
  virtual HRESULT AddSink(IWMWriterSink* pSink) = 0;
  virtual HRESULT RemoveSink(IWMWriterSink* pSink) = 0;
  virtual HRESULT RemoveAllSinks() = 0;
};

class IWMWriterNetworkSink;
class IWMSyncReader;

// --- Entry points (GetProcAddress names are the function names)

using PFN_WMCreateSyncReader = HRESULT (*)(IUnknown* pUnkCert, DWORD dwRights,
                                           IWMSyncReader** ppSyncReader);
using PFN_WMCreateWriter = HRESULT (*)(IUnknown* pUnkCert, IWMWriter** ppWriter);
using PFN_WMCreateWriterFileSink = HRESULT (*)(IWMWriterFileSink** ppSink);
using PFN_WMCreateProfileManager = HRESULT (*)(IWMProfileManager** ppProfileManager);
using PFN_WMCreateReader = HRESULT (*)(IUnknown* pUnkCert, DWORD dwRights, IWMReader** ppReader);
using PFN_WMCreateWriterNetworkSink = HRESULT (*)(IWMWriterNetworkSink** ppSink);
