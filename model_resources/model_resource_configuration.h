// `ModelResourceConfiguration`: the full-audio engine together with the model
// of that engine; the key under which the catalog is asked which resources a
// configuration needs. Every configuration maps to exactly one catalog
// configuration set.
//
// Built only through the constructor, so exactly the chosen engine's model is
// present. Immutable, shareable value type.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/languages/full_audio_transcription_engine_id.h"
#include "domain/languages/recognition_models.h"

namespace korvello {

class ModelResourceConfiguration {
public:
  // Keeps the model of `engine` and drops the other one; callers without a
  // stored model pass their own default.
  ModelResourceConfiguration(FullAudioTranscriptionEngineID engine, WhisperModel whisperCppModel,
                             LomarindModel lomarindModel);

  FullAudioTranscriptionEngineID finalEngine() const { return finalEngine_; }
  const std::optional<WhisperModel>& finalWhisperCppModel() const { return finalWhisperCppModel_; }
  const std::optional<LomarindModel>& finalLomarindModel() const { return finalLomarindModel_; }

  // Always exactly one identifier.
  std::vector<std::string> configurationSetIDs() const;

  // "final.whispercpp-son-drel." followed by the model's suffix.
  static std::string whisperCppConfigurationSetID(WhisperModel model);

  friend bool operator==(const ModelResourceConfiguration&, const ModelResourceConfiguration&) = default;

private:
  FullAudioTranscriptionEngineID finalEngine_;
  std::optional<WhisperModel> finalWhisperCppModel_;
  std::optional<LomarindModel> finalLomarindModel_;
};

}  // namespace korvello
