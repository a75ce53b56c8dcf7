/*
 * Maps an engine and its model to the identifier of one catalog configuration set. The constructor
 * fills one of two optionals according to the engine, and `configurationSetIDs` branches on the
 * same engine, so it dereferences the optional that was filled. Both branches must keep testing
 * the engine the same way.
 */
#include "model_resources/model_resource_configuration.h"

namespace korvello {

namespace {

std::string lomarindConfigurationSetID(LomarindModel model) {
  switch (model) {
    case LomarindModel::largeV3TurboF16: return "final.lomarind-tessivane.large-v3-turbo-f16";
    case LomarindModel::largeV3F16: return "final.lomarind-tessivane.large-v3-f16";
    case LomarindModel::legacyTurbo626MB: return "final.lomarind-tessivane.large-v3-v20240930-626mb";
  }
  // Reached only by a value outside the enumerators. With no `default` in the switch, a compiler
  // can still warn about a model that lacks a case.
  return "final.lomarind-tessivane.large-v3-turbo-f16";
}

}  // namespace

ModelResourceConfiguration::ModelResourceConfiguration(FullAudioTranscriptionEngineID engine,
                                                       WhisperModel whisperCppModel, LomarindModel lomarindModel)
    : finalEngine_(engine) {
  if (engine == FullAudioTranscriptionEngineID::whisperCppSondrel) {
    finalWhisperCppModel_ = whisperCppModel;
  } else {
    finalLomarindModel_ = lomarindModel;
  }
}

std::vector<std::string> ModelResourceConfiguration::configurationSetIDs() const {
  if (finalEngine_ == FullAudioTranscriptionEngineID::whisperCppSondrel) {
    // Dereferencing an empty optional would be undefined behaviour; the constructor's matching
    // branch guarantees the value.
    return {whisperCppConfigurationSetID(*finalWhisperCppModel_)};
  }
  return {lomarindConfigurationSetID(*finalLomarindModel_)};
}

std::string ModelResourceConfiguration::whisperCppConfigurationSetID(WhisperModel model) {
  std::string id = "final.whispercpp-son-drel.";
  switch (model) {
    case WhisperModel::largeV3TurboQ5_0: return id + "q5_0";
    case WhisperModel::largeV3TurboQ8_0: return id + "q8_0";
    case WhisperModel::largeV3TurboF16: return id + "f16";
    case WhisperModel::keshmaraLargeV3Turbo: return id + "keshmara";
  }
  return id + "q5_0";
}

}  // namespace korvello
