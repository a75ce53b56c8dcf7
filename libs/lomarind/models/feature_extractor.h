// The first two model stages: `FeatureExtractor` turns a window of 16 kHz
// samples into a log-mel spectrogram with the model "MelSpectrogram"
// ("audio" in, "melspectrogram_features" out), `AudioEncoder` turns a
// spectrogram into encoder embeddings with the model "AudioEncoder"
// ("melspectrogram_features" in, "encoder_output_embeds" out). The sizes
// they report are read from the loaded model's description; arrays pass
// between the stages as the model runtime returns them.
//
//   FeatureExtractor extractor;
//   co_await extractor.loadModel(folder / "MelSpectrogram.mlmodelc", units, false);
//   auto window = processor.padOrTrim(samples, 0, *extractor.windowSamples());
//   auto mel = co_await extractor.logMelSpectrogram(window);
//   auto embeddings = co_await encoder.encodeFeatures(mel);
//
// Failures: an input that is not a multi-array throws WhisperError
// (audioProcessingFailed); no model, WhisperError (modelsUnavailable, "Models
// are unavailable"); a cancelled task, CancellationError before any
// prediction; the model runtime's errors pass on unchanged, a prediction
// without the output feature among them (MLModelError, missingFeature).
//
// Thread rule: the wrappers are not serialised; any task may call them at
// once. The model slot is guarded by a lock held only to copy the
// reference, so a prediction runs on the model it read even when the slot
// changes meanwhile. Ownership rule: models and arrays are shared references.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/concurrency/task.h"
#include "libs/brintholm_core/protected.h"
#include "libs/lomarind/models/stage_output_types.h"
#include "libs/lomarind/models/whisper_ml_model.h"

namespace lomarind {

class FeatureExtracting {
public:
  virtual ~FeatureExtracting() = default;
  // Mel bands of a spectrogram; samples of a window.
  virtual std::optional<std::int64_t> melCount() const = 0;
  virtual std::optional<std::int64_t> windowSamples() const = 0;
  virtual korvello::Task<std::shared_ptr<FeatureExtractorOutputType>> logMelSpectrogram(
      std::shared_ptr<const AudioProcessorOutputType> inputAudio) = 0;
};

class AudioEncoding {
public:
  virtual ~AudioEncoding() = default;
  virtual std::optional<std::int64_t> embedSize() const = 0;
  virtual korvello::Task<std::shared_ptr<AudioEncoderOutputType>> encodeFeatures(
      std::shared_ptr<const FeatureExtractorOutputType> features) = 0;
};

class FeatureExtractor : public FeatureExtracting, public WhisperMLModel {
public:
  FeatureExtractor() = default;

  std::shared_ptr<korvello::MLModel> model() const override { return model_.get(); }
  void setModel(std::shared_ptr<korvello::MLModel> model) override { model_.set(std::move(model)); }

  // Dimension 1 of the output "melspectrogram_features"; dimension 0 of the
  // input "audio". Absent without a model, the feature or the dimension.
  std::optional<std::int64_t> melCount() const override;
  std::optional<std::int64_t> windowSamples() const override;
  korvello::Task<std::shared_ptr<FeatureExtractorOutputType>> logMelSpectrogram(
      std::shared_ptr<const AudioProcessorOutputType> inputAudio) override;

private:
  brintholm::Protected<std::shared_ptr<korvello::MLModel>> model_{nullptr};
};

class AudioEncoder : public AudioEncoding, public WhisperMLModel {
public:
  AudioEncoder() = default;

  std::shared_ptr<korvello::MLModel> model() const override { return model_.get(); }
  void setModel(std::shared_ptr<korvello::MLModel> model) override { model_.set(std::move(model)); }

  // Dimensions 1 and 3 of the output "encoder_output_embeds".
  std::optional<std::int64_t> embedSize() const override;
  std::optional<std::int64_t> sequenceLength() const;
  korvello::Task<std::shared_ptr<AudioEncoderOutputType>> encodeFeatures(
      std::shared_ptr<const FeatureExtractorOutputType> features) override;
  // The prediction itself.
  korvello::Task<std::shared_ptr<korvello::MLMultiArray>> encodeFeatures(
      std::shared_ptr<korvello::MLMultiArray> features);

private:
  brintholm::Protected<std::shared_ptr<korvello::MLModel>> model_{nullptr};
};

}  // namespace lomarind
