/*
 * Sets up a chunk processor over a shared sample source and converts tokens between parallel
 * arrays and ChunkToken records. A decoded window enters through chunkTokensOf, which checks its
 * arrays and zips them; after merging, resultOfChunkTokens splits the records again for
 * makeRecognitionResult. The constructor's limits are asserts, so a build with NDEBUG does not
 * check them.
 */
#include "libs/sondrel/asr/chunking/chunk_processor.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "core/text/text.h"
#include "core/text/unicode_forms.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/asr/manager/asr_result_assembly.h"

namespace sondrel {
namespace {

// Called only inside an assert, hence maybe_unused. The bounds lie just within the 64-bit range of
// about 9.223e18, so the sample count can be cast; 2.0 s gives 32000.
[[maybe_unused]] bool overlapFitsSamples(double overlapSeconds) {
  const double samples = overlapSeconds * 16000.0;
  return std::isfinite(samples) && samples > -9.2e18 && samples < 9.2e18;
}

}  // namespace

ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples,
                               AppLogger logger, double overlapSeconds, std::int64_t melContextSamples,
                               std::int64_t noMelWarmupPrefixFrames)
    : sampleSource_(std::move(sampleSource)),
      totalSamples_(totalSamples),
      logger_(std::move(logger)),
      overlapSeconds_(overlapSeconds),
      melContextSamples_(melContextSamples),
      noMelWarmupPrefixFrames_(noMelWarmupPrefixFrames) {
  // Tests the member, because the parameter was moved from and is null by now.
  assert(sampleSource_ != nullptr);
  assert(overlapFitsSamples(overlapSeconds_));
  // The prefix plus one more frame of 1280 samples must fit in 240000: 186 frames need 239360 and
  // pass, 187 need 240640 and fail.
  assert(noMelWarmupPrefixFrames_ >= 0 && noMelWarmupPrefixFrames_ * 1280 + 1280 <= 240000);
  assert(melContextSamples_ >= 0 && melContextSamples_ <= chunkGeometry(true, std::nullopt).strideSamples);
}

std::vector<float> ChunkProcessor::readSamples(std::int64_t offset, std::int64_t count) const {
  // Clamped before the cast, since a negative count would turn into a huge unsigned size; such a
  // count yields an empty vector and no read.
  std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
  if (count > 0) sampleSource_->copySamples(samples.data(), offset, count);
  return samples;
}

std::vector<ChunkToken> zipTimedTokens(const std::vector<std::int64_t>& ids,
                                       const std::vector<std::int64_t>& timestamps,
                                       const std::vector<float>& confidences,
                                       const std::vector<std::int64_t>& durations) {
  // Surplus elements vanish without an error, so a caller that must notice a mismatch compares the
  // lengths first, as chunkTokensOf does.
  const std::size_t count = std::min({ids.size(), timestamps.size(), confidences.size(), durations.size()});
  std::vector<ChunkToken> tokens;
  tokens.reserve(count);
  for (std::size_t i = 0; i < count; ++i) tokens.push_back({ids[i], timestamps[i], confidences[i], durations[i]});
  return tokens;
}

ASRResult resultOfChunkTokens(const std::vector<ChunkToken>& tokens, std::int64_t sampleCount, double processingTime,
                              const TokenVocabulary& vocabulary, const ASRConfig& config, const AppLogger& logger) {
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> frames;
  std::vector<float> confidences;
  std::vector<std::int64_t> durations;
  for (const ChunkToken& token : tokens) {
    ids.push_back(token.token);
    frames.push_back(token.timestamp);
    confidences.push_back(token.confidence);
    durations.push_back(token.duration);
  }
  return makeRecognitionResult(ids, frames, confidences, durations, sampleCount, processingTime, vocabulary, config,
                               logger);
}

bool containsNonPunctuationScalar(std::string_view text) {
  for (char32_t scalar : korvello::text::toUtf32(text)) {
    // The word mark U+2581 is itself a symbol, so a token of just that mark gives false, while a
    // blank (category Zs) gives true.
    const char group = korvello::text::generalCategory(scalar).front();
    if (group != 'P' && group != 'S') return true;
  }
  return false;
}

std::int64_t saturatingFrameCount(double frames) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(frames)) return 0;
  // This literal rounds up to 2^63 as a double, one past the largest integer, so equality has to
  // saturate too.
  if (frames >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (frames <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(frames);
}

std::vector<ChunkToken> chunkTokensOf(const WindowInferenceResult& result) {
  const TdtHypothesis& hypothesis = result.hypothesis;
  if (hypothesis.ySequence.empty() || result.encoderSequenceLength == 0) return {};
  const std::size_t count = hypothesis.ySequence.size();
  if (hypothesis.timestamps.size() != count || hypothesis.tokenConfidences.size() != count) {
    throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
  }
  std::vector<std::int64_t> durations = hypothesis.tokenDurations;
  // Replaced as a whole: a shorter list would make the zip drop tokens, so 5 ids with 3 durations
  // become 5 tokens of duration 0.
  if (durations.size() != count) durations.assign(count, 0);
  return zipTimedTokens(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences, durations);
}

}  // namespace sondrel
