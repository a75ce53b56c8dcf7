// Turns progressive updates into edits of the transcript file and of the live
// display text, as appends at the end plus, in the large-fragments form, one
// in-place replacement of the end timecode. The document is written in the
// `largeFragments` form for records of that format and in the
// `frequentTimecodes` form for every other; speaker labels are never written.
//
// Plain value without locks: its owner makes one call at a time. A failed
// call leaves the formatter as it was.
#pragma once

#include <cstdint>
#include <optional>

#include "domain/languages/transcript_format.h"
#include "core/uuid.h"
#include "domain/transcription/progressive_transcript_change.h"
#include "domain/transcription/progressive_transcript_update.h"

namespace korvello {

struct ProgressiveTranscriptFormatter {
  std::int64_t byteCount = 0;               // UTF-8 length of the transcript text
  std::int64_t characterCount = 0;          // its UTF-16 length
  std::int64_t displayCount = 0;            // UTF-16 length of the display text
  std::int64_t endTimeByteOffset = 0;       // end timecode of the large heading, UTF-8
  std::int64_t endTimeCharacterOffset = 0;  // the same in UTF-16 units
  std::int64_t displayEndTimeOffset = 0;    // the end timecode in the display text
  std::int64_t endTimeLength = 0;           // ASCII: bytes and units alike
  bool hasBlocks = false;
  std::optional<TranscriptFormat> format;  // the document's form
  std::optional<std::int64_t> revision;

  // Throws FullAudioProgressiveRecognitionError::invalidState for a revision
  // that is not higher than the last one or an append that changes the form,
  // and passes on LocalPostRecordingProcessorError::invalidTranscriptTimecodes
  // for a block without a valid time range.
  ProgressiveTranscriptChange makeChange(const ProgressiveTranscriptUpdate& update, const Uuid& cycleID);

  friend bool operator==(const ProgressiveTranscriptFormatter&, const ProgressiveTranscriptFormatter&) = default;
};

}  // namespace korvello
