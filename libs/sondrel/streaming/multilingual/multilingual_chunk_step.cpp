// The chunk step of the multilingual recognizer: the energy gate, the mel
// input with its cache, the encoder in its stateless or stateful form, the
// hand-over of the caches and the prefetch of the next chunk's encoder
// outputs, which runs on the shared pool while this chunk is decoded.
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

#include "core/concurrency/task_handle.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/streaming/multilingual/multilingual_tensors.h"
#include "libs/sondrel/streaming/multilingual/streaming_nemotron_multilingual_asr_manager.h"

namespace sondrel {

using korvello::MLFeatureValue;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::Task;

namespace {

std::uint64_t chunkStepNanos() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// A whole value in the C locale's float syntax, no leading white space.
std::optional<float> chunkStepParseFloat(const char* text) {
  if (text == nullptr || *text == '\0' || std::isspace(static_cast<unsigned char>(*text))) return std::nullopt;
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* end = nullptr;
  const float value = strtof_l(text, &end, cLocale);
  if (end == text || *end != '\0') return std::nullopt;
  return value;
}

// An optional sign and decimal digits within int64.
std::optional<std::int64_t> chunkStepParseInt(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view view(text);
  bool negative = false;
  if (!view.empty() && (view.front() == '+' || view.front() == '-')) {
    negative = view.front() == '-';
    view.remove_prefix(1);
  }
  if (view.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
  for (const char c : view) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                               : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

bool chunkStepIsLow(const std::vector<float>& samples, float threshold) {
  if (samples.empty()) return true;
  double sum = 0;
  for (const float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size())) < threshold;
}

}  // namespace

float StreamingNemotronMultilingualAsrManager::vadRmsThreshold() {
  static const float threshold = [] {
    const auto value = chunkStepParseFloat(std::getenv("SONDREL_VAD_RMS_THRESHOLD"));
    return value && *value > 0.0F && *value < 1.0F ? *value : 0.0F;
  }();
  return threshold;
}

std::int64_t StreamingNemotronMultilingualAsrManager::vadHangoverChunks() {
  static const std::int64_t hangover = [] {
    const auto value = chunkStepParseInt(std::getenv("SONDREL_VAD_HANGOVER_CHUNKS"));
    return value && *value >= 1 ? *value : std::int64_t{2};
  }();
  return hangover;
}

Task<void> StreamingNemotronMultilingualAsrManager::processChunk(std::vector<float> chunk,
                                                                 std::optional<std::vector<float>> nextChunk) {
  co_await korvello::hopTo(executor());
  co_await processChunkOnExecutor(std::move(chunk), std::move(nextChunk));
}

StreamingNemotronMultilingualAsrManager::ChunkRollback StreamingNemotronMultilingualAsrManager::takeRollback() const {
  ChunkRollback rollback;
  rollback.tokenCount = f_.accumulatedTokenIds.size();
  rollback.timingCount = f_.accumulatedTokenTimings.size();
  rollback.firstDetectedLanguage = f_.firstDetectedLanguage;
  rollback.cacheChannel = f_.cacheChannel;
  rollback.cacheTime = f_.cacheTime;
  rollback.cacheLen = f_.cacheLen;
  rollback.melCache = f_.melCache;
  rollback.prefetchedEncoded = f_.prefetchedEncoded;
  rollback.prefetchedEncoderProj = f_.prefetchedEncoderProj;
  rollback.hState = f_.hState;
  rollback.cState = f_.cState;
  rollback.lastToken = f_.lastToken;
  if (f_.encoderState) rollback.encoderState = f_.encoderState->snapshot();
  return rollback;
}

void StreamingNemotronMultilingualAsrManager::applyRollback(const ChunkRollback& rollback) {
  if (f_.accumulatedTokenIds.size() > rollback.tokenCount) f_.accumulatedTokenIds.resize(rollback.tokenCount);
  if (f_.accumulatedTokenTimings.size() > rollback.timingCount) f_.accumulatedTokenTimings.resize(rollback.timingCount);
  f_.firstDetectedLanguage = rollback.firstDetectedLanguage;
  f_.cacheChannel = rollback.cacheChannel;
  f_.cacheTime = rollback.cacheTime;
  f_.cacheLen = rollback.cacheLen;
  f_.melCache = rollback.melCache;
  f_.prefetchedEncoded = rollback.prefetchedEncoded;
  f_.prefetchedEncoderProj = rollback.prefetchedEncoderProj;
  f_.hState = rollback.hState;
  f_.cState = rollback.cState;
  f_.lastToken = rollback.lastToken;
  if (f_.encoderState && rollback.encoderState) f_.encoderState->restore(*rollback.encoderState);
}

Task<std::optional<StreamingNemotronMultilingualAsrManager::EncoderPrefetchResult>>
StreamingNemotronMultilingualAsrManager::prefetchEncoderOutputs(
    std::optional<std::vector<float>> nextChunk, bool stateful, bool disabled, Array cacheChannel, Array cacheTime,
    Array cacheLen, Array melCache, std::optional<NemotronMelExtractor> extractor, std::int32_t promptId,
    std::int64_t totalMelFrames, std::int64_t melFeatures, std::int64_t preEncodeCache, Model encoder,
    ModelCallObserver observer) {
  if (!nextChunk || disabled || stateful || !cacheChannel || !cacheTime || !cacheLen || !extractor || !encoder) {
    co_return std::nullopt;
  }
  const float threshold = vadRmsThreshold();
  if (threshold > 0 && chunkStepIsLow(*nextChunk, threshold)) co_return std::nullopt;
  const auto mel = extractor->extract(*nextChunk);
  const auto input = makeEncoderMelInput(melCache, *mel, totalMelFrames, melFeatures, preEncodeCache);
  const korvello::MLDictionaryFeatureProvider provider({{"mel", MLFeatureValue::multiArray(input)},
                                                        {"mel_length",
                                                         MLFeatureValue::multiArray(makeInt32Value({1}, static_cast<std::int32_t>(totalMelFrames)))},
                                                        {"cache_channel", MLFeatureValue::multiArray(cacheChannel)},
                                                        {"cache_time", MLFeatureValue::multiArray(cacheTime)},
                                                        {"cache_len", MLFeatureValue::multiArray(cacheLen)},
                                                        {"prompt_id", MLFeatureValue::multiArray(makeInt32Value({1}, promptId))}});
  const auto output = co_await runModelObserved(observer, "encoder", *encoder, provider, {}, nullptr);
  EncoderPrefetchResult result;
  result.encoded = multilingualOutput(*output, "encoded");
  result.cacheChannel = multilingualOutput(*output, "cache_channel_out");
  result.cacheTime = multilingualOutput(*output, "cache_time_out");
  result.cacheLen = multilingualOutput(*output, "cache_len_out");
  if (!result.encoded || !result.cacheChannel || !result.cacheTime || !result.cacheLen) co_return std::nullopt;
  result.encoderProj = multilingualOutput(*output, "encoder_proj");
  result.melCache = makeMelCacheTail(*mel, melFeatures, preEncodeCache);
  co_return result;
}

Task<void> StreamingNemotronMultilingualAsrManager::processChunkOnExecutor(std::vector<float> chunk,
                                                                           std::optional<std::vector<float>> nextChunk) {
  if (!f_.melExtractor || !f_.encoder || !f_.cacheChannel || !f_.cacheTime || !f_.cacheLen || !f_.hState ||
      !f_.cState || !f_.tokenizer) {
    throw ASRError::notInitialized();
  }
  ++f_.chunkCount;
  const float threshold = vadRmsThreshold();
  if (threshold > 0) {
    if (!chunkStepIsLow(chunk, threshold)) {
      f_.vadConsecutiveLowChunks = 0;
    } else {
      ++f_.vadConsecutiveLowChunks;
      if (f_.vadConsecutiveLowChunks >= vadHangoverChunks()) {
        ++f_.vadSkipCount;
        f_.absoluteFrameBase += static_cast<std::int64_t>(chunk.size()) / 1280;
        co_return;
      }
    }
  }
  const auto rollback = takeRollback();
  const auto tokenizer = f_.tokenizer;
  std::optional<korvello::TaskHandle<std::optional<EncoderPrefetchResult>>> prefetch;
  std::exception_ptr failure;
  try {
    const std::uint64_t t0 = chunkStepNanos();
    Array encoded;
    Array encoderProj;
    const bool stateful = f_.encoderState != nullptr;
    if (f_.prefetchedEncoded) {
      encoded = f_.prefetchedEncoded;
      encoderProj = f_.prefetchedEncoderProj;
      f_.prefetchedEncoded = nullptr;
      f_.prefetchedEncoderProj = nullptr;
      f_.prepNanos += chunkStepNanos() - t0;
    } else {
      const auto mel = f_.melExtractor->extract(chunk);
      f_.prepNanos += chunkStepNanos() - t0;
      const std::uint64_t t1 = chunkStepNanos();
      const auto& config = f_.config;
      std::map<std::string, MLFeatureValue, std::less<>> inputs{
          {"mel", MLFeatureValue::multiArray(makeEncoderMelInput(f_.melCache, *mel, config.totalMelFrames,
                                                                 config.melFeatures, config.preEncodeCache))},
          {"mel_length",
           MLFeatureValue::multiArray(makeInt32Value({1}, static_cast<std::int32_t>(config.totalMelFrames)))},
          {"cache_len", MLFeatureValue::multiArray(f_.cacheLen)},
          {"prompt_id", MLFeatureValue::multiArray(makeInt32Value({1}, f_.currentPromptId))}};
      if (!stateful) {
        inputs.emplace("cache_channel", MLFeatureValue::multiArray(f_.cacheChannel));
        inputs.emplace("cache_time", MLFeatureValue::multiArray(f_.cacheTime));
      }
      const korvello::MLDictionaryFeatureProvider provider(std::move(inputs));
      const Model encoder = f_.encoder;
      const auto state = f_.encoderState;
      const auto output = co_await runModel("encoder", *encoder, provider, f_.encoderPredictionOptions.value_or(korvello::MLPredictionOptions{}),
                                            state.get());
      if (!stateful) {
        if (auto value = multilingualOutput(*output, "cache_channel_out")) f_.cacheChannel = value;
        if (auto value = multilingualOutput(*output, "cache_time_out")) f_.cacheTime = value;
      }
      if (auto value = multilingualOutput(*output, "cache_len_out")) f_.cacheLen = value;
      encoded = multilingualOutput(*output, "encoded");
      if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
      encoderProj = multilingualOutput(*output, "encoder_proj");
      f_.encNanos += chunkStepNanos() - t1;
      f_.melCache = makeMelCacheTail(*mel, config.melFeatures, config.preEncodeCache);
    }
    // Read here, on the executor, so the prefetch reads no environment.
    const bool disabled = std::getenv("SONDREL_DISABLE_TRIPLE_STAGE") != nullptr;
    prefetch = korvello::spawn(
        korvello::TaskPriority::medium, korvello::globalExecutor(),
        [next = std::move(nextChunk), stateful, disabled, channel = f_.cacheChannel, time = f_.cacheTime,
         len = f_.cacheLen, melCache = f_.melCache, extractor = f_.prefetchMelExtractor, prompt = f_.currentPromptId,
         total = f_.config.totalMelFrames, features = f_.config.melFeatures, pre = f_.config.preEncodeCache,
         encoder = f_.encoder, observer = observer_]() mutable -> Task<std::optional<EncoderPrefetchResult>> {
          co_return co_await prefetchEncoderOutputs(std::move(next), stateful, disabled, channel, time, len, melCache,
                                                    std::move(extractor), prompt, total, features, pre, encoder,
                                                    observer);
        });
    co_await decodeAndStore(encoded, encoderProj, tokenizer, chunkStepNanos());
    auto handle = *prefetch;
    prefetch.reset();
    const auto result = co_await handle.value();
    if (result) {
      f_.prefetchedEncoded = result->encoded;
      f_.prefetchedEncoderProj = result->encoderProj;
      f_.cacheChannel = result->cacheChannel;
      f_.cacheTime = result->cacheTime;
      f_.cacheLen = result->cacheLen;
      f_.melCache = result->melCache;
    }
    f_.absoluteFrameBase += encoded->shape().size() == 3 ? encoded->shape()[2] : 0;
    ++f_.processedChunks;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (prefetch) {
    prefetch->cancel();
    try {
      (void)co_await prefetch->value();
    } catch (...) {
      // Its result is dropped with the chunk.
    }
  }
  applyRollback(rollback);
  std::rethrow_exception(failure);
}

}  // namespace sondrel
