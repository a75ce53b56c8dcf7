// `TranscriptionUtilities`: operations for callers that transcribe one
// recording in pieces: shifting a piece's segment to its place in the whole
// recording, segments as text lines, comparing two word sequences (confirmed
// words against a new hypothesis), and merging the pieces' results.
//
//   auto shifted = TranscriptionUtilities::updateSegmentTimings(segment, 1.5f);
//   auto merged = TranscriptionUtilities::mergeTranscriptionResults({first, nullptr, third});
//
// Stateless and pure: inputs are never changed. Each result's properties are
// read through their own locks, one at a time; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/lomarind/models/transcription_result.h"

namespace lomarind {

struct TranscriptionUtilities {
  // `seek` gains the seek time in samples (truncated toward zero); the
  // segment's and its words' times gain the seek time.
  static TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, float seekTime);
  // `seek` gains the offset; times gain the offset ÷ 16,000 seconds.
  // (Pass a typed offset: an `int` literal would match both overloads.)
  static TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment, std::int64_t seekOffsetIndex);

  // One line per segment: its text, with timestamps prefixed by
  // "[<start> --> <end>] " (two decimals).
  static std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments,
                                                 bool withTimestamps);

  // The words of `b` over the longest prefix whose normalized texts match
  // those of `a` (lower case, hyphens as spaces, no punctuation, single spaces).
  static std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& a,
                                                         const std::vector<WordTiming>& b);
  // The words of `b` after that common prefix.
  static std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& a,
                                                            const std::vector<WordTiming>& b);

  // A new result over the present results: texts joined by one space (a
  // missing result adds an empty text) unless confirmed words give the text,
  // segments renumbered 0…n−1, the first language (else "en"), timings
  // merged by group, no seek time.
  static std::shared_ptr<TranscriptionResult> mergeTranscriptionResults(
      const std::vector<std::shared_ptr<const TranscriptionResult>>& results,
      const std::optional<std::vector<WordTiming>>& confirmedWords = std::nullopt);
};

}  // namespace lomarind
