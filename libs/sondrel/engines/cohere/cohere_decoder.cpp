/*
 * Turns a mel spectrogram into token ids in two stages. The encode step packs the spectrogram into
 * a fixed-size window, runs the encoder and returns its hidden states with the number of frames
 * that cover real audio. Those two values go into decode, which feeds one token per step: first
 * the language prompt, then its own choices. The key and value caches that a step returns are the
 * input of the next, so steps must run strictly in order. Scores are adjusted against the token
 * history before the best one is taken. The model sits behind a Step function, made by modelStep,
 * so the loop itself doesn't depend on it.
 */
#include "libs/sondrel/engines/cohere/cohere_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "core/concurrency/run_blocking.h"
#include "platform/accelerate/half.h"
#include "platform/mlmodel/ml_feature_provider.h"

namespace sondrel::CohereDecoder {
namespace {

using korvello::MLDictionaryFeatureProvider;
using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// With a hop of 160 samples at 16000 samples a second there are 100 frames a second, so 3500
// frames span the 35 second audio limit.
constexpr std::int64_t kCohereMelFrames = 3500;
constexpr std::int64_t kCohereEncoderFrames = 438;
// Must equal the length of the list promptSequence returns, since decode indexes that list up to
// this count.
constexpr std::int64_t kCoherePromptSteps = 10;
// Lies within the half float range, which ends at 65504, so a mask entry stays finite in float16
// as well as in float32.
constexpr float kCohereMasked = -10000.0f;

// Writes float16 and float32 straight through the data pointer, ignoring strides, so the array
// must be contiguous and index a plain element offset. Other types go through the array's own
// setter.
void cohereSetValue(MLMultiArray& array, std::int64_t index, float value) {
  switch (array.dataType()) {
    case MLMultiArrayDataType::float16:
      static_cast<std::uint16_t*>(array.dataPointer())[index] = korvello::accelerate::floatToHalf(value);
      return;
    case MLMultiArrayDataType::float32: static_cast<float*>(array.dataPointer())[index] = value; return;
    default: array.setFloatValue(index, value); return;
  }
}

std::shared_ptr<MLMultiArray> cohereScalarInt(std::int64_t value) {
  auto array = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(array->dataPointer()) = static_cast<std::int32_t>(value);
  return array;
}

}  // namespace

Step modelStep(std::shared_ptr<const korvello::MLModel> decoder) {
  // A lambda coroutine keeps its captures in the closure, not in the coroutine frame, and input is
  // a reference. The Step and the StepInput must therefore both outlive the returned task; decode
  // holds both until its await ends.
  return [decoder](const StepInput& input) -> korvello::Task<StepOutput> {
    std::map<std::string, MLFeatureValue, std::less<>> features = {
        {"input_id", MLFeatureValue::multiArray(cohereScalarInt(input.token))},
        {"position_id", MLFeatureValue::multiArray(cohereScalarInt(input.position))},
        {"encoder_hidden_states", MLFeatureValue::multiArray(input.encoderHiddenStates)},
        {"cross_attention_mask", MLFeatureValue::multiArray(input.crossAttentionMask)},
        {"attention_mask", MLFeatureValue::multiArray(input.attentionMask)}};
    for (std::size_t i = 0; i < 8; ++i) {
      features.emplace("k_cache_" + std::to_string(i), MLFeatureValue::multiArray(input.keyCaches[i]));
      features.emplace("v_cache_" + std::to_string(i), MLFeatureValue::multiArray(input.valueCaches[i]));
    }
    const MLDictionaryFeatureProvider provider(std::move(features));
    const auto output = co_await korvello::runBlocking([&] { return decoder->prediction(provider); });
    const auto array = [&](const std::string& name) -> std::shared_ptr<MLMultiArray> {
      // An output the model doesn't provide becomes a null pointer here, not an error; decode
      // tests the logits and caches for null and throws.
      auto value = output->featureValue(name);
      return value ? value->multiArrayValue() : nullptr;
    };
    StepOutput result;
    result.logits = array("logits");
    for (std::size_t i = 0; i < 8; ++i) {
      result.keyCaches[i] = array("k_cache_" + std::to_string(i) + "_out");
      result.valueCaches[i] = array("v_cache_" + std::to_string(i) + "_out");
    }
    co_return result;
  };
}

korvello::Task<std::pair<std::shared_ptr<MLMultiArray>, std::int64_t>> encode(
    const std::vector<std::vector<float>>& mel, std::int64_t featureLength,
    std::shared_ptr<const korvello::MLModel> encoder) {
  const std::int64_t bands = CohereAsrConfig::numMelBins;
  // The band count is tested first and a failed test stops the loop, so no absent row is read.
  // Larger input passes, but only its first 128 bands and 3500 frames are copied.
  bool enough = static_cast<std::int64_t>(mel.size()) >= bands;
  for (std::int64_t b = 0; enough && b < bands; ++b) {
    enough = static_cast<std::int64_t>(mel[static_cast<std::size_t>(b)].size()) >= kCohereMelFrames;
  }
  if (!enough) throw CohereAsrError::invalidInput("Spectrogram must be 128 × 3500");
  auto features = MLMultiArray::make({1, bands, kCohereMelFrames}, MLMultiArrayDataType::float32);
  auto* values = static_cast<float*>(features->dataPointer());
  for (std::int64_t b = 0; b < bands; ++b) {
    // Bands lie end to end in the tensor, so band 2 starts at element 7000.
    std::memcpy(values + b * kCohereMelFrames, mel[static_cast<std::size_t>(b)].data(),
                static_cast<std::size_t>(kCohereMelFrames) * sizeof(float));
  }
  auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(length->dataPointer()) = static_cast<std::int32_t>(featureLength);
  const MLDictionaryFeatureProvider input({{"input_features", MLFeatureValue::multiArray(features)},
                                           {"feature_length", MLFeatureValue::multiArray(length)}});
  // The lambda refers to input and encoder by reference; both live in the coroutine frame, which
  // persists while the await is pending.
  const auto output = co_await korvello::runBlocking([&] { return encoder->prediction(input); });
  auto hidden = output->featureValue("hidden_states");
  if (!hidden || hidden->multiArrayValue()->shape().size() < 2) {
    throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
  }
  auto states = hidden->multiArrayValue();
  const std::int64_t S = states->shape()[1];
  co_return std::pair{states, encoderValidFrames(featureLength, S, kCohereMelFrames, kCohereEncoderFrames)};
}

// Scales mel frames to encoder frames and rounds up, so a partly filled last frame counts: 1000 of
// 3500 mel frames give 1000 * 438 / 3500 = 125.14, hence 126. The result never exceeds the
// encoder's length and is at least 1, even for zero input, so the cross mask leaves a frame open.
std::int64_t encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen, std::int64_t melFrames,
                                std::int64_t encoderFrames) {
  const auto frames = static_cast<std::int64_t>(
      std::ceil(static_cast<double>(featureLength) * static_cast<double>(encoderFrames) / static_cast<double>(melFrames)));
  return std::max<std::int64_t>(1, std::min(frames, encoderSeqLen));
}

