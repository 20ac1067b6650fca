#include "platform/sound/Source.h"

#include <cmath>

namespace sound {

float Source::Gain(int hundredthsDb) {
  if (hundredthsDb >= 0) return 1.0f;
  if (hundredthsDb <= -10000) return 0.0f;  // DirectSound's floor is silence
  return std::pow(10.0f, float(hundredthsDb) / 2000.0f);
}

}  // namespace sound
