// How the diarizer timeline turns per-frame speaker probabilities into
// segments: `DiarizerTimelineConfig` (thresholds, padding, minimum lengths
// in frames, storage) and `DiarizerActivityType`, the space in which a
// segment's activity is averaged. Plain values; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace sondrel {

enum class DiarizerActivityType { sigmoids, logits };

// Identity for sigmoids; for logits ln(p ÷ (1 − p)) of p clamped to
// [1e-6, 0.999999] (a NaN passes through).
std::function<float(float)> evaluationFunction(DiarizerActivityType type);

// Seconds to frames, halves away from zero. A quotient that is NaN,
// infinite or beyond ±2^31 asserts in debug builds; release builds give 0
// for NaN and clamp the rest to ±2^31.
std::int64_t timelineSecondsToFrames(float seconds, float frameDurationSeconds);

struct DiarizerTimelineConfig {
  std::int64_t numSpeakers = 1;
  float frameDurationSeconds = 0.08f;
  float onsetThreshold = 0.5f;
  float offsetThreshold = 0.5f;
  std::int64_t onsetPadFrames = 0;
  std::int64_t offsetPadFrames = 0;
  std::int64_t minFramesOn = 0;
  std::int64_t minFramesOff = 0;
  std::optional<std::int64_t> maxStoredFrames;  // absent: all; 0: none
  DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
  bool storeSegments = true;

  // Absent: 1 slot, 0.08 s frames.
  static DiarizerTimelineConfig fromFrames(std::optional<std::int64_t> numSpeakers,
                                           std::optional<float> frameDurationSeconds, float onsetThreshold,
                                           float offsetThreshold, std::int64_t onsetPadFrames,
                                           std::int64_t offsetPadFrames, std::int64_t minFramesOn,
                                           std::int64_t minFramesOff, DiarizerActivityType activityType,
                                           std::optional<std::int64_t> maxStoredFrames, bool storeSegments);
  // The four durations become frames with the frame duration (after its default).
  static DiarizerTimelineConfig fromSeconds(std::optional<std::int64_t> numSpeakers,
                                            std::optional<float> frameDurationSeconds, float onsetThreshold,
                                            float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                                            float minDurationOn, float minDurationOff,
                                            DiarizerActivityType activityType,
                                            std::optional<std::int64_t> maxStoredFrames, bool storeSegments);
  // Thresholds 0.5, no padding or minimum, no storage limit, sigmoids, segments stored.
  static DiarizerTimelineConfig defaultPreset(std::int64_t numSpeakers, float frameDurationSeconds);
  // Four slots of 0.08 s.
  static const DiarizerTimelineConfig& sortformerDefault();

  float onsetPadSeconds() const { return static_cast<float>(onsetPadFrames) * frameDurationSeconds; }
  float offsetPadSeconds() const { return static_cast<float>(offsetPadFrames) * frameDurationSeconds; }
  float minDurationOn() const { return static_cast<float>(minFramesOn) * frameDurationSeconds; }
  float minDurationOff() const { return static_cast<float>(minFramesOff) * frameDurationSeconds; }
  void setOnsetPadSeconds(float value) { onsetPadFrames = timelineSecondsToFrames(value, frameDurationSeconds); }
  void setOffsetPadSeconds(float value) { offsetPadFrames = timelineSecondsToFrames(value, frameDurationSeconds); }
  void setMinDurationOn(float value) { minFramesOn = timelineSecondsToFrames(value, frameDurationSeconds); }
  void setMinDurationOff(float value) { minFramesOff = timelineSecondsToFrames(value, frameDurationSeconds); }

  friend bool operator==(const DiarizerTimelineConfig&, const DiarizerTimelineConfig&) = default;
};

}  // namespace sondrel
