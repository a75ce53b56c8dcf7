/*
 * Keeps a UTF-16 text in step with a chain of changes, each built on the one before, and notifies
 * observers only of values that differ.
 */
#include "records/progressive_transcript_source.h"

#include "core/text/text.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"

namespace korvello {

void ProgressiveTranscriptSource::apply(const ProgressiveTranscriptChange& change) {
  if (change.resetsDocument) {
    text_.clear();
  } else if (!change_ || change_->cycleID != change.cycleID || !change.previousRevision ||
             *change.previousRevision != change_->revision) {
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  for (const ProgressiveTranscriptEdit& edit : change.displayEdits) {
    // Measured anew for each edit, since a range refers to the text as the earlier edits left it.
    auto length = static_cast<std::int64_t>(text_.size());
    // Subtracting avoids overflow in location + length: with 5 units and location 3, length 2
    // passes and 3 throws.
    if (edit.range.location < 0 || edit.range.length < 0 || length < edit.range.location ||
        length - edit.range.location < edit.range.length) {
      throw FullAudioProgressiveRecognitionError::invalidState();
    }
    text_.replace(static_cast<std::size_t>(edit.range.location), static_cast<std::size_t>(edit.range.length),
                  text::toUtf16(edit.text));
  }
  bool hasText = !text_.empty();
  // Observers are told only after all edits are in, so they never read a half-edited text.
  if (hasText != hasText_) registrar_.withMutation(kHasText, [&] { hasText_ = hasText; });
  if (change_ != change) registrar_.withMutation(kChange, [&] { change_ = change; });
}

const std::optional<ProgressiveTranscriptChange>& ProgressiveTranscriptSource::change() const {
  registrar_.access(kChange);
  return change_;
}

bool ProgressiveTranscriptSource::hasText() const {
  registrar_.access(kHasText);
  return hasText_;
}

}  // namespace korvello
