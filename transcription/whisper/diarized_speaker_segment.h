// One stretch of a recording attributed to one speaker by the diarizer, and
// the order of speaker identifiers. Plain value.
#pragma once

#include <string>
#include <string_view>

namespace korvello {

struct DiarizedSpeakerSegment {
  std::string speakerID;  // the diarization library's identifier, unchanged
  double startTime = 0;   // seconds from the start of the recording
  double endTime = 0;
  float qualityScore = 0;
  // A stretch the diarizer's frames give this speaker but too short to
  // stand as a turn: it names who speaks only where no turn does.
  bool brief = false;

  friend bool operator==(const DiarizedSpeakerSegment&, const DiarizedSpeakerSegment&) = default;
};

// Orders speaker identifiers by code point after canonical composition, so
// that composed and decomposed spellings of one identifier sort alike.
// Returns <0, 0 or >0.
int compareSpeakerIDs(std::string_view a, std::string_view b);

}  // namespace korvello
