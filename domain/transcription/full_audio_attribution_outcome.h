// Whether speakers could be attributed to the blocks of a result, and why
// not. Plain values.
#pragma once

#include <optional>
#include <variant>

#include "domain/transcription/full_audio_transcription_engine_error.h"

namespace korvello {

// `engineError(e)`: diarization did not run because of a missing resource or a
// failed component; `diarizationFailed`: it failed for any other reason.
struct FullAudioAttributionUnavailableReason {
  std::optional<FullAudioTranscriptionEngineError> engineError;  // absent: `diarizationFailed`

  static FullAudioAttributionUnavailableReason diarizationFailed() { return {}; }
  static FullAudioAttributionUnavailableReason fromEngineError(FullAudioTranscriptionEngineError error) {
    return {std::move(error)};
  }
  friend bool operator==(const FullAudioAttributionUnavailableReason&,
                         const FullAudioAttributionUnavailableReason&) = default;
};

// `available`, or `unavailable(reason:)`.
struct FullAudioAttributionOutcome {
  std::optional<FullAudioAttributionUnavailableReason> unavailableReason;  // absent: `available`

  static FullAudioAttributionOutcome available() { return {}; }
  static FullAudioAttributionOutcome unavailable(FullAudioAttributionUnavailableReason reason) {
    return {std::move(reason)};
  }
  bool isAvailable() const { return !unavailableReason.has_value(); }
  friend bool operator==(const FullAudioAttributionOutcome&, const FullAudioAttributionOutcome&) = default;
};

}  // namespace korvello
