/*
 * Runs transcription from samples to text. Audio that fits one window goes through `transcribe`;
 * longer audio is handed to `transcribeLong`, which walks over it in steps of the hop and merges
 * the token ids. Both rely on `transcribeWindow`, which chains spectrogram, encoder and decoder
 * and adds its timings to the caller's totals. Models come from `loadModels`, which returns them
 * without storing them, so the caller passes them to each transcription.
 */
#include "libs/sondrel/engines/cohere/cohere_pipeline.h"

#include <algorithm>
#include <chrono>

#include "core/concurrency/monotonic_clock.h"
#include "libs/sondrel/engines/cohere/cohere_decoder.h"
#include "libs/sondrel/engines/overlapping_token_merge.h"

namespace sondrel {
namespace {

constexpr std::int64_t kCohereWindow = CohereAsrConfig::maxSamples;
// The product is cut to whole samples. The hop must be positive for the window loop to advance,
// and no larger than the window, or samples between windows would be skipped.
constexpr auto kCohereHop = static_cast<std::int64_t>(CohereAsrConfig::chunkHopSeconds * CohereAsrConfig::sampleRate);
// The spectrogram width the encoder step demands. At a hop of 160 samples and 16 kHz it covers 35
// s.
constexpr std::int64_t kCohereFixedFrames = 3500;

// Only differences of these readings are used.
double cohereNow() {
  // Created once and never destroyed, so it stays usable while other static objects are torn down.
  static auto* clock = new korvello::SystemMonotonicClock;
  return std::chrono::duration<double>(clock->now().time_since_epoch()).count();
}

}  // namespace

CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : mel_(std::move(mel)) {}

korvello::Task<CoherePipeline::LoadedModels> CoherePipeline::loadModels(std::filesystem::path encoderDir,
                                                                        std::filesystem::path decoderDir,
                                                                        std::filesystem::path vocabDir,
                                                                        DecoderVariant variant,
                                                                        korvello::MLComputeUnits computeUnits) {
  korvello::Task<LoadedModels> loading = CohereModels::loadModels(std::move(encoderDir), std::move(decoderDir),
                                                                  std::move(vocabDir), variant, computeUnits);
  co_return co_await std::move(loading);
}

// The span, the models and both counters are borrowed across suspensions, so the caller must keep
// them alive until the task is done. The seconds are added, not assigned, which lets several
// windows share one pair of totals.
korvello::Task<std::vector<std::int64_t>> CoherePipeline::transcribeWindow(
    std::span<const float> audio, const LoadedModels& models, CohereAsrConfig::Language language,
    std::int64_t maxNewTokens, float repetitionPenalty, std::int64_t noRepeatNgram, double& encoderSeconds,
    double& decoderSeconds) {
  CohereMelSpectrogram::Output spectrogram = mel_->compute(audio);
  auto [mel, featureLength] =
      CohereMelSpectrogram::padOrTruncate(std::move(spectrogram.mel), spectrogram.validFrames, kCohereFixedFrames);
  // Reached by empty audio and by anything shorter than one hop, such as 159 samples at a hop of
  // 160, since the valid frame count then rounds down to 0.
  if (featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");
  const double encodeStart = cohereNow();
  korvello::Task<std::pair<std::shared_ptr<korvello::MLMultiArray>, std::int64_t>> encoding =
      CohereDecoder::encode(mel, featureLength, models.encoder);
  auto [hidden, validFrames] = co_await std::move(encoding);
  const double encodeEnd = cohereNow();
  // Cache type, mask kind and step all derive from the same model set; mixing sets could feed the
  // decoder arrays it does not accept.
  korvello::Task<std::vector<std::int64_t>> decoding = CohereDecoder::decode(
      hidden, validFrames, language, maxNewTokens, repetitionPenalty, noRepeatNgram,
      CohereDecoder::cacheDataType(*models.decoder), usesStaticSelfMask(models.decoderVariant),
      CohereDecoder::modelStep(models.decoder));
  std::vector<std::int64_t> tokens = co_await std::move(decoding);
  // Both totals change only after encoder and decoder have succeeded. They are elapsed times and
  // include any waiting while suspended.
  decoderSeconds += cohereNow() - encodeEnd;
  encoderSeconds += encodeEnd - encodeStart;
  co_return tokens;
}

korvello::Task<CoherePipeline::TranscriptionResult> CoherePipeline::transcribe(
    std::vector<float> audio, LoadedModels models, CohereAsrConfig::Language language, std::int64_t maxNewTokens,
    float repetitionPenalty, std::int64_t noRepeatNgram) {
  // One window's spectrogram would silently lose what follows 35 s.
  if (static_cast<std::int64_t>(audio.size()) > kCohereWindow) {
    co_return co_await transcribeLong(std::move(audio), std::move(models), language, maxNewTokens, repetitionPenalty,
                                      noRepeatNgram);
  }
  // The clock starts after the hop, so waiting for the executor is not counted in totalSeconds.
  co_await korvello::hopTo(executor());
  const double start = cohereNow();
  TranscriptionResult result;
  korvello::Task<std::vector<std::int64_t>> window = transcribeWindow(
      audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram, result.encoderSeconds,
      result.decoderSeconds);
  result.tokenIds = co_await std::move(window);
  result.text = CohereModels::detokenize(result.tokenIds, *models.vocabulary);
  // Covers the spectrogram and the detokenizing too, so it is not just the sum of the encoder and
  // decoder seconds.
  result.totalSeconds = cohereNow() - start;
  co_return result;
}

korvello::Task<CoherePipeline::TranscriptionResult> CoherePipeline::transcribeLong(
    std::vector<float> audio, LoadedModels models, CohereAsrConfig::Language language, std::int64_t maxNewTokens,
    float repetitionPenalty, std::int64_t noRepeatNgram) {
  co_await korvello::hopTo(executor());
  const double start = cohereNow();
  const auto n = static_cast<std::int64_t>(audio.size());
  // A view into the coroutine's own copy of the audio, which must not be moved or resized while
  // windows are running.
  const std::span<const float> samples(audio);
  TranscriptionResult result;
  // With a window of 10, a hop of 8 and 21 samples the windows are 0–10, 8–18 and 16–21. A further
  // window starts only if the previous one fell short of the end, so the last is always longer
  // than window minus hop.
  for (std::int64_t s = 0;; s += kCohereHop) {
    const std::int64_t end = std::min(n, s + kCohereWindow);
    korvello::Task<std::vector<std::int64_t>> window =
        transcribeWindow(samples.subspan(static_cast<std::size_t>(s), static_cast<std::size_t>(end - s)), models,
                         language, maxNewTokens, repetitionPenalty, noRepeatNgram, result.encoderSeconds,
                         result.decoderSeconds);
    std::vector<std::int64_t> tokens = co_await std::move(window);
    // Each window is decoded with its own cache and history, so text in the shared stretch can be
    // produced twice; the merge gets the ids so far and the new ones to join them. For the first
    // window the accumulated list is empty.
    result.tokenIds = mergeChunkTokens(result.tokenIds, tokens, 32, 4);
    if (s + kCohereWindow >= n) break;
  }
  // Detokenized once over the merged ids, so a character whose byte pieces come from two windows
  // is still decoded whole.
  result.text = CohereModels::detokenize(result.tokenIds, *models.vocabulary);
  result.totalSeconds = cohereNow() - start;
  co_return result;
}

// Both inputs are read only and a new list is returned, so the caller may assign the result to the
// list it passed as `accumulated`.
std::vector<std::int64_t> CoherePipeline::mergeChunkTokens(const std::vector<std::int64_t>& accumulated,
                                                           const std::vector<std::int64_t>& window,
                                                           std::size_t maxOverlap, std::size_t minMatch) {
  return mergeOverlappingTokenIds(accumulated, window, maxOverlap, minMatch);
}

}  // namespace sondrel
