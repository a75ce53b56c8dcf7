#include "transcription/whisper/speaker_attributor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "core/text/text.h"

namespace korvello {

namespace {

// Segments by start time; equal starts keep their input order.
std::vector<const BatchTranscriptSegment*> ordered(const std::vector<BatchTranscriptSegment>& segments) {
  std::vector<const BatchTranscriptSegment*> order;
  order.reserve(segments.size());
  for (const auto& segment : segments) order.push_back(&segment);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->startTime < b->startTime; });
  return order;
}

// Speakers are keyed by the canonical form of their identifier, so that one
// identifier spelt composed and decomposed stays one speaker.
using SpeakerLabels = std::map<std::string, std::string>;

SpeakerLabels numberSpeakers(const std::vector<DiarizedSpeakerSegment>& speakerSegments) {
  std::vector<const DiarizedSpeakerSegment*> sorted;
  sorted.reserve(speakerSegments.size());
  for (const auto& segment : speakerSegments) sorted.push_back(&segment);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    if (a->startTime != b->startTime) return a->startTime < b->startTime;
    if (a->endTime != b->endTime) return a->endTime < b->endTime;
    return compareSpeakerIDs(a->speakerID, b->speakerID) < 0;
  });
  SpeakerLabels labels;
  int next = 1;
  for (const auto* segment : sorted) {
    auto [it, inserted] = labels.try_emplace(text::normalizedNFC(segment->speakerID));
    if (inserted) it->second = std::string(SpeakerAttributor::speakerLabelPrefix) + std::to_string(next++);
  }
  return labels;
}

// Each speaker's diarized time as sorted, disjoint intervals, so that
// segments of one speaker that overlap each other are not counted twice.
class SpeakerCoverage {
public:
  explicit SpeakerCoverage(const std::vector<DiarizedSpeakerSegment>& speakerSegments) {
    for (const auto& segment : speakerSegments) {
      if (!(segment.endTime > segment.startTime)) continue;
      intervals_[text::normalizedNFC(segment.speakerID)].push_back({segment.startTime, segment.endTime});
    }
    for (auto& [key, list] : intervals_) {
      std::sort(list.begin(), list.end());
      std::vector<std::pair<double, double>> merged;
      for (const auto& interval : list) {
        if (!merged.empty() && interval.first <= merged.back().second) {
          merged.back().second = std::max(merged.back().second, interval.second);
        } else {
          merged.push_back(interval);
        }
      }
      list = std::move(merged);
    }
  }

  double covered(const std::string& key, double start, double end) const {
    auto found = intervals_.find(key);
    if (found == intervals_.end()) return 0;
    double sum = 0;
    for (const auto& [a, b] : found->second) {
      if (a >= end) break;
      sum += std::max(0.0, std::min(b, end) - std::max(a, start));
    }
    return sum;
  }

  // The speaker who covers more than half of (start, end), if one does.
  std::optional<std::string> speakerOf(double start, double end) const {
    if (!(std::isfinite(start) && std::isfinite(end))) return std::nullopt;
    // A word without length is judged over a short span around its time.
    if (end - start < kShortestSpan) {
      const double middle = (start + std::max(start, end)) / 2;
      start = middle - kShortestSpan / 2;
      end = middle + kShortestSpan / 2;
    }
    const double length = end - start;
    std::vector<std::pair<double, const std::string*>> shares;
    for (const auto& [key, list] : intervals_) shares.push_back({covered(key, start, end), &key});
    std::optional<std::string> best = largest(shares, length * kMajority);
    if (best || shares.empty()) return best;
    // Two speakers who both hold the word: the one who holds the floor around it.
    const double top = std::max_element(shares.begin(), shares.end())->first;
    if (!(top > length * kMajority)) return std::nullopt;
    std::vector<std::pair<double, const std::string*>> around;
    for (const auto& [share, key] : shares) {
      if (top - share <= kTie * length) around.push_back({covered(*key, start - kFloor, end + kFloor), key});
    }
    return largest(around, 0);
  }

private:
  static constexpr double kShortestSpan = 0.02;
  static constexpr double kMajority = 0.5;
  static constexpr double kTie = 1e-6;
  static constexpr double kFloor = 1.0;

