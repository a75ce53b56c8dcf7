// `TranscriptDisplayBuilder`: turns a transcript of timed source lines
// ("[00:00:01 - 00:00:04] [Source] text") into display blocks, merging the
// lines of one speaker that follow each other within the merge gap, and the
// blocks into one styled text for the read-only transcript.
//
//   TranscriptDisplayBuilder builder{"Я", "Собеседники", 5};
//   StyledDisplayText shown = TranscriptDisplayBuilder::attributedText(builder.blocks(text));
//
// Plain values, pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/transcription/progressive_transcript_edit.h"

namespace korvello {

enum class TranscriptSpeaker { me, others, unknown };

struct TranscriptDisplayBlock {
  double startTime = 0;
  double endTime = 0;
  std::string sourceLabel;
  TranscriptSpeaker speaker = TranscriptSpeaker::unknown;
  std::vector<std::string> fragments;

  // The fragments trimmed, the empty ones left out, joined with spaces.
  std::string displayText() const;
  friend bool operator==(const TranscriptDisplayBlock&, const TranscriptDisplayBlock&) = default;
};

// A text with styled runs, counted in UTF-16 units as Qt counts them.
struct StyledDisplayText {
  enum class Style { sourceLabel, timeRange };  // semibold 14 pt; 12 pt, secondary colour
  struct Run {
    Utf16Range range;
    Style style;
    friend bool operator==(const Run&, const Run&) = default;
  };
  std::u16string text;
  std::vector<Run> runs;  // text outside every run has no attributes of its own
  friend bool operator==(const StyledDisplayText&, const StyledDisplayText&) = default;
};

struct TranscriptDisplayBuilder {
  std::string transcriptSourceMe;
  std::string transcriptSourceOthers;
  double mergeGapSeconds = 0;

  std::vector<TranscriptDisplayBlock> blocks(std::string_view text) const;
  static StyledDisplayText attributedText(const std::vector<TranscriptDisplayBlock>& blocks);
  // Whole seconds rounded down, negative as 0, as "%02d:%02d:%02d".
  static std::string timeText(double seconds);
};

}  // namespace korvello