korvello::Task<std::vector<std::int64_t>> decode(std::shared_ptr<MLMultiArray> encoderHiddenStates,
                                                 std::int64_t validFrames, CohereAsrConfig::Language language,
                                                 std::int64_t maxNewTokens, float repetitionPenalty,
                                                 std::int64_t noRepeatNgram, MLMultiArrayDataType cacheType,
                                                 bool staticSelfMask, Step step) {
  std::vector<std::int64_t> result;
  // The generating steps are those from the last prompt position on, so the
  // limit leaves room for exactly `maxNewTokens` of them.
  if (maxNewTokens <= 0) co_return result;
  // Position 9 yields the first new token: a limit of 5 gives L = 14, and steps 9 to 13 generate.
  // The cache length of 108 positions caps the output at 99 tokens.
  const std::int64_t L = std::min(kCoherePromptSteps - 1 + maxNewTokens, CohereAsrConfig::maxSeqLen);
  const std::vector<std::int64_t> cacheShape = {1, CohereAsrConfig::numDecoderHeads, CohereAsrConfig::maxSeqLen,
                                                CohereAsrConfig::headDim};
  Caches keys;
  Caches values;
  for (std::size_t i = 0; i < 8; ++i) {
    keys[i] = MLMultiArray::make(cacheShape, cacheType);
    zeroFill(*keys[i]);
    values[i] = MLMultiArray::make(cacheShape, cacheType);
    zeroFill(*values[i]);
  }
  const std::int64_t S = encoderHiddenStates->shape().size() >= 2 ? encoderHiddenStates->shape()[1] : 0;
  auto crossMask = makeCrossAttentionMask(S, validFrames, cacheType);
  const std::vector<std::int64_t> prompt = CohereAsrConfig::promptSequence(language);
  std::vector<std::int64_t> history;
  std::int64_t fed = prompt[0];
  for (std::int64_t s = 0; s < L; ++s) {
    StepInput input{static_cast<std::int32_t>(fed), static_cast<std::int32_t>(s), encoderHiddenStates, crossMask,
                    makeSelfAttentionMask(s, staticSelfMask, cacheType), keys, values};
    korvello::Task<StepOutput> stepping = step(input);
    StepOutput output = co_await std::move(stepping);
    if (!output.logits || output.logits->count() < 1) {
      throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
    }
    std::vector<float> scores = floatValues(*output.logits);
    applyRepetitionPenalty(scores, history, repetitionPenalty);
    applyNoRepeatNgram(scores, history, noRepeatNgram);
    const std::int64_t choice = bestScoreIndex(scores);
    history.push_back(fed);
    if (s >= kCoherePromptSteps - 1) {
      // Returns before the end token is stored, so the result doesn't contain it, and before the
      // cache checks, as no further step needs them.
      if (choice == CohereAsrConfig::SpecialTokens::eosToken) co_return result;
      result.push_back(choice);
    }
    for (std::size_t i = 0; i < 8; ++i) {
      if (!output.keyCaches[i] || !output.valueCaches[i]) {
        throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(i));
      }
      // The model returns whole updated caches, which replace the old ones; a stale cache would
      // lose the token just fed.
      keys[i] = std::move(output.keyCaches[i]);
      values[i] = std::move(output.valueCaches[i]);
    }
    // Step 8 queues the last prompt id, prompt[9]; from step 9 on the choice is fed back. Choices
    // made earlier are dropped, even an end token.
    fed = s < kCoherePromptSteps - 1 ? prompt[static_cast<std::size_t>(s + 1)] : choice;
  }
  co_return result;
}

