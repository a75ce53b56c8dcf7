#include "transcription/whisper/speaker_attributor.h"

#include <algorithm>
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

// The one speaker overlapping (start, end) by more than zero, if exactly one does.
std::optional<std::string> speakerOf(double start, double end,
                                     const std::vector<DiarizedSpeakerSegment>& speakerSegments) {
  if (!(start < end)) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& segment : speakerSegments) {
    // Segments that only touch the range do not count.
    if (!(std::min(segment.endTime, end) > std::max(segment.startTime, start))) continue;
    std::string key = text::normalizedNFC(segment.speakerID);
    if (!found) {
      found = std::move(key);
    } else if (*found != key) {
      return std::nullopt;
    }
  }
  return found;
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
  const auto order = ordered(segments);
  FullAudioTranscriptionResult result;
  for (const auto* segment : order) {
    std::string blockText = collapsed(segment->text);
    if (blockText.empty()) continue;
    std::optional<std::string> speaker = speakerOf(segment->startTime, segment->endTime, speakerSegments);
    std::string label = speaker ? labels.at(*speaker) : std::string(unknownSpeakerLabel);
    result.blocks.push_back({std::move(blockText), segment->startTime, segment->endTime, std::move(label)});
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
    result.blocks.push_back({std::move(blockText), segment->startTime, segment->endTime, std::nullopt});
  }
  result.plainText = plainText(order);
  result.attribution = std::move(attribution);
  return result;
}

}  // namespace korvello
