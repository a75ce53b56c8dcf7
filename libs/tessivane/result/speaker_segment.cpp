/*
 * Builds speaker turns from frames, times or a recognized segment, and renders them as text. Turns
 * built from frames carry both those and the derived times; the others leave the frames empty, and
 * `startFrame` and `endFrame` compute them on request. `fromTranscription` reduces its words to
 * one speaker and one time span, then goes through `fromTimes`.
 */
#include "libs/tessivane/result/speaker_segment.h"

#include <fmt/format.h>

#include <algorithm>

#include "libs/tessivane/result/frame_number.h"
#include "libs/tessivane/result/spaces_and_tabs.h"

namespace tessivane {

// `frameRate` is the divisor and must not be 0 for the times to be finite: frame 160 at 100 frames
// per second becomes 1.6 s. Keeping the frames avoids the way back through rounded times, where
// truncation could land one frame lower.
SpeakerSegment SpeakerSegment::fromFrames(SpeakerInfo speaker, std::int64_t startFrame, std::int64_t endFrame,
                                          float frameRate, std::optional<lomarind::TranscriptionSegment> transcription,
                                          std::vector<SpeakerWordTiming> speakerWords) {
  return SpeakerSegment{korvello::Uuid::random(),
                        std::move(speaker),
                        static_cast<float>(startFrame) / frameRate,
                        static_cast<float>(endFrame) / frameRate,
                        frameRate,
                        startFrame,
                        endFrame,
                        std::move(transcription),
                        std::move(speakerWords)};
}

SpeakerSegment SpeakerSegment::fromTimes(SpeakerInfo speaker, float startTime, float endTime, float frameRate,
                                         std::optional<lomarind::TranscriptionSegment> transcription,
                                         std::vector<SpeakerWordTiming> speakerWords) {
  return SpeakerSegment{korvello::Uuid::random(), std::move(speaker), startTime, endTime, frameRate, std::nullopt,
                        std::nullopt, std::move(transcription), std::move(speakerWords)};
}

SpeakerSegment SpeakerSegment::fromTranscription(lomarind::TranscriptionSegment transcription,
                                                 std::vector<SpeakerWordTiming> speakerWords,
                                                 float diarizationFrameRate) {
  SpeakerInfo speaker = SpeakerInfo::noMatch();
  float start = 0;
  float end = 0;
  if (!speakerWords.empty()) {
    // Only the first word decides: if it has no single speaker, the turn stays `noMatch` even when
    // later words have one.
    if (speakerWords.front().speaker.speakerId()) speaker = speakerWords.front().speaker;
    // Starting from the first word instead of 0 matters for the minimum, which would otherwise
    // stay at 0.
    start = speakerWords.front().wordTiming.start;
    end = speakerWords.front().wordTiming.end;
    // Scans all words because their order is not assumed: words at 2–3 s and 1–1.5 s give 1 to 3
    // s.
    for (const SpeakerWordTiming& word : speakerWords) {
      start = std::min(start, word.wordTiming.start);
      end = std::max(end, word.wordTiming.end);
    }
  }
  return fromTimes(std::move(speaker), start, end, diarizationFrameRate, std::move(transcription),
                   std::move(speakerWords));
}

std::int64_t SpeakerSegment::startFrame() const {
  // A derived frame is cut, not rounded: 1.99 s at 10 frames per second gives 19.
  return originalStartFrame ? *originalStartFrame : frameNumber(startTime, frameRate);
}

std::int64_t SpeakerSegment::endFrame() const {
  return originalEndFrame ? *originalEndFrame : frameNumber(endTime, frameRate);
}

std::string SpeakerSegment::text() const {
  std::string joined;
  // Any blank between words has to come from the words themselves: "a" and " b" give "a b".
  for (const SpeakerWordTiming& word : speakerWords) joined += word.wordTiming.word;
  return joined;
}

std::string SpeakerSegment::description() const {
  // Uses the first and last word in list order, not the earliest and latest times that
  // `fromTranscription` looks for.
  const float start = speakerWords.empty() ? startTime : speakerWords.front().wordTiming.start;
  const float end = speakerWords.empty() ? endTime : speakerWords.back().wordTiming.end;
  // Only the times go through the format: a "%" or "{}" in the text stays as it is.
  return speaker.description() + fmt::format(" [{:.2f}-{:.2f}s]: ", start, end) +
         std::string(trimmingSpacesAndTabs(text()));
}

std::string SpeakerSegment::debugDescription() const { return "Segment " + id.uuidString() + " -- " + description(); }

}  // namespace tessivane
