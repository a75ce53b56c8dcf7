/*
 * Cuts the decoded tokens of one audio window into timed segments, tells where the next window
 * begins, and can then give each word its own start and end. Segments are cut at pairs of
 * timestamp tokens. For words, the segments' tokens are joined in order and matched row by row
 * with the alignment weights: a warp table is filled, traced back to token boundaries, and grouped
 * into words. Overlong words are shortened and punctuation is merged before the words are dealt
 * back to the segments in the same order, so that order must not change between the two steps.
 */
#include "libs/lomarind/pipeline/segment_seeker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text/text_trimming.h"
#include "libs/brintholm_core/extensions.h"
#include "libs/brintholm_core/logging.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "platform/accelerate/half.h"

namespace lomarind {

using brintholm::Logging;

namespace {

// Seconds per timestamp token and also per alignment frame: a token 125 above the time token means
// 2.5 s.
constexpr float kSeekerTimestampStep = 0.02f;
// Upper limit in seconds for the median word length, so the longest accepted word, twice the
// median, is at most 1.4 s.
constexpr float kSeekerMedianCap = 0.7f;
// The word step gets no sample rate, so it turns seek into seconds with this: 480000 samples are
// 30 s.
constexpr float kSeekerSamplesPerSecond = 16000.0f;

std::vector<std::int64_t> seekerTextTokens(const std::vector<std::int64_t>& tokens, std::int64_t specialTokenBegin) {
  std::vector<std::int64_t> text;
  for (std::int64_t token : tokens) {
    if (token < specialTokenBegin) text.push_back(token);
  }
  return text;
}

// Builds a segment from the tokens in [from, to). Special tokens are left out of the text only;
// the stored tokens stay complete, because addWordTimestamps counts alignment rows by them.
TranscriptionSegment windowSegment(const DecodingResult& result, const DecodingOptions& options,
                                   const WhisperTokenizer& tokenizer, std::size_t from, std::size_t to,
                                   std::int64_t id, std::int64_t seek, float start, float end) {
  TranscriptionSegment segment;
  segment.id = id;
  segment.seek = seek;
  segment.start = start;
  segment.end = end;
  std::vector<std::int64_t> tokens(result.tokens.begin() + static_cast<std::ptrdiff_t>(from),
                                   result.tokens.begin() + static_cast<std::ptrdiff_t>(to));
  segment.text = tokenizer.decode(options.skipSpecialTokens
                                      ? seekerTextTokens(tokens, tokenizer.specialTokens().specialTokenBegin)
                                      : tokens);
  segment.tokens = std::move(tokens);
  // The log-probabilities at the same positions, as far as the decoder gave them.
  for (std::size_t i = from; i < to && i < result.tokenLogProbs.size(); ++i) {
    segment.tokenLogProbs.push_back(result.tokenLogProbs[i]);
  }
  // These scores belong to the whole decoding result, so all segments cut from it carry the same
  // values.
  segment.temperature = result.temperature;
  segment.avgLogprob = result.avgLogProb;
  segment.compressionRatio = result.compressionRatio;
  segment.noSpeechProb = result.noSpeechProb;
  return segment;
}

// Matches the whole text exactly: "." counts, but " ." or "end." does not.
bool isSentenceMark(std::string_view text) {
  static constexpr std::string_view marks[] = {".", "\u3002", "!", "\uFF01", "?", "\uFF1F"};
  return std::find(std::begin(marks), std::end(marks), text) != std::end(marks);
}

// Trimming gives a view into the same characters, so a moved start pointer means that whitespace
// was removed at the front.
bool startsWithWhitespace(std::string_view text) {
  return !text.empty() && korvello::trimmingWhitespaceAndNewlines(text).data() != text.data();
}

bool endsWithSpace(std::string_view text) { return !text.empty() && text.back() == ' '; }

// Whether the trimmed text is a non-empty part of the marks.
bool isMarkOf(std::string_view text, std::string_view marks) {
  // This is a substring search, so marks that stand side by side in the list also match as a run,
  // but only in that order. The empty text is refused first because find would report it at
  // position 0.
  const std::string_view trimmed = korvello::trimmingWhitespaceAndNewlines(text);
  return !trimmed.empty() && marks.find(trimmed) != std::string_view::npos;
}

// Row r of the weights as doubles, converted as the warping reaches it so
// that no copy of the whole matrix is made; the caller has checked that the
// weights hold the rows.
word_alignment::AlignmentRowSource alignmentRowSource(const korvello::MLMultiArray& weights, std::int64_t columns) {
  // The fast path computes row addresses as row * columns, which holds only when the values lie
  // without gaps.
  if (weights.dataType() == korvello::MLMultiArrayDataType::float16 && weights.isContiguous()) {
    const auto* bits = static_cast<const std::uint16_t*>(weights.dataPointer());
    // One float row is kept inside the lambda and reused for every call, hence mutable. The lambda
    // holds only a pointer to the weights, so they must outlive it.
    return [bits, columns, halves = std::vector<float>(static_cast<std::size_t>(columns))](
               std::int64_t row, double* out) mutable {
      korvello::accelerate::convertHalfToFloat(bits + row * columns, halves.data(), halves.size());
      std::copy(halves.begin(), halves.end(), out);
    };
  }
  // Other layouts go through the array's own element access by flat index; the weights are held by
  // reference and must outlive the lambda.
  return [&weights, columns](std::int64_t row, double* out) {
    for (std::int64_t j = 0; j < columns; ++j) out[j] = weights.floatValue(row * columns + j);
  };
}

}  // namespace

SeekPointAndSegments SegmentSeeker::findSeekPointAndSegments(const DecodingResult& decodingResult,
                                                             const DecodingOptions& options,
                                                             std::int64_t allSegmentsCount, std::int64_t currentSeek,
                                                             std::int64_t segmentSize, std::int64_t sampleRate,
                                                             std::int64_t timeToken, std::int64_t /*specialToken*/,
                                                             const WhisperTokenizer& tokenizer) const {
  // A window judged silent is skipped whole, with no segment list at all, unless the text is
  // confident. With thresholds 0.6 and -1, a no-speech value of 0.8 and an average of -1.2 skip
  // it, while an average of -0.5 keeps it. Without a log-probability threshold nothing counts as
  // confident.
  if (options.noSpeechThreshold && decodingResult.noSpeechProb > *options.noSpeechThreshold) {
    const bool confident = options.logProbThreshold && decodingResult.avgLogProb > *options.logProbThreshold;
    if (!confident) return {currentSeek + segmentSize, std::nullopt};
  }
  const std::vector<std::int64_t>& tokens = decodingResult.tokens;
  const std::size_t n = tokens.size();
  std::vector<bool> isTimestamp(n);
  for (std::size_t i = 0; i < n; ++i) isTimestamp[i] = tokens[i] >= timeToken;

  bool singleTimestampEnding = false;
  bool noTimestampEnding = false;
  // Looks at the last three tokens. Text, timestamp, non-timestamp is a single closing timestamp;
  // three non-timestamps mean the text ran on unclosed. Shorter token lists count as neither.
  if (n >= 3) {
    const bool a = isTimestamp[n - 3], b = isTimestamp[n - 2], c = isTimestamp[n - 1];
    singleTimestampEnding = !a && b && !c;
    noTimestampEnding = !a && !b && !c;
  }
  std::vector<std::size_t> sliceEnds;
  // Cuts between the two timestamps of a pair: the first closes one slice, the second opens the
  // next. With Tn as n steps, T0 a T50 T50 b T100 end is cut at 3, and the single ending adds 6,
  // giving [0,3) and [3,6).
  for (std::size_t i = 1; i < n; ++i) {
    if (isTimestamp[i - 1] && isTimestamp[i]) sliceEnds.push_back(i);
  }
  const float timeOffset = static_cast<float>(currentSeek) / static_cast<float>(sampleRate);
  std::vector<TranscriptionSegment> segments;

  if (!sliceEnds.empty()) {
    if (singleTimestampEnding) {
      // Stops before the final token, so the last slice ends with its closing timestamp.
      sliceEnds.push_back(n - 1);
    } else if (noTimestampEnding) {
      sliceEnds.push_back(n);
    }
    std::size_t lastSlice = 0;
    for (std::size_t end : sliceEnds) {
      // Every slice ends with a timestamp token or reaches one, so it has one.
      std::optional<std::int64_t> first, last;
      for (std::size_t i = lastSlice; i < end; ++i) {
        if (!isTimestamp[i]) continue;
        if (!first) first = tokens[i];
        last = tokens[i];
      }
      // Times count from the window's start; timeOffset then moves them to their place in the
      // whole audio.
      const float startPos = static_cast<float>(first.value_or(timeToken) - timeToken);
      const float endPos = static_cast<float>(last.value_or(timeToken) - timeToken);
      segments.push_back(windowSegment(decodingResult, options, tokenizer, lastSlice, end,
                                       allSegmentsCount + static_cast<std::int64_t>(segments.size()), currentSeek,
                                       timeOffset + startPos * kSeekerTimestampStep,
                                       timeOffset + endPos * kSeekerTimestampStep));
      lastSlice = end;
    }
    // The last slice has no closing timestamp to resume from, so the whole window counts as
    // consumed.
    if (noTimestampEnding) return {currentSeek + segmentSize, std::move(segments)};
    // After a single ending, lastSlice is n - 1 and the timestamp sits just before it. Otherwise
    // lastSlice is the second half of the last pair; tokens after it belong to no segment, and the
    // next window resumes at that time.
    const std::int64_t lastTimestamp = singleTimestampEnding ? tokens[lastSlice - 1] : tokens[lastSlice];
    const float seconds = static_cast<float>(lastTimestamp - timeToken) * kSeekerTimestampStep;
    // T100 gives 2 s, which at 16000 samples per second moves the seek on by 32000; fractions of a
    // sample are cut off.
    return {currentSeek + static_cast<std::int64_t>(seconds * static_cast<float>(sampleRate)), std::move(segments)};
  }

  std::optional<std::int64_t> lastTimestamp;
  for (std::int64_t token : tokens) {
    // Strictly greater, unlike the test above: a timestamp of zero would give a segment without
    // length, so it is passed over and the window's full length may be used instead.
    if (token > timeToken) lastTimestamp = token;
  }
  const float duration = lastTimestamp
                             ? static_cast<float>(*lastTimestamp - timeToken) * kSeekerTimestampStep
                             : static_cast<float>(segmentSize) / static_cast<float>(sampleRate);
  // Without a pair the window becomes one segment, and the seek moves a full window on even when
  // the last timestamp lies earlier.
  segments.push_back(windowSegment(decodingResult, options, tokenizer, 0, n, allSegmentsCount, currentSeek,
                                   timeOffset, timeOffset + duration));
  return {currentSeek + segmentSize, std::move(segments)};
}

std::optional<std::vector<TranscriptionSegment>> SegmentSeeker::addWordTimestamps(
    const std::vector<TranscriptionSegment>& segments, const korvello::MLMultiArray& alignmentWeights,
    const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t /*segmentSize*/,
    std::string_view prependPunctuations, std::string_view appendPunctuations, float lastSpeechTimestamp,
    const DecodingOptions& /*options*/, const TranscriptionTimings& /*timings*/) const {
  std::vector<std::int64_t> tokens;
  // Gets an entry only where the segment holds a value for the token, so it can be shorter than
  // the token list; the coverage check below guards the word walk against that.
  std::vector<float> logProbs;
  for (const TranscriptionSegment& segment : segments) {
    for (std::size_t i = 0; i < segment.tokens.size(); ++i) {
      const std::int64_t token = segment.tokens[i];
      tokens.push_back(token);
      if (i < segment.tokenLogProbs.size()) {
        const auto found = segment.tokenLogProbs[i].find(token);
        if (found != segment.tokenLogProbs[i].end()) logProbs.push_back(found->second);
      }
    }
  }
  const auto& shape = alignmentWeights.shape();
  if (shape.empty()) throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
  const std::int64_t rows = static_cast<std::int64_t>(tokens.size());
  // Frames per row. The row check divides the element count instead of multiplying: 672000 values
  // at 1500 columns hold 448 rows, so 449 tokens are refused.
  const std::int64_t columns = shape.back();
  // The decoder's output decides how many rows there are: unexpected output
  // must fail here rather than be read past its end.
  if (columns > 0 && rows > alignmentWeights.count() / columns) {
    throw WhisperError::segmentingFailed("Alignment weights hold fewer rows than tokens");
  }
  const WordTokens split = tokenizer.splitToWordTokens(tokens);
  const std::size_t wordCount = std::min(split.words.size(), split.wordTokens.size());
  std::vector<WordTiming> alignment;
  // With fewer than two words nothing is aligned, and the segments come back with empty word
  // lists.
  if (wordCount > 1) {
    // The word walk below indexes the per-token lists by the words' token
    // counts, so the tokenizer's grouping is checked against them first.
    std::size_t covered = 0;
    // A word without tokens would divide by zero in its average and index one before its own
    // start.
    bool everyWordHasTokens = true;
    for (std::size_t w = 0; w < wordCount; ++w) {
      everyWordHasTokens = everyWordHasTokens && !split.wordTokens[w].empty();
      covered += split.wordTokens[w].size();
    }
    if (!everyWordHasTokens || covered > tokens.size() || covered > logProbs.size()) {
      throw WhisperError::segmentingFailed("Word tokens reach past the aligned tokens");
    }
    Logging::debug("Alignment weights shape: [" + std::to_string(rows) + ", " + std::to_string(columns) + "]");
    const word_alignment::WarpPath path = word_alignment::traceWarpPath(
        word_alignment::warpTokensToFrames(rows, columns, alignmentRowSource(alignmentWeights, columns)));
    // Each change of token along the path ends one token and starts the next. Tokens 0 0 1 1 2 at
    // frames 0 1 2 3 4 give starts 0, 0.04, 0.08 and ends 0.04, 0.08, 0.08. Both lists end up
    // equally long, so the one bounds check below covers both.
    std::vector<float> startTimes{0.0f};
    std::vector<float> endTimes;
    for (std::size_t p = 1; p < path.textIndices.size(); ++p) {
      if (path.textIndices[p] == path.textIndices[p - 1]) continue;
      const float time = static_cast<float>(path.timeIndices[p]) * kSeekerTimestampStep;
      startTimes.push_back(time);
      endTimes.push_back(time);
    }
    // An empty path falls back to frame 1500, which is 30 s.
    const std::int64_t lastFrame = path.timeIndices.empty() ? 1500 : path.timeIndices.back();
    endTimes.push_back(static_cast<float>(lastFrame) * kSeekerTimestampStep);

    // Position of the current word's first token in the joined lists.
    std::size_t o = 0;
    for (std::size_t w = 0; w < wordCount; ++w) {
      const std::size_t count = split.wordTokens[w].size();
      if (o + count > startTimes.size()) throw WhisperError::segmentingFailed("Word tokens reach past the aligned tokens");
      float sum = 0;
      for (std::size_t i = o; i < o + count; ++i) sum += logProbs[i];
      WordTiming word;
      word.word = split.words[w];
      word.tokens = split.wordTokens[w];
      word.start = startTimes[o];
      word.end = endTimes[o + count - 1];
      // The exponential of the mean logarithm is the geometric mean: tokens of 0.9 and 0.4 give
      // 0.6.
      word.probability = std::exp(sum / static_cast<float>(count));
      alignment.push_back(std::move(word));
      o += count;
    }
  }

  const WordDurationConstraints constraints = calculateWordDurationConstraints(alignment);
  // Has to run before punctuation is attached, because it finds sentence ends by marks that still
  // stand as words of their own.
  alignment = truncateLongWordsAtSentenceBoundaries(std::move(alignment), constraints.max);
  if (!alignment.empty()) {
    alignment = word_alignment::attachPunctuation(std::move(alignment), prependPunctuations, appendPunctuations);
  }
  return updateSegmentsWithWordTimings(segments, alignment, seek, lastSpeechTimestamp, constraints.median,
                                       constraints.max, tokenizer);
}

WordDurationConstraints SegmentSeeker::calculateWordDurationConstraints(const std::vector<WordTiming>& alignment) const {
  std::vector<float> durations;
  for (const WordTiming& word : alignment) {
    const float duration = word.end - word.start;
    if (duration > 0) durations.push_back(duration);
  }
  float median = 0;
  if (!durations.empty()) {
    std::sort(durations.begin(), durations.end());
    median = durations[durations.size() / 2];
  }
  median = std::min(median, kSeekerMedianCap);
  return {median, 2 * median};
}

// Shortens an overlong word only next to a sentence mark. With a maximum of 1.4, a mark at 3.0 to
// 6.0 keeps its start and becomes 3.0 to 4.4; a word following a mark keeps its end and becomes
// 4.6 to 6.0. The first word has no predecessor and is left alone.
std::vector<WordTiming> SegmentSeeker::truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> words,
                                                                             float maxDuration) const {
  for (std::size_t i = 1; i < words.size(); ++i) {
    WordTiming& word = words[i];
    if (word.end - word.start <= maxDuration) continue;
    if (isSentenceMark(word.word)) {
      word.end = word.start + maxDuration;
    } else if (isSentenceMark(words[i - 1].word)) {
      word.start = word.end - maxDuration;
    }
  }
  return words;
}

