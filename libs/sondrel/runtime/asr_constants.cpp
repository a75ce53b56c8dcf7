/*
 * Converts sample counts to encoder frames and sample rates to minimum sample counts.
 */
#include "libs/sondrel/runtime/asr_constants.h"

#include <cmath>

namespace sondrel::ASRConstants {

std::int64_t calculateEncoderFrames(std::int64_t samples) {
  // Integer division would drop a partial frame before ceil could round it up.
  return static_cast<std::int64_t>(
      std::ceil(static_cast<double>(samples) / static_cast<double>(samplesPerEncoderFrame)));
}

std::int64_t minimumRequiredSamples(std::int64_t forSampleRate) {
  return static_cast<std::int64_t>(static_cast<double>(forSampleRate) * minimumAudioDurationSeconds);
}

}  // namespace sondrel::ASRConstants
