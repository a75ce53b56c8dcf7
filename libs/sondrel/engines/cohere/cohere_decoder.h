// The two model stages of one Cohere window: the encoder step (a 128 × 3500
// spectrogram to hidden states and the count of encoder frames of real
// audio) and the cached decoder loop: the ten-token language prompt is fed
// one id per step, then tokens are chosen greedily under a repetition
// penalty and n-gram blocking until the end token or the step limit. The
// key/value cache lives outside the model as sixteen arrays handed from one
// step to the next.
//
//   auto [hidden, valid] = co_await CohereDecoder::encode(mel, featureLength, *models.encoder);
//   auto ids = co_await CohereDecoder::decode(hidden, valid, Language::english, 100, 1.1f, 3,
//                                             CohereDecoder::cacheDataType(*models.decoder), true,
//                                             CohereDecoder::modelStep(models.decoder));
//
// Every cache, mask and history belongs to one `decode` call. The loop
// suspends at each step; the static helpers touch no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/engines/cohere/cohere_asr_config.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel::CohereDecoder {

using Caches = std::array<std::shared_ptr<korvello::MLMultiArray>, 8>;

// What one step feeds the decoder.
struct StepInput {
  std::int32_t token;
  std::int32_t position;
  std::shared_ptr<korvello::MLMultiArray> encoderHiddenStates;
  std::shared_ptr<korvello::MLMultiArray> crossAttentionMask;
  std::shared_ptr<korvello::MLMultiArray> attentionMask;
  Caches keyCaches;
  Caches valueCaches;
};

// What it gives; a missing output is null.
struct StepOutput {
  std::shared_ptr<korvello::MLMultiArray> logits;
  Caches keyCaches;
  Caches valueCaches;
};

using Step = std::function<korvello::Task<StepOutput>(const StepInput&)>;

// Predicts with the decoder on a blocking thread (so the caller's actor runs
// other calls meanwhile), under the names "input_id", "position_id",
// "encoder_hidden_states", "cross_attention_mask", "attention_mask",
// "k_cache_<i>", "v_cache_<i>" → "logits", "k_cache_<i>_out", "v_cache_<i>_out".
Step modelStep(std::shared_ptr<const korvello::MLModel> decoder);

// Throws invalidInput "Spectrogram must be 128 × 3500" for a smaller one and
// encodingFailed "Encoder output missing 'hidden_states'" (also for an output
// of fewer than two dimensions); the runtime's errors pass through.
korvello::Task<std::pair<std::shared_ptr<korvello::MLMultiArray>, std::int64_t>> encode(
    const std::vector<std::vector<float>>& mel, std::int64_t featureLength,
    std::shared_ptr<const korvello::MLModel> encoder);

// ceil(featureLength × encoderFrames / melFrames), within 1 … encoderSeqLen.
std::int64_t encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen, std::int64_t melFrames,
                                std::int64_t encoderFrames);

// The generated ids, without prompt and end token: at most `maxNewTokens`
// (and 99); none, without a step, for maxNewTokens ≤ 0. Throws
// decodingFailed "Decoder output missing 'logits'" or "Missing updated
// cache for layer <i>", and the step's errors.
korvello::Task<std::vector<std::int64_t>> decode(std::shared_ptr<korvello::MLMultiArray> encoderHiddenStates,
                                                 std::int64_t encoderValidFrames, CohereAsrConfig::Language language,
                                                 std::int64_t maxNewTokens, float repetitionPenalty,
                                                 std::int64_t noRepeatNgram, korvello::MLMultiArrayDataType cacheType,
                                                 bool usesStaticSelfMask, Step step);

void applyRepetitionPenalty(std::vector<float>& scores, const std::vector<std::int64_t>& history, float penalty);
void applyNoRepeatNgram(std::vector<float>& scores, const std::vector<std::int64_t>& history, std::int64_t ngramSize);
// The first index of the largest score; NaN never wins.
std::int64_t bestScoreIndex(const std::vector<float>& scores);

std::shared_ptr<korvello::MLMultiArray> makeCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t validFrames,
                                                               korvello::MLMultiArrayDataType dataType);
std::shared_ptr<korvello::MLMultiArray> makeSelfAttentionMask(std::int64_t step, bool usesStaticSelfMask,
                                                              korvello::MLMultiArrayDataType dataType);
// The declared type of "k_cache_0", else float16.
korvello::MLMultiArrayDataType cacheDataType(const korvello::MLModel& decoder);
void zeroFill(korvello::MLMultiArray& array);
// Every element in storage order: float16 widened, float32 copied, others converted.
std::vector<float> floatValues(const korvello::MLMultiArray& array);

}  // namespace sondrel::CohereDecoder
