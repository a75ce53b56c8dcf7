// The values of the Silero voice-activity detector: its configurations, the
// recurrent state carried from chunk to chunk, per-chunk results, speech
// segments, the streaming state and events, and its error. Plain values;
// any thread.
#pragma once

#include <cassert>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

// trunc(seconds × rate), saturated: NaN gives 0, and a product beyond the
// 64-bit range (infinity among them) gives the nearest limit, which stands
// for "unlimited" where a duration may be infinite.
std::int64_t saturatingSampleCount(double seconds, double sampleRate);

struct VadConfig {
  float defaultThreshold = 0.85f;  // speech at or above it
  bool debugMode = false;
  korvello::MLComputeUnits computeUnits = korvello::MLComputeUnits::cpuAndNeuralAccelerator;

  static const VadConfig& defaultConfig();
  friend bool operator==(const VadConfig&, const VadConfig&) = default;
};

struct VadSegmentationConfig {
  double minSpeechDuration;                // seconds: shortest segment kept
  double minSilenceDuration;               // seconds of silence that end speech
  double maxSpeechDuration;                // seconds before a forced split; infinity: never
  double speechPadding;                    // seconds around each segment
  float silenceThresholdForSplit;          // a pause this quiet is a preferred split
  std::optional<float> negativeThreshold;  // the end-of-speech threshold, when set
  float negativeThresholdOffset;           // below the speech threshold, when none is set
  double minSilenceAtMaxSpeech;            // seconds: shortest pause kept as a split candidate
  bool useMaxPossibleSilenceAtMaxSpeech;   // no quiet pause: split at the longest one, else the last

  // The fields in order. The ranges are the caller's preconditions (a
  // configuration outside them is a programming error): the split
  // threshold and a set negative threshold in [0, 1], the durations and the
  // offset at least 0, the longest speech above 0.
  explicit VadSegmentationConfig(double minSpeechDuration = 0.15, double minSilenceDuration = 0.75,
                                 double maxSpeechDuration = 14.0, double speechPadding = 0.1,
                                 float silenceThresholdForSplit = 0.3f,
                                 std::optional<float> negativeThreshold = std::nullopt,
                                 float negativeThresholdOffset = 0.15f, double minSilenceAtMaxSpeech = 0.098,
                                 bool useMaxPossibleSilenceAtMaxSpeech = true)
      : minSpeechDuration(minSpeechDuration),
        minSilenceDuration(minSilenceDuration),
        maxSpeechDuration(maxSpeechDuration),
        speechPadding(speechPadding),
        silenceThresholdForSplit(silenceThresholdForSplit),
        negativeThreshold(negativeThreshold),
        negativeThresholdOffset(negativeThresholdOffset),
        minSilenceAtMaxSpeech(minSilenceAtMaxSpeech),
        useMaxPossibleSilenceAtMaxSpeech(useMaxPossibleSilenceAtMaxSpeech) {
    assert(silenceThresholdForSplit >= 0 && silenceThresholdForSplit <= 1);
    assert(minSpeechDuration >= 0 && minSilenceDuration >= 0 && speechPadding >= 0);
    assert(negativeThresholdOffset >= 0 && minSilenceAtMaxSpeech >= 0);
    assert(maxSpeechDuration > 0);
    assert(!negativeThreshold || (*negativeThreshold >= 0 && *negativeThreshold <= 1));
  }

  static const VadSegmentationConfig& defaultConfig();

  // The set negative threshold, else base − offset, raised to 0.01 when that is 0.01 or less.
  float effectiveNegativeThreshold(float baseThreshold) const;

  friend bool operator==(const VadSegmentationConfig&, const VadSegmentationConfig&) = default;
};

struct VadState {
  static constexpr std::int64_t contextLength = 64;

  std::vector<float> hiddenState;  // 128 values
  std::vector<float> cellState;    // 128 values
  std::vector<float> context;      // the last 64 samples of the previous chunk

  // All zeros.
  static VadState initial();
  friend bool operator==(const VadState&, const VadState&) = default;
};

struct VadResult {
  float probability = 0;
  bool isVoiceActive = false;  // probability ≥ the manager's default threshold
  double processingTime = 0;   // seconds spent on the chunk
  VadState outputState;        // for the next chunk
};

struct VadSegment {
  double startTime = 0;  // seconds
  double endTime = 0;

  double duration() const { return endTime - startTime; }
  // The times in samples, truncated toward zero (saturating, see above).
  std::int64_t startSample(double sampleRate) const { return saturatingSampleCount(startTime, sampleRate); }
  std::int64_t endSample(double sampleRate) const { return saturatingSampleCount(endTime, sampleRate); }
  std::int64_t sampleCount(double sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }

  friend bool operator==(const VadSegment&, const VadSegment&) = default;
};

struct VadStreamState {
  VadState modelState;
  bool triggered = false;                     // inside speech
  std::optional<std::int64_t> tempEndSample;  // tentative end of speech
  std::int64_t processedSamples = 0;

  static VadStreamState initial();
  friend bool operator==(const VadStreamState&, const VadStreamState&) = default;
};

struct VadStreamEvent {
  enum class Kind { speechStart, speechEnd };

  Kind kind = Kind::speechStart;
  std::int64_t sampleIndex = 0;  // position in the stream
  std::optional<double> time;    // seconds, when asked for

  bool isStart() const { return kind == Kind::speechStart; }
  bool isEnd() const { return kind == Kind::speechEnd; }
  friend bool operator==(const VadStreamEvent&, const VadStreamEvent&) = default;
};

struct VadStreamResult {
  VadStreamState state;  // after the chunk
  std::optional<VadStreamEvent> event;
  float probability = 0;
};

// Domain "VadError", code the case's position.
class VadError : public korvello::Error {
public:
  enum class Case { modelLoadingFailed = 0, notInitialized = 1, modelProcessingFailed = 2 };

  // "Failed to load VAD model"
  static VadError modelLoadingFailed() { return VadError(Case::modelLoadingFailed, "Failed to load VAD model"); }
  // "VAD system not initialized"
  static VadError notInitialized() { return VadError(Case::notInitialized, "VAD system not initialized"); }
  // "Model processing failed: <message>"
  static VadError modelProcessingFailed(const std::string& message) {
    return VadError(Case::modelProcessingFailed, "Model processing failed: " + message);
  }

  Case errorCase() const { return case_; }

private:
  VadError(Case c, std::string description)
      : Error("VadError", static_cast<int>(c), std::move(description)), case_(c) {}
  Case case_;
};

}  // namespace sondrel
