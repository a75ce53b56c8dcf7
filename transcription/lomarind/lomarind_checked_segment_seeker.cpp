/*
 * Wraps the library's segment seeker so that one transcription can be judged by how its windows
 * were decoded. Each decoded window is first counted under the lock, with its attempts worked out
 * from its temperature, and then either skipped as refused or handed to the wrapped seeker. A
 * refusal leaves a failure behind, and the word timestamp step reads it before doing any work.
 * Counters and failure last as long as the object, so a seeker reused for a second transcription
 * would carry the first one's refusal.
 */
#include "transcription/lomarind/lomarind_checked_segment_seeker.h"

#include <cmath>
#include <limits>

namespace korvello {
namespace {

// Any overflow gives the maximum, so this suits only sums that grow upward.
std::int64_t checkedSeekerSaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

}  // namespace

std::int64_t LomarindCheckedSegmentSeeker::fallbackSteps(const lomarind::DecodingResult& decodingResult,
                                                         const lomarind::DecodingOptions& options) {
  // Written as a negation so that a NaN increment also counts no fallback.
  if (!(options.temperatureIncrementOnFallback > 0)) return 0;
  const float quotient = (decodingResult.temperature - options.temperature) / options.temperatureIncrementOnFallback;
  // Temperatures are inexact floats, so the quotient is rounded, not truncated: 0.6 over 0.2 must
  // give 3.
  const float rounded = std::round(quotient);
  // 2^63 is the first float past the signed 64-bit range.
  if (!std::isfinite(rounded) || rounded < -0x1p63f || rounded >= 0x1p63f) return 0;
  return static_cast<std::int64_t>(rounded);
}

lomarind::SeekPointAndSegments LomarindCheckedSegmentSeeker::findSeekPointAndSegments(
    const lomarind::DecodingResult& decodingResult, const lomarind::DecodingOptions& options,
    std::int64_t allSegmentsCount, std::int64_t currentSeek, std::int64_t segmentSize, std::int64_t sampleRate,
    std::int64_t timeToken, std::int64_t specialToken, const lomarind::WhisperTokenizer& tokenizer) const {
  const std::int64_t steps = fallbackSteps(decodingResult, options);
  const bool rejected = decodingResult.fallback && decodingResult.fallback->needsFallback;
  {
    std::lock_guard guard(lock_);
    counters_.windows = checkedSeekerSaturatingAdd(counters_.windows, 1);
    // A temperature below the start gives negative steps, which still count as one attempt.
    counters_.decodeAttempts = checkedSeekerSaturatingAdd(counters_.decodeAttempts, checkedSeekerSaturatingAdd(std::max<std::int64_t>(steps, 0), 1));
    if (rejected && !rejection_) {
      rejection_ = RecognitionFragmentFailure::fromDecodingThreshold(decodingResult.fallback->fallbackReason);
    }
  }
  // Steps over the whole window: 32,000 plus 480,000 resumes at 512,000.
  if (rejected) return {checkedSeekerSaturatingAdd(currentSeek, segmentSize), std::nullopt};
  return base_.findSeekPointAndSegments(decodingResult, options, allSegmentsCount, currentSeek, segmentSize,
                                        sampleRate, timeToken, specialToken, tokenizer);
}

std::optional<std::vector<lomarind::TranscriptionSegment>> LomarindCheckedSegmentSeeker::addWordTimestamps(
    const std::vector<lomarind::TranscriptionSegment>& segments, const MLMultiArray& alignmentWeights,
    const lomarind::WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t segmentSize,
    std::string_view prependPunctuations, std::string_view appendPunctuations, float lastSpeechTimestamp,
    const lomarind::DecodingOptions& options, const lomarind::TranscriptionTimings& timings) const {
  // The lock is already released here, as rejection() returns a copy.
  if (const std::optional<RecognitionFragmentFailure> failure = rejection()) throw *failure;
  return base_.addWordTimestamps(segments, alignmentWeights, tokenizer, seek, segmentSize, prependPunctuations,
                                 appendPunctuations, lastSpeechTimestamp, options, timings);
}

LomarindCheckedSegmentSeeker::Metrics LomarindCheckedSegmentSeeker::metrics() const {
  std::lock_guard guard(lock_);
  return counters_;
}

std::optional<RecognitionFragmentFailure> LomarindCheckedSegmentSeeker::rejection() const {
  std::lock_guard guard(lock_);
  return rejection_;
}

}  // namespace korvello
