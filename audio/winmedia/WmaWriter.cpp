/*
 * Encodes PCM blocks into a Windows Media Audio file through the Windows Media Format runtime,
 * with all state held in one wma_writer record. Init builds the writer and its file sink and sets
 * created only when the file is open; set_format then picks a codec format, installs it as a
 * one-stream profile and describes the PCM input. Tags go in before begin, blocks follow through
 * write, and close finishes the file. The byte rate stored by set_format is what write turns into
 * time stamps, so the order matters. Errors reach the caller as exceptions, through on_error, or
 * as created left false.
 */
#include "audio/winmedia/WmaWriter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/framework/EAuException.h"
#include "audio/framework/SampleHelpers.h"
#include "audio/winmedia/WmaReader.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win32/ObjBase.h"

namespace {

// A media type read from properties: size first, then into a buffer aligned for it.
bool ReadMediaType(IWMMediaProps* props, std::vector<uint64_t>& buffer) {
  // The buffer is made of 64-bit words so that the structure at its start is aligned; a size of
  // 106 bytes rounds up to 14 words, or 112 bytes. The format block that pbFormat points to lies
  // in the same buffer, so the buffer must outlive any use of the type.
  DWORD size = 0;
  if (props->GetMediaType(nullptr, &size) != S_OK || size < sizeof(WM_MEDIA_TYPE)) return false;
  buffer.assign((size + 7) / 8, 0);
  return props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data()), &size) == S_OK;
}

// The 64-bit parameters widen unsigned rates before the subtraction: 44100 against 48000 gives
// 3900 instead of wrapping round.
int64_t Distance(int64_t a, int64_t b) { return std::abs(a - b); }

}  // namespace

HRESULT TWMErrorCallback::OnStatus(WMT_STATUS Status, HRESULT, WMT_ATTR_DATATYPE, BYTE*, void*) {
  if (Status == WMT_ERROR || Status == WMT_NO_RIGHTS || Status == WMT_NO_RIGHTS_EX ||
      Status == WMT_ERROR_WITHURL) {
    // WriterRec is null once the record has been closed or initialised again, and a report
    // arriving after that is dropped.
    wma_writer* w = WriterRec;
    if (w && w->on_error) w->on_error(w->owner, uint32_t(Status));
  }
  return S_OK;
}

wma_writer::~wma_writer() {
  // Close clears created, so a record closed by hand is not finished a second time here, and one
  // whose init failed has nothing to finish.
  if (created) wma_writer_close(*this);
}

void wma_writer_init(wma_writer& w, const WideString& fileName, TObject* owner,
                     wma_writer_error_proc on_error) {
  CoInitialize(nullptr);  // its result does not matter
  // A callback left from an earlier use may still be referenced by the runtime, so it is cut off
  // from the record before the fields are reset.
  if (auto* cb = dynamic_cast<TWMErrorCallback*>(w.status_callback.get())) cb->WriterRec = nullptr;
  w.wm_writer = nullptr;
  w.sample = nullptr;
  w.file_sink = nullptr;
  w.status_callback = nullptr;
  w.input_number = 0;
  w.bytes_per_second = 0;
  w.sample_time = 0;
  w.created = false;
  w.owner = owner;
  w.on_error = on_error;
  // The runtime's entry points are tested as pointers before the call; when one is null, init
  // returns with created false and does not throw.
  if (!WMCreateWriterFileSink || WMCreateWriterFileSink(w.file_sink.put()) != S_OK) {
    w.file_sink = nullptr;
    return;
  }
  if (!WMCreateWriter || WMCreateWriter(nullptr, w.wm_writer.put()) != S_OK) {
    w.wm_writer = nullptr;
    w.file_sink = nullptr;
    return;
  }
  {
    com::ComPtr<IWMWriterSink> sink;
    com::ComPtr<IWMWriterAdvanced> advanced;
    w.file_sink.As(&sink);
    w.wm_writer.As(&advanced);
    // The file sink is attached to the writer here, before the file is opened, so that what the
    // writer encodes goes to that sink.
    if (sink && advanced) advanced->AddSink(sink.get());  // its result is not looked at
  }
  if (w.file_sink->Open(fileName.c_str()) != S_OK) {
    w.file_sink = nullptr;
    w.wm_writer = nullptr;
    return;
  }
  // The callback keeps the record's address, so the record must stay where it is until close
  // detaches it.
  w.status_callback = com::Make<TWMErrorCallback>(&w);
  com::ComPtr<IWMRegisterCallback> reg;
  w.file_sink.As(&reg);
  // A sink without IWMRegisterCallback still gives a working writer, only one that sends no status
  // reports to on_error.
  if (reg) reg->Advise(w.status_callback.get(), nullptr);
  w.created = true;
}

