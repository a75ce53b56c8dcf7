/*
 * Answers feature lookups by name with the arrays the input objects hold, and builds the debug
 * texts through describeFeatures. The names compared here must stay equal to those featureNames
 * lists in the header, or a listed feature would come back as nullopt.
 */
#include "libs/tessivane/models/embedder_features.h"

#include "libs/tessivane/models/segmenter_features.h"

namespace tessivane {

std::optional<korvello::MLFeatureValue> SpeakerEmbedderPreprocessorInput::featureValue(std::string_view name) const {
  if (name == "waveforms") return korvello::MLFeatureValue::multiArray(waveforms);
  return std::nullopt;
}

std::string SpeakerEmbedderPreprocessorOutput::debugDescription() const {
  return describeFeatures("SpeakerEmbedderPreprocessorOutput", *this);
}

std::optional<korvello::MLFeatureValue> SpeakerEmbedderInput::featureValue(std::string_view name) const {
  // The match is exact and case-sensitive: "Speaker_Masks" would give nullopt.
  if (name == "speaker_masks") return korvello::MLFeatureValue::multiArray(speakerMasks);
  if (name == "preprocessor_output_1") return korvello::MLFeatureValue::multiArray(preprocessorOutput);
  return std::nullopt;
}

std::string SpeakerEmbedderInput::debugDescription() const { return describeFeatures("SpeakerEmbedderInput", *this); }

std::string SpeakerEmbedderOutput::debugDescription() const { return describeFeatures("SpeakerEmbedderOutput", *this); }

std::optional<korvello::MLFeatureValue> SpeakerPLDAEmbedderInput::featureValue(std::string_view name) const {
  // The feature name differs from the field name: the array kept as embedderOutput is published as
  // "embeddings".
  if (name == "embeddings") return korvello::MLFeatureValue::multiArray(embedderOutput);
  return std::nullopt;
}

std::string SpeakerPLDAEmbedderInput::debugDescription() const {
  return describeFeatures("SpeakerPLDAEmbedderInput", *this);
}

}  // namespace tessivane
