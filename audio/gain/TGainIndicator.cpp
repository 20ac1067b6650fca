#include "audio/gain/TGainIndicator.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/framework/EAuException.h"
#include "audio/framework/SampleHelpers.h"
#include "audio/framework/TEventHandler.h"
#include "audio/gain/GainAnalysis.h"

TGainIndicator::TGainIndicator(TComponent* Owner) : TAuConverter(Owner) {}

void TGainIndicator::DoBeginRead() {
  LoadGainLibrary();
  if (!GainLibraryLoaded) {
    char text[64];
    std::snprintf(text, sizeof text, "Could not load the %s library.", GainLibraryName);
    throw EAuException(text);
  }
  // A stage without a source has nothing to start (the tap says the same).
  if (!Input) throw EAuException("Input not assigned");
  Busy = true;
  Position = 0;
  Input->BeginRead();

  const uint32_t channels = Input->GetChannels();
  // No channels at all is no more playable than three.
  if (channels > 2 || channels == 0) {
    Input->EndRead();
    Busy = false;
    throw EAuException("Only mono or stereo soures are supported.");
  }
  AnalysisRate = Input->GetSampleRate();
  if (InitGainAnalysisProc(AnalysisRate) != 1) {
    Input->EndRead();
    Busy = false;
    char text[128];
    std::snprintf(text, sizeof text,
                  "Failed to set up gain analysis. Possible cause: sample rate %d is not "
                  "supported.",
                  AnalysisRate);
    throw EAuException(text);
  }
  BytesPerSample = uint16_t(Input->GetBitsPerSample() / 8);
  Size = Input->Size.load();
  Position = 0;
}

void TGainIndicator::DoEndRead() {
  GainLevel = 0;
  if (OnGainData && EventHandler) EventHandler->PostComponentEvent(this, OnGainData);
  if (Input) Input->EndRead();
  Busy = false;
}

void TGainIndicator::DoReadBlock(uint8_t*& Buffer, uint32_t& Bytes) {
  Position = Input->Position.load();
  Input->ReadBlock(Buffer, Bytes);
  if (Buffer == nullptr || Bytes == 0) return;
  // Samples of another width than 1 to 4 bytes pass through unmeasured.
  if (BytesPerSample < 1 || BytesPerSample > 4) return;

  const uint32_t samples = Bytes / BytesPerSample;
  if (samples > Capacity) {
    Capacity = samples;
    Samples.resize(Capacity);
    ArrayA.resize(Capacity);
    ArrayB.resize(Capacity);
  }
  const uint32_t channels = Input->GetChannels();
  const uint32_t frames = samples / channels;
  if (BytesPerSample == 2) {
    // 16-bit samples are already on the analysis' scale: one pass, the same values as
    // through the float conversion below (a 16-bit value over 32768 is exact in float).
    auto at = [Buffer](uint32_t i) {
      int16_t v;
      std::memcpy(&v, Buffer + 2 * size_t(i), 2);  // a block may start at any byte
      return double(v);
    };
    if (channels == 2) {
      for (uint32_t i = 0; i < frames; ++i) {
        ArrayB[i] = at(2 * i);
        ArrayA[i] = at(2 * i + 1);
      }
    } else {
      for (uint32_t i = 0; i < frames; ++i) ArrayA[i] = ArrayB[i] = at(i);
    }
    AnalyzeAndReport(frames);
    return;
  }
  switch (BytesPerSample) {
    case 1:
      ConvertU8ToFloat(Buffer, Samples.data(), int32_t(samples));
      break;
    case 3:
      ConvertS24ToFloat(Buffer, Samples.data(), int32_t(samples));
      break;
    default:
      ConvertS32ToFloat(Buffer, Samples.data(), int32_t(samples));
  }
  if (channels == 2) {
    for (uint32_t i = 0; i < frames; ++i) {
      ArrayB[i] = double(Samples[2 * i]) * 32768;
      ArrayA[i] = double(Samples[2 * i + 1]) * 32768;
    }
  } else {
    // Mono is analysed as two identical channels.
    for (uint32_t i = 0; i < frames; ++i) ArrayA[i] = ArrayB[i] = double(Samples[i]) * 32768;
  }
  AnalyzeAndReport(frames);
}

void TGainIndicator::AnalyzeAndReport(uint32_t frames) {
  if (AnalyzeSamplesProc(ArrayA.data(), ArrayB.data(), frames, 2) == 0)
    throw EAuException("Gain analysis failed");

  TimeSinceReport += uint32_t(std::nearbyint(double(frames) / AnalysisRate * 100000));
  if (TimeSinceReport >= uint64_t(Interval) * 100) {
    TimeSinceReport = 0;  // the excess is dropped
    double g = GetTitleGainProc();
    if (g > 32) g = 32;
    double level = 32 - g;
    if (level > 100) level = 0;
    GainLevel = level;
    if (OnGainData && EventHandler) EventHandler->PostComponentEvent(this, OnGainData);
  }
}
