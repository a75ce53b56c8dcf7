/*
 * Turns a text and a voice style into audio samples by running four models in turn. The duration
 * predictor sets the length, the text encoder gives an embedding, the vector estimator refines a
 * noise latent step by step, and the vocoder makes the waveform. The length fixes the sample count
 * and the number of latent frames, from which the noise, mask and padding follow. The helpers
 * build checked tensors and read outputs, and every model call goes through `predict`, which looks
 * for cancellation and informs the hook first.
 */
#include "libs/sondrel/tts/supertonic3/supertonic3_synthesizer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/concurrency/cancellation.h"
#include "libs/sondrel/tts/supertonic3/supertonic3_multi_array.h"

namespace sondrel {
namespace {

using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using ArrayPointer = std::shared_ptr<MLMultiArray>;

std::string supertonic3ShapeText(const std::vector<std::int64_t>& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

// Floats become a float32 tensor and other values an int32 one. A count that does not fit the
// shape is reported as `invalidTensorShape`, with the maker's own text in brackets.
template <typename Value>
ArrayPointer supertonic3MakeTensor(const std::vector<Value>& values, const std::vector<std::int64_t>& shape) {
  try {
    if constexpr (std::is_same_v<Value, float>) {
      return Supertonic3MultiArray::makeFloat32(values, shape);
    } else {
      return Supertonic3MultiArray::makeInt32(values, shape);
    }
  } catch (const std::exception& error) {
    throw Supertonic3Error::invalidTensorShape("tensor", supertonic3ShapeText(shape),
                                               fmt::format("len={} ({})", values.size(), error.what()));
  }
}

// Replaces the stored batch dimension by 1 and keeps the rest: {1, 8, 16} stays as it is, and
// empty dimensions give {1}.
std::vector<std::int64_t> supertonic3StyleShape(const std::vector<std::int64_t>& dims) {
  std::vector<std::int64_t> shape = {1};
  if (!dims.empty()) shape.insert(shape.end(), dims.begin() + 1, dims.end());
  return shape;
}

// A missing output and one that is not an array fail alike, under the name of the stage that
// produced it.
ArrayPointer supertonic3Output(const korvello::MLFeatureProvider& output, std::string_view stage, std::string_view name) {
  const auto feature = output.featureValue(name);
  if (!feature || !feature->multiArrayValue()) {
    throw Supertonic3Error::inferenceFailed(stage, fmt::format("missing '{}' output", name));
  }
  return feature->multiArrayValue();
}

// The estimator's output as the next latent: checked, rebuilt as float32
// [B, C, P] when its form differs.
ArrayPointer supertonic3ConformLatent(const ArrayPointer& latent, const std::vector<std::int64_t>& shape) {
  // The count is compared first, because a rebuild can change the layout or number type but cannot
  // supply or drop elements.
  const std::int64_t expected = shape[0] * shape[1] * shape[2];
  if (latent->count() != expected) {
    throw Supertonic3Error::invalidTensorShape("vector_estimator", supertonic3ShapeText(shape),
                                               fmt::format("count={}", latent->count()));
  }
  if (latent->shape() == shape && latent->dataType() == korvello::MLMultiArrayDataType::float32) return latent;
  return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::extractFloats(*latent), shape);
}

// Keeps the sample count within 32 bits, so the frame count derived from it can be passed on as an
// int.
constexpr double kSupertonic3SampleLimit = 2147483648.0;  // 2^31

}  // namespace

Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor,
                                               std::shared_ptr<Supertonic3RandomSource> random)
    : store_(std::move(store)), processor_(std::move(processor)), random_(std::move(random)) {}

korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> Supertonic3Synthesizer::predict(
    std::string stage, std::shared_ptr<korvello::MLModel> model, Supertonic3Inputs inputs) const {
  korvello::checkCancellation();
  // Called after the cancellation check, so a cancelled stage is not announced, and before the
  // inputs are moved away. The model pointer is held by value here, which keeps the model alive
  // through the await.
  if (hook_) hook_(stage, inputs);
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting =
      predictSupertonic3Stage(stage, *model, std::move(inputs));
  co_return co_await std::move(predicting);
}

