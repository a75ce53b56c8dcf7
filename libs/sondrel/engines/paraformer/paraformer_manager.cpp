/*
 * Runs one clip through four models in a row and reads the best token ids back as text or timed
 * segments. The public calls move onto the executor, then `recognize` does the model work and
 * hands a `Recognition` to `decodeText` or `timedSegments`. Between encoder and decoder,
 * `cifIntegrateAndFire` condenses the frame rows into token embeddings. The encoder and decoder
 * take zero-padded arrays together with the true lengths, so the frame and token limits are
 * checked before anything is copied into them.
 */
#include "libs/sondrel/engines/paraformer/paraformer_manager.h"

#include <algorithm>
#include <cstring>

#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/engines/paraformer/paraformer_timestamps.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/model_output_reader.h"
#include "libs/sondrel/streaming/best_token_ids.h"
#include "libs/sondrel/streaming/tokenizer.h"
#include "platform/accelerate/half.h"
#include "platform/mlmodel/ml_feature_provider.h"

namespace sondrel {
namespace {

using korvello::MLDictionaryFeatureProvider;
using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

constexpr std::int64_t kParaformerDim = ParaformerConfig::encoderDim;

// A missing feature gives null, so callers test the pointer before they look at the shape.
std::shared_ptr<MLMultiArray> paraformerOutput(const korvello::MLFeatureProvider& output, std::string_view name) {
  auto value = output.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

// Dereferences the array, so the null test comes first. `paraformerEncoderRows` reads whatever is
// not float32 as float16, which holds only because this check has let no other type through.
bool paraformerFloats(const std::shared_ptr<MLMultiArray>& array) {
  return array->dataType() == MLMultiArrayDataType::float32 || array->dataType() == MLMultiArrayDataType::float16;
}

std::shared_ptr<MLMultiArray> paraformerZeros(std::vector<std::int64_t> shape) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  // All-zero bytes are 0.0f in float32. The rows past the real frames or tokens are never written
  // again, so the padding rests on this fill.
  std::memset(array->dataPointer(), 0, static_cast<std::size_t>(array->count()) * sizeof(float));
  return array;
}

// The values passed are frame and token counts already limited to 512 and 128, so narrowing to 32
// bits loses nothing.
std::shared_ptr<MLMultiArray> paraformerScalarInt(std::int64_t value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  *static_cast<std::int32_t*>(array->dataPointer()) = static_cast<std::int32_t>(value);
  return array;
}

// Row i: the 512 values from storage offset i × strides[1], float16 widened.
std::vector<std::vector<float>> paraformerEncoderRows(const MLMultiArray& output, std::int64_t frames) {
  // Strides count elements, not bytes, and may exceed the row width: with a row stride of 576, row
  // 2 starts at element 1152, not 1024.
  const std::int64_t rowStep = output.strides()[1];
  const std::int64_t valueStep = output.strides()[2];
  std::vector<std::vector<float>> rows(static_cast<std::size_t>(frames), std::vector<float>(kParaformerDim));
  for (std::int64_t i = 0; i < frames; ++i) {
    auto& row = rows[static_cast<std::size_t>(i)];
    // A block copy is right only for float32 values lying side by side; other layouts take the
    // loop below.
    if (output.dataType() == MLMultiArrayDataType::float32 && valueStep == 1) {
      std::memcpy(row.data(), static_cast<const float*>(output.dataPointer()) + i * rowStep,
                  static_cast<std::size_t>(kParaformerDim) * sizeof(float));
      continue;
    }
    for (std::int64_t k = 0; k < kParaformerDim; ++k) {
      const std::int64_t offset = i * rowStep + k * valueStep;
      row[static_cast<std::size_t>(k)] =
          output.dataType() == MLMultiArrayDataType::float32
              ? static_cast<const float*>(output.dataPointer())[offset]
              : korvello::accelerate::halfToFloat(static_cast<const std::uint16_t*>(output.dataPointer())[offset]);
    }
  }
  return rows;
}

const AppLogger& paraformerManagerLogger() {
  static const AppLogger logger("ParaformerManager");
  return logger;
}

}  // namespace

// What `recognize` passes on to the two readers. `alphas` holds one weight per feature frame with
// the padding cut off, and is filled even when no token fired. `tokenCount` says how many of the
// decoder's token positions are real.
struct ParaformerManager::Recognition {
  std::vector<float> alphas;
  std::shared_ptr<MLMultiArray> logits;  // none when nothing fired
  std::int64_t tokenCount = 0;
};

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

korvello::Task<std::shared_ptr<ParaformerManager>> ParaformerManager::load(ParaformerPrecision precision,
                                                                           ProgressHandler progressHandler) {
  korvello::Task<ParaformerModels> loading = ParaformerModels::downloadAndLoad(precision, std::move(progressHandler));
  co_return std::make_shared<ParaformerManager>(co_await std::move(loading));
}

korvello::Task<std::string> ParaformerManager::transcribe(std::filesystem::path audioURL) {
  co_await korvello::hopTo(executor());
  // Reading and converting the file happens after the hop, so it also holds up other calls on this
  // manager.
  const std::vector<float> samples = AudioConverter().resampleAudioFile(audioURL);
  co_return decodeText(recognize(samples));
}

korvello::Task<std::string> ParaformerManager::transcribe(std::vector<float> audio) {
  // `audio` is a by-value parameter and lives in the coroutine frame, so it stays valid across the
  // hop; `recognize` gets only a span over it.
  co_await korvello::hopTo(executor());
  co_return decodeText(recognize(audio));
}

korvello::Task<std::vector<TimestampedSegment>> ParaformerManager::transcribeWithTimestamps(
    std::filesystem::path audioURL) {
  co_await korvello::hopTo(executor());
  const std::vector<float> samples = AudioConverter().resampleAudioFile(audioURL);
  // The same samples serve twice: for the recognition and for placing the segments in time.
  co_return timedSegments(recognize(samples), samples);
}

korvello::Task<std::vector<TimestampedSegment>> ParaformerManager::transcribeWithTimestamps(
    std::vector<float> audio) {
  co_await korvello::hopTo(executor());
  co_return timedSegments(recognize(audio), audio);
}

// Each model output is checked for presence, rank and size before its data is read, because the
// copies index by `F` and `n` without further checks.
ParaformerManager::Recognition ParaformerManager::recognize(std::span<const float> audio) const {
  // Preprocessor.
  auto waveform = MLMultiArray::make({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
  auto* scaled = static_cast<float*>(waveform->dataPointer());
  // Samples from -1 to 1 are brought to the range of 16-bit audio: 0.5 becomes 16384.
  for (std::size_t i = 0; i < audio.size(); ++i) scaled[i] = audio[i] * ParaformerConfig::waveformScale;
  const auto preprocessed = models_.preprocessor->prediction(
      MLDictionaryFeatureProvider({{"waveform", MLFeatureValue::multiArray(waveform)}}));
  auto features = paraformerOutput(*preprocessed, "features");
  if (!features || features->shape().size() != 3 || features->shape()[2] < ParaformerConfig::featureDim) {
    throw ASRError::processingFailed("Paraformer preprocessor produced no `features`");
  }
  const std::int64_t F = features->shape()[1];
  // The decoder's `enc` array has 512 rows and receives `F` of them below; without this limit that
  // copy would run past its end.
  if (F > ParaformerConfig::decoderEncFrames) {
    throw ASRError::processingFailed("Paraformer audio too long (" + std::to_string(F) + " frames); at most " +
                                     std::to_string(ParaformerConfig::decoderEncFrames));
  }

  // Encoder, over the first F frames in a zero-padded bucket.
  const std::int64_t B = ParaformerConfig::pickEncoderBucket(F);
  auto speech = paraformerZeros({1, B, ParaformerConfig::featureDim});
  // Strided or half-precision features are read element by element.
  const std::vector<float> firstFrames = copyFirstAsFloat32(*features, F * ParaformerConfig::featureDim);
  std::memcpy(speech->dataPointer(), firstFrames.data(), firstFrames.size() * sizeof(float));
  const auto encoded = models_.encoder->prediction(
      MLDictionaryFeatureProvider({{"speech", MLFeatureValue::multiArray(speech)},
                                   {"speech_lengths", MLFeatureValue::multiArray(paraformerScalarInt(F))}}));
  auto encoderOutput = paraformerOutput(*encoded, "enc_out");
  if (!encoderOutput || !paraformerFloats(encoderOutput) || encoderOutput->shape().size() != 3 ||
      encoderOutput->shape()[1] < F || encoderOutput->shape()[2] < kParaformerDim) {
    throw ASRError::processingFailed("Paraformer encoder produced no `enc_out`");
  }

  // CIF weights, from the bucket-length encoder output as it came.
  const auto weighted = models_.cifAlphas->prediction(
      MLDictionaryFeatureProvider({{"enc_out", MLFeatureValue::multiArray(encoderOutput)}}));
  auto alphas = paraformerOutput(*weighted, "alphas");
  if (!alphas || alphas->shape().size() != 2 || alphas->shape()[1] < F) {
    throw ASRError::processingFailed("Paraformer CifAlphas produced no `alphas`");
  }
  Recognition recognition;
  // Only the weights of real frames are kept, so the padded part of the bucket cannot fire tokens.
  recognition.alphas = copyFirstAsFloat32(*alphas, F);

  const auto rows = paraformerEncoderRows(*encoderOutput, F);
  // The firing frames are dropped here; the timed path works from `alphas` instead.
  auto embeddings = cifIntegrateAndFire(rows, recognition.alphas).first;
  const auto n = static_cast<std::int64_t>(embeddings.size());
  // With no token there is nothing to decode. The missing logits tell both readers to return an
  // empty result.
  if (n == 0) return recognition;
  // `ac` has room for 128 embeddings, so this must come before the copy into it.
  if (n > ParaformerConfig::decoderMaxTokens) {
    throw ASRError::processingFailed("Paraformer fired " + std::to_string(n) + " tokens; at most " +
                                     std::to_string(ParaformerConfig::decoderMaxTokens));
  }

  // Decoder, over fixed-size inputs.
  auto enc = paraformerZeros({1, ParaformerConfig::decoderEncFrames, kParaformerDim});
  auto ac = paraformerZeros({1, ParaformerConfig::decoderMaxTokens, kParaformerDim});
  for (std::int64_t i = 0; i < F; ++i) {
    std::memcpy(static_cast<float*>(enc->dataPointer()) + i * kParaformerDim, rows[static_cast<std::size_t>(i)].data(),
                static_cast<std::size_t>(kParaformerDim) * sizeof(float));
  }
  for (std::int64_t j = 0; j < n; ++j) {
    std::memcpy(static_cast<float*>(ac->dataPointer()) + j * kParaformerDim,
                embeddings[static_cast<std::size_t>(j)].data(), static_cast<std::size_t>(kParaformerDim) * sizeof(float));
  }
  // `elen` and `tn` give the real numbers of frames and tokens, which the fixed array sizes do not
  // show.
  const auto decoded = models_.decoder->prediction(
      MLDictionaryFeatureProvider({{"enc", MLFeatureValue::multiArray(enc)},
                                   {"elen", MLFeatureValue::multiArray(paraformerScalarInt(F))},
                                   {"ac", MLFeatureValue::multiArray(ac)},
                                   {"tn", MLFeatureValue::multiArray(paraformerScalarInt(n))}}));
  auto logits = paraformerOutput(*decoded, "logits");
  // The readers take the best id at `n` token positions, so the logits must have at least that
  // many.
  if (!logits || !paraformerFloats(logits) || logits->shape().size() != 3 || logits->shape()[1] < n) {
    throw ASRError::processingFailed("Paraformer decoder produced no `logits`");
  }
  recognition.logits = std::move(logits);
  recognition.tokenCount = n;
  paraformerManagerLogger().debug("Paraformer decoded " + std::to_string(n) + " tokens from " + std::to_string(F) +
                                  " frames");
  return recognition;
}

// Adds up frame weights and closes an embedding when the sum reaches 1. Weights 0.6, 0.7, 0.3 give
// 0.6 × row 0 + 0.4 × row 1, fired at frame 1, and carry 0.3 × row 1 over. Frame 2 brings the sum
// to 0.6, the tail's 0.45 lifts it to 1.05, and a second embedding fires at 3. `alphas` needs a
// weight for every row, and all rows the same width.
std::pair<std::vector<std::vector<float>>, std::vector<std::int64_t>> ParaformerManager::cifIntegrateAndFire(
    const std::vector<std::vector<float>>& encoderRows, std::span<const float> alphas) {
  const std::size_t D = encoderRows.empty() ? static_cast<std::size_t>(kParaformerDim) : encoderRows.front().size();
  float integrated = 0.0f;
  std::vector<float> accumulator(D, 0.0f);
  std::vector<std::vector<float>> embeddings;
  std::vector<std::int64_t> firing;
  for (std::size_t i = 0; i < encoderRows.size(); ++i) {
    const float w = alphas[i];
    const auto& row = encoderRows[i];
    integrated += w;
    if (integrated < ParaformerConfig::cifThreshold) {
      for (std::size_t k = 0; k < D; ++k) accumulator[k] += w * row[k];
      continue;
    }
    const float rest = integrated - ParaformerConfig::cifThreshold;
    // The frame is split: `part` fills the sum up to exactly the threshold and `rest` opens the
    // next embedding. With 0.6 before and a weight of 0.7, `rest` is 0.3 and `part` 0.4.
    const float part = w - rest;
    for (std::size_t k = 0; k < D; ++k) accumulator[k] += part * row[k];
    // Stored as a copy, because the accumulator is overwritten just below.
    embeddings.push_back(accumulator);
    firing.push_back(static_cast<std::int64_t>(i));
    // Plain assignment, not addition: the fired sum must not leak into the next token.
    for (std::size_t k = 0; k < D; ++k) accumulator[k] = rest * row[k];
    integrated = rest;
  }
  // A remainder of about 0.55 or more still becomes a last token, unscaled; a smaller one is
  // dropped. With no rows the sum is only 0.45, so nothing fires.
  integrated += ParaformerConfig::cifTailThreshold;
  if (integrated >= ParaformerConfig::cifThreshold) {
    embeddings.push_back(accumulator);
    firing.push_back(static_cast<std::int64_t>(encoderRows.size()));
  }
  return {std::move(embeddings), std::move(firing)};
}

std::string ParaformerManager::decodeText(const Recognition& recognition) const {
  if (!recognition.logits) return "";
  std::string text;
  for (std::int64_t id : bestTokenIds(*recognition.logits, recognition.tokenCount)) {
    // Skips blank, start and end in one test, which relies on `eosId` being the highest of the
    // three.
    if (id <= ParaformerConfig::eosId) continue;
    // An id the vocabulary lacks adds nothing and is no error.
    if (auto found = models_.vocabulary->find(id); found != models_.vocabulary->end()) text += found->second;
  }
  return wordPieceText(std::move(text));
}

std::vector<TimestampedSegment> ParaformerManager::timedSegments(const Recognition& recognition,
                                                                 std::span<const float> audio) const {
  if (!recognition.logits) return {};
  std::vector<std::string> tokens;
  for (std::int64_t id : bestTokenIds(*recognition.logits, recognition.tokenCount)) {
    if (id <= ParaformerConfig::eosId) continue;
    if (auto found = models_.vocabulary->find(id); found != models_.vocabulary->end() && !found->second.empty()) {
      tokens.push_back(found->second);
    }
  }
  // Special, unknown and empty pieces are left out of `tokens` while `alphas` still covers all
  // frames, so there can be fewer tokens than fired embeddings.
  return buildTimestampedSegments(tokens, recognition.alphas, audio);
}

}  // namespace sondrel
