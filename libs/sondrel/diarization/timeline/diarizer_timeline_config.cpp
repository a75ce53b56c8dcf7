/*
 * Builds timeline settings and supplies the two conversions around them: seconds to whole frames,
 * and a probability to the value in which activity is averaged. The factories all end in
 * fromFrames, where absent options get their defaults. fromSeconds calls it with zeros first and
 * then fills the four frame counts through the setters, which divide by the frame duration already
 * stored.
 */
#include "libs/sondrel/diarization/timeline/diarizer_timeline_config.h"

#include <cassert>
#include <cmath>

namespace sondrel {

std::function<float(float)> evaluationFunction(DiarizerActivityType type) {
  if (type == DiarizerActivityType::sigmoids) return [](float p) { return p; };
  return [](float p) {
    // The clamp keeps the result finite: p = 0 would give ln 0, and p = 1 would divide by zero.
    // Both comparisons are false for NaN, so it skips the clamp.
    if (p <= 1e-6f) {
      p = 1e-6f;
    } else if (p > 0.999999f) {
      p = 0.999999f;
    }
    return std::log(p / (1.0f - p));
  };
}

std::int64_t timelineSecondsToFrames(float seconds, float frameDurationSeconds) {
  constexpr double kTimelineFrameLimit = 2147483648.0;  // 2^31
  // A tie moves away from zero, so 0.2 s at 0.08 s per frame is 2.5 and becomes 3. Negative
  // seconds give negative frames.
  const double quotient = std::round(static_cast<double>(seconds / frameDurationSeconds));
  assert(std::isfinite(quotient) && std::fabs(quotient) <= kTimelineFrameLimit);
  // NaN must be caught here because it fails both range tests below, and converting it to an
  // integer is undefined. Clamping before the final cast matters for the same reason; an infinite
  // quotient ends at 2^31 with its sign.
  if (std::isnan(quotient)) return 0;
  if (quotient > kTimelineFrameLimit) return static_cast<std::int64_t>(kTimelineFrameLimit);
  if (quotient < -kTimelineFrameLimit) return -static_cast<std::int64_t>(kTimelineFrameLimit);
  return static_cast<std::int64_t>(quotient);
}

DiarizerTimelineConfig DiarizerTimelineConfig::fromFrames(std::optional<std::int64_t> numSpeakers,
                                                          std::optional<float> frameDurationSeconds,
                                                          float onsetThreshold, float offsetThreshold,
                                                          std::int64_t onsetPadFrames, std::int64_t offsetPadFrames,
                                                          std::int64_t minFramesOn, std::int64_t minFramesOff,
                                                          DiarizerActivityType activityType,
                                                          std::optional<std::int64_t> maxStoredFrames,
                                                          bool storeSegments) {
  DiarizerTimelineConfig config;
  // Only an absent value is replaced; a present 0 is stored as 0.
  config.numSpeakers = numSpeakers.value_or(1);
  config.frameDurationSeconds = frameDurationSeconds.value_or(0.08f);
  config.onsetThreshold = onsetThreshold;
  config.offsetThreshold = offsetThreshold;
  config.onsetPadFrames = onsetPadFrames;
  config.offsetPadFrames = offsetPadFrames;
  config.minFramesOn = minFramesOn;
  config.minFramesOff = minFramesOff;
  config.activityType = activityType;
  config.maxStoredFrames = maxStoredFrames;
  config.storeSegments = storeSegments;
  return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::fromSeconds(std::optional<std::int64_t> numSpeakers,
                                                           std::optional<float> frameDurationSeconds,
                                                           float onsetThreshold, float offsetThreshold,
                                                           float onsetPadSeconds, float offsetPadSeconds,
                                                           float minDurationOn, float minDurationOff,
                                                           DiarizerActivityType activityType,
                                                           std::optional<std::int64_t> maxStoredFrames,
                                                           bool storeSegments) {
  DiarizerTimelineConfig config = fromFrames(numSpeakers, frameDurationSeconds, onsetThreshold, offsetThreshold, 0, 0,
                                             0, 0, activityType, maxStoredFrames, storeSegments);
  // These setters read config.frameDurationSeconds, so they must run after fromFrames has set it.
  // Changing the frame duration later does not rescale the counts.
  config.setOnsetPadSeconds(onsetPadSeconds);
  config.setOffsetPadSeconds(offsetPadSeconds);
  config.setMinDurationOn(minDurationOn);
  config.setMinDurationOff(minDurationOff);
  return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultPreset(std::int64_t numSpeakers, float frameDurationSeconds) {
  return fromFrames(numSpeakers, frameDurationSeconds, 0.5f, 0.5f, 0, 0, 0, 0, DiarizerActivityType::sigmoids,
                    std::nullopt, true);
}

const DiarizerTimelineConfig& DiarizerTimelineConfig::sortformerDefault() {
  // Built once, on the first call, even when threads race for it; callers share this constant and
  // copy it to make changes.
  static const DiarizerTimelineConfig preset = defaultPreset(4, 0.08f);
  return preset;
}

}  // namespace sondrel
