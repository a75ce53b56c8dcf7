// The edits that one progressive update makes to the transcript file and to
// the display text. Edits of a list apply in order, each on the text left by
// the previous ones; `resetsDocument` empties both texts first. Plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/uuid.h"
#include "domain/transcription/progressive_transcript_edit.h"

namespace korvello {

struct ProgressiveTranscriptChange {
  Uuid cycleID;
  std::int64_t revision = 0;
  std::optional<std::int64_t> previousRevision;
  bool resetsDocument = false;
  std::vector<ProgressiveTranscriptEdit> transcriptEdits;
  std::vector<ProgressiveTranscriptEdit> displayEdits;

  friend bool operator==(const ProgressiveTranscriptChange&, const ProgressiveTranscriptChange&) = default;
};

}  // namespace korvello