bool wma_writer_find_format(const WAVEFORMATEX& desired, uint32_t target, bool lossless, bool vbr,
                            com::ComPtr<IWMStreamConfig>& config) {
  // The nearest format: of the formats with the input's channels and sample size, the
  // one nearest the input's rate, and of those the one nearest the target (the bit rate,
  // or the quality with VBR; a tie goes to the later format). A format counts only when
  // it is nearer the target than no bit rate or quality at all, so a target of 0 finds
  // none. Lossless and VBR fall back on the first format of their kind when none has
  // the input's channels and size.
  config = nullptr;
  // Kept apart from config because a fallback fills config without being a match; the first real
  // match then replaces the fallback whatever its distances are.
  bool matched = false;
  int64_t bestRateDistance = 0, bestTargetDistance = 0;
  if (!WMCreateProfileManager) return false;
  com::ComPtr<IWMProfileManager> manager;
  if (WMCreateProfileManager(manager.put()) != S_OK) return false;
  com::ComPtr<IWMCodecInfo3> info;
  if (manager.As(&info) != S_OK) return false;
  DWORD codecs = 0;
  if (info->GetCodecInfoCount(MEDIATYPE_Audio, &codecs) != S_OK) return false;
  // The distance from 0 to the target is the target itself, so a candidate must lie strictly
  // between 0 and twice the target. For 128000, a format of 192000 is 64000 away and counts, while
  // one of 256000 is 128000 away and does not.
  const int64_t noTarget = Distance(0, target);
  for (DWORD codec = 0; codec < codecs; ++codec) {
    // The setting applies to one codec's enumeration and has to precede the format count, which
    // depends on it. A codec that refuses it is passed over.
    if (lossless || vbr) {
      const BOOL on = TRUE;
      if (info->SetCodecEnumerationSetting(MEDIATYPE_Audio, codec, g_wszVBREnabled, WMT_TYPE_BOOL,
                                           reinterpret_cast<const BYTE*>(&on), 4) != S_OK)
        continue;
    }
    DWORD formats = 0;
    if (info->GetCodecFormatCount(MEDIATYPE_Audio, codec, &formats) != S_OK) continue;
    for (DWORD f = 0; f < formats; ++f) {
      com::ComPtr<IWMStreamConfig> format;
      // A format that cannot be fetched ends the search of this codec only; one whose type cannot
      // be read is merely skipped.
      if (info->GetCodecFormat(MEDIATYPE_Audio, codec, f, format.put()) != S_OK || !format) break;
      com::ComPtr<IWMMediaProps> props;
      std::vector<uint64_t> buffer;
      if (format.As(&props) != S_OK || !ReadMediaType(props.get(), buffer)) continue;
      const auto* type = reinterpret_cast<const WM_MEDIA_TYPE*>(buffer.data());
      if (!type->pbFormat || type->cbFormat < sizeof(WAVEFORMATEX)) continue;
      WAVEFORMATEX wave;
      std::memcpy(&wave, type->pbFormat, sizeof wave);
      // Whether the format is of the kind asked for, and how far it is from the target.
      bool candidate = false;
      int64_t targetDistance = 0;
      // Lossless takes precedence when both flags are set. It ignores the target and leaves
      // targetDistance at 0, so among equally near rates the later format wins.
      if (lossless) {
        candidate = SameGuid(type->subtype, WMMEDIASUBTYPE_WMAudio_Lossless);
      } else if (vbr) {
        int32_t quality = 0;
        DWORD size = 4;
        WMT_ATTR_DATATYPE t;
        if (info->GetCodecFormatProp(MEDIATYPE_Audio, codec, f, g_wszVBRQuality, &t,
                                     reinterpret_cast<BYTE*>(&quality), &size) == S_OK) {
          targetDistance = Distance(quality, target);
          candidate = targetDistance < noTarget;
        }
      } else {
        DWORD bitrate = 0;
        // If the call fails, bitrate stays 0, its distance equals noTarget and the format is
        // rejected below.
        format->GetBitrate(&bitrate);
        targetDistance = Distance(bitrate, target);
        candidate = targetDistance < noTarget;
      }
      if (!candidate) continue;
      if ((lossless || vbr) && !config) config = format;  // a fallback
      if (wave.nChannels != desired.nChannels || wave.wBitsPerSample != desired.wBitsPerSample)
        continue;
      const int64_t rateDistance = Distance(wave.nSamplesPerSec, desired.nSamplesPerSec);
      // The rate decides first: with 44100 wanted, a 44100 format replaces a 48000 one even if its
      // bit rate is further from the target. The target distance counts only between equal rate
      // distances.
      if (!matched || rateDistance < bestRateDistance ||
          (rateDistance == bestRateDistance && targetDistance <= bestTargetDistance)) {
        config = format;
        matched = true;
        bestRateDistance = rateDistance;
        bestTargetDistance = targetDistance;
      }
    }
  }
  return bool(config);
}

