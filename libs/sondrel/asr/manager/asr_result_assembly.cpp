/*
 * Turns the parallel arrays of a decode (token ids, frames, confidences, durations) into an
 * ASRResult, and cuts tokens that a window repeats from the one before it. makeRecognitionResult
 * joins the text first, then builds the timings, then averages the confidences, because the score
 * depends on whether the text is blank. trimRepeatedPrefix stands apart from that path and works
 * on ids and optional frames. The functions keep no state between calls, but the timings depend on
 * an environment variable.
 */
#include "libs/sondrel/asr/manager/asr_result_assembly.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/text/text.h"
#include "libs/sondrel/asr/manager/timed_token.h"
#include "libs/sondrel/asr/models/token_vocabulary_reader.h"
#include "libs/sondrel/runtime/asr_constants.h"
#include "libs/sondrel/streaming/sequence_match.h"
#include "libs/sondrel/streaming/tokenizer.h"

namespace sondrel {
namespace {

// Holds one token's values from the four arrays together, so that sorting by frame cannot separate
// them.
struct AssemblyRecord {
  std::int64_t id;
  std::int64_t frame;
  float confidence;
  std::int64_t duration;
};

// max(frame − delay, 0) in seconds; the difference saturates at the 64-bit bounds.
double delayedStartSeconds(std::int64_t frame, std::int64_t delay) {
  std::int64_t delayed = 0;
  if (__builtin_sub_overflow(frame, delay, &delayed)) {
    // Subtracting a negative delay can overflow only upwards and a positive one only downwards, so
    // the sign picks the bound. The lower bound then becomes 0 in the clamp below.
    delayed = delay < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<double>(std::max<std::int64_t>(delayed, 0)) * ASRConstants::secondsPerEncoderFrame;
}

// Swaps each "▁" for one space and resumes the search after it. A leading space stays, so a timing
// still shows where a word starts.
std::string timingPieceText(std::string text) {
  static constexpr std::string_view mark = "\u2581";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    text.replace(at, mark.size(), " ");
  }
  return text;
}

// An empty string counts as blank too, since all_of is true for an empty range.
bool assemblyIsOnlyWhitespace(const std::string& text) {
  const std::u32string scalars = korvello::text::toUtf32(text);
  return std::all_of(scalars.begin(), scalars.end(), [](char32_t c) { return korvello::text::isWhitespaceOrNewline(c); });
}

}  // namespace

// Ids absent from the vocabulary add nothing to the text, and the pieces are joined before
// wordPieceText sees them.
std::string decodeTokenText(const std::vector<std::int64_t>& ids, const TokenVocabulary& vocabulary) {
  std::string text;
  for (const std::int64_t id : ids) {
    if (const auto found = vocabulary.find(id); found != vocabulary.end()) text += found->second;
  }
  return wordPieceText(std::move(text));
}

// The delay is in encoder frames; an unset variable or one that gives no id means 1.
std::int64_t parseEmissionDelay(const char* value) {
  if (value == nullptr) return 1;
  return vocabularyKeyId(value).value_or(1);
}

std::vector<TokenTiming> makeTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                          const std::vector<std::int64_t>& frames,
                                          const std::vector<float>& confidences,
                                          const std::vector<std::int64_t>& durations,
                                          const TokenVocabulary& vocabulary) {
  const std::size_t n = tokenIds.size();
  // Ids, frames and confidences must match in length, or there are no timings at all. Durations
  // are looser: none is allowed, and a short list cuts the result, so 5 tokens with 3 durations
  // give 3 timings.
  if (n == 0 || frames.size() != n || confidences.size() != n) return {};
  const bool durationsGiven = !durations.empty();
  const std::size_t count = durationsGiven ? std::min(n, durations.size()) : n;
  std::vector<AssemblyRecord> records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    records.push_back({tokenIds[i], frames[i], confidences[i], durationsGiven ? durations[i] : 0});
  }
  // The end of a token may come from the record after it, so the records must be in time order.
  // The stable sort keeps decode order for tokens on the same frame.
  std::stable_sort(records.begin(), records.end(),
                   [](const AssemblyRecord& a, const AssemblyRecord& b) { return a.frame < b.frame; });
  const std::int64_t delay = parseEmissionDelay(std::getenv("TDT_EMISSION_DELAY_FRAMES"));
  constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;
  std::vector<TokenTiming> timings;
  timings.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const AssemblyRecord& record = records[i];
    const double start = delayedStartSeconds(record.frame, delay);
    double end = 0;
    // A positive duration sets the end; otherwise the next token's start does, and the last token
    // gets one frame. With delay 1 and no durations, tokens at frames 10 and 14 span frames 9 to
    // 13 and 13 to 14. Two tokens on the same frame still get one frame each.
    if (durationsGiven && record.duration > 0) {
      end = start + std::max(static_cast<double>(record.duration) * frameSeconds, frameSeconds);
    } else if (i + 1 < records.size()) {
      end = std::max(delayedStartSeconds(records[i + 1].frame, delay), start + frameSeconds);
    } else {
      end = start + frameSeconds;
    }
    end = std::max(end, start + 0.001);
    const auto piece = vocabulary.find(record.id);
    // An unknown id keeps its timing under a placeholder such as "token_9001", although
    // decodeTokenText leaves it out, so the joined timings can differ from the text.
    std::string text = piece != vocabulary.end() ? piece->second : "token_" + std::to_string(record.id);
    timings.push_back({timingPieceText(std::move(text)), record.id, start, end, record.confidence});
  }
  return timings;
}

