/*
 * Turns token ids into audio samples with two models from a RiririzModelStore. The encoder gives a
 * mean, a log scale and a log duration for each token; the durations become whole frames, their
 * sum picks the synthesizer bucket, and each token's values are spread over its frames with seeded
 * noise added. The synthesizer model turns this latent into samples, which are trimmed to the
 * frames in use, faded and clamped. The store must be loaded beforehand, or its encoder() throws.
 */
#include "libs/sondrel/tts/riririz/riririz_synthesizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/runtime/model_output_reader.h"
#include "platform/mlmodel/ml_feature_provider.h"

namespace sondrel {

namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// Step by which the noise state advances, and the starting state that replaces seed 0.
constexpr std::uint64_t kRiririzGolden = 0x9E3779B97F4A7C15ULL;

// Mixes the bits of x and keeps the top 24. Adding 1 before dividing by 2^24 gives values from
// 1/16777216 to exactly 1, so 0 cannot occur and the logarithm in next() stays finite.
float riririzUniform(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  return static_cast<float>((x >> 40) + 1) / 16777216.0f;
}

// The output as float32 values in logical order; `count` of them when given.
std::vector<float> riririzReadOutput(const korvello::MLFeatureProvider& output, const std::string& name,
                                     std::optional<std::int64_t> count) {
  const std::optional<korvello::MLFeatureValue> value = output.featureValue(name);
  if (!value || !value->multiArrayValue()) throw RiririzError::predictionFailed("missing output '" + name + "'");
  const MLMultiArray& array = *value->multiArrayValue();
  const MLMultiArrayDataType type = array.dataType();
  if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32 &&
      type != MLMultiArrayDataType::float64) {
    throw RiririzError::predictionFailed("unsupported dtype for '" + name + "'");
  }
  const std::int64_t wanted = count.value_or(array.count());
  // The layouts are read by index: fewer values would be read past the end.
  if (array.count() < wanted) {
    throw RiririzError::predictionFailed(
        fmt::format("output '{}' has {} values, expected {}", name, array.count(), wanted));
  }
  return copyFirstAsFloat32(array, wanted);
}

korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> riririzPredict(
    const std::shared_ptr<korvello::MLModel>& model, const korvello::MLFeatureProvider& input) {
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> running = cancellablePredictionOr(
      *model, input, [](std::string failure) { return RiririzError::predictionFailed(std::move(failure)); });
  co_return co_await std::move(running);
}

