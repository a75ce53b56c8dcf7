/*
 * Maps each error case to a stable cause code, which the constructor passes to the base class and
 * the accessor returns again from the stored case.
 */
#include "domain/transcription/full_audio_progressive_recognition_error.h"

namespace korvello {
namespace {
const char* causeCodeOf(FullAudioProgressiveRecognitionError::Case c) {
  switch (c) {
    case FullAudioProgressiveRecognitionError::Case::unsupported: return "progressive.unsupported";
    case FullAudioProgressiveRecognitionError::Case::invalidState: return "progressive.invalidState";
    case FullAudioProgressiveRecognitionError::Case::invalidTimeRange: return "progressive.invalidTimeRange";
  }
  // Reached only by a value outside the enumerators, which then reads as an invalid state.
  return "progressive.invalidState";
}
}  // namespace

FullAudioProgressiveRecognitionError::FullAudioProgressiveRecognitionError(Case c)
    : Error("FullAudioProgressiveRecognitionError", static_cast<int>(c), causeCodeOf(c)), case_(c) {}

const char* FullAudioProgressiveRecognitionError::causeCode() const { return causeCodeOf(case_); }

}  // namespace korvello
