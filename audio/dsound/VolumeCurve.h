// The program's volume as the output's level: a percentage of the volume slider on the
// curve desktop mixers use (cubic: the linear factor is (percent / 100)^3, so that 50 %
// sounds like half), in hundredths of a decibel for TDXAudioOut::SetVolume.
//
//   SoundOut->SetVolume(audsound::LevelOfPercent(30));   // -3137: 0.027 of full scale
#pragma once

#include <cstdint>

namespace audsound {

// The level of the output's full scale, and of silence (the lowest level the buffer takes).
inline constexpr int32_t kFullLevel = 0;
inline constexpr int32_t kSilentLevel = -10000;

// 100 % and above is the full level; 0 % and below is silence. In between, 6000 ×
// log10(percent / 100) rounded to the nearest hundredth of a decibel, no lower than the
// silence level (which the cubic curve reaches just below 2.2 %).
int32_t LevelOfPercent(double percent);

}  // namespace audsound
