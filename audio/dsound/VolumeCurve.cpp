#include "audio/dsound/VolumeCurve.h"

#include <cmath>

namespace audsound {

int32_t LevelOfPercent(double percent) {
  if (!(percent > 0)) return kSilentLevel;  // NaN too
  if (percent >= 100) return kFullLevel;
  // The factor (p / 100)^3 in decibels is 3 × 20 × log10(p / 100).
  const double hundredths = std::round(6000.0 * std::log10(percent / 100.0));
  return hundredths < kSilentLevel ? kSilentLevel : int32_t(hundredths);
}

}  // namespace audsound
