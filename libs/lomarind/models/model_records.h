// The input records and output wrappers of the three pipeline models: the
// mel-spectrogram model, the audio encoder and the text decoder. They fix the
// feature names under which arrays travel to and from the model files.
//
//   TextDecoderInput input(ids, cacheLength, keys, values, mask, embeds, padding);
//   input.setInput_ids(nextIds);                 // what the model reads next
//   TextDecoderOutput output(model.prediction(input));
//   auto logits = output.logitsShapedArray();    // float16 elements
//
// An input record answers `featureValue` with the array its field holds at
// call time; any other name gives nothing. An output getter whose feature is
// missing, or a shaped getter over elements that are not float16, throws
// `korvello::MLModelError` naming the feature (missingFeature,
// dataTypeMismatch); `alignment_heads_weights` gives nothing instead.
//
// Thread rule: a record is filled by one thread and then read by the
// predicting thread; an output wrapper never changes. Ownership rule: arrays
// and providers are shared references, never copied.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/brintholm_core/ml_multi_array_extensions.h"
#include "libs/lomarind/models/ml_shaped_array.h"
#include "platform/mlmodel/ml_feature_provider.h"

namespace lomarind {

using MultiArray = std::shared_ptr<korvello::MLMultiArray>;
using Float16Array = MLShapedArray<brintholm::Float16>;

// A multi-array holding the shaped array's scalars (float32 or int32).
MultiArray multiArray(const MLShapedArray<float>& shaped);
MultiArray multiArray(const MLShapedArray<std::int32_t>& shaped);

class MelSpectrogramInput final : public korvello::MLFeatureProvider {
public:
  explicit MelSpectrogramInput(MultiArray audio) : audio_(std::move(audio)) {}
  explicit MelSpectrogramInput(const MLShapedArray<float>& audio) : audio_(multiArray(audio)) {}

  const MultiArray& audio() const { return audio_; }
  void setAudio(MultiArray audio) { audio_ = std::move(audio); }

  std::vector<std::string> featureNames() const override;
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override;

private:
  MultiArray audio_;
};

class AudioEncoderInput final : public korvello::MLFeatureProvider {
public:
  explicit AudioEncoderInput(MultiArray melspectrogram_features) : features_(std::move(melspectrogram_features)) {}
  explicit AudioEncoderInput(const MLShapedArray<float>& melspectrogram_features)
      : features_(multiArray(melspectrogram_features)) {}

  const MultiArray& melspectrogram_features() const { return features_; }
  void setMelspectrogram_features(MultiArray features) { features_ = std::move(features); }

  std::vector<std::string> featureNames() const override;
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override;

private:
  MultiArray features_;
};

class TextDecoderInput final : public korvello::MLFeatureProvider {
public:
  TextDecoderInput(MultiArray input_ids, MultiArray cache_length, MultiArray key_cache, MultiArray value_cache,
                   MultiArray kv_cache_update_mask, MultiArray encoder_output_embeds,
                   MultiArray decoder_key_padding_mask);
  // Token ids and the cache length as int32, the other five as float32.
  TextDecoderInput(const MLShapedArray<std::int32_t>& input_ids, const MLShapedArray<std::int32_t>& cache_length,
                   const MLShapedArray<float>& key_cache, const MLShapedArray<float>& value_cache,
                   const MLShapedArray<float>& kv_cache_update_mask,
                   const MLShapedArray<float>& encoder_output_embeds,
                   const MLShapedArray<float>& decoder_key_padding_mask);

  const MultiArray& input_ids() const { return input_ids_; }
  void setInput_ids(MultiArray value) { input_ids_ = std::move(value); }
  const MultiArray& cache_length() const { return cache_length_; }
  void setCache_length(MultiArray value) { cache_length_ = std::move(value); }
  const MultiArray& key_cache() const { return key_cache_; }
  void setKey_cache(MultiArray value) { key_cache_ = std::move(value); }
  const MultiArray& value_cache() const { return value_cache_; }
  void setValue_cache(MultiArray value) { value_cache_ = std::move(value); }
  const MultiArray& kv_cache_update_mask() const { return kv_cache_update_mask_; }
  void setKv_cache_update_mask(MultiArray value) { kv_cache_update_mask_ = std::move(value); }
  const MultiArray& encoder_output_embeds() const { return encoder_output_embeds_; }
  void setEncoder_output_embeds(MultiArray value) { encoder_output_embeds_ = std::move(value); }
  const MultiArray& decoder_key_padding_mask() const { return decoder_key_padding_mask_; }
  void setDecoder_key_padding_mask(MultiArray value) { decoder_key_padding_mask_ = std::move(value); }

  std::vector<std::string> featureNames() const override;
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override;

private:
  MultiArray input_ids_;
  MultiArray cache_length_;
  MultiArray key_cache_;
  MultiArray value_cache_;
  MultiArray kv_cache_update_mask_;
  MultiArray encoder_output_embeds_;
  MultiArray decoder_key_padding_mask_;
};

// The typed view of a prediction's outputs; `featureNames` and `featureValue`
// forward to the provider.
class ModelOutput : public korvello::MLFeatureProvider {
public:
  explicit ModelOutput(std::shared_ptr<const korvello::MLFeatureProvider> features) : provider(std::move(features)) {}

  const std::shared_ptr<const korvello::MLFeatureProvider> provider;

  std::vector<std::string> featureNames() const override { return provider->featureNames(); }
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override {
    return provider->featureValue(name);
  }

protected:
  // The named array, or MLModelError(missingFeature) naming it.
  MultiArray requiredArray(std::string_view name) const;
  MultiArray optionalArray(std::string_view name) const;
};

// The array's elements as float16 scalars, or MLModelError(dataTypeMismatch)
// naming the feature.
Float16Array float16ShapedArray(const korvello::MLMultiArray& array, std::string_view featureName);

class MelSpectrogramOutput final : public ModelOutput {
public:
  using ModelOutput::ModelOutput;
  explicit MelSpectrogramOutput(MultiArray melspectrogram_features);

  MultiArray melspectrogramFeatures() const { return requiredArray("melspectrogram_features"); }
  Float16Array melspectrogram_featuresShapedArray() const;
};

class AudioEncoderOutput final : public ModelOutput {
public:
  using ModelOutput::ModelOutput;
  explicit AudioEncoderOutput(MultiArray encoder_output_embeds);

  MultiArray encoder_output_embeds() const { return requiredArray("encoder_output_embeds"); }
  Float16Array encoder_output_embedsShapedArray() const;
};

class TextDecoderOutput final : public ModelOutput {
public:
  using ModelOutput::ModelOutput;
  // A provider of exactly these three; it has no alignment weights.
  TextDecoderOutput(MultiArray logits, MultiArray key_cache_updates, MultiArray value_cache_updates);

  MultiArray logits() const { return requiredArray("logits"); }
  Float16Array logitsShapedArray() const;
  MultiArray key_cache_updates() const { return requiredArray("key_cache_updates"); }
  Float16Array key_cache_updatesShapedArray() const;
  MultiArray value_cache_updates() const { return requiredArray("value_cache_updates"); }
  Float16Array value_cache_updatesShapedArray() const;
  // Nothing when the provider has no such array.
  MultiArray alignment_heads_weights() const { return optionalArray("alignment_heads_weights"); }
  std::optional<Float16Array> alignment_heads_weightsShapedArray() const;
};

}  // namespace lomarind
