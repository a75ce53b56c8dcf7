/*
 * Converts the two attempt phases to the strings they are stored under and back. Text matching
 * neither exactly, such as other casing, gives nullopt.
 */
#include "transcription/core/recognition_attempt_phase.h"

namespace korvello {

std::string_view rawValue(RecognitionAttemptPhase phase) {
  return phase == RecognitionAttemptPhase::primary ? "primary" : "recovery";
}

std::optional<RecognitionAttemptPhase> recognitionAttemptPhaseFromRawValue(std::string_view text) {
  if (text == "primary") return RecognitionAttemptPhase::primary;
  if (text == "recovery") return RecognitionAttemptPhase::recovery;
  return std::nullopt;
}

}  // namespace korvello