void applyRepetitionPenalty(std::vector<float>& scores, const std::vector<std::int64_t>& history, float penalty) {
  if (penalty == 1.0f || history.empty()) return;
  // The set makes the penalty apply once per id, however often it occurs; the prompt alone holds
  // the language id twice.
  const std::set<std::int64_t> seen(history.begin(), history.end());
  for (std::int64_t id : seen) {
    if (id < 0 || id >= static_cast<std::int64_t>(scores.size())) continue;
    float& score = scores[static_cast<std::size_t>(id)];
    // Dividing a negative score would raise it, so the sign picks the operation. With penalty 2, a
    // score of 3 becomes 1.5 and -3 becomes -6.
    score = score >= 0.0f ? score / penalty : score * penalty;
  }
}

void applyNoRepeatNgram(std::vector<float>& scores, const std::vector<std::int64_t>& history, std::int64_t n) {
  const auto count = static_cast<std::int64_t>(history.size());
  if (n < 1 || count < n - 1) return;
  std::set<std::int64_t> banned;
  if (n == 1) {
    banned.insert(history.begin(), history.end());
  } else {
    const auto prefix = history.end() - (n - 1);
    for (std::int64_t i = 0; i + n <= count; ++i) {
      // Bans the id that followed an earlier occurrence of the last n - 1 ids. With n = 3 and
      // history 4, 8, 6, 4, 8 the prefix is 4, 8; it matches at i = 0, so 6 is banned.
      if (std::equal(prefix, history.end(), history.begin() + i)) banned.insert(history[static_cast<std::size_t>(i + n - 1)]);
    }
  }
  for (std::int64_t id : banned) {
    // A finite value keeps a banned id above negative infinity, so it can still be chosen if
    // nothing better remains.
    if (id >= 0 && id < static_cast<std::int64_t>(scores.size())) scores[static_cast<std::size_t>(id)] = -1e9f;
  }
}

