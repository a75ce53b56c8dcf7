// `ProgressiveTranscriptSource`: the display text of one record's live
// transcript while the post-recording job transcribes a growing recording.
// The document synchronizer applies every published change to it; the
// record detail views observe the last change (whose display edits say
// exactly what changed) and `hasText`, and read the whole text when needed.
//
// Observable: `change` (property `kChange`) and `hasText` (`kHasText`)
// notify through `observationRegistrar()` only when their value changes;
// `text` does not notify (readers learn of changes through `change`).
// Main actor only; no locks.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/store/observation.h"
#include "domain/transcription/progressive_transcript_change.h"

namespace korvello {

class ProgressiveTranscriptSource {
public:
  enum Property : std::size_t { kChange, kHasText };

  ProgressiveTranscriptSource() = default;
  ProgressiveTranscriptSource(const ProgressiveTranscriptSource&) = delete;
  ProgressiveTranscriptSource& operator=(const ProgressiveTranscriptSource&) = delete;

  // Applies a change: a reset empties the text first; any other change must
  // continue the held one (same cycle, previous revision = held revision).
  // Throws `FullAudioProgressiveRecognitionError::invalidState` for a change
  // that does not continue (nothing changes) or an edit range outside the
  // text (the edits before it stay applied; `change` and `hasText` keep
  // their values).
  void apply(const ProgressiveTranscriptChange& change);

  const std::optional<ProgressiveTranscriptChange>& change() const;
  bool hasText() const;
  // The full display text in UTF-16 code units.
  const std::u16string& text() const { return text_; }

  // Called by a reader, when set, before it reads `text` as a whole.
  std::function<void()> didMaterialize;

  store::ObservationRegistrar& observationRegistrar() const { return registrar_; }

private:
  std::optional<ProgressiveTranscriptChange> change_;
  bool hasText_ = false;
  std::u16string text_;
  mutable store::ObservationRegistrar registrar_;
};

}  // namespace korvello
