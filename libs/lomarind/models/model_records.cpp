/*
 * Puts named arrays behind the feature-provider interface, so a model can ask for its inputs by
 * name and callers can fetch outputs by name. Shaped copies are turned into multi-arrays on the
 * way in, while arrays passed as shared references go through untouched. Output getters look the
 * name up in the wrapped provider each time, and the shaped getters then copy the elements out as
 * float16. The name strings are the contract with the models: a name listed by an input record
 * must also be answered by its lookup.
 */
#include "libs/lomarind/models/model_records.h"

#include <cstring>
#include <map>

#include <fmt/format.h>

#include "platform/mlmodel/ml_model_error.h"

namespace lomarind {
namespace {

using korvello::MLFeatureValue;
using korvello::MLModelError;
using korvello::MLModelErrorCode;
using korvello::MLMultiArrayDataType;

// The type argument must match Scalar's width and meaning, since the bytes are copied without
// conversion; the two multiArray overloads below keep the pairs together.
template <class Scalar>
MultiArray makeArray(const MLShapedArray<Scalar>& shaped, MLMultiArrayDataType type) {
  auto array = korvello::MLMultiArray::make(shaped.shape, type);
  // Checked before the copy, because memcpy trusts the scalar count: a shape of {3} with two
  // scalars throws here instead of leaving the last element unset, and surplus scalars can't run
  // past the array's storage.
  if (static_cast<size_t>(array->count()) != shaped.scalars.size()) {
    throw MLModelError(MLModelErrorCode::shapeMismatch,
                       fmt::format("A shaped array of {} scalars cannot fill a shape of {} elements",
                                   shaped.scalars.size(), array->count()));
  }
  // One block copy is enough because the scalars are in row-major order, which relies on the new
  // array being densely packed. An empty vector may return a null data pointer, which memcpy must
  // not receive even for zero bytes.
  if (!shaped.scalars.empty()) std::memcpy(array->dataPointer(), shaped.scalars.data(), shaped.scalars.size() * sizeof(Scalar));
  return array;
}

// The comparison is exact and case-sensitive. A null optional tells the caller that the record has
// no such feature.
std::optional<MLFeatureValue> valueIf(std::string_view name, std::string_view wanted, const MultiArray& array) {
  if (name != wanted) return std::nullopt;
  return MLFeatureValue::multiArray(array);
}

// Lets an output wrapper built from separate arrays use the same lookup path as one built from a
// real prediction.
std::shared_ptr<const korvello::MLFeatureProvider> dictionaryOf(
    std::initializer_list<std::pair<const char*, MultiArray>> arrays) {
  std::map<std::string, MLFeatureValue, std::less<>> features;
  // Elements of an initializer list are const, so each shared reference is copied here even where
  // the caller moved it in; the array's contents are not duplicated.
  for (const auto& [name, array] : arrays) features.emplace(name, MLFeatureValue::multiArray(array));
  return std::make_shared<korvello::MLDictionaryFeatureProvider>(std::move(features));
}

}  // namespace

MultiArray multiArray(const MLShapedArray<float>& shaped) { return makeArray(shaped, MLMultiArrayDataType::float32); }
MultiArray multiArray(const MLShapedArray<std::int32_t>& shaped) { return makeArray(shaped, MLMultiArrayDataType::int32); }

std::vector<std::string> MelSpectrogramInput::featureNames() const { return {"audio"}; }
std::optional<MLFeatureValue> MelSpectrogramInput::featureValue(std::string_view name) const {
  return valueIf(name, "audio", audio_);
}

std::vector<std::string> AudioEncoderInput::featureNames() const { return {"melspectrogram_features"}; }
std::optional<MLFeatureValue> AudioEncoderInput::featureValue(std::string_view name) const {
  return valueIf(name, "melspectrogram_features", features_);
}

// All seven parameters have the same type, so swapping two of them still compiles; the order has
// to follow the declaration. Neither shapes nor element types are checked here.
TextDecoderInput::TextDecoderInput(MultiArray input_ids, MultiArray cache_length, MultiArray key_cache,
                                   MultiArray value_cache, MultiArray kv_cache_update_mask,
                                   MultiArray encoder_output_embeds, MultiArray decoder_key_padding_mask)
    : input_ids_(std::move(input_ids)),
      cache_length_(std::move(cache_length)),
      key_cache_(std::move(key_cache)),
      value_cache_(std::move(value_cache)),
      kv_cache_update_mask_(std::move(kv_cache_update_mask)),
      encoder_output_embeds_(std::move(encoder_output_embeds)),
      decoder_key_padding_mask_(std::move(decoder_key_padding_mask)) {}

// Each argument is converted before the delegated constructor runs, so a shape mismatch in any of
// them throws and no record is made.
TextDecoderInput::TextDecoderInput(const MLShapedArray<std::int32_t>& input_ids,
                                   const MLShapedArray<std::int32_t>& cache_length,
                                   const MLShapedArray<float>& key_cache, const MLShapedArray<float>& value_cache,
                                   const MLShapedArray<float>& kv_cache_update_mask,
                                   const MLShapedArray<float>& encoder_output_embeds,
                                   const MLShapedArray<float>& decoder_key_padding_mask)
    : TextDecoderInput(multiArray(input_ids), multiArray(cache_length), multiArray(key_cache),
                       multiArray(value_cache), multiArray(kv_cache_update_mask), multiArray(encoder_output_embeds),
                       multiArray(decoder_key_padding_mask)) {}

std::vector<std::string> TextDecoderInput::featureNames() const {
  return {"input_ids",           "cache_length",          "key_cache",
          "value_cache",         "kv_cache_update_mask",  "encoder_output_embeds",
          "decoder_key_padding_mask"};
}

// The table holds pointers to the fields and is rebuilt on every call, so an array replaced by a
// setter is what the next lookup returns. A new input needs a row here, an entry in featureNames
// and a field.
std::optional<MLFeatureValue> TextDecoderInput::featureValue(std::string_view name) const {
  const std::pair<std::string_view, const MultiArray*> fields[] = {
      {"input_ids", &input_ids_},
      {"cache_length", &cache_length_},
      {"key_cache", &key_cache_},
      {"value_cache", &value_cache_},
      {"kv_cache_update_mask", &kv_cache_update_mask_},
      {"encoder_output_embeds", &encoder_output_embeds_},
      {"decoder_key_padding_mask", &decoder_key_padding_mask_},
  };
  for (const auto& [fieldName, array] : fields) {
    if (fieldName == name) return MLFeatureValue::multiArray(*array);
  }
  return std::nullopt;
}

// Guarantees a non-null result, which lets the shaped getters dereference it without a check of
// their own.
MultiArray ModelOutput::requiredArray(std::string_view name) const {
  MultiArray array = optionalArray(name);
  if (!array) {
    throw MLModelError(MLModelErrorCode::missingFeature,
                       fmt::format("The model output has no multi-array feature \"{}\"", name));
  }
  return array;
}

// Null covers two cases, a provider without the name and a value that yields no array;
// requiredArray reports both as missingFeature.
MultiArray ModelOutput::optionalArray(std::string_view name) const {
  auto value = provider->featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

// Returns an independent copy, so later writes to the multi-array don't show up in it. The type is
// tested first because the loop copies two bytes per element, which would be meaningless bits for
// float32 or int32.
Float16Array float16ShapedArray(const korvello::MLMultiArray& array, std::string_view featureName) {
  if (array.dataType() != MLMultiArrayDataType::float16) {
    throw MLModelError(MLModelErrorCode::dataTypeMismatch,
                       fmt::format("The feature \"{}\" holds {} elements, not float16", featureName,
                                   korvello::dataTypeName(array.dataType())));
  }
  Float16Array shaped{array.shape(), std::vector<brintholm::Float16>(static_cast<size_t>(array.count()))};
  const auto* base = static_cast<const unsigned char*>(array.dataPointer());
  // The index i counts elements in row-major order and byteOffset turns it into a position that
  // respects strides. With shape {2} and a stride of 2 elements, element 1 lies at byte 4, not
  // byte 2. A single block copy would pick up the gaps between elements.
  for (int64_t i = 0; i < array.count(); ++i) {
    std::memcpy(&shaped.scalars[static_cast<size_t>(i)].bits, base + array.byteOffset(i), sizeof(std::uint16_t));
  }
  return shaped;
}

MelSpectrogramOutput::MelSpectrogramOutput(MultiArray melspectrogram_features)
    : ModelOutput(dictionaryOf({{"melspectrogram_features", std::move(melspectrogram_features)}})) {}
// The temporary shared reference lives until the full expression ends, so the array stays valid
// while it is being copied. The same holds for the other shaped getters written this way.
Float16Array MelSpectrogramOutput::melspectrogram_featuresShapedArray() const {
  return float16ShapedArray(*melspectrogramFeatures(), "melspectrogram_features");
}

AudioEncoderOutput::AudioEncoderOutput(MultiArray encoder_output_embeds)
    : ModelOutput(dictionaryOf({{"encoder_output_embeds", std::move(encoder_output_embeds)}})) {}
Float16Array AudioEncoderOutput::encoder_output_embedsShapedArray() const {
  return float16ShapedArray(*encoder_output_embeds(), "encoder_output_embeds");
}

TextDecoderOutput::TextDecoderOutput(MultiArray logits, MultiArray key_cache_updates, MultiArray value_cache_updates)
    : ModelOutput(dictionaryOf({{"logits", std::move(logits)},
                                {"key_cache_updates", std::move(key_cache_updates)},
                                {"value_cache_updates", std::move(value_cache_updates)}})) {}
Float16Array TextDecoderOutput::logitsShapedArray() const { return float16ShapedArray(*logits(), "logits"); }
Float16Array TextDecoderOutput::key_cache_updatesShapedArray() const {
  return float16ShapedArray(*key_cache_updates(), "key_cache_updates");
}
Float16Array TextDecoderOutput::value_cache_updatesShapedArray() const {
  return float16ShapedArray(*value_cache_updates(), "value_cache_updates");
}
// Only absence is tolerated: no array gives an empty optional, but an array that is present with
// another element type still throws dataTypeMismatch.
std::optional<Float16Array> TextDecoderOutput::alignment_heads_weightsShapedArray() const {
  MultiArray array = alignment_heads_weights();
  if (!array) return std::nullopt;
  return float16ShapedArray(*array, "alignment_heads_weights");
}

}  // namespace lomarind