  // The one share above `floor` that is clearly larger than every other.
  static std::optional<std::string> largest(std::vector<std::pair<double, const std::string*>>& shares,
                                            double floor) {
    std::sort(shares.begin(), shares.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (shares.empty() || !(shares[0].first > floor)) return std::nullopt;
    if (shares.size() > 1 && shares[0].first - shares[1].first <= kTie * std::max(1.0, shares[0].first)) {
      return std::nullopt;
    }
    return *shares[0].second;
  }

  std::map<std::string, std::vector<std::pair<double, double>>> intervals_;
};

// A unit of attribution: a timed word, or a whole segment without word times.
struct AttributedPiece {
  std::string text;
  double startTime = 0;
  double endTime = 0;
  std::optional<std::string> speaker;
};

std::vector<AttributedPiece> piecesOf(const BatchTranscriptSegment& segment) {
  std::vector<AttributedPiece> pieces;
  for (const auto& word : segment.words) {
    std::string wordText = SpeakerAttributor::collapsed(word.text);
    if (wordText.empty()) continue;
    pieces.push_back({std::move(wordText), word.startTime, word.endTime, std::nullopt});
  }
  if (pieces.empty()) {
    std::string segmentText = SpeakerAttributor::collapsed(segment.text);
    if (!segmentText.empty()) pieces.push_back({std::move(segmentText), segment.startTime, segment.endTime, std::nullopt});
  }
  return pieces;
}

std::string plainText(const std::vector<const BatchTranscriptSegment*>& order) {
  std::string joined;
  for (const auto* segment : order) {
    std::string line = SpeakerAttributor::collapsed(segment->text);
    if (line.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

}  // namespace

std::string SpeakerAttributor::collapsed(std::string_view textValue) {
  std::u32string codePoints = text::toUtf32(textValue);
  std::u32string result;
  bool pendingSpace = false;
  for (char32_t c : codePoints) {
    if (text::isWhitespaceOrNewline(c)) {
      pendingSpace = !result.empty();
      continue;
    }
    if (pendingSpace) result += U' ';
    pendingSpace = false;
    result += c;
  }
  return text::fromUtf32(result);
}

FullAudioTranscriptionResult SpeakerAttributor::attribute(
    const std::vector<BatchTranscriptSegment>& segments,
    const std::vector<DiarizedSpeakerSegment>& speakerSegments) const {
  const SpeakerLabels labels = numberSpeakers(speakerSegments);
  const SpeakerCoverage coverage(speakerSegments);
  const auto order = ordered(segments);
  std::vector<std::vector<AttributedPiece>> pieces;
  for (const auto* segment : order) {
    if (collapsed(segment->text).empty()) continue;
    pieces.push_back(piecesOf(*segment));
    for (AttributedPiece& piece : pieces.back()) piece.speaker = coverage.speakerOf(piece.startTime, piece.endTime);
  }
  FullAudioTranscriptionResult result;
  for (const auto& list : pieces) {
    // One block per run of words with one speaker.
    for (std::size_t i = 0; i < list.size();) {
      std::size_t j = i;
      std::string blockText;
      while (j < list.size() && list[j].speaker == list[i].speaker) {
        if (!blockText.empty()) blockText += ' ';
        blockText += list[j].text;
        ++j;
      }
      std::string label = list[i].speaker ? labels.at(*list[i].speaker) : std::string(unknownSpeakerLabel);
      const double end = std::max(list[i].startTime, list[j - 1].endTime);
      result.blocks.push_back({std::move(blockText), list[i].startTime, end, std::move(label)});
      i = j;
    }
  }
  result.plainText = plainText(order);
  result.attribution = FullAudioAttributionOutcome::available();
  return result;
}

FullAudioTranscriptionResult SpeakerAttributor::unattributed(const std::vector<BatchTranscriptSegment>& segments,
                                                             FullAudioAttributionOutcome attribution) const {
  const auto order = ordered(segments);
  FullAudioTranscriptionResult result;
  for (const auto* segment : order) {
    std::string blockText = collapsed(segment->text);
    if (blockText.empty()) continue;
    // Timed words give the block the time its speech was heard.
    const std::vector<AttributedPiece> pieces = piecesOf(*segment);
    const double start = pieces.empty() ? segment->startTime : pieces.front().startTime;
    const double end = pieces.empty() ? segment->endTime : std::max(start, pieces.back().endTime);
    result.blocks.push_back({std::move(blockText), start, end, std::nullopt});
  }
  result.plainText = plainText(order);
  result.attribution = std::move(attribution);
  return result;
}

}  // namespace korvello