void wma_writer_set_format(wma_writer& w, uint32_t channels, uint32_t bits, uint32_t target,
                           bool vbr, bool lossless, uint32_t sampleRate) {
  // 128 becomes 128000, while 1000 and above is taken as bits per second already. A VBR quality
  // must not be scaled.
  if (!vbr && target < 1000) target *= 1000;  // kilobits per second
  WAVEFORMATEX desired{};
  desired.wFormatTag = WAVE_FORMAT_PCM;
  desired.nChannels = WORD(channels);
  desired.nSamplesPerSec = sampleRate;
  desired.wBitsPerSample = WORD(bits);
  com::ComPtr<IWMStreamConfig> config;
  if (!wma_writer_find_format(desired, target, lossless, vbr, config))
    throw Exception("Failed to init codec");
  com::ComPtr<IWMProfileManager> manager;
  com::ComPtr<IWMProfile> profile;
  if (!WMCreateProfileManager || WMCreateProfileManager(manager.put()) != S_OK ||
      manager->CreateEmptyProfile(WMT_VER_9_0, profile.put()) != S_OK)
    throw Exception("Failed to init codec");
  config->SetStreamNumber(1);
  config->SetStreamName(u"NAAudioStream");
  config->SetConnectionName(u"NAAudioConnection");
  if (profile->AddStream(config.get()) != S_OK) throw Exception("fff");
  // The writer derives its inputs from the profile, so this has to come before GetInputCount.
  w.wm_writer->SetProfile(profile.get());  // its result is not looked at
  config = nullptr;
  profile = nullptr;
  DWORD inputs = 0;
  w.wm_writer->GetInputCount(&inputs);
  for (DWORD i = 0; i < inputs; ++i) {
    com::ComPtr<IWMInputMediaProps> props;
    std::vector<uint64_t> buffer;
    if (w.wm_writer->GetInputProps(i, props.put()) != S_OK || !props ||
        !ReadMediaType(props.get(), buffer))
      continue;
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
    if (!SameGuid(type->majortype, MEDIATYPE_Audio) ||
        !SameGuid(type->formattype, FORMAT_WaveFormatEx) || !type->pbFormat ||
        type->cbFormat < sizeof(WAVEFORMATEX))
      continue;
    // Only the first audio input with a wave format is set up; write sends its samples to this
    // number.
    w.input_number = i;
    WAVEFORMATEX wave;
    std::memcpy(&wave, type->pbFormat, sizeof wave);
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = WORD(channels);
    wave.nSamplesPerSec = sampleRate;
    wave.wBitsPerSample = WORD(bits);
    // For 2 channels of 16 bits the block is 4 bytes, and at 44100 Hz that makes 176400 bytes per
    // second, the figure write divides by.
    wave.nBlockAlign = WORD(channels * bits / 8);
    wave.nAvgBytesPerSec = wave.nBlockAlign * sampleRate;
    // Copying back changes the format inside the type's own buffer, so SetMediaType passes on the
    // PCM values. SetInputProps must follow, as it hands the changed properties to the writer.
    std::memcpy(type->pbFormat, &wave, sizeof wave);
    w.bytes_per_second = wave.nAvgBytesPerSec;
    props->SetMediaType(type);
    w.wm_writer->SetInputProps(i, props.get());
    break;
  }
}

