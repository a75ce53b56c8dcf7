/*
 * Answers the two audio stages of the window loop from a preset array, without running a model. A
 * call leaves its record under the mutex first, then goes through applyStageBehaviour, and ends in
 * null or in a new value over behaviour.output. Since the record comes first, a call that then
 * fails is still counted.
 */
#include "libs/lomarind/testing/fixed_audio_stages.h"

namespace lomarind::testing {

namespace {

// Scans from the end, so zeros between samples count as filled and trailing ones do not: {0, 0.5,
// 0, 0} gives first 0, filled 2, length 4. Without an array the record stays all zero, as for an
// empty one.
StageInputSeen describeStageInput(const AudioProcessorOutputType* input) {
  StageInputSeen seen;
  const auto array = stageMultiArray(input);
  if (!array) return seen;
  seen.length = array->count();
  if (seen.length > 0) seen.first = array->floatValue(0);
  for (std::int64_t i = seen.length - 1; i >= 0; --i) {
    if (array->floatValue(i) != 0) {
      seen.filled = i + 1;
      break;
    }
  }
  return seen;
}

// The injections in their order; true when the stage answers.
korvello::Task<bool> applyStageBehaviour(const FixedStageBehaviour& behaviour) {
  // The hook runs once the delay has finished, and a hook that throws takes precedence over
  // `failure`.
  if (behaviour.delay) co_await behaviour.delay();
  if (behaviour.onCall) behaviour.onCall();
  if (behaviour.failure) std::rethrow_exception(behaviour.failure);
  co_return !behaviour.answersNothing;
}

}  // namespace

FixedFeatureExtractor::FixedFeatureExtractor(std::optional<std::int64_t> windowSamples)
    : windowSamples_(windowSamples) {
  behaviour.output = korvello::MLMultiArray::make({1, 80, 1, 3000}, korvello::MLMultiArrayDataType::float16);
}

korvello::Task<std::shared_ptr<FeatureExtractorOutputType>> FixedFeatureExtractor::logMelSpectrogram(
    std::shared_ptr<const AudioProcessorOutputType> inputAudio) {
  if (recordsInputs) {
    const StageInputSeen seen = describeStageInput(inputAudio.get());
    // The lock ends before the co_await below: a std::mutex must be unlocked by the thread that
    // locked it, and a coroutine may resume on another.
    std::lock_guard lock(mutex_);
    seen_.push_back(seen);
  }
  if (!co_await applyStageBehaviour(behaviour)) co_return nullptr;
  co_return std::make_shared<MultiArrayStageValue>(behaviour.output);
}

std::vector<StageInputSeen> FixedFeatureExtractor::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

FixedAudioEncoder::FixedAudioEncoder() {
  behaviour.output = korvello::MLMultiArray::make({1, 384, 1, 1500}, korvello::MLMultiArrayDataType::float16);
}

korvello::Task<std::shared_ptr<AudioEncoderOutputType>> FixedAudioEncoder::encodeFeatures(
    std::shared_ptr<const FeatureExtractorOutputType> /*features*/) {
  {
    std::lock_guard lock(mutex_);
    ++calls_;
  }
  if (!co_await applyStageBehaviour(behaviour)) co_return nullptr;
  co_return std::make_shared<MultiArrayStageValue>(behaviour.output);
}

int FixedAudioEncoder::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace lomarind::testing
