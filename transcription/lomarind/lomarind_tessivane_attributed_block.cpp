/*
 * Moves recognition results from the joined audio, where the music was cut out, back onto the
 * recording's time line. Each result is walked segment by segment and each segment word by word;
 * times are checked first, then entries starting past the joined audio are dropped and the rest
 * shifted. Whether anything was dropped travels up through a flag, which decides if the result's
 * text is rebuilt or kept. One bad time or seek throws and abandons the whole call.
 */
#include "transcription/lomarind/lomarind_tessivane_attributed_block.h"

#include <algorithm>
#include <cmath>

namespace korvello {
namespace {

constexpr double kRemapSampleRate = 16000;
// Recognizer times may run this far past the audio they came from.
constexpr double kRemapTimeSlack = 30;

[[noreturn]] void throwRemapInvalidTimestamp() { throw MusicTimeline::Failure(MusicTimeline::Failure::Case::invalidTimestamp); }

bool remapHasWords(const lomarind::TranscriptionSegment& segment) { return segment.words && !segment.words->empty(); }

// No separator is added, as the words carry their own leading spaces: " one" and " two" give " one
// two".
std::string remapJoinedWords(const std::vector<lomarind::WordTiming>& words) {
  std::string text;
  for (const lomarind::WordTiming& word : words) text += word.word;
  return text;
}

}  // namespace

void checkSegmentTimes(double start, double end, double filteredDuration) {
  // The finiteness tests are needed because every comparison with NaN is false and would let it
  // through.
  if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || end < start || end > filteredDuration + kRemapTimeSlack) {
    throwRemapInvalidTimestamp();
  }
}

std::optional<lomarind::TranscriptionSegment> remapSegment(const lomarind::TranscriptionSegment& segment,
                                                           const MusicTimeline& timeline, double filteredDuration,
                                                           bool& textChanged) {
  checkSegmentTimes(segment.start, segment.end, filteredDuration);
  // Comes before the seek check, so a segment that starts too late is dropped whatever its seek.
  if (static_cast<double>(segment.start) >= filteredDuration) {
    textChanged = true;
    return std::nullopt;
  }
  if (segment.seek < 0 || segment.seek >= timeline.joinedFrameCount()) throwRemapInvalidTimestamp();

  lomarind::TranscriptionSegment remapped = segment;
  const auto& joined = timeline.joinedRanges();
  const auto& kept = timeline.keptRanges();
  // Finds the first joined range ending after the seek. Ranges are half-open, so a seek equal to
  // an upper bound belongs to the next one.
  const auto found = std::upper_bound(joined.begin(), joined.end(), segment.seek,
                                      [](std::int64_t seek, const MusicTimeline::FrameRange& r) { return seek < r.upperBound; });
  const std::size_t index = static_cast<std::size_t>(found - joined.begin());
  if (index < kept.size()) {
    // Keeps the offset within the range: with a second range joined at 988,800 and kept from
    // 1,243,200, seek 1,000,000 becomes 1,254,400. This relies on both lists having the same
    // order.
    remapped.seek = segment.seek - found->lowerBound + kept[index].lowerBound;
  } else {
    remapped.seek = kept.empty() ? 0 : kept.back().upperBound;
  }
  remapped.start = timeline.unfilteredTime(segment.start, false);
  // Start and end are mapped with opposite flags, so a moment lying on a cut can put the end
  // before the start; the maximum prevents that.
  remapped.end = std::max(remapped.start, timeline.unfilteredTime(segment.end, true));

  if (segment.words) {
    std::vector<lomarind::WordTiming> keptWords;
    for (const lomarind::WordTiming& word : *segment.words) {
      // Words are checked even if they are dropped next, so a bad one fails the call.
      checkSegmentTimes(word.start, word.end, filteredDuration);
      if (static_cast<double>(word.start) >= filteredDuration) {
        textChanged = true;
        continue;
      }
      lomarind::WordTiming moved = word;
      moved.start = timeline.unfilteredTime(word.start, false);
      moved.end = std::max(moved.start, timeline.unfilteredTime(word.end, true));
      keptWords.push_back(std::move(moved));
    }
    // A list that was empty from the beginning does not count as having lost its words.
    if (!segment.words->empty() && keptWords.empty()) return std::nullopt;
    // With no word lost, the recognizer's own text stays, even where it differs from the joined
    // words.
    if (keptWords.size() < segment.words->size()) remapped.text = remapJoinedWords(keptWords);
    remapped.words = std::move(keptWords);
  }
  return remapped;
}

std::vector<std::shared_ptr<lomarind::TranscriptionResult>> remapToRecording(
    const std::vector<std::shared_ptr<lomarind::TranscriptionResult>>& results, const MusicTimeline& timeline) {
  // Nothing was cut, so the same pointers go back with no time or seek checked.
  if (timeline.joinedFrameCount() == timeline.frameCount()) return results;
  const double filteredDuration = static_cast<double>(timeline.joinedFrameCount()) / kRemapSampleRate;
  std::vector<std::shared_ptr<lomarind::TranscriptionResult>> remapped;
  for (const auto& result : results) {
    // Reset for each result, so a drop in one leaves the texts of the others alone.
    bool textChanged = false;
    std::vector<lomarind::TranscriptionSegment> segments;
    for (const lomarind::TranscriptionSegment& segment : result->segments()) {
      if (auto moved = remapSegment(segment, timeline, filteredDuration, textChanged)) segments.push_back(std::move(*moved));
    }
    // Also skips a result that had no segments to begin with.
    if (segments.empty()) continue;
    std::string text;
    if (textChanged) {
      // A segment whose word list is empty has only its text to give.
      for (const lomarind::TranscriptionSegment& segment : segments) {
        text += remapHasWords(segment) ? remapJoinedWords(*segment.words) : segment.text;
      }
    } else {
      text = result->text();
    }
    std::optional<float> seekTime = result->seekTime();
    // Mapped like a segment's start, to land on the same side of a cut.
    if (seekTime) seekTime = timeline.unfilteredTime(*seekTime, false);
    remapped.push_back(std::make_shared<lomarind::TranscriptionResult>(std::move(text), std::move(segments),
                                                                       result->language(), result->timings(), seekTime));
  }
  return remapped;
}

}  // namespace korvello
