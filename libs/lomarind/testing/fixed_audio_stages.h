// A feature extractor and an audio encoder for tests of the window loop:
// each answers with one fixed array, after an optional awaited delay and a
// hook, or fails or answers nothing on request, and records what it saw.
//
//   auto extractor = std::make_shared<FixedFeatureExtractor>();
//   extractor->onCall = [] { korvello::detail::currentTask()->cancel(); };
//   auto encoder = std::make_shared<FixedAudioEncoder>();
//   encoder->failure = std::make_exception_ptr(std::runtime_error("encoder down"));
//
// The encoder hands out a new stage value (over the same array) per call,
// so a decoder can tell windows apart by it.
//
// Thread rule: configure before the run; the records are guarded by a mutex
// and may be read at any time. Ownership rule: shared references.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/lomarind/models/feature_extractor.h"

namespace lomarind::testing {

// What a stage was called with: the input's first element, one past its
// last non-zero element, and its element count.
struct StageInputSeen {
  float first = 0;
  std::int64_t filled = 0;
  std::int64_t length = 0;

  friend bool operator==(const StageInputSeen&, const StageInputSeen&) = default;
};

// What both stages share: the answer's array and the injections.
struct FixedStageBehaviour {
  std::shared_ptr<korvello::MLMultiArray> output;
  // Awaited before answering (a gate a test opens, say).
  std::function<korvello::Task<void>()> delay;
  // Called before answering; may throw or cancel the running task.
  std::function<void()> onCall;
  std::exception_ptr failure;
  bool answersNothing = false;
};

class FixedFeatureExtractor final : public FeatureExtracting {
public:
  // A [1, 80, 1, 3000] float16 spectrogram of zeros by default.
  explicit FixedFeatureExtractor(std::optional<std::int64_t> windowSamples = 480000);

  FixedStageBehaviour behaviour;
  // Off: nothing is recorded (scanning each window costs a pass over it).
  bool recordsInputs = true;

  std::optional<std::int64_t> melCount() const override { return 80; }
  std::optional<std::int64_t> windowSamples() const override { return windowSamples_; }
  korvello::Task<std::shared_ptr<FeatureExtractorOutputType>> logMelSpectrogram(
      std::shared_ptr<const AudioProcessorOutputType> inputAudio) override;

  std::vector<StageInputSeen> seen() const;

private:
  std::optional<std::int64_t> windowSamples_;
  mutable std::mutex mutex_;
  std::vector<StageInputSeen> seen_;  // guarded by mutex_
};

class FixedAudioEncoder final : public AudioEncoding {
public:
  // A [1, 384, 1, 1500] float16 embedding of zeros by default.
  FixedAudioEncoder();

  FixedStageBehaviour behaviour;

  std::optional<std::int64_t> embedSize() const override { return 384; }
  korvello::Task<std::shared_ptr<AudioEncoderOutputType>> encodeFeatures(
      std::shared_ptr<const FeatureExtractorOutputType> features) override;

  int calls() const;

private:
  mutable std::mutex mutex_;
  int calls_ = 0;  // guarded by mutex_
};

}  // namespace lomarind::testing
