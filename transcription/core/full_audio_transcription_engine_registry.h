// Makes a new engine per job from the record's engine identifier and model
// choices. The composition root installs one factory per engine.
// Immutable and shareable; the factories may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "domain/languages/recognition_models.h"
#include "transcription/core/full_audio_transcription_engine.h"
#include "transcription/core/full_audio_transcription_engine_id.h"

namespace korvello {

class FullAudioTranscriptionEngineRegistry {
public:
  using WhisperCppSondrelFactory = std::function<std::shared_ptr<FullAudioTranscriptionEngine>(WhisperModel)>;
  using LomarindTessivaneFactory = std::function<std::shared_ptr<FullAudioTranscriptionEngine>(LomarindModel)>;

  FullAudioTranscriptionEngineRegistry(WhisperCppSondrelFactory whisperCppSondrelFactory,
                                       LomarindTessivaneFactory lomarindTessivaneFactory)
      : whisperCppSondrelFactory_(std::move(whisperCppSondrelFactory)),
        lomarindTessivaneFactory_(std::move(lomarindTessivaneFactory)) {}

  // whisperCppSondrel needs a whisper.cpp model (a Lomarind model is ignored);
  // lomarindTessivane refuses a whisper.cpp model and needs a Lomarind model.
  // Throws FullAudioTranscriptionEngineRegistryError.
  std::shared_ptr<FullAudioTranscriptionEngine> makeEngine(FullAudioTranscriptionEngineID engineID,
                                                           std::optional<WhisperModel> whisperCppModel,
                                                           std::optional<LomarindModel> lomarindModel) const;

private:
  const WhisperCppSondrelFactory whisperCppSondrelFactory_;
  const LomarindTessivaneFactory lomarindTessivaneFactory_;
};

}  // namespace korvello