std::vector<TranscriptionSegment> SegmentSeeker::updateSegmentsWithWordTimings(
    const std::vector<TranscriptionSegment>& segments, const std::vector<WordTiming>& mergedAlignment,
    std::int64_t seek, float lastSpeechTimestamp, float constrainedMedianDuration, float maxDuration,
    const WhisperTokenizer& tokenizer) const {
  const std::int64_t specialTokenBegin = tokenizer.specialTokens().specialTokenBegin;
  const float seekTime = static_cast<float>(seek) / kSeekerSamplesPerSecond;
  const float median = constrainedMedianDuration;
  std::vector<TranscriptionSegment> result;
  // Runs on across segments, so each word is handed out at most once and in order.
  std::size_t w = 0;
  for (const TranscriptionSegment& original : segments) {
    TranscriptionSegment segment = original;
    const std::size_t textTokenCount = seekerTextTokens(segment.tokens, specialTokenBegin).size();
    std::size_t savedTokens = 0;
    std::vector<WordTiming> words;
    // Takes words until the segment's text tokens are covered. A word that crosses the border
    // stays whole: for 5 tokens, words of 2, 2 and 3 are all taken here.
    while (w < mergedAlignment.size() && savedTokens < textTokenCount) {
      const WordTiming& timing = mergedAlignment[w];
      ++w;
      std::vector<std::int64_t> textTokens = seekerTextTokens(timing.tokens, specialTokenBegin);
      // A word of special tokens alone is used up without counting towards the segment.
      if (textTokens.empty()) continue;
      WordTiming word;
      // A word mixed with special tokens is decoded again from its text tokens, so their text does
      // not show.
      word.word = textTokens.size() < timing.tokens.size() ? tokenizer.decode(textTokens) : timing.word;
      word.start = brintholm::rounded(seekTime + timing.start, 2);
      word.end = brintholm::rounded(seekTime + timing.end, 2);
      // A word shorter than a quarter of the median is stretched back into the gap before it, by
      // half a median at most. With median 0.4 and a previous end of 4.70, a word at 5.00 to 5.04
      // starts at 4.80.
      if (word.end - word.start < 0.25f * median) {
        std::optional<float> previousEnd;
        if (!words.empty()) {
          previousEnd = words.back().end;
        } else if (!result.empty()) {
          // The earlier segment is stored only after its borders were settled, so this is its
          // corrected end.
          previousEnd = result.back().end;
        }
        if (previousEnd && *previousEnd < word.start) {
          word.start = brintholm::rounded(word.start - std::min(0.5f * median, word.start - *previousEnd), 2);
        }
      }
      word.probability = brintholm::rounded(timing.probability, 2);
      // Counted before the next line moves the tokens away.
      savedTokens += textTokens.size();
      word.tokens = std::move(textTokens);
      words.push_back(std::move(word));
    }
    if (!words.empty()) {
      WordTiming& first = words.front();
      WordTiming* second = words.size() > 1 ? &words[1] : nullptr;
      const bool longFirst = first.end - first.start > maxDuration ||
                             (second != nullptr && second->end - first.start > 2 * maxDuration);
      // A first word long after the last speech has probably swallowed the pause. With last speech
      // at 10, median 0.4 and maximum 0.8, a word from 10.2 to 14.0 is cut to start at 13.2.
      if (first.end - lastSpeechTimestamp > 4 * median && longFirst) {
        if (second != nullptr && second->end - second->start > maxDuration) {
          // When the second word is too long as well, the border between them moves. With the same
          // limits, words at 10.2 to 12 and 12 to 14 become 12.4 to 13.2 and 13.2 to 14.
          const float boundary = std::max(second->end / 2, second->end - maxDuration);
          first.end = boundary;
          second->start = boundary;
        }
        first.start = std::max(lastSpeechTimestamp, first.end - maxDuration);
      }
      // The segment's start wins only if it falls before the word's end and more than half a
      // second after its start: for 12.0, a word at 11.2 to 12.5 is moved to start at 12.0.
      // Otherwise the segment takes the word's start.
      if (segment.start < first.end && segment.start - 0.5f > first.start) {
        first.start = std::max(0.0f, std::min(first.end - median, segment.start));
      } else {
        segment.start = first.start;
      }
      WordTiming& last = words.back();
      // The mirror case at the end: a segment end of 20.0 cuts a last word of 19.4 to 20.9 back to
      // 20.0, but never below one median of length.
      if (segment.end > last.start && segment.end + 0.5f < last.end) {
        last.end = std::max(last.start + median, segment.end);
      } else {
        segment.end = last.end;
      }
      // Carried into the next segment, whose pause is measured from here.
      lastSpeechTimestamp = segment.end;
    }
    segment.words = std::move(words);
    result.push_back(std::move(segment));
  }
  return result;
}

