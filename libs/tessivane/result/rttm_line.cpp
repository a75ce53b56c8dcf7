/*
 * Turns attributed words into RTTM lines in a single pass. `fromWords` keeps one open group of
 * words, closes it through `emit` when the speaker changes and once more after the loop, and
 * `make` names the speaker. Words are taken in the order given, not sorted by time.
 */
#include "libs/tessivane/result/rttm_line.h"

#include <fmt/format.h>

#include <optional>

#include "libs/tessivane/result/spaces_and_tabs.h"

namespace tessivane {

RTTMLine RTTMLine::make(std::string fileId, std::int64_t speakerId, float startTime, float duration,
                        std::string orthography) {
  return RTTMLine{std::move(fileId), startTime, duration, std::move(orthography), speakerNameFor(speakerId)};
}

std::string RTTMLine::speakerNameFor(std::int64_t speakerId) {
  if (speakerId == -1) return "UNKNOWN";
  // The remainder lies between −25 and 25, so the code stays within 40 to 90 and fits a char;
  // numbers 26 apart share a name.
  return std::string(1, static_cast<char>(65 + speakerId % 26));
}

std::vector<RTTMLine> RTTMLine::fromWords(const std::vector<WordWithSpeaker>& words, const std::string& fileName) {
  std::vector<RTTMLine> lines;
  std::optional<std::int64_t> groupSpeaker;
  float groupStart = 0;
  std::vector<std::string> groupTexts;
  bool started = false;
  float lastEnd = 0;
  const auto emit = [&] {
    if (!started || !groupSpeaker) return;
    lines.push_back(make(fileName, *groupSpeaker, groupStart, lastEnd - groupStart,
                         fmt::format("{}", fmt::join(groupTexts, " "))));
  };
  for (const WordWithSpeaker& word : words) {
    const std::string text(trimmingSpacesAndTabs(word.wordTiming.word));
    // Optionals are compared, so speakerless words form a group too. `emit` drops it, yet it
    // splits its neighbours: speakers 0, none, 0 give two lines.
    if (started && word.speaker == groupSpeaker) {
      groupTexts.push_back(text);
    } else {
      // Must come before the group variables are overwritten, since `emit` captures them by
      // reference.
      emit();
      started = true;
      groupSpeaker = word.speaker;
      groupStart = word.wordTiming.start;
      groupTexts = {text};
    }
    lastEnd = word.wordTiming.end;
  }
  emit();
  return lines;
}

std::string RTTMLine::description() const {
  return fmt::format("SPEAKER {} 1 {:.3f} {:.3f} {} <NA> {} <NA> <NA>", fileId, startTime, duration, orthography,
                     speakerName);
}

}  // namespace tessivane