korvello::Task<std::vector<float>> riririzSynthesize(std::shared_ptr<RiririzModelStore> store, RiririzVariant variant,
                                                     std::vector<std::int32_t> tokens, std::uint64_t seed,
                                                     float noiseScale, float speed) {
  const std::size_t tokenCount = tokens.size();
  // riririzEncoderInputs would cut a longer list without an error, while the loops below index the
  // encoder's output by token, so the count is refused here.
  if (tokenCount == 0 || tokenCount > static_cast<std::size_t>(RiririzConstants::encoderTokens)) {
    throw RiririzError::inputProcessingFailed(
        fmt::format("token count {} out of range (1...{})", tokenCount, RiririzConstants::encoderTokens));
  }
  // Durations divide by the speed and become integers.
  if (!std::isfinite(speed) || !(speed > 0.0f)) {
    throw RiririzError::inputProcessingFailed("speed must be greater than 0");
  }
  const int channels = RiririzConstants::interChannels(variant);
  const RiririzEncoderInputs encoderInputs = riririzEncoderInputs(tokens);
  korvello::Task<std::shared_ptr<korvello::MLModel>> findingEncoder = store->encoder();
  const std::shared_ptr<korvello::MLModel> encoder = co_await std::move(findingEncoder);
  const korvello::MLDictionaryFeatureProvider encoderFeed(std::map<std::string, korvello::MLFeatureValue, std::less<>>{
      {"tokens", korvello::MLFeatureValue::multiArray(encoderInputs.tokens)},
      {"x_mask", korvello::MLFeatureValue::multiArray(encoderInputs.xMask)}});
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> encoding = riririzPredict(encoder, encoderFeed);
  const std::unique_ptr<korvello::MLFeatureProvider> encoded = co_await std::move(encoding);
  // Both prior outputs hold one row of encoderTokens values per channel, so channel k of token i
  // is read at k * encoderTokens + i.
  const std::int64_t priorCount = static_cast<std::int64_t>(channels) * RiririzConstants::encoderTokens;
  const std::vector<float> mean = riririzReadOutput(*encoded, "m_p", priorCount);
  const std::vector<float> logScale = riririzReadOutput(*encoded, "logs_p", priorCount);
  const std::vector<float> logw = riririzReadOutput(*encoded, "logw", RiririzConstants::encoderTokens);

  const std::vector<std::int64_t> durations = riririzDurations(logw, tokenCount, speed);
  std::int64_t frames = 0;
  for (std::int64_t d : durations) frames += d;

  korvello::Task<std::pair<std::shared_ptr<korvello::MLModel>, int>> findingBucket = store->synthesizer(frames);
  const std::pair<std::shared_ptr<korvello::MLModel>, int> found = co_await std::move(findingBucket);
  const std::shared_ptr<korvello::MLModel>& synthesizerModel = found.first;
  const int bucket = found.second;

  // The bucket holds the sum of the durations, so frame stays below bucket in the loops. Columns
  // past the last frame keep their zeros.
  std::vector<float> latent(static_cast<std::size_t>(channels) * static_cast<std::size_t>(bucket), 0.0f);
  RiririzNoiseGenerator noise(seed);
  std::size_t frame = 0;
  // The nesting by token, frame and channel decides which noise value lands where; another order
  // would change the audio for a given seed. With durations {2, 1}, token 0 fills columns 0 and 1
  // and token 1 fills column 2.
  for (std::size_t i = 0; i < tokenCount; ++i) {
    for (std::int64_t step = 0; step < durations[i]; ++step, ++frame) {
      for (int k = 0; k < channels; ++k) {
        const std::size_t prior = static_cast<std::size_t>(k) * RiririzConstants::encoderTokens + i;
        const float epsilon = noise.next();
        latent[static_cast<std::size_t>(k) * static_cast<std::size_t>(bucket) + frame] =
            mean[prior] + noiseScale * (epsilon * std::exp(logScale[prior]));
      }
    }
  }
  const RiririzSynthesizerInputs synthesizerInputs = riririzSynthesizerInputs(latent, channels, bucket, frames);
  const korvello::MLDictionaryFeatureProvider synthesizerFeed(
      std::map<std::string, korvello::MLFeatureValue, std::less<>>{
          {"z_p", korvello::MLFeatureValue::multiArray(synthesizerInputs.zP)},
          {"y_mask", korvello::MLFeatureValue::multiArray(synthesizerInputs.yMask)}});
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> synthesizing =
      riririzPredict(synthesizerModel, synthesizerFeed);
  const std::unique_ptr<korvello::MLFeatureProvider> synthesized = co_await std::move(synthesizing);
  std::vector<float> samples = riririzReadOutput(*synthesized, "audio", std::nullopt);
  riririzFinishAudio(samples, frames);
  co_return samples;
}

}  // namespace

RiririzNoiseGenerator::RiririzNoiseGenerator(std::uint64_t seed) : state_(seed == 0 ? kRiririzGolden : seed) {}

float RiririzNoiseGenerator::next() {
  if (hasCached_) {
    hasCached_ = false;
    return cached_;
  }
  // A Box-Muller step: two uniform values give two normal ones, the cosine one returned now and
  // the sine one kept for the next call. u1 reads the state one step ahead and u2 two steps ahead,
  // where the state then stays.
  const float u1 = riririzUniform(state_ + kRiririzGolden);
  state_ += 2 * kRiririzGolden;
  const float u2 = riririzUniform(state_);
  const float radius = std::sqrt(-2.0f * std::log(u1));
  const float theta = u2 * 6.283185f;
  cached_ = radius * std::sin(theta);
  hasCached_ = true;
  return radius * std::cos(theta);
}

RiririzEncoderInputs riririzEncoderInputs(const std::vector<std::int32_t>& tokens) {
  const std::int64_t width = RiririzConstants::encoderTokens;
  RiririzEncoderInputs inputs{MLMultiArray::make({1, width}, MLMultiArrayDataType::int32),
                              MLMultiArray::make({1, 1, width}, MLMultiArrayDataType::float32)};
  auto* ids = static_cast<std::int32_t*>(inputs.tokens->dataPointer());
  auto* mask = static_cast<float*>(inputs.xMask->dataPointer());
  // Only the first count entries are written; ids and mask past them stay as make() left them.
  // Three tokens set mask entries 0 to 2.
  const std::size_t count = std::min(tokens.size(), static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < count; ++i) {
    ids[i] = tokens[i];
    mask[i] = 1.0f;
  }
  return inputs;
}

