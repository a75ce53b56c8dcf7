/*
 * Maps the two reasons to their stored text and back; unknown text, including a different letter
 * case, gives nullopt rather than a default reason.
 */
#include "transcription/core/recognition_known_empty_reason.h"

namespace korvello {

std::string_view rawValue(RecognitionKnownEmptyReason reason) {
  return reason == RecognitionKnownEmptyReason::zeroPCM ? "zeroPCM" : "noSpeech";
}

std::optional<RecognitionKnownEmptyReason> recognitionKnownEmptyReasonFromRawValue(std::string_view text) {
  if (text == "zeroPCM") return RecognitionKnownEmptyReason::zeroPCM;
  if (text == "noSpeech") return RecognitionKnownEmptyReason::noSpeech;
  return std::nullopt;
}

}  // namespace korvello