namespace word_alignment {

// Finds the cheapest monotonic path from tokens to frames. The trace keeps one step per cell, 0
// diagonal, 1 up to the previous token, 2 left to the previous frame, and its borders lead
// straight to the corner so that the walk back always ends.
WarpTables warpTokensToFrames(std::int64_t rows, std::int64_t columns, const AlignmentRowSource& rowSource) {
  const std::int64_t width = columns + 1;
  WarpTables tables{rows, columns, 0, {}};
  tables.trace.assign(static_cast<std::size_t>((rows + 1) * width), 0);
  for (std::int64_t j = 1; j <= columns; ++j) tables.trace[static_cast<std::size_t>(j)] = 2;
  for (std::int64_t i = 1; i <= rows; ++i) tables.trace[static_cast<std::size_t>(i * width)] = 1;
  // Two rows of the cost table: the one above and the one being filled.
  std::vector<double> above(static_cast<std::size_t>(width), std::numeric_limits<double>::infinity());
  std::vector<double> here(static_cast<std::size_t>(width));
  std::vector<double> values(static_cast<std::size_t>(columns));
  // Only the corner costs nothing; the infinite borders force each path to start there.
  above[0] = 0;
  for (std::int64_t i = 1; i <= rows; ++i) {
    rowSource(i - 1, values.data());
    // Needed on every row, since the swap hands back an older buffer whose first cell may still be
    // the zero corner.
    here[0] = std::numeric_limits<double>::infinity();
    std::int8_t* steps = tables.trace.data() + i * width;
    for (std::int64_t j = 1; j <= columns; ++j) {
      // Weights are subtracted, so strong attention makes a path cheaper.
      const double x = values[static_cast<std::size_t>(j - 1)];
      const double d = above[static_cast<std::size_t>(j - 1)] - x;
      const double u = above[static_cast<std::size_t>(j)] - x;
      const double l = here[static_cast<std::size_t>(j - 1)] - x;
      double cost;
      // Both comparisons are strict, so any tie, even between d and u, falls through to the left
      // step.
      if (d < u && d < l) {
        cost = d;
        steps[j] = 0;
      } else if (u < d && u < l) {
        cost = u;
        steps[j] = 1;
      } else {
        cost = l;
        steps[j] = 2;
      }
      here[static_cast<std::size_t>(j)] = cost;
    }
    std::swap(above, here);
  }
  // After the last swap the finished row is in above, not in here.
  tables.finalCost = above[static_cast<std::size_t>(columns)];
  return tables;
}

WarpTables warpTokensToFrames(const AlignmentMatrix& matrix) {
  return warpTokensToFrames(matrix.rows, matrix.columns, [&matrix](std::int64_t row, double* out) {
    std::copy_n(matrix.values.begin() + row * matrix.columns, matrix.columns, out);
  });
}

// Walks from the last cell back to the corner and then reverses the steps. Each step lowers i, j
// or both, so rows + columns is enough room.
WarpPath traceWarpPath(const WarpTables& tables) {
  const std::int64_t width = tables.columns + 1;
  std::int64_t i = tables.rows;
  std::int64_t j = tables.columns;
  WarpPath path;
  path.textIndices.reserve(static_cast<std::size_t>(i + j));
  path.timeIndices.reserve(static_cast<std::size_t>(i + j));
  while (i > 0 || j > 0) {
    // Table cells count from 1 and path entries from 0, so a step along the border is recorded as
    // -1.
    path.textIndices.push_back(i - 1);
    path.timeIndices.push_back(j - 1);
    switch (tables.trace[static_cast<std::size_t>(i * width + j)]) {
      case 0:
        --i;
        --j;
        break;
      case 1: --i; break;
      default: --j; break;
    }
  }
  std::reverse(path.textIndices.begin(), path.textIndices.end());
  std::reverse(path.timeIndices.begin(), path.timeIndices.end());
  return path;
}

// Joins opening marks to the word after them and closing marks to the word before: " (", "yes",
// "!" become " (yes!". Only text and tokens move; the receiving word keeps its own times.
std::vector<WordTiming> attachPunctuation(std::vector<WordTiming> words, std::string_view prepended,
                                          std::string_view appended) {
  // A merged mark is emptied in place and swept out with the bare marks.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    WordTiming& mark = words[i];
    if (!startsWithWhitespace(mark.word) || !isMarkOf(mark.word, prepended)) continue;
    WordTiming& next = words[i + 1];
    next.word = mark.word + next.word;
    next.tokens.insert(next.tokens.begin(), mark.tokens.begin(), mark.tokens.end());
    mark.word.clear();
    mark.tokens.clear();
  }
  // Stays on the receiving word while marks are merged, so "yes", "!", "?" all join into "yes!?".
  std::size_t previous = 0;
  for (std::size_t j = 1; j < words.size(); ++j) {
    WordTiming& word = words[j];
    WordTiming& before = words[previous];
    if (!word.word.empty() && isMarkOf(word.word, appended) && !before.word.empty() && !endsWithSpace(before.word)) {
      before.word += word.word;
      before.tokens.insert(before.tokens.end(), word.tokens.begin(), word.tokens.end());
      word.word.clear();
      word.tokens.clear();
    } else {
      previous = j;
    }
  }
  // The empty text is tested first. The searches use the untrimmed word, so a lone mark with a
  // leading space stays unless the lists contain it in that form.
  std::erase_if(words, [&](const WordTiming& word) {
    return word.word.empty() || prepended.find(word.word) != std::string_view::npos ||
           appended.find(word.word) != std::string_view::npos;
  });
  return words;
}

}  // namespace word_alignment

}  // namespace lomarind
