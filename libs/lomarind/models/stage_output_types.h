// The kinds of value the recognition stages hand on: a model-ready audio
// window (`AudioProcessorOutputType`), a log-mel spectrogram
// (`FeatureExtractorOutputType`) and encoder embeddings
// (`AudioEncoderOutputType`). They are markers without requirements; a
// multi-array belongs to all three as `MultiArrayStageValue`, which carries
// the array itself (never a copy of its elements).
//
//   auto window = processor.padOrTrim(samples, 0, 480000);   // an AudioProcessorOutputType
//   auto features = co_await extractor.logMelSpectrogram(window);
//
// Thread rule: values are immutable once made; the arrays they carry follow
// `MLMultiArray`'s rule. Ownership rule: shared references.
#pragma once

#include <memory>

#include "platform/mlmodel/ml_multi_array.h"

namespace lomarind {

class AudioProcessorOutputType {
public:
  virtual ~AudioProcessorOutputType() = default;
};

class FeatureExtractorOutputType {
public:
  virtual ~FeatureExtractorOutputType() = default;
};

class AudioEncoderOutputType {
public:
  virtual ~AudioEncoderOutputType() = default;
};

class MultiArrayStageValue final : public AudioProcessorOutputType,
                                   public FeatureExtractorOutputType,
                                   public AudioEncoderOutputType {
public:
  explicit MultiArrayStageValue(std::shared_ptr<korvello::MLMultiArray> array) : array_(std::move(array)) {}
  const std::shared_ptr<korvello::MLMultiArray>& array() const { return array_; }

private:
  std::shared_ptr<korvello::MLMultiArray> array_;
};

// The array a stage value carries; null for a value of another kind (or none).
template <class StageValue>
std::shared_ptr<korvello::MLMultiArray> stageMultiArray(const StageValue* value) {
  const auto* carrier = dynamic_cast<const MultiArrayStageValue*>(value);
  return carrier ? carrier->array() : nullptr;
}

}  // namespace lomarind
