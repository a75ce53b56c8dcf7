// The feature providers of the embedding stage's three models: the
// pre-embedder's input ("waveforms") and output, the embedder's input
// ("speaker_masks", "preprocessor_output_1") and output, and the PLDA
// projector's input ("embeddings"). Outputs forward to the model's result.
// Lookups of other names give nothing. Immutable once made; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mlmodel/ml_feature_provider.h"

namespace tessivane {

// Offers one array under a fixed name. The array is shared with whoever else holds the pointer,
// not copied by the constructor, so its contents should stay unchanged while a model reads them.
class SpeakerEmbedderPreprocessorInput final : public korvello::MLFeatureProvider {
public:
  explicit SpeakerEmbedderPreprocessorInput(std::shared_ptr<korvello::MLMultiArray> waveforms)
      : waveforms(std::move(waveforms)) {}
  std::vector<std::string> featureNames() const override { return {"waveforms"}; }
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override;

  std::shared_ptr<korvello::MLMultiArray> waveforms;
};

// Wraps a prediction result and keeps it alive through the shared pointer. The provider must not
// be null, since the lookups dereference it without a check.
class SpeakerEmbedderPreprocessorOutput final : public korvello::MLFeatureProvider {
public:
  explicit SpeakerEmbedderPreprocessorOutput(std::shared_ptr<const korvello::MLFeatureProvider> provider)
      : provider(std::move(provider)) {}
  // The names come from the wrapped result, so a model with renamed outputs changes this list
  // without an edit here.
  std::vector<std::string> featureNames() const override { return provider->featureNames(); }
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override {
    return provider->featureValue(name);
  }
  std::string debugDescription() const;

  const std::shared_ptr<const korvello::MLFeatureProvider> provider;
};

// Both constructor arguments have the same type, so swapping them still compiles and would publish
// the masks as "preprocessor_output_1". Keep the order masks, then preprocessor output.
class SpeakerEmbedderInput final : public korvello::MLFeatureProvider {
public:
  SpeakerEmbedderInput(std::shared_ptr<korvello::MLMultiArray> speakerMasks,
                       std::shared_ptr<korvello::MLMultiArray> preprocessorOutput)
      : speakerMasks(std::move(speakerMasks)), preprocessorOutput(std::move(preprocessorOutput)) {}
  // A name added here also needs its branch in featureValue, which otherwise answers nullopt for
  // it.
  std::vector<std::string> featureNames() const override { return {"speaker_masks", "preprocessor_output_1"}; }
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override;
  std::string debugDescription() const;

  std::shared_ptr<korvello::MLMultiArray> speakerMasks;
  std::shared_ptr<korvello::MLMultiArray> preprocessorOutput;
};

// Forwards just as SpeakerEmbedderPreprocessorOutput does, but as a type of its own, so the
// compiler refuses one stage's result where the other's is expected. Here too the provider must
// not be null.
class SpeakerEmbedderOutput final : public korvello::MLFeatureProvider {
public:
  explicit SpeakerEmbedderOutput(std::shared_ptr<const korvello::MLFeatureProvider> provider)
      : provider(std::move(provider)) {}
  std::vector<std::string> featureNames() const override { return provider->featureNames(); }
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override {
    return provider->featureValue(name);
  }
  std::string debugDescription() const;

  // Const on both levels: the pointer cannot be reseated and the result cannot be changed through
  // it. Copies of this object share the same result.
  const std::shared_ptr<const korvello::MLFeatureProvider> provider;
};

// Holds a single array, like SpeakerEmbedderPreprocessorInput, but adds a debug text.
class SpeakerPLDAEmbedderInput final : public korvello::MLFeatureProvider {
public:
  explicit SpeakerPLDAEmbedderInput(std::shared_ptr<korvello::MLMultiArray> embedderOutput)
      : embedderOutput(std::move(embedderOutput)) {}
  std::vector<std::string> featureNames() const override { return {"embeddings"}; }
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override;
  std::string debugDescription() const;

  std::shared_ptr<korvello::MLMultiArray> embedderOutput;
};

}  // namespace tessivane