float averageConfidence(std::int64_t tokenCount, bool textIsEmpty, const std::vector<float>& confidences,
                        const AppLogger& logger) {
  // Tested before the counts, so a blank result gets the minimum without a warning, even when it
  // has no tokens.
  if (textIsEmpty) return ASRConstants::minConfidence;
  if (confidences.empty() || static_cast<std::int64_t>(confidences.size()) != tokenCount) {
    logger.warning("Expected token confidences but got none - this should not happen");
    return 0.5f;
  }
  float sum = 0;
  for (const float confidence : confidences) sum += confidence;
  const float mean = sum / static_cast<float>(tokenCount);
  // One NaN confidence makes the mean NaN. Comparisons with NaN are false, so the clamp below
  // would let it through.
  if (std::isnan(mean)) return ASRConstants::maxConfidence;
  return std::max(std::min(mean, ASRConstants::maxConfidence), ASRConstants::minConfidence);
}

ASRResult makeRecognitionResult(const std::vector<std::int64_t>& tokenIds, const std::vector<std::int64_t>& frames,
                                const std::vector<float>& confidences, const std::vector<std::int64_t>& durations,
                                std::int64_t sampleCount, double processingTime, const TokenVocabulary& vocabulary,
                                const ASRConfig& config, const AppLogger& logger) {
  ASRResult result;
  result.text = decodeTokenText(tokenIds, vocabulary);
  // This field is set even when the timings come back empty, so callers must check the vector as
  // well as the optional.
  result.tokenTimings = makeTokenTimings(tokenIds, frames, confidences, durations, vocabulary);
  result.confidence = averageConfidence(static_cast<std::int64_t>(tokenIds.size()), assemblyIsOnlyWhitespace(result.text),
                                        confidences, logger);
  result.duration = static_cast<double>(sampleCount) / static_cast<double>(config.sampleRate());
  result.processingTime = processingTime;
  return result;
}

// Tries three steps in order: drop one repeated punctuation token, look for a suffix-prefix
// overlap, then search for a repeated run further in. Returns the ids that are left and how many
// were dropped from the front of current, punctuation included.
std::pair<std::vector<std::int64_t>, std::int64_t> trimRepeatedPrefix(
    const std::vector<std::int64_t>& previous, const std::vector<std::int64_t>& current, std::int64_t maxOverlap,
    const std::optional<std::vector<std::int64_t>>& previousFrames,
    const std::optional<std::vector<std::int64_t>>& currentFrames, std::int64_t tolerance, const ASRConfig& config,
    const AppLogger& logger) {
  std::vector<std::int64_t> remaining = current;
  std::optional<std::vector<std::int64_t>> remainingFrames = currentFrames;
  std::int64_t removed = 0;
  const auto& punctuation = ASRConstants::punctuationTokens;
  if (!previous.empty() && !current.empty() && previous.back() == current.front() &&
      std::find(punctuation.begin(), punctuation.end(), current.front()) != punctuation.end()) {
    remaining.erase(remaining.begin());
    // The frames lose the same entry, or each remaining token would be paired with its
    // predecessor's frame.
    if (remainingFrames && !remainingFrames->empty()) remainingFrames->erase(remainingFrames->begin());
    removed = 1;
  }
  const auto left = makeTimedTokens(previous, previousFrames);
  // Built after the punctuation step, so match positions count from remaining, not from current.
  // That is why removed is added to each returned count.
  const auto right = makeTimedTokens(remaining, remainingFrames);
  auto dropFront = [&](std::int64_t k) {
    return std::vector<std::int64_t>(remaining.begin() + std::min<std::ptrdiff_t>(k, std::ssize(remaining)),
                                     remaining.end());
  };
  if (const auto match = findSuffixPrefixMatch(left, right, maxOverlap, tolerance)) {
    logger.debug(fmt::format("Found exact suffix-prefix overlap of length {}", match->length));
    return {dropFront(match->length), removed + match->length};
  }
  const std::int64_t boundarySearch = config.tdtConfig().boundarySearchFrames;
  // Runs only when the first search finds nothing. Its length limit is the size of previous, at
  // most 15, and not maxOverlap.
  if (const auto match = findContiguousMatch(left, right, std::min<std::int64_t>(std::ssize(previous), 15),
                                             boundarySearch, tolerance)) {
    logger.debug(fmt::format("Found duplicate sequence length={} at currStart={} (boundarySearch={})", match->length,
                             match->rightStartIndex, boundarySearch));
    // Tokens ahead of the match go as well: a match of length 3 at index 2 cuts 5, and the count
    // is 6 if a punctuation token went first.
    const std::int64_t cut = match->rightStartIndex + match->length;
    return {dropFront(cut), removed + cut};
  }
  return {remaining, removed};
}

}  // namespace sondrel
