/*
 * Turns samples into text through three steps that hand arrays to one another: the preprocessor's
 * features set the frame count, the encoder input is sized from that count, and the decoder reads
 * only as many logit frames as the encoder step reports valid. Both public entry points first move
 * to the actor's executor and then share one synchronous path. The models, language and text
 * normalisation are fixed at construction, so no step leaves state behind for the next call.
 */
#include "libs/sondrel/streaming/sense_voice_manager.h"

#include <algorithm>
#include <cstring>

#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/runtime/model_output_reader.h"
#include "libs/sondrel/streaming/best_token_ids.h"
#include "libs/sondrel/streaming/special_tags.h"
#include "libs/sondrel/vocabulary/ctc_decoding.h"
#include "platform/mlmodel/ml_feature_provider.h"

namespace sondrel {

namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// The encoder takes its scalar inputs as int32 arrays of shape [1], so each number gets an array
// of its own.
std::shared_ptr<MLMultiArray> senseVoiceInt32(std::int32_t value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  static_cast<std::int32_t*>(array->dataPointer())[0] = value;
  return array;
}

std::string senseVoiceTrimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // Text of blanks alone ends here; past this line a last non-blank character surely exists and
  // the length below cannot wrap.
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

korvello::Task<std::shared_ptr<SenseVoiceManager>> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                                            ProgressHandler progressHandler) {
  korvello::Task<SenseVoiceModels> loading = SenseVoiceModels::downloadAndLoad(precision, std::move(progressHandler));
  SenseVoiceModels models = co_await std::move(loading);
  co_return std::make_shared<SenseVoiceManager>(std::move(models), SenseVoiceConfig::defaultLanguage,
                                                SenseVoiceConfig::defaultTextNorm);
}

korvello::Task<std::string> SenseVoiceManager::transcribe(std::filesystem::path audioURL) {
  // The hop comes first, so reading and resampling the file also run on the actor's executor and
  // not on the caller's.
  co_await korvello::hopTo(executor());
  const AudioConverter converter(AudioConverter::defaultTargetFormat(), false);
  const std::vector<float> samples = converter.resampleAudioFile(audioURL);
  co_return transcribeNow(samples);
}

korvello::Task<std::string> SenseVoiceManager::transcribe(std::vector<float> audio) {
  co_await korvello::hopTo(executor());
  co_return transcribeNow(audio);
}

std::string SenseVoiceManager::transcribeNow(const std::vector<float>& audio) const {
  // Returning here keeps a zero-length waveform from reaching the preprocessor.
  if (audio.empty()) return "";
  const std::shared_ptr<MLMultiArray> features = runPreprocessor(audio);
  // validFrames leaves out the bucket's padding, so decoding stops before the logits of the
  // zero-filled tail.
  const auto [logits, validFrames] = runEncoder(*features);
  return decodeCtc(*logits, validFrames);
}

