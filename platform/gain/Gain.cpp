// libgain.so: the loudness analysis the gain indicator loads by name at run time
// ("libgain.dll"), over Debian's libreplaygain (the published ReplayGain analysis).
//
// The entry points keep ReplayGain's names and arguments and the C calling convention.
// libreplaygain's "title" figures are loudness levels, not gains: the gain towards the
// ReplayGain reference is 64.82 dB minus the level. Samples come on the 16-bit scale.
// The analysis state is one per process, as the library's is: one analysis at a time
// (the lock only keeps two callers from tearing it).
#include <replaygain/gain_analysis.h>

#include <cstdint>
#include <mutex>

#include "platform/trace/Trace.h"

namespace {

// ReplayGain's calibration: pink noise at the reference loudness reads this level.
constexpr double kReferenceLevel = 64.82;

std::mutex& AnalysisLock() {
  static std::mutex lock;
  return lock;
}

// A level as a gain; "not enough samples" stays what it is.
double GainOf(double level) {
  if (level == GAIN_NOT_ENOUGH_SAMPLES) return level;
  return kReferenceLevel - level;
}

}  // namespace

#define GAIN_EXPORT extern "C" __attribute__((visibility("default")))

// 1 when the rate is one the analysis has filters for, else 0.
GAIN_EXPORT int32_t InitGainAnalysis(int32_t SampleRate) {
  std::lock_guard guard(AnalysisLock());
  const int32_t result = gain_init_analysis(SampleRate);
  TRACE_CALL("gain", "InitGainAnalysis(%d) = %d", SampleRate, result);
  return result;
}

// Left and right samples on the 16-bit scale; 0 on failure.
GAIN_EXPORT int32_t AnalyzeSamples(const double* Left, const double* Right, uint32_t Frames,
                                   int32_t Channels) {
  std::lock_guard guard(AnalysisLock());
  return gain_analyze_samples(Left, Right, Frames, Channels);
}

// Starts over at another rate. The Debian library keeps no album figures apart from its
// filters, so this is a fresh start.
GAIN_EXPORT int32_t ResetSampleFrequency(int32_t SampleRate) {
  std::lock_guard guard(AnalysisLock());
  const int32_t result = gain_init_analysis(SampleRate);
  TRACE_CALL("gain", "ResetSampleFrequency(%d) = %d", SampleRate, result);
  return result;
}

// The gain in dB for what was analysed since the previous call (or the start).
GAIN_EXPORT double GetTitleGain() {
  std::lock_guard guard(AnalysisLock());
  const double gain = GainOf(gain_get_title());
  TRACE_CALL("gain", "GetTitleGain() = %.2f", gain);
  return gain;
}

// The gain in dB for everything analysed since the start.
GAIN_EXPORT double GetAlbumGain() {
  std::lock_guard guard(AnalysisLock());
  return GainOf(gain_get_album());
}
