/*
 * Turns a clip into one speaker embedding with two models in sequence: the preprocessor makes
 * features from the waveform, and the network makes the embedding from those features. Both public
 * `embed` overloads hop to the actor's executor and then share one synchronous routine, which
 * scales the samples, runs the models and normalizes the result. That normalization is what lets
 * `cosine` be a bare dot product.
 */
#include "libs/sondrel/diarization/online/camp_plus_embedder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "platform/mlmodel/ml_feature_provider.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

constexpr float kCampPlusSampleScale = 32768.0f;  // the 16-bit sample range the models were trained on
// Lower limit for the divisor, so an all-zero embedding gives 0 / 1e-9 = 0 instead of NaN.
constexpr float kCampPlusNormFloor = 1e-9f;

// Null when the model has no output of that name; the caller turns this into an error that names
// the stage.
std::shared_ptr<MLMultiArray> campPlusOutput(const korvello::MLFeatureProvider& output, std::string_view name) {
  const auto feature = output.featureValue(name);
  return feature ? feature->multiArrayValue() : nullptr;
}

}  // namespace

korvello::Task<std::shared_ptr<CampPlusEmbedder>> CampPlusEmbedder::load(ProgressHandler progressHandler,
                                                                          std::filesystem::path root) {
  korvello::Task<CampPlusModels> loading = CampPlusModels::downloadAndLoad(std::move(progressHandler), std::move(root));
  CampPlusModels models = co_await std::move(loading);
  co_return std::make_shared<CampPlusEmbedder>(std::move(models));
}

CampPlusEmbedder::CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}

// The path is taken by value, so it lives in the coroutine frame across the hop. Decoding and
// resampling happen after it and therefore occupy the executor too.
korvello::Task<std::vector<float>> CampPlusEmbedder::embed(std::filesystem::path audioURL) {
  co_await korvello::hopTo(executor());
  const std::vector<float> audio = AudioConverter().resampleAudioFile(audioURL);
  co_return embedSamples(audio);
}

korvello::Task<std::vector<float>> CampPlusEmbedder::embed(std::vector<float> audio) {
  co_await korvello::hopTo(executor());
  co_return embedSamples(audio);
}

// Plain function rather than a coroutine: nothing can interleave between the two predictions. It
// must be called on the executor, which the assertion checks.
std::vector<float> CampPlusEmbedder::embedSamples(std::span<const float> audio) const {
  assertIsolated();
  auto waveform = MLMultiArray::make({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
  auto* samples = static_cast<float*>(waveform->dataPointer());
  // A sample of 0.5 reaches the preprocessor as 16384.
  for (std::size_t i = 0; i < audio.size(); ++i) samples[i] = audio[i] * kCampPlusSampleScale;

  const auto front = models_.preprocessor->prediction(
      korvello::MLDictionaryFeatureProvider({{"waveform", korvello::MLFeatureValue::multiArray(waveform)}}));
  auto features = campPlusOutput(*front, "features");
  if (!features) throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");
  const auto network = models_.model->prediction(
      korvello::MLDictionaryFeatureProvider({{"feats", korvello::MLFeatureValue::multiArray(features)}}));
  const auto embedding = campPlusOutput(*network, "embedding");
  if (!embedding) throw ASRError::processingFailed("CAM++ produced no `embedding`");

  std::vector<float> values(static_cast<std::size_t>(embedding->count()));
  // A block copy is right only for packed float32 values. Other element types or strided layouts
  // are read one by one through `floatValue`, which follows the logical index.
  if (embedding->dataType() == MLMultiArrayDataType::float32 && embedding->isContiguous()) {
    if (!values.empty()) std::memcpy(values.data(), embedding->dataPointer(), values.size() * sizeof(float));
  } else {
    for (std::int64_t i = 0; i < embedding->count(); ++i) values[static_cast<std::size_t>(i)] = embedding->floatValue(i);
  }
  // An empty output is returned as it is, with nothing to normalize.
  if (values.empty()) return values;
  float sumOfSquares = 0;
  for (float v : values) sumOfSquares += v * v;
  const float norm = std::max(std::sqrt(sumOfSquares), kCampPlusNormFloor);
  for (float& v : values) v /= norm;
  return values;
}

// Equals the cosine only for unit-length inputs, such as those `embed` returns: (0.6, 0.8) and (1,
// 0) give 0.6. Other vectors must be normalized first.
float CampPlusEmbedder::cosine(std::span<const float> a, std::span<const float> b) {
  const std::size_t count = std::min(a.size(), b.size());
  float sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace sondrel