// Stream 0 addresses the file as a whole. The length is in bytes, two for each UTF-16 unit, so
// "Song" is sent as 8.
void wma_writer_set_attribute(wma_writer& w, const WideString& name, const WideString& text) {
  com::ComPtr<IWMHeaderInfo> header;
  if (w.wm_writer.As(&header) != S_OK) return;
  // The characters without a terminating null; the result is not looked at.
  header->SetAttribute(0, name.c_str(), WMT_TYPE_STRING,
                       reinterpret_cast<const BYTE*>(text.c_str()), WORD(text.size() * 2));
}

void wma_writer_set_author(wma_writer& w, const WideString& t) {
  wma_writer_set_attribute(w, g_wszWMAuthor, t);
}
void wma_writer_set_title(wma_writer& w, const WideString& t) {
  wma_writer_set_attribute(w, g_wszWMTitle, t);
}
void wma_writer_set_album(wma_writer& w, const WideString& t) {
  wma_writer_set_attribute(w, g_wszWMAlbumTitle, t);
}
void wma_writer_set_genre(wma_writer& w, const WideString& t) {
  wma_writer_set_attribute(w, g_wszWMGenre, t);
}
// The year goes as text, as the track does, because wma_writer_set_attribute sends only strings.
void wma_writer_set_year(wma_writer& w, const WideString& t) {
  wma_writer_set_attribute(w, g_wszWMYear, t);
}
void wma_writer_set_track(wma_writer& w, const WideString& t) {
  wma_writer_set_attribute(w, g_wszWMTrack, t);
}
void wma_writer_set_copyright(wma_writer& w, const WideString& t) {
  wma_writer_set_attribute(w, g_wszWMCopyright, t);
}

// The profile and input format must be in place by now. Resetting sample_time makes the stamps
// count from the start of this file.
void wma_writer_begin(wma_writer& w) {
  if (w.wm_writer->BeginWriting() != S_OK)
    throw EAuException(
        "Filed to set data writer, possible reason: required WMA codec not installed.");
  w.sample_time = 0;
}

void wma_writer_write(wma_writer& w, const uint8_t* data, uint32_t bytes) {
  w.sample = nullptr;
  HRESULT hr = w.wm_writer->AllocateSample(bytes, w.sample.put());
  if (hr == S_OK) {
    BYTE* buffer = nullptr;
    w.sample->GetBuffer(&buffer);
    if (bytes) CopyBlock(buffer, data, bytes);
    w.sample->SetLength(bytes);
    // The block is stamped with the time at its end.
    const double duration =
        w.bytes_per_second ? double(bytes) / double(w.bytes_per_second) * 10000000.0 : 0.0;
    // The stamp is in 100-ns units: 17640 bytes at 176400 bytes per second add 1000000, or 100 ms.
    // With no byte rate known, the time stands still.
    w.sample_time += int64_t(std::nearbyint(duration));
    hr = w.wm_writer->WriteSample(w.input_number, QWORD(w.sample_time), 0, w.sample.get());
  }
  // Failures of both AllocateSample and WriteSample arrive here, and the sample is released before
  // the throw so that the record does not keep it.
  if (hr != S_OK) {
    char text[64];
    std::snprintf(text, sizeof text, "Failed to write data: %08X", unsigned(uint32_t(hr)));
    w.sample = nullptr;
    throw EAuException(text);
  }
  w.sample = nullptr;
}

void wma_writer_close(wma_writer& w) {
  // Writing ends while the callback still has its record, so an error reported during this call
  // can reach on_error. Only then is the callback detached and the interfaces released.
  if (w.wm_writer) w.wm_writer->EndWriting();  // its result is not looked at
  if (auto* cb = dynamic_cast<TWMErrorCallback*>(w.status_callback.get())) cb->WriterRec = nullptr;
  w.file_sink = nullptr;
  w.wm_writer = nullptr;
  w.status_callback = nullptr;
  w.created = false;
}
