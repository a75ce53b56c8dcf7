/*
 * Shifts the segments of one piece, compares word lists, and folds several results into one. Both
 * overloads of updateSegmentTimings turn their argument into a sample count and a number of
 * seconds, then leave the work to shiftedSegment. The two word comparisons cut the second list at
 * the index from commonPrefixLength, so prefix and suffix together give that list back whole.
 * mergeTranscriptionResults gathers segments, language and timings in one pass and hands the
 * timings to mergedTimings. It does not shift times, so segments that need moving must be shifted
 * before the merge.
 */
#include "libs/lomarind/pipeline/transcription_utilities.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "libs/lomarind/pipeline/pipeline_utilities.h"

namespace lomarind {

namespace {

constexpr float kMergeSampleRate = 16000;

// The two amounts are the same shift in different units, samples for `seek` and seconds for the
// times. Nothing here checks that they agree, so the callers must derive one from the other.
TranscriptionSegment shiftedSegment(const TranscriptionSegment& segment, std::int64_t seekDelta, float seconds) {
  TranscriptionSegment shifted = segment;
  shifted.seek += seekDelta;
  shifted.start += seconds;
  shifted.end += seconds;
  if (shifted.words) {
    for (WordTiming& word : *shifted.words) {
      word.start += seconds;
      word.end += seconds;
    }
  }
  return shifted;
}

// Compares position by position and stops at the first mismatch, so later matches do not count:
// "Hello," "world" against " hello" "world-wide" gives 1. The result never exceeds the shorter
// size, which keeps the callers' iterators inside `b`.
std::size_t commonPrefixLength(const std::vector<WordTiming>& a, const std::vector<WordTiming>& b) {
  const std::size_t shorter = std::min(a.size(), b.size());
  std::size_t length = 0;
  while (length < shorter && normalized(a[length].word) == normalized(b[length].word)) ++length;
  return length;
}

// The timing fields by how pieces combine: earliest clock times, the longest
// load, summed work.
TranscriptionTimings mergedTimings(const std::vector<TranscriptionTimings>& all) {
  TranscriptionTimings merged;
  // These three are zeroed by hand because the early return below hands them out as they stand;
  // the other fields then keep their starting values.
  for (double TranscriptionTimings::*field : {&TranscriptionTimings::pipelineStart,
                                               &TranscriptionTimings::firstTokenTime,
                                               &TranscriptionTimings::inputAudioSeconds}) {
    merged.*field = 0;
  }
  // Must come before the folds: over an empty list the minimums would stay at infinity and the
  // maximums at minus infinity.
  if (all.empty()) return merged;

  using Field = double TranscriptionTimings::*;
  // Each field is folded on its own, so the earliest start may come from one piece and the
  // earliest first token from another.
  const Field minimumFields[] = {&TranscriptionTimings::pipelineStart, &TranscriptionTimings::firstTokenTime};
  const Field maximumFields[] = {&TranscriptionTimings::modelLoading, &TranscriptionTimings::prewarmLoadTime,
                                 &TranscriptionTimings::encoderLoadTime, &TranscriptionTimings::decoderLoadTime,
                                 &TranscriptionTimings::tokenizerLoadTime};
  // A timing field that is in none of the three lists and is not assigned further down keeps its
  // starting value, so a new field needs a place in one of them.
  const Field sumFields[] = {
      &TranscriptionTimings::inputAudioSeconds,     &TranscriptionTimings::audioLoading,
      &TranscriptionTimings::audioProcessing,       &TranscriptionTimings::logmels,
      &TranscriptionTimings::encoding,              &TranscriptionTimings::decodingInit,
      &TranscriptionTimings::decodingLoop,          &TranscriptionTimings::decodingPredictions,
      &TranscriptionTimings::decodingFiltering,     &TranscriptionTimings::decodingSampling,
      &TranscriptionTimings::decodingFallback,      &TranscriptionTimings::decodingWindowing,
      &TranscriptionTimings::decodingKvCaching,     &TranscriptionTimings::decodingWordTimestamps,
      &TranscriptionTimings::decodingNonPrediction, &TranscriptionTimings::totalAudioProcessingRuns,
      &TranscriptionTimings::totalLogmelRuns,       &TranscriptionTimings::totalEncodingRuns,
      &TranscriptionTimings::totalDecodingLoops,    &TranscriptionTimings::totalKVUpdateRuns,
      &TranscriptionTimings::totalTimestampAlignmentRuns, &TranscriptionTimings::totalDecodingFallbacks,
      &TranscriptionTimings::totalDecodingWindows};

  for (Field field : minimumFields) {
    merged.*field = std::numeric_limits<double>::infinity();
    for (const TranscriptionTimings& t : all) merged.*field = std::min(merged.*field, t.*field);
  }
  for (Field field : maximumFields) {
    merged.*field = -std::numeric_limits<double>::infinity();
    for (const TranscriptionTimings& t : all) merged.*field = std::max(merged.*field, t.*field);
  }
  for (Field field : sumFields) {
    merged.*field = 0;
    for (const TranscriptionTimings& t : all) merged.*field += t.*field;
  }
  // Set to zero whatever the pieces hold.
  merged.encoderSpecializationTime = 0;
  merged.decoderSpecializationTime = 0;

  // Pieces may overlap in time: the wall-clock span from the earliest start
  // to the latest end, never more than the summed durations. The latest end
  // is the largest start + duration, not the latest start's own end.
  double latestEnd = -std::numeric_limits<double>::infinity();
  double summed = 0;
  for (const TranscriptionTimings& t : all) {
    latestEnd = std::max(latestEnd, t.pipelineStart + t.fullPipeline);
    summed += t.fullPipeline;
  }
  // Needs the merged start from the minimum fold above. Starts 100 and 130 with durations 40 and
  // 35 end at 165 at the latest: min(65, 75) = 65. With a gap, starts 0 and 100 lasting 10 each
  // give min(110, 20) = 20.
  merged.fullPipeline = std::min(latestEnd - merged.pipelineStart, summed);
  return merged;
}

}  // namespace

TranscriptionSegment TranscriptionUtilities::updateSegmentTimings(const TranscriptionSegment& segment,
                                                                  float seekTime) {
  // Only `seek` is truncated: −0.00005 s is −0.8 samples, so `seek` stays while the times still
  // move by the full amount.
  return shiftedSegment(segment, static_cast<std::int64_t>(seekTime * kMergeSampleRate), seekTime);
}

TranscriptionSegment TranscriptionUtilities::updateSegmentTimings(const TranscriptionSegment& segment,
                                                                  std::int64_t seekOffsetIndex) {
  return shiftedSegment(segment, seekOffsetIndex, static_cast<float>(seekOffsetIndex) / kMergeSampleRate);
}

std::vector<std::string> TranscriptionUtilities::formatSegments(const std::vector<TranscriptionSegment>& segments,
                                                                bool withTimestamps) {
  std::vector<std::string> lines;
  lines.reserve(segments.size());
  for (const TranscriptionSegment& segment : segments) {
    lines.push_back(withTimestamps ? fmt::format("[{:.2f} --> {:.2f}] {}", segment.start, segment.end, segment.text)
                                   : segment.text);
  }
  return lines;
}

std::vector<WordTiming> TranscriptionUtilities::findLongestCommonPrefix(const std::vector<WordTiming>& a,
                                                                        const std::vector<WordTiming>& b) {
  return {b.begin(), b.begin() + static_cast<std::ptrdiff_t>(commonPrefixLength(a, b))};
}

std::vector<WordTiming> TranscriptionUtilities::findLongestDifferentSuffix(const std::vector<WordTiming>& a,
                                                                           const std::vector<WordTiming>& b) {
  // Empty when every word of `b` matched, and all of `b` when the first words already differ.
  return {b.begin() + static_cast<std::ptrdiff_t>(commonPrefixLength(a, b)), b.end()};
}

std::shared_ptr<TranscriptionResult> TranscriptionUtilities::mergeTranscriptionResults(
    const std::vector<std::shared_ptr<const TranscriptionResult>>& results,
    const std::optional<std::vector<WordTiming>>& confirmedWords) {
  std::string text;
  // Tests for presence, not content: an empty list of confirmed words gives an empty text, not the
  // joined one.
  if (confirmedWords) {
    for (const WordTiming& word : *confirmedWords) text += word.word;
  } else {
    for (std::size_t i = 0; i < results.size(); ++i) {
      // Goes by position, before the null check, so "a", null, "c" become "a  c" with two spaces.
      if (i > 0) text += ' ';
      if (results[i]) text += results[i]->text();
    }
  }

  std::vector<TranscriptionSegment> segments;
  std::vector<TranscriptionTimings> timings;
  std::optional<std::string> language;
  for (const auto& result : results) {
    if (!result) continue;
    for (TranscriptionSegment& segment : result->segments()) {
      // Taken before the push, so the id equals the segment's index in the merged list: 7, 8 and 3
      // become 0, 1 and 2.
      segment.id = static_cast<std::int64_t>(segments.size());
      segments.push_back(std::move(segment));
    }
    if (!language) language = result->language();
    timings.push_back(result->timings());
  }
  return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments), language.value_or("en"),
                                               mergedTimings(timings), std::nullopt);
}

}  // namespace lomarind
