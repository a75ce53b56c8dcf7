/*
 * Runs the spectrogram and encoder predictions and reads their sizes from the model descriptions.
 * Both stages follow one path: unwrap the stage value to an array, copy the model reference, check
 * for cancellation, predict on the blocking pool, then wrap the output feature for the next stage.
 * The size queries take their own copy of the model reference and look up a feature by name and
 * dimension.
 */
#include "libs/lomarind/models/feature_extractor.h"

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "libs/brintholm_core/model_utilities.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/models/model_records.h"
#include "libs/lomarind/pipeline/pipeline_utilities.h"

namespace lomarind {

using brintholm::ModelUtilities;
using korvello::MLMultiArray;
using korvello::Task;

namespace {

// The model's synchronous prediction on the blocking pool: one hop, where a
// prediction on a thread of its own would cost a thread and a second hop
// per window.
Task<std::unique_ptr<korvello::MLFeatureProvider>> predictOnBlockingPool(const korvello::MLModel& model,
                                                                         const korvello::MLFeatureProvider& input) {
  // Model and input are captured by reference, so the caller has to keep both alive until the
  // await ends. The callers below do so with locals in their own coroutine frames.
  co_return co_await korvello::runBlocking([&model, &input] { return model.prediction(input); });
}

}  // namespace

std::optional<std::int64_t> FeatureExtractor::melCount() const {
  // The local copy keeps the model alive through the lookup even if the slot is changed meanwhile.
  const auto held = model();
  return ModelUtilities::getModelOutputDimension(held.get(), "melspectrogram_features", 1);
}

std::optional<std::int64_t> FeatureExtractor::windowSamples() const {
  const auto held = model();
  return ModelUtilities::getModelInputDimension(held.get(), "audio", 0);
}

Task<std::shared_ptr<FeatureExtractorOutputType>> FeatureExtractor::logMelSpectrogram(
    std::shared_ptr<const AudioProcessorOutputType> inputAudio) {
  std::shared_ptr<MLMultiArray> audio = stageMultiArray(inputAudio.get());
  // The input is checked before the model, so a wrong input is reported as such even when no model
  // is loaded.
  if (!audio) throw WhisperError::audioProcessingFailed("FeatureExtractor input must be MLMultiArray");
  const std::shared_ptr<korvello::MLModel> held = model();
  if (!held) throw WhisperError::modelsUnavailable("Models are unavailable");
  // Comes before the hop to the pool, so a task that is already cancelled costs no prediction.
  korvello::checkCancellation();
  // Declared outside the block so that the result outlives the signpost interval, which then
  // measures the prediction alone.
  std::unique_ptr<korvello::MLFeatureProvider> output;
  {
    // Ends on every way out, the failed prediction's included.
    auto interval = featureExtractorSignposter().beginInterval("ExtractAudioFeatures");
    const MelSpectrogramInput input(std::move(audio));
    output = co_await predictOnBlockingPool(*held, input);
  }
  const MelSpectrogramOutput features(std::shared_ptr<const korvello::MLFeatureProvider>(std::move(output)));
  co_return std::make_shared<MultiArrayStageValue>(features.melspectrogramFeatures());
}

std::optional<std::int64_t> AudioEncoder::embedSize() const {
  const auto held = model();
  return ModelUtilities::getModelOutputDimension(held.get(), "encoder_output_embeds", 1);
}

std::optional<std::int64_t> AudioEncoder::sequenceLength() const {
  const auto held = model();
  return ModelUtilities::getModelOutputDimension(held.get(), "encoder_output_embeds", 3);
}

Task<std::shared_ptr<AudioEncoderOutputType>> AudioEncoder::encodeFeatures(
    std::shared_ptr<const FeatureExtractorOutputType> features) {
  std::shared_ptr<MLMultiArray> array = stageMultiArray(features.get());
  if (!array) throw WhisperError::audioProcessingFailed("AudioEncoder input must be MLMultiArray");
  // Resolves to the overload that takes an array, which holds the model and cancellation checks.
  std::shared_ptr<MLMultiArray> embeddings = co_await encodeFeatures(std::move(array));
  // Missing embeddings become a null stage value, not a wrapper around a null array.
  if (!embeddings) co_return nullptr;
  co_return std::make_shared<MultiArrayStageValue>(std::move(embeddings));
}

Task<std::shared_ptr<MLMultiArray>> AudioEncoder::encodeFeatures(std::shared_ptr<MLMultiArray> features) {
  const std::shared_ptr<korvello::MLModel> held = model();
  if (!held) throw WhisperError::modelsUnavailable("Models are unavailable");
  korvello::checkCancellation();
  std::unique_ptr<korvello::MLFeatureProvider> output;
  {
    auto interval = audioEncodingSignposter().beginInterval("EncodeAudio");
    const AudioEncoderInput input(std::move(features));
    // `held` and `input` live in this frame while it is suspended, which the references in the
    // pool's closure rely on.
    output = co_await predictOnBlockingPool(*held, input);
  }
  const AudioEncoderOutput embeddings(std::shared_ptr<const korvello::MLFeatureProvider>(std::move(output)));
  co_return embeddings.encoder_output_embeds();
}

}  // namespace lomarind
