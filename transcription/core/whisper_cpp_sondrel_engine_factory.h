// `WhisperCppSondrelEngineFactory`: makes the whisper.cpp + Sondrel engine of
// one job for a model. The composition root has its own, over the installed
// speech models; tests hand in engines that need none.
//
// Thread rule: `makeEngine` may be called from any thread, several at once.
#pragma once

#include <memory>

#include "domain/languages/recognition_models.h"
#include "transcription/core/full_audio_transcription_engine.h"

namespace korvello {

class WhisperCppSondrelEngineFactory {
public:
  virtual ~WhisperCppSondrelEngineFactory() = default;

  // A new engine; throws what making it throws.
  virtual std::shared_ptr<FullAudioTranscriptionEngine> makeEngine(WhisperModel model) = 0;

protected:
  WhisperCppSondrelEngineFactory() = default;
  WhisperCppSondrelEngineFactory(const WhisperCppSondrelEngineFactory&) = default;
  WhisperCppSondrelEngineFactory& operator=(const WhisperCppSondrelEngineFactory&) = default;
};

}  // namespace korvello