std::shared_ptr<MLMultiArray> SenseVoiceManager::runPreprocessor(const std::vector<float>& audio) const {
  auto waveform = MLMultiArray::make({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
  auto* data = static_cast<float*>(waveform->dataPointer());
  // Moves samples from -1...1 to the range of 16-bit audio, still as floats: 0.5 becomes 16384.
  for (std::size_t i = 0; i < audio.size(); ++i) data[i] = audio[i] * SenseVoiceConfig::waveformScale;
  const korvello::MLDictionaryFeatureProvider input({{"waveform", korvello::MLFeatureValue::multiArray(waveform)}});
  const std::unique_ptr<korvello::MLFeatureProvider> output = models_.preprocessor->prediction(input);
  const std::optional<korvello::MLFeatureValue> features = output->featureValue("features");
  std::shared_ptr<MLMultiArray> array = features ? features->multiArrayValue() : nullptr;
  // runEncoder reads the frame count from shape()[1], which needs at least two dimensions.
  if (!array || array->shape().size() < 2) {
    throw ASRError::processingFailed("SenseVoice preprocessor produced no `features`");
  }
  return array;
}

std::pair<std::shared_ptr<MLMultiArray>, std::int64_t> SenseVoiceManager::runEncoder(
    const MLMultiArray& features) const {
  std::int64_t frames = features.shape()[1];
  if (frames > SenseVoiceConfig::maxFrames) {
    logger_.warning("Audio exceeds max length; truncating " + std::to_string(frames) + " \u2192 " +
                    std::to_string(SenseVoiceConfig::maxFrames) + " frames");
    // Cut before the bucket, the copy and speech_lengths are derived, so all three use the same
    // count: 2000 frames become 1800 everywhere.
    frames = SenseVoiceConfig::maxFrames;
  }
  const std::int64_t bucket = SenseVoiceConfig::pickBucket(frames);
  auto speech = MLMultiArray::make({1, bucket, SenseVoiceConfig::featureDim}, MLMultiArrayDataType::float32);
  auto* speechData = static_cast<float*>(speech->dataPointer());
  // The copy below fills only the first frames, so the rest must already be zero: 300 frames in
  // the 512 bucket leave 212 zero rows.
  std::fill(speechData, speechData + speech->count(), 0.0F);
  // Through the strides: a padded row must not shift values into other frames.
  const std::vector<float> values = copyFirstAsFloat32(features, frames * SenseVoiceConfig::featureDim);
  // Fits because frames never exceeds the bucket: 300 frames bring 168000 values into a buffer of
  // 286720.
  std::copy(values.begin(), values.end(), speechData);

  const korvello::MLDictionaryFeatureProvider input({
      {"speech", korvello::MLFeatureValue::multiArray(speech)},
      {"speech_lengths", korvello::MLFeatureValue::multiArray(senseVoiceInt32(static_cast<std::int32_t>(frames)))},
      {"language", korvello::MLFeatureValue::multiArray(senseVoiceInt32(language_))},
      {"textnorm", korvello::MLFeatureValue::multiArray(senseVoiceInt32(textNorm_))},
  });
  const std::unique_ptr<korvello::MLFeatureProvider> output = models_.encoder->prediction(input);
  const std::optional<korvello::MLFeatureValue> value = output->featureValue("ctc_logits");
  std::shared_ptr<MLMultiArray> logits = value ? value->multiArrayValue() : nullptr;
  if (!logits || logits->shape().size() != 3 ||
      (logits->dataType() != MLMultiArrayDataType::float32 && logits->dataType() != MLMultiArrayDataType::float16)) {
    throw ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`");
  }
  // The encoder's output has four query positions more than the audio frames, so 300 frames give
  // 304 valid ones.
  return {logits, frames + SenseVoiceConfig::numQueryTokens};
}

std::string SenseVoiceManager::decodeCtc(const MLMultiArray& logits, std::int64_t validFrames) const {
  // Bounded by both the logits' length and the valid count. Logits with fewer than two dimensions
  // count as zero frames.
  const std::int64_t count = std::min(logits.shape().size() > 1 ? logits.shape()[1] : 0, validFrames);
  const std::vector<std::int64_t> ids = bestTokenIds(logits, count);
  std::vector<std::int64_t> kept;
  std::optional<std::int64_t> previous;
  for (const std::int64_t id : ids) {
    // An empty previous differs from any id, so the first frame is kept unless it is blank. The
    // ids 0, 5, 5, 0, 5, 7, 7 leave 5, 5, 7.
    if (id != SenseVoiceConfig::blankId && id != previous) kept.push_back(id);
    // Updated for blanks and repeats too. If blanks were skipped here, 5, 0, 5 would collapse into
    // a single 5.
    previous = id;
  }
  // Trimming comes last because removing a tag can leave blanks at either end of the text.
  return senseVoiceTrimmed(removeSpecialTags(decodeCtcTokenIds(kept, models_.vocabulary)));
}

}  // namespace sondrel
