/*
 * Turns 16 kHz samples into text by running four models in a chain and joining the token sequences
 * of neighbouring windows. Both `transcribe` overloads hop onto the executor and call
 * `transcribeSamples`, which cuts the audio and hands the pieces to `transcribeWindow`. That one
 * runs preprocessor and encoder, after which `decodeTokens` extends the token list by one argmax
 * per decoder pass. Merging works on token ids, so text is made once, by `decodeText`, from the
 * joined list. Encoder, decoder and projection outputs are read through their strides, since
 * neither layout nor element type is taken for granted.
 */
#include "libs/sondrel/engines/canary/canary_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/engines/overlapping_token_merge.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/engines/canary/canary_config.h"
#include "libs/sondrel/streaming/special_tags.h"
#include "platform/accelerate/half.h"
#include "platform/mlmodel/ml_feature_provider.h"

namespace sondrel {
namespace {

using korvello::MLDictionaryFeatureProvider;
using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// Distance between window starts: 240000 samples less the 48000 shared ones gives 192000, or 12 s.
// The shared 3 s are what lets the merge find the same tokens on both sides of a cut.
constexpr std::int64_t kCanaryHop = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;

// The elements at storage offsets first ... first + count - 1 (in elements,
// not bytes), as float32. The span is copied out in one piece and the type
// chosen once: a model's output is read in bulk, not element by element.
std::vector<float> canaryStoredValues(const MLMultiArray& array, std::int64_t first, std::int64_t count) {
  const std::size_t size = korvello::elementSize(array.dataType());
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
  std::vector<float> values(n);
  if (n == 0) return values;
  // `first` counts elements, so it is scaled by the element size before it moves the byte pointer.
  // The caller must keep first + count within the array's storage; nothing here checks it.
  const auto* base = static_cast<const unsigned char*>(array.dataPointer()) + static_cast<std::size_t>(first) * size;
  // The argument only carries the type T; its value is ignored. Copying into a vector of T first
  // means the source bytes need no particular alignment. Half floats arrive as 16-bit patterns and
  // need a real conversion, where a plain cast would yield the pattern's integer value.
  const auto typed = [&]<typename T>(T) {
    std::vector<T> raw(n);
    std::memcpy(raw.data(), base, n * sizeof(T));
    for (std::size_t i = 0; i < n; ++i) {
      if constexpr (std::is_same_v<T, std::uint16_t>) {
        values[i] = korvello::accelerate::halfToFloat(raw[i]);
      } else {
        values[i] = static_cast<float>(raw[i]);
      }
    }
  };
  switch (array.dataType()) {
    case MLMultiArrayDataType::float32: std::memcpy(values.data(), base, n * sizeof(float)); break;
    case MLMultiArrayDataType::float16: typed(std::uint16_t{}); break;
    case MLMultiArrayDataType::float64: typed(double{}); break;
    case MLMultiArrayDataType::int32: typed(std::int32_t{}); break;
    case MLMultiArrayDataType::int8: typed(std::int8_t{}); break;
  }
  return values;
}

// The storage offset one past the array's last element.
std::int64_t canaryStorageEnd(const MLMultiArray& array) {
  // An empty array has a dimension of 0, which would put a negative term into the sum below, so it
  // is answered first.
  if (array.count() == 0) return 0;
  std::int64_t last = 0;
  // The last element has the highest index in each dimension. For shape [1, 1024, 188] with
  // strides [192512, 1, 1024] that is 0 + 1023 + 187 · 1024 = 192511, so the end is 192512. With
  // padded strides the end is larger than the element count.
  for (std::size_t d = 0; d < array.shape().size(); ++d) last += (array.shape()[d] - 1) * array.strides()[d];
  return last + 1;
}

// An absent output becomes a null pointer rather than an error, so that the caller can throw with
// its own stage's name or, for "encoder_length", fall back to a default.
std::shared_ptr<MLMultiArray> canaryOutput(const korvello::MLFeatureProvider& output, std::string_view name) {
  auto value = output.featureValue(name);
  if (!value) return nullptr;
  return value->multiArrayValue();
}

// A [1, a, b] output with at least the given sizes, else none.
bool canaryHasRank3(const std::shared_ptr<MLMultiArray>& array, std::int64_t minDim1, std::int64_t minDim2) {
  // The rank is tested before any index is used. Callers go on to read strides 1 and 2 and loop to
  // the minimum sizes, so those reads depend on this check; larger dimensions pass and their
  // surplus is ignored.
  if (!array || array->shape().size() != 3 || array->strides().size() != 3) return false;
  return array->shape()[0] >= 1 && array->shape()[1] >= minDim1 && array->shape()[2] >= minDim2;
}

std::shared_ptr<MLMultiArray> canaryScalarInt(std::int64_t value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(array->dataPointer()) = static_cast<std::int32_t>(value);
  return array;
}

std::int64_t canaryFirstInt(const MLMultiArray& array) {
  // Goes through float so that integer and floating length outputs are read alike, then rounds to
  // the nearest integer. Float holds integers exactly up to 16777216, far above any frame count of
  // a 15 s window.
  return static_cast<std::int64_t>(std::llround(array.floatValue(0)));
}

// The decoder's positions: the declared last dimension of "input_ids", or
// 128 when it declares none or leaves it open.
std::int64_t canaryDecoderLength(const korvello::MLModel& decoder) {
  const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
  const auto found = inputs.find("input_ids");
  if (found == inputs.end() || !found->second.multiArrayConstraint) return CanaryConfig::maxDecoderSteps;
  const auto& shape = found->second.multiArrayConstraint->shape;
  if (shape.empty() || shape.back() < 1) return CanaryConfig::maxDecoderSteps;
  return shape.back();
}

}  // namespace

CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {}

korvello::Task<std::shared_ptr<CanaryManager>> CanaryManager::load(CanaryPrecision precision,
                                                                   ProgressHandler progressHandler) {
  // The model set is fetched before anything is loaded, and the loading after the `co_await`
  // blocks whichever thread resumed this task. The prompt is copied into the manager, which
  // afterwards depends on no shared one.
  korvello::Task<std::filesystem::path> downloading =
      CanaryModels::download(precision, false, std::move(progressHandler));
  const std::filesystem::path folder = co_await std::move(downloading);
  co_return std::make_shared<CanaryManager>(CanaryModels::load(folder, precision),
                                            CanaryConfig::promptEnTranscribePnc());
}

korvello::Task<std::string> CanaryManager::transcribe(std::filesystem::path audioURL) {
  co_await korvello::hopTo(executor());
  // Decoding the file happens after the hop, so it occupies the executor too and cannot interleave
  // with another transcription on this manager.
  const std::vector<float> samples = AudioConverter().resampleAudioFile(audioURL);
  co_return decodeText(transcribeSamples(samples));
}

korvello::Task<std::string> CanaryManager::transcribe(std::vector<float> audio) {
  co_await korvello::hopTo(executor());
  // `audio` lives in the coroutine's frame, which keeps the spans taken from it valid for the
  // whole call.
  co_return decodeText(transcribeSamples(audio));
}

std::vector<std::int64_t> CanaryManager::transcribeSamples(std::span<const float> audio) const {
  const auto n = static_cast<std::int64_t>(audio.size());
  if (n <= CanaryConfig::maxSamples) return transcribeWindow(audio);
  std::vector<std::int64_t> result;
  for (std::int64_t start = 0;; start += kCanaryHop) {
    const std::int64_t end = std::min(n, start + CanaryConfig::maxSamples);
    // On the first pass `result` is empty and the merge returns the window's tokens unchanged.
    // Afterwards the last 32 tokens so far are searched for a run of at least 4 that the new
    // window repeats.
    result = mergeOverlappingTokens(result, transcribeWindow(audio.subspan(start, end - start)), 32, 4);
    // Stops at the first window that reaches the end. 432000 samples take two windows (0 and
    // 192000), 432001 take a third at 384000. A further window is started only if samples lie
    // beyond the current one, so it holds more than the 48000 shared samples.
    if (start + CanaryConfig::maxSamples >= n) break;
  }
  return result;
}

std::vector<std::int64_t> CanaryManager::transcribeWindow(std::span<const float> window) const {
  // Preprocessor: the window at the start of a fixed zero-padded input.
  auto signal = MLMultiArray::make({1, CanaryConfig::maxSamples}, MLMultiArrayDataType::float32);
  std::memset(signal->dataPointer(), 0, static_cast<std::size_t>(CanaryConfig::maxSamples) * sizeof(float));
  // The window must not exceed `maxSamples`, or this copy would run past the buffer;
  // `transcribeSamples` cuts to that size. The real sample count travels separately as
  // "audio_length", since the padding cannot be told from silence.
  std::memcpy(signal->dataPointer(), window.data(), window.size() * sizeof(float));
  const auto preprocessed = models_.preprocessor->prediction(MLDictionaryFeatureProvider(
      {{"audio_signal", MLFeatureValue::multiArray(signal)},
       {"audio_length", MLFeatureValue::multiArray(canaryScalarInt(static_cast<std::int64_t>(window.size())))}}));
  auto processed = canaryOutput(*preprocessed, "processed");
  auto processedLength = canaryOutput(*preprocessed, "processed_length");
  if (!processed || !processedLength || processedLength->count() < 1) {
    throw ASRError::processingFailed("Canary preprocessor produced no `processed`");
  }

  const auto encoded = models_.encoder->prediction(MLDictionaryFeatureProvider(
      {{"features", MLFeatureValue::multiArray(processed)},
       {"features_length", MLFeatureValue::multiArray(canaryScalarInt(canaryFirstInt(*processedLength)))}}));
  auto encoder = canaryOutput(*encoded, "encoder");
  if (!canaryHasRank3(encoder, CanaryConfig::encoderHidden, CanaryConfig::encoderFrames)) {
    throw ASRError::processingFailed("Canary encoder produced no `encoder`");
  }
  // "encoder_length" is optional: without it all 188 frames count as valid.
  std::int64_t encodedLength = CanaryConfig::encoderFrames;
  if (auto length = canaryOutput(*encoded, "encoder_length"); length && length->count() >= 1) {
    encodedLength = canaryFirstInt(*length);
  }

  auto embeddings = transposedEncoderOutput(*encoder);
  auto mask = MLMultiArray::make({1, CanaryConfig::encoderFrames}, MLMultiArrayDataType::float32);
  auto* maskValues = static_cast<float*>(mask->dataPointer());
  // At least one frame stays on, so that the decoder always attends to something.
  const std::int64_t on = std::min(std::max<std::int64_t>(encodedLength, 1), CanaryConfig::encoderFrames);
  // Frames past the encoded length are masked out. A length of 13 turns on the first 13 frames and
  // leaves 175 at zero; a length above 188 is cut to 188, a length of 0 raised to 1.
  for (std::int64_t t = 0; t < CanaryConfig::encoderFrames; ++t) maskValues[t] = t < on ? 1.0f : 0.0f;
  return decodeTokens(embeddings, mask);
}

std::shared_ptr<MLMultiArray> CanaryManager::transposedEncoderOutput(const MLMultiArray& encoder) {
  auto embeddings = MLMultiArray::make({1, CanaryConfig::encoderFrames, CanaryConfig::encoderHidden},
                                       MLMultiArrayDataType::float32);
  auto* out = static_cast<float*>(embeddings->dataPointer());
  const std::int64_t s1 = encoder.strides()[1];
  const std::int64_t s2 = encoder.strides()[2];
  const std::vector<float> stored = canaryStoredValues(encoder, 0, canaryStorageEnd(encoder));
  for (std::int64_t t = 0; t < CanaryConfig::encoderFrames; ++t) {
    for (std::int64_t h = 0; h < CanaryConfig::encoderHidden; ++h) {
      // Only the first batch entry is read. With strides s1 = 188 and s2 = 1, channel 2 of frame 3
      // comes from 2 · 188 + 3 = 379 and goes to 3 · 1024 + 2 = 3074. The indices stay within
      // `stored` only for an encoder output of at least 1024 by 188.
      out[t * CanaryConfig::encoderHidden + h] = stored[static_cast<std::size_t>(h * s1 + t * s2)];
    }
  }
  return embeddings;
}

std::vector<std::int64_t> CanaryManager::decodeTokens(const std::shared_ptr<MLMultiArray>& encoderEmbeddings,
                                                      const std::shared_ptr<MLMultiArray>& encoderMask) const {
  const std::int64_t L = canaryDecoderLength(*models_.decoder);
  auto inputIds = MLMultiArray::make({1, L}, MLMultiArrayDataType::int32);
  auto decoderMask = MLMultiArray::make({1, L}, MLMultiArrayDataType::float32);
  auto hidden = MLMultiArray::make({1, CanaryConfig::encoderHidden}, MLMultiArrayDataType::float32);
  auto* ids = static_cast<std::int32_t*>(inputIds->dataPointer());
  auto* maskValues = static_cast<float*>(decoderMask->dataPointer());
  auto* hiddenValues = static_cast<float*>(hidden->dataPointer());
  std::fill(ids, ids + L, 0);
  std::fill(maskValues, maskValues + L, 0.0f);

  // A prompt longer than the decoder is cut to its length. If it fills the decoder there is no
  // position left to predict, and the result is empty without the decoder being run.
  std::int64_t len = std::min<std::int64_t>(L, static_cast<std::int64_t>(prompt_.size()));
  for (std::int64_t i = 0; i < len; ++i) {
    ids[i] = prompt_[static_cast<std::size_t>(i)];
    maskValues[i] = 1.0f;
  }
  std::vector<std::int64_t> generated;
  if (len >= L) return generated;

  // Both providers are built once, while the loop writes new tokens, mask entries and hidden
  // values through the raw pointers. This works only as long as the providers hand the models
  // these same arrays.
  const MLDictionaryFeatureProvider decoderInput({{"input_ids", MLFeatureValue::multiArray(inputIds)},
                                                  {"decoder_mask", MLFeatureValue::multiArray(decoderMask)},
                                                  {"encoder_embeddings", MLFeatureValue::multiArray(encoderEmbeddings)},
                                                  {"encoder_mask", MLFeatureValue::multiArray(encoderMask)}});
  const MLDictionaryFeatureProvider projectionInput({{"hidden", MLFeatureValue::multiArray(hidden)}});
  while (true) {
    const auto decoded = models_.decoder->prediction(decoderInput);
    auto states = canaryOutput(*decoded, "decoder");
    if (!canaryHasRank3(states, len, CanaryConfig::encoderHidden)) {
      throw ASRError::processingFailed("Canary decoder produced no `decoder`");
    }
    const std::int64_t s1 = states->strides()[1];
    const std::int64_t s2 = states->strides()[2];
    // The last position's row, from its first to its last stored element.
    const std::vector<float> row =
        canaryStoredValues(*states, (len - 1) * s1, (CanaryConfig::encoderHidden - 1) * s2 + 1);
    for (std::int64_t i = 0; i < CanaryConfig::encoderHidden; ++i) {
      hiddenValues[i] = row[static_cast<std::size_t>(i * s2)];
    }
    const auto projected = models_.projection->prediction(projectionInput);
    auto logits = canaryOutput(*projected, "logits");
    if (!logits) throw ASRError::processingFailed("Canary projection produced no `logits`");
    const std::int64_t token = argmaxToken(*logits);
    // The end token is neither stored nor fed back. Otherwise a pass raises `len` by one, so the
    // loop ends after at most L less the prompt length passes.
    if (token == CanaryConfig::eosId) return generated;
    generated.push_back(token);
    ids[len] = static_cast<std::int32_t>(token);
    maskValues[len] = 1.0f;
    ++len;
    // Tested after the increment, so that the next pass cannot write `ids[len]` beyond the buffer.
    // The token that filled the last position is kept.
    if (len == L) return generated;
  }
}

std::int64_t CanaryManager::argmaxToken(const MLMultiArray& logits) {
  // Positions are storage offsets, so an array with permuted strides is read
  // in memory order; the first of equal maxima is the lowest offset.
  const auto size = static_cast<std::int64_t>(korvello::elementSize(logits.dataType()));
  const std::vector<float> stored = canaryStoredValues(logits, 0, canaryStorageEnd(logits));
  float best = std::numeric_limits<float>::lowest();
  std::int64_t bestOffset = 0;
  bool found = false;
  for (std::int64_t i = 0; i < logits.count(); ++i) {
    const std::int64_t offset = logits.byteOffset(i) / size;
    const float v = stored[static_cast<std::size_t>(offset)];
    // Comparisons with NaN are false, so NaN is passed over. Minus infinity is not above the
    // starting value either, which leaves offset 0 for an array holding nothing else. The tie rule
    // matters for permuted strides: if offset 2 is visited before offset 1 and both hold the
    // maximum, 1 wins.
    if (v > best || (found && v == best && offset < bestOffset)) {
      best = v;
      bestOffset = offset;
      found = true;
    }
  }
  return bestOffset;
}

std::vector<std::int64_t> CanaryManager::mergeOverlappingTokens(const std::vector<std::int64_t>& merged,
                                                                const std::vector<std::int64_t>& next,
                                                                std::size_t overlap, std::size_t minMatch) {
  return mergeOverlappingTokenIds(merged, next, overlap, minMatch);
}

std::string CanaryManager::decodeText(const std::vector<std::int64_t>& tokens) const {
  std::string joined;
  for (std::int64_t id : tokens) {
    // An id without a vocabulary entry adds nothing and does not stop the rest.
    if (auto piece = models_.tokenizer->piece(id)) joined += *piece;
  }
  // Tags are removed after joining, so one spread over several pieces is still whole when searched
  // for. The second conversion tidies what the removal leaves behind.
  return wordPieceText(removeSpecialTags(wordPieceText(std::move(joined))));
}

}  // namespace sondrel
