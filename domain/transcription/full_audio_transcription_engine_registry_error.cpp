/*
 * Passes the case to the base Error as both a number and a text, so missingWhisperCppModel becomes
 * code 1 with the message "missingWhisperCppModel".
 */
#include "domain/transcription/full_audio_transcription_engine_registry_error.h"

namespace korvello {
namespace {
const char* nameOf(FullAudioTranscriptionEngineRegistryError::Case c) {
  switch (c) {
    case FullAudioTranscriptionEngineRegistryError::Case::missingLomarindModel: return "missingLomarindModel";
    case FullAudioTranscriptionEngineRegistryError::Case::missingWhisperCppModel: return "missingWhisperCppModel";
    case FullAudioTranscriptionEngineRegistryError::Case::inapplicableWhisperCppModel:
      return "inapplicableWhisperCppModel";
  }
  // Reached only for a value outside the enumerators; a new case needs its own line above, or its
  // message will be empty.
  return "";
}
}  // namespace

FullAudioTranscriptionEngineRegistryError::FullAudioTranscriptionEngineRegistryError(Case c)
    : Error("FullAudioTranscriptionEngineRegistryError", static_cast<int>(c), nameOf(c)), case_(c) {}

}  // namespace korvello
