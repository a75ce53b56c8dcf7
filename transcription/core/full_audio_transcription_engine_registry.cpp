/*
 * Checks that the model choices fit the engine, then calls that engine's factory, which receives a
 * plain model value and never an empty optional.
 */
#include "transcription/core/full_audio_transcription_engine_registry.h"

#include "domain/transcription/full_audio_transcription_engine_registry_error.h"

namespace korvello {

std::shared_ptr<FullAudioTranscriptionEngine> FullAudioTranscriptionEngineRegistry::makeEngine(
    FullAudioTranscriptionEngineID engineID, std::optional<WhisperModel> whisperCppModel,
    std::optional<LomarindModel> lomarindModel) const {
  using Error = FullAudioTranscriptionEngineRegistryError;
  switch (engineID) {
    case FullAudioTranscriptionEngineID::whisperCppSondrel:
      if (!whisperCppModel) throw Error(Error::Case::missingWhisperCppModel);
      return whisperCppSondrelFactory_(*whisperCppModel);
    case FullAudioTranscriptionEngineID::lomarindTessivane:
      // Tested before the Lomarind model, so a call with a whisper.cpp model and no Lomarind model
      // reports the inapplicable one.
      if (whisperCppModel) throw Error(Error::Case::inapplicableWhisperCppModel);
      if (!lomarindModel) throw Error(Error::Case::missingLomarindModel);
      return lomarindTessivaneFactory_(*lomarindModel);
  }
  // Reached when the identifier matches neither case, as a cast number could.
  throw Error(Error::Case::missingWhisperCppModel);
}

}  // namespace korvello