korvello::Task<Supertonic3Synthesis> Supertonic3Synthesizer::synthesize(std::string text, std::string language,
                                                                        Supertonic3VoiceStyle style, int totalSteps,
                                                                        float speed) const {
  constexpr int T = Supertonic3Constants::textTFixed;
  const Supertonic3Encoding encoding = processor_.encode({text}, {language});
  // Rejected before any model runs; zero is allowed and sends the plain noise to the vocoder.
  if (totalSteps < 0) {
    throw Supertonic3Error::inferenceFailed("vector_estimator",
                                            fmt::format("totalSteps must not be negative (got {})", totalSteps));
  }
  std::vector<std::int32_t> ids;
  ids.reserve(encoding.ids[0].size());
  for (std::int64_t id : encoding.ids[0]) {
    // The model takes 32-bit ids; values outside that range stick to its ends instead of wrapping
    // to some other id.
    ids.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                                     std::numeric_limits<std::int32_t>::max())));
  }
  const auto textIds = MLFeatureValue::multiArray(supertonic3MakeTensor(ids, {1, T}));
  const auto textMask = MLFeatureValue::multiArray(supertonic3MakeTensor(encoding.mask[0], {1, 1, T}));
  const auto styleTtl = MLFeatureValue::multiArray(supertonic3MakeTensor(style.ttlValues, supertonic3StyleShape(style.ttlDims)));
  const auto styleDp = MLFeatureValue::multiArray(supertonic3MakeTensor(style.dpValues, supertonic3StyleShape(style.dpDims)));

  const auto durationModel = co_await store_->durationPredictor();
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> durationPrediction =
      predict("duration_predictor", durationModel, {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
  const auto durationOutput = co_await std::move(durationPrediction);
  std::vector<float> durations =
      Supertonic3MultiArray::extractFloats(*supertonic3Output(*durationOutput, "duration_predictor", "duration"));
  // One text per call: padding and cutting below handle one batch item.
  if (durations.size() != 1) {
    throw Supertonic3Error::inferenceFailed("duration_predictor",
                                            fmt::format("expected one duration, got {}", durations.size()));
  }
  // Both floors are 0.05: a speed of 0 or below slows speech at most twentyfold, and no result is
  // shorter than 0.05 s. The argument order lets a NaN through to the check below.
  for (float& d : durations) d = std::max(d / std::max(speed, 0.05f), 0.05f);

  const auto encoderModel = co_await store_->textEncoder();
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> encoderPrediction =
      predict("text_encoder", encoderModel, {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
  const auto encoderOutput = co_await std::move(encoderPrediction);
  const auto textEmb = MLFeatureValue::multiArray(supertonic3Output(*encoderOutput, "text_encoder", "text_emb"));

  const Supertonic3Config config = co_await store_->config();
  const std::int64_t sr = config.ae.sampleRate;
  const std::int64_t K = config.ae.baseChunkSize * config.ttl.chunkCompressFactor;
  const std::int64_t C = config.ttl.latentDim * config.ttl.chunkCompressFactor;
  const float D = durations[0];
  const float scaled = D * static_cast<float>(sr);
  // A NaN speed or an absurd duration would make the truncation undefined.
  if (!std::isfinite(scaled) || static_cast<double>(scaled) >= kSupertonic3SampleLimit) {
    throw Supertonic3Error::inferenceFailed("duration_predictor",
                                            fmt::format("duration {} s gives no sample count at {} Hz", D, sr));
  }
  const std::int64_t W = static_cast<std::int64_t>(scaled);
  // Rounds up to whole frames of K samples: with K = 10, W = 21 gives (21 + 9) / 10 = 3.
  const std::int64_t L = W == 0 ? 0 : (W + K - 1) / K;

  // Two draws for each latent value, counted from the real length and not the padded one, so the
  // same draws give the same noise for every estimator.
  std::vector<float> uniforms(static_cast<std::size_t>(2 * C * L));
  random_->fill(uniforms);
  std::vector<float> noise(static_cast<std::size_t>(C * L));
  for (std::size_t e = 0; e < noise.size(); ++e) {
    const float u1 = uniforms[2 * e], u2 = uniforms[2 * e + 1];
    // The cosine half of the Box-Muller transform. Raising u1 to 0.0001 keeps the logarithm finite
    // at 0 and limits the noise to about ±4.29.
    noise[e] = std::cos(6.283185f * u2) * std::sqrt(-2.0f * std::log(std::max(u1, 0.0001f)));
  }
  // With one batch item its length is L itself: the mask is all ones and no
  // noise lies past it.
  std::vector<float> mask(static_cast<std::size_t>(L), 1.0f);

  // Returns the model together with the frame count it has to be fed, which may exceed L.
  const auto [estimator, padded] = co_await store_->vectorEstimator(static_cast<int>(L));
  const std::int64_t P = padded;
  if (P > L) {
    std::vector<float> wide(static_cast<std::size_t>(C * P), 0.0f);
    // Channels are stored one after another, so each row is moved on its own. With C = 2, L = 2
    // and P = 3, {a, b, c, d} becomes {a, b, 0, c, d, 0}; appending zeros at the end would shift
    // the second channel.
    for (std::int64_t c = 0; c < C; ++c) std::copy_n(noise.begin() + c * L, L, wide.begin() + c * P);
    noise = std::move(wide);
    mask.resize(static_cast<std::size_t>(P), 0.0f);
  }
  const std::vector<std::int64_t> latentShape = {1, C, P};
  ArrayPointer latent = supertonic3MakeTensor(noise, latentShape);
  const auto latentMask = MLFeatureValue::multiArray(supertonic3MakeTensor(mask, {1, 1, P}));
  const auto totalStep = MLFeatureValue::multiArray(supertonic3MakeTensor(std::vector<float>{float(totalSteps)}, {1}));
  for (int step = 0; step < totalSteps; ++step) {
    const auto currentStep = MLFeatureValue::multiArray(supertonic3MakeTensor(std::vector<float>{float(step)}, {1}));
    korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> stepPrediction =
        predict("vector_estimator", estimator,
                {{"noisy_latent", MLFeatureValue::multiArray(latent)},
                 {"text_emb", textEmb},
                 {"style_ttl", styleTtl},
                 {"latent_mask", latentMask},
                 {"text_mask", textMask},
                 {"current_step", currentStep},
                 {"total_step", totalStep}});
    const auto output = co_await std::move(stepPrediction);
    // Each step's output is the next step's input, so its size and type are brought into line
    // before it is used again.
    latent = supertonic3ConformLatent(supertonic3Output(*output, "vector_estimator", "denoised_latent"), latentShape);
  }
  if (P > L) {
    const std::vector<float> values = Supertonic3MultiArray::extractFloats(*latent);
    std::vector<float> cropped(static_cast<std::size_t>(C * L));
    // Undoes the padding row by row, so that the vocoder receives only the L real frames.
    for (std::int64_t c = 0; c < C; ++c) std::copy_n(values.begin() + c * P, L, cropped.begin() + c * L);
    latent = supertonic3MakeTensor(cropped, {1, C, L});
  }

  const auto vocoderModel = co_await store_->vocoder();
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> vocoderPrediction =
      predict("vocoder", vocoderModel, {{"latent", MLFeatureValue::multiArray(latent)}});
  const auto vocoderOutput = co_await std::move(vocoderPrediction);
  std::vector<float> samples = Supertonic3MultiArray::extractFloats(*supertonic3Output(*vocoderOutput, "vocoder", "wav"));
  // The last frame is usually only partly needed, so the sound is cut to W samples; a shorter
  // vocoder output is kept whole.
  const std::int64_t N = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), W);
  if (N >= 1) samples.resize(static_cast<std::size_t>(N));
  // The duration returned is the one after speed and floor, not the model's raw prediction.
  co_return Supertonic3Synthesis{std::move(samples), D};
}

}  // namespace sondrel
