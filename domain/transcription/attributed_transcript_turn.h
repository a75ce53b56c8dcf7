// One speaker turn of a processed recording: a trimmed, non-empty speaker
// label and the block's normalized, non-empty text. Plain value.
#pragma once

#include <string>

namespace korvello {

struct AttributedTranscriptTurn {
  std::string speakerLabel;
  std::string text;

  friend bool operator==(const AttributedTranscriptTurn&, const AttributedTranscriptTurn&) = default;
};

}  // namespace korvello
