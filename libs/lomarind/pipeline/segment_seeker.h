// `SegmentSeeking`: the stage that turns a decoded window into timed
// segments, says where the next window starts and adds word timings;
// `SegmentSeeker` is its one implementation (a recognition configuration may
// carry a replacement).
//
//   SegmentSeeker seeker;
//   auto [seek, segments] = seeker.findSeekPointAndSegments(result, options, 0, 0, 480000, 16000,
//                                                          special.timeTokenBegin, special.specialTokenBegin,
//                                                          tokenizer);
//   segments = seeker.addWordTimestamps(*segments, *weights, tokenizer, 0, 480000, prepend, append, 0,
//                                       options, timings);
//
// Segments: a pair of adjacent timestamp tokens closes one segment and opens
// the next; a timestamp step is 0.02 s. A window judged silent (its
// no-speech probability above `noSpeechThreshold`, its mean log-probability
// not above `logProbThreshold`) gives no segments and advances by its size.
//
// Word timings align the tokens of the window's segments with the frames of
// the decoder's alignment weights (one row per token, one column per 20 ms
// frame) by dynamic time warping on the negated weights, group tokens into
// words with the tokenizer, bound words longer than twice the median word
// (at most 0.7 s), attach punctuation to its neighbours and distribute the
// words over the segments, moving word and segment bounds. Failures throw
// WhisperError (segmentingFailed): "Invalid shape in alignmentWeights"
// (weights without dimensions), "Alignment weights hold fewer rows than
// tokens" (fewer than one row of the last dimension's length per token) and
// "Word tokens reach past the aligned tokens" (the tokenizer's words claim
// more tokens than the alignment and the log-probabilities cover, or a word
// without tokens). Nothing is read before these checks pass.
//
// Thread rule: stateless; one seeker may serve any number of windows at once.
// Ownership rule: works on its arguments and returns new values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/lomarind/models/decoding_options.h"
#include "libs/lomarind/models/decoding_records.h"
#include "libs/lomarind/models/transcription_result.h"
#include "libs/lomarind/models/transcription_timings.h"
#include "libs/lomarind/models/whisper_tokenizer.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace lomarind {

// The next seek (samples) and the window's segments; no segments for a
// window judged silent.
using SeekPointAndSegments = std::pair<std::int64_t, std::optional<std::vector<TranscriptionSegment>>>;

class SegmentSeeking {
public:
  virtual ~SegmentSeeking() = default;

  // `allSegmentsCount` numbers the new segments; `specialToken` is not used.
  virtual SeekPointAndSegments findSeekPointAndSegments(const DecodingResult& decodingResult,
                                                        const DecodingOptions& options, std::int64_t allSegmentsCount,
                                                        std::int64_t currentSeek, std::int64_t segmentSize,
                                                        std::int64_t sampleRate, std::int64_t timeToken,
                                                        std::int64_t specialToken,
                                                        const WhisperTokenizer& tokenizer) const = 0;

  // The segments with their words; `segmentSize`, `options` and `timings`
  // are not used. Present on every success.
  virtual std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
      const std::vector<TranscriptionSegment>& segments, const korvello::MLMultiArray& alignmentWeights,
      const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t segmentSize,
      std::string_view prependPunctuations, std::string_view appendPunctuations, float lastSpeechTimestamp,
      const DecodingOptions& options, const TranscriptionTimings& timings) const = 0;
};

// The median and maximum word duration of an alignment.
struct WordDurationConstraints {
  float median = 0;
  float max = 0;
};

class SegmentSeeker : public SegmentSeeking {
public:
  SegmentSeeker() = default;

  SeekPointAndSegments findSeekPointAndSegments(const DecodingResult& decodingResult, const DecodingOptions& options,
                                                std::int64_t allSegmentsCount, std::int64_t currentSeek,
                                                std::int64_t segmentSize, std::int64_t sampleRate,
                                                std::int64_t timeToken, std::int64_t specialToken,
                                                const WhisperTokenizer& tokenizer) const override;

  std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
      const std::vector<TranscriptionSegment>& segments, const korvello::MLMultiArray& alignmentWeights,
      const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t segmentSize,
      std::string_view prependPunctuations, std::string_view appendPunctuations, float lastSpeechTimestamp,
      const DecodingOptions& options, const TranscriptionTimings& timings) const override;

  // The element at index count / 2 of the positive durations sorted (0
  // without any), capped at 0.7; the maximum is twice that.
  virtual WordDurationConstraints calculateWordDurationConstraints(const std::vector<WordTiming>& alignment) const;
  // From the second word on, a word longer than `maxDuration` that is a
  // sentence mark ends `maxDuration` after its start; one that follows a
  // sentence mark starts `maxDuration` before its end.
  virtual std::vector<WordTiming> truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> words,
                                                                        float maxDuration) const;
  // Hands the words to the segments in order (a segment takes words until it
  // holds as many text tokens as it has), at the window's seek, with the
  // start and end moves of short, long and first words.
  virtual std::vector<TranscriptionSegment> updateSegmentsWithWordTimings(
      const std::vector<TranscriptionSegment>& segments, const std::vector<WordTiming>& mergedAlignment,
      std::int64_t seek, float lastSpeechTimestamp, float constrainedMedianDuration, float maxDuration,
      const WhisperTokenizer& tokenizer) const;
};

// The steps of the word alignment, open for tests.
namespace word_alignment {

// Row-major `rows` × `columns` values.
struct AlignmentMatrix {
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::vector<double> values;
};

// The warping over the negated matrix: the (rows + 1) × (columns + 1)
// trace table (0 a diagonal step, 1 a step down a row, 2 a step along the
// row) and the cost of the cheapest path to the last cell. The cost table
// itself is kept one row at a time.
struct WarpTables {
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  double finalCost = 0;
  std::vector<std::int8_t> trace;
};

// Writes row `row` of the matrix (`columns` values) into `out`.
using AlignmentRowSource = std::function<void(std::int64_t row, double* out)>;

WarpTables warpTokensToFrames(std::int64_t rows, std::int64_t columns, const AlignmentRowSource& rowSource);
WarpTables warpTokensToFrames(const AlignmentMatrix& matrix);

// The path from the last cell back to the first, reversed: the token row
// and the frame column of every step (−1 where the path runs along the
// tables' first row or column).
struct WarpPath {
  std::vector<std::int64_t> textIndices;
  std::vector<std::int64_t> timeIndices;
};

WarpPath traceWarpPath(const WarpTables& tables);

// The three passes over the words: prepended marks join the next word,
// appended marks the previous one (unless it ends with a space), and bare
// marks and empty words go.
std::vector<WordTiming> attachPunctuation(std::vector<WordTiming> words, std::string_view prepended,
                                          std::string_view appended);

}  // namespace word_alignment

}  // namespace lomarind
