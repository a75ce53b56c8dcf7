// Voice activity detection: `VoiceActivityDetector` holds the frame geometry
// (frame i starts at sample i × `frameLengthSamples` and reaches
// `frameOverlapSamples` into its successor) and answers every question about
// the speech flags through one operation, `voiceActivity`; `EnergyVAD`
// decides by each frame's root-mean-square energy against a threshold.
//
//   auto vad = defaultVoiceActivityDetector();      // 16 kHz, 0.1 s frames, threshold 0.02
//   for (SampleRange speech : vad->calculateActiveChunks(samples)) ...
//
// Thread rule: detectors are immutable after construction and may be used
// from any thread at once. Ownership rule: shared by reference
// (`std::shared_ptr<const VoiceActivityDetector>`).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/concurrency/task.h"

namespace lomarind {

// Samples or frames [startIndex, endIndex).
struct SampleRange {
  std::int64_t startIndex = 0;
  std::int64_t endIndex = 0;
  friend bool operator==(const SampleRange&, const SampleRange&) = default;
};

class VoiceActivityDetector {
public:
  // A frame length below 1 throws WhisperError (initializationError).
  VoiceActivityDetector(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples);
  virtual ~VoiceActivityDetector() = default;

  const std::int64_t sampleRate;
  const std::int64_t frameLengthSamples;
  const std::int64_t frameOverlapSamples;

  // One flag per frame, true for speech.
  virtual std::vector<bool> voiceActivity(std::span<const float> samples) const = 0;
  // What this object's `voiceActivity` gives. The samples must outlive the await.
  virtual korvello::Task<std::vector<bool>> voiceActivityAsync(std::span<const float> samples) const;
  // Sample ranges of the speech frames, runs joined; ordered, apart from
  // each other. The overlap is not counted.
  virtual std::vector<SampleRange> calculateActiveChunks(std::span<const float> samples) const;
  // index × `frameLengthSamples`; an overflowing product throws WhisperError (audioProcessingFailed).
  virtual std::int64_t voiceActivityIndexToAudioSampleIndex(std::int64_t index) const;
  // The frame's start in seconds, in single precision; throws as above.
  virtual float voiceActivityIndexToSeconds(std::int64_t index) const;
  // The first of the longest runs of silent frames; nothing without one.
  virtual std::optional<SampleRange> findLongestSilence(const std::vector<bool>& vadResult) const;
};

class EnergyVAD final : public VoiceActivityDetector {
public:
  EnergyVAD(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
            float energyThreshold);
  // Frame length and overlap in seconds, each times the rate in single
  // precision and truncated; a product that is not finite or does not fit
  // throws WhisperError (initializationError).
  static EnergyVAD withSeconds(std::int64_t sampleRate, float frameLength, float frameOverlap, float energyThreshold);

  // A frame is speech when the threshold is strictly below its energy.
  const float energyThreshold;

  // ceil(count ÷ frame length) frames; the last one usually shorter.
  std::vector<bool> voiceActivity(std::span<const float> samples) const override;
};

// A new `EnergyVAD` of 16,000 Hz, 1,600-sample frames, no overlap and
// threshold 0.02: the detector used wherever none is supplied.
std::shared_ptr<const VoiceActivityDetector> defaultVoiceActivityDetector();

}  // namespace lomarind