std::int64_t bestScoreIndex(const std::vector<float>& scores) {
  std::int64_t best = 0;
  float bestValue = -std::numeric_limits<float>::infinity();
  bool found = false;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (std::isnan(scores[i])) continue;
    // The strict comparison keeps the lowest index on a tie, and found lets a first score of
    // negative infinity be taken. Empty or all-NaN scores give 0.
    if (!found || scores[i] > bestValue) {
      best = static_cast<std::int64_t>(i);
      bestValue = scores[i];
      found = true;
    }
  }
  return best;
}

std::shared_ptr<MLMultiArray> makeCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t validFrames,
                                                     MLMultiArrayDataType dataType) {
  auto mask = MLMultiArray::make({1, 1, 1, encoderSeqLen}, dataType);
  zeroFill(*mask);
  // Clamping keeps the start inside the mask. With 438 encoder frames and 126 valid ones, entries
  // 0 to 125 stay zero and 126 to 437 are masked.
  for (std::int64_t i = std::max<std::int64_t>(0, std::min(encoderSeqLen, validFrames)); i < encoderSeqLen; ++i) {
    cohereSetValue(*mask, i, kCohereMasked);
  }
  return mask;
}

// The growing form has one open entry per position so far. The static form has a fixed length of
// 108 and masks later positions: at step 9, entries 0 to 9 are open and 10 to 107 masked.
std::shared_ptr<MLMultiArray> makeSelfAttentionMask(std::int64_t step, bool staticSelfMask,
                                                    MLMultiArrayDataType dataType) {
  if (!staticSelfMask) {
    auto mask = MLMultiArray::make({1, 1, 1, step + 1}, dataType);
    zeroFill(*mask);
    return mask;
  }
  auto mask = MLMultiArray::make({1, 1, 1, CohereAsrConfig::maxSeqLen}, dataType);
  zeroFill(*mask);
  for (std::int64_t i = step + 1; i < CohereAsrConfig::maxSeqLen; ++i) cohereSetValue(*mask, i, kCohereMasked);
  return mask;
}

MLMultiArrayDataType cacheDataType(const korvello::MLModel& decoder) {
  const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
  // One cache input stands for all sixteen, as decode creates every cache and mask in a single
  // type. Without a constraint on it the answer is float16.
  const auto found = inputs.find("k_cache_0");
  if (found != inputs.end() && found->second.multiArrayConstraint) return found->second.multiArrayConstraint->dataType;
  return MLMultiArrayDataType::float16;
}

void zeroFill(MLMultiArray& array) {
  // Clearing bytes needs contiguous storage, because with strides count times element size doesn't
  // cover the right memory. Other cases are set element by element.
  if (array.isContiguous() && array.dataType() != MLMultiArrayDataType::float64 &&
      array.dataType() != MLMultiArrayDataType::int8) {
    std::memset(array.dataPointer(), 0, static_cast<std::size_t>(array.count()) * korvello::elementSize(array.dataType()));
    return;
  }
  for (std::int64_t i = 0; i < array.count(); ++i) array.setFloatValue(i, 0.0f);
}

// Copies the elements in linear order. In decode an index into this vector is taken as a token id,
// so the logits must hold a single row of scores.
std::vector<float> floatValues(const MLMultiArray& array) {
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float16) {
    korvello::accelerate::convertHalfToFloat(static_cast<const std::uint16_t*>(array.dataPointer()), values.data(),
                                             values.size());
  } else if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float32) {
    std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
  } else {
    for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = array.floatValue(i);
  }
  return values;
}

}  // namespace sondrel::CohereDecoder
