#include "libs/tessivane/result/frame_number.h"

#include <cmath>
#include <limits>

namespace tessivane {

std::int64_t truncatedFrameNumber(float value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; everything below it in float fits.
  constexpr float kLimit = 9223372036854775808.0f;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace tessivane