RiririzSynthesizerInputs riririzSynthesizerInputs(const std::vector<float>& latent, int channels, int bucket,
                                                  std::int64_t frames) {
  RiririzSynthesizerInputs inputs{MLMultiArray::make({1, channels, bucket}, MLMultiArrayDataType::float32),
                                  MLMultiArray::make({1, 1, bucket}, MLMultiArrayDataType::float32)};
  auto* z = static_cast<float*>(inputs.zP->dataPointer());
  // The latent is already laid out as channels by bucket, so it is copied flat. The minimum keeps
  // a differing size from running past either buffer.
  std::copy_n(latent.begin(), std::min<std::size_t>(latent.size(), static_cast<std::size_t>(inputs.zP->count())), z);
  auto* mask = static_cast<float*>(inputs.yMask->dataPointer());
  for (std::int64_t f = 0; f < std::min<std::int64_t>(frames, bucket); ++f) mask[f] = 1.0f;
  return inputs;
}

std::vector<std::int64_t> riririzDurations(const std::vector<float>& logw, std::size_t tokenCount, float speed) {
  const float inverse = 1.0f / speed;
  std::vector<float> rounded(tokenCount);
  double total = 0.0;
  for (std::size_t i = 0; i < tokenCount; ++i) {
    // Speed is applied before rounding up: an e^logw of 2.7 lasts 3 frames at speed 1 and, as
    // 1.35, 2 frames at speed 2.
    const float d = std::ceil(inverse * std::exp(logw[i]));
    // A NaN would pass both range checks on total, since its comparisons are false, and reach the
    // integer conversion.
    if (std::isnan(d)) throw RiririzError::predictionFailed(fmt::format("duration of token {} is not a number", i));
    rounded[i] = std::max(d, 0.0f);
    total += rounded[i];
  }
  // One token may have duration 0, when its exponential underflows; the input is refused only if
  // all of them do.
  if (total < 1.0) throw RiririzError::inputProcessingFailed("predicted zero total duration");
  if (total > RiririzConstants::maxFrames) {
    // 2^63 as a double: anything at or above it (infinity too) is capped.
    const std::int64_t frames = total >= 9223372036854775808.0 ? std::numeric_limits<std::int64_t>::max()
                                                                : static_cast<std::int64_t>(total);
    throw RiririzError::durationOverflow(frames, RiririzConstants::maxFrames);
  }
  // Every duration is now finite and at most 2048.
  std::vector<std::int64_t> durations(tokenCount);
  for (std::size_t i = 0; i < tokenCount; ++i) durations[i] = static_cast<std::int64_t>(rounded[i]);
  return durations;
}

void riririzFinishAudio(std::vector<float>& samples, std::int64_t frames) {
  // The synthesizer works on a whole bucket, so samples past the real frames are cut. At 256
  // samples per frame, 300 frames in bucket 384 leave 76800.
  const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)) * RiririzConstants::hopLength;
  if (samples.size() > limit) samples.resize(limit);
  const std::size_t n = samples.size();
  if (n >= 2) {
    // The fade covers at most half the samples, so the two ramps do not overlap. With 10 samples
    // it is 5 long with weights 0, 0.2, 0.4, 0.6 and 0.8, and the first and last samples become 0.
    const std::size_t fadeLength = std::min<std::size_t>(n / 2, 120);
    for (std::size_t j = 0; j < fadeLength; ++j) {
      const float weight = static_cast<float>(j) / static_cast<float>(fadeLength);
      samples[j] *= weight;
      samples[n - 1 - j] *= weight;
    }
  }
  // A NaN would otherwise become a full-scale click.
  for (float& sample : samples) sample = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
}

// The store pointer and the other arguments are passed by value into the coroutine, so the task
// does not need this object to stay alive.
korvello::Task<std::vector<float>> RiririzSynthesizer::synthesize(std::vector<std::int32_t> tokens, std::uint64_t seed,
                                                                  float noiseScale, float speed) const {
  return riririzSynthesize(store, variant, std::move(tokens), seed, noiseScale, speed);
}

}  // namespace sondrel
