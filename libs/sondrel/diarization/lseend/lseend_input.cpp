/*
 * Holds the arrays of one prediction and serves them to the model by name. The state arrays appear
 * twice, as inputs and as the backings of the matching "_new" outputs, so each prediction advances
 * the state in place without a copy. Replacing the state therefore has to rebuild the backings,
 * while loadInputs only overwrites the contents of fixed arrays.
 */
#include "libs/sondrel/diarization/lseend/lseend_input.h"

#include <algorithm>
#include <cstring>

#include "libs/sondrel/diarization/lseend/lseend_error.h"
#include "libs/sondrel/runtime/aligned_memory_utils.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// The size is checked before the copy, so a mismatch leaves the array as it was. Empty input skips
// memcpy, which must not be given a null pointer even for zero bytes.
void lseendLoadInto(MLMultiArray& array, std::span<const float> values) {
  if (static_cast<std::int64_t>(values.size()) != array.count()) {
    throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                        " expected=" + std::to_string(array.count()));
  }
  if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(float));
}

}  // namespace

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(metadata)),
      melFeatures_(MLMultiArray::make({1, metadata.melFrames(), metadata.nMels}, MLMultiArrayDataType::float32)),
      decoderMask_(MLMultiArray::make({metadata.chunkSize}, MLMultiArrayDataType::float32)),
      outputProbs_(AlignedMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                          MLMultiArrayDataType::float32, false)) {
  updateOutputBackings();
}

void LSEENDInput::setState(LSEENDState state) {
  state_ = std::move(state);
  updateOutputBackings();
}

std::vector<std::string> LSEENDInput::featureNames() const {
  std::vector<std::string> names = {"features"};
  for (const auto& [name, array] : state_.namedArrays()) names.emplace_back(name);
  names.emplace_back("valid_mask");
  return names;
}

std::optional<korvello::MLFeatureValue> LSEENDInput::featureValue(std::string_view name) const {
  if (name == "features") return korvello::MLFeatureValue::multiArray(melFeatures_);
  if (name == "valid_mask") return korvello::MLFeatureValue::multiArray(decoderMask_);
  for (const auto& [stateName, array] : state_.namedArrays()) {
    if (name == stateName) return korvello::MLFeatureValue::multiArray(array);
  }
  return std::nullopt;
}

void LSEENDInput::updateOutputBackings() {
  // Cleared first because emplace keeps an existing entry, which would leave the outputs bound to
  // the arrays of the previous state.
  predictionOptions_.outputBackings.clear();
  predictionOptions_.outputBackings.emplace("probs", outputProbs_);
  for (const auto& [name, array] : state_.namedArrays()) {
    predictionOptions_.outputBackings.emplace(std::string(name) + "_new", array);
  }
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<std::int64_t> warmupFrames) {
  lseendLoadInto(*decoderMask_, decoderMask);
  lseendLoadInto(*melFeatures_, melFeatures);
  // Set last, so a size mismatch in either buffer keeps the old count. A mask of two zeros and
  // eight ones gives 2; the count equals the leading rows to skip only when the zeros come first.
  warmupFrames_ = warmupFrames ? *warmupFrames
                               : static_cast<std::int64_t>(std::count(decoderMask.begin(), decoderMask.end(), 0.0f));
}

}  // namespace sondrel
