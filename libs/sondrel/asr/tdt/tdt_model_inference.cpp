/*
 * Connects a decoding loop to the joint model: a frame is copied into the lent encoder step, the
 * model runs on the two step arrays the provider holds, and its one-element outputs become a
 * JointDecisionResult. The decoder step has to be filled beforehand, which prepareDecoderStep does
 * from a projection in either of two layouts. The two array readers share one type check and treat
 * an absent output as no value, whereas an absent token, probability or duration raises an error.
 */
#include "libs/sondrel/asr/tdt/tdt_model_inference.h"

#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/runtime/aligned_memory_utils.h"
#include "platform/accelerate/blas.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

constexpr std::int64_t kInferenceDecoderWidth = 640;

std::string inferenceShapeList(const std::vector<std::int64_t>& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

// Guards the narrowing casts to int before a BLAS call: 2147483647 passes, 2147483648 does not.
bool inferenceFitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// Throws instead of returning null, so callers may dereference the result directly.
std::shared_ptr<MLMultiArray> jointOutput(const korvello::MLFeatureProvider& output, std::string_view name) {
  auto feature = output.featureValue(name);
  if (!feature || !feature->multiArrayValue()) {
    throw ASRError::processingFailed(fmt::format("Joint decision output missing {}", name));
  }
  return feature->multiArrayValue();
}

// Null means the feature is absent or holds no multi-array, which callers pass on as "no value"; a
// present array of another type is an error instead.
std::shared_ptr<MLMultiArray> checkedInferenceArray(const korvello::MLFeatureProvider& provider, std::string_view name,
                                                    MLMultiArrayDataType expected, std::string_view typeName) {
  auto feature = provider.featureValue(name);
  if (!feature || !feature->multiArrayValue()) return nullptr;
  auto array = feature->multiArrayValue();
  if (array->dataType() != expected) {
    throw ASRError::processingFailed(
        fmt::format("Expected {} for {}, got {}", typeName, name, static_cast<std::int32_t>(array->dataType())));
  }
  return array;
}

}  // namespace

std::vector<std::string> ReusableJointInputProvider::featureNames() const { return {"decoder_step", "encoder_step"}; }

// Hands out the held arrays themselves, so a prediction sees whatever was last written into them.
std::optional<korvello::MLFeatureValue> ReusableJointInputProvider::featureValue(std::string_view name) const {
  if (name == "encoder_step") return korvello::MLFeatureValue::multiArray(encoderStep_);
  if (name == "decoder_step") return korvello::MLFeatureValue::multiArray(decoderStep_);
  return std::nullopt;
}

// The model reads its inputs through `provider` alone, so `encoderStepPointer` and its stride must
// describe the array that `provider` returns as "encoder_step"; otherwise the copied frame does
// not reach the joint.
JointDecisionResult TdtModelInference::runJointDecision(const EncoderFrameView& frames, std::int64_t timeIndex,
                                                        const MLMultiArray& /*decoderStep*/,
                                                        const korvello::MLModel& joint, MLMultiArray& /*encoderStep*/,
                                                        float* encoderStepPointer, std::int64_t encoderStepStride,
                                                        const ReusableJointInputProvider& provider,
                                                        const JointOutputBackings& backings, bool readTopK) const {
  frames.copyFrame(timeIndex, encoderStepPointer, encoderStepStride);
  // Has to be set before the prediction. The method is const, yet this changes the options object
  // that other holders of the pointer share.
  predictionOptions->outputBackings = {
      {"token_id", backings.tokenId}, {"token_prob", backings.probability}, {"duration", backings.duration}};
  auto output = joint.prediction(provider, *predictionOptions);
  auto tokenArray = jointOutput(*output, "token_id");
  auto probabilityArray = jointOutput(*output, "token_prob");
  auto durationArray = jointOutput(*output, "duration");
  // With exactly one element, the value sits at the data pointer, so the reads below need no
  // strides.
  if (tokenArray->count() != 1 || probabilityArray->count() != 1 || durationArray->count() != 1) {
    throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
  }
  JointDecisionResult result;
  result.token = *static_cast<const std::int32_t*>(tokenArray->dataPointer());
  result.probability = *static_cast<const float*>(probabilityArray->dataPointer());
  result.duration = *static_cast<const std::int32_t*>(durationArray->dataPointer());
  if (!readTopK) return result;
  auto ids = readInt32Array(*output, "top_k_ids");
  auto logits = readFloat32Array(*output, "top_k_logits");
  // A model without top-K outputs is accepted and leaves both lists unset; one list without the
  // other is an error.
  if (!ids && !logits) return result;
  if (!ids || !logits) {
    throw ASRError::processingFailed(
        "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
  }
  // Entry i of one list belongs to entry i of the other, so unequal lengths cannot be paired up.
  if (ids->size() != logits->size()) {
    throw ASRError::processingFailed(
        fmt::format("Joint decision top-K length mismatch: {} vs {}", ids->size(), logits->size()));
  }
  result.topKIds = std::move(ids);
  result.topKLogits = std::move(logits);
  return result;
}

// The checks all come before the copy, so a failed call leaves a lent destination as it was.
std::shared_ptr<MLMultiArray> TdtModelInference::prepareDecoderStep(const MLMultiArray& projection,
                                                                     std::shared_ptr<MLMultiArray> destination) {
  const auto& shape = projection.shape();
  if (shape.size() != 3) {
    throw ASRError::processingFailed("Invalid decoder projection rank: " + inferenceShapeList(shape));
  }
  if (shape[0] != 1) throw ASRError::processingFailed(fmt::format("Unsupported decoder batch dimension: {}", shape[0]));
  if (projection.dataType() != MLMultiArrayDataType::float32) {
    throw ASRError::processingFailed(
        fmt::format("Unsupported decoder projection type: {}", korvello::dataTypeName(projection.dataType())));
  }
  std::size_t hiddenAxis = 0;
  std::size_t timeAxis = 0;
  // Finds the layout from the position of 640: [1, 1, 640] gives hidden axis 2 and time axis 1,
  // [1, 640, 1] the reverse. [1, 640, 640] matches here first and is then refused by the time axis
  // check.
  if (shape[2] == kInferenceDecoderWidth) {
    hiddenAxis = 2;
    timeAxis = 1;
  } else if (shape[1] == kInferenceDecoderWidth) {
    hiddenAxis = 1;
    timeAxis = 2;
  } else {
    throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + inferenceShapeList(shape));
  }
  if (shape[timeAxis] != 1) {
    throw ASRError::processingFailed("Decoder projection time axis must be 1: " + inferenceShapeList(shape));
  }
  // A lent array is refilled and returned, so the caller's provider goes on seeing the same
  // object.
  if (destination) {
    if (destination->dataType() != MLMultiArrayDataType::float32 ||
        destination->shape() != std::vector<std::int64_t>{1, kInferenceDecoderWidth, 1}) {
      throw ASRError::processingFailed(
          fmt::format("Prepared decoder step shape mismatch: {}", fmt::join(destination->shape(), "x")));
    }
  } else {
    destination = AlignedMemoryUtils::createAlignedArray({1, kInferenceDecoderWidth, 1}, MLMultiArrayDataType::float32,
                                                         true);
  }
  // Strides count elements. A projection [1, 640, 1] with hidden stride 8 has value i at offset 8
  // * i, and the copy packs or spreads it to the destination's own stride on axis 1.
  const std::int64_t sourceStride = projection.strides()[hiddenAxis];
  const std::int64_t destinationStride = destination->strides()[1];
  if (!inferenceFitsInt32(destinationStride)) throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
  if (!inferenceFitsInt32(sourceStride)) throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
  korvello::accelerate::scopy(static_cast<int>(kInferenceDecoderWidth),
                              static_cast<const float*>(projection.dataPointer()), static_cast<int>(sourceStride),
                              static_cast<float*>(destination->dataPointer()), static_cast<int>(destinationStride));
  return destination;
}

std::optional<std::vector<std::int64_t>> readInt32Array(const korvello::MLFeatureProvider& provider,
                                                        std::string_view name) {
  auto array = checkedInferenceArray(provider, name, MLMultiArrayDataType::int32, "Int32");
  if (!array) return std::nullopt;
  std::vector<std::int64_t> values(static_cast<std::size_t>(array->count()));
  const auto* base = static_cast<const char*>(array->dataPointer());
  // Goes through byteOffset because a padded array does not keep element i at base + 4 * i; each
  // Int32 is widened to 64 bits.
  for (std::int64_t i = 0; i < array->count(); ++i) {
    values[static_cast<std::size_t>(i)] = *reinterpret_cast<const std::int32_t*>(base + array->byteOffset(i));
  }
  return values;
}

std::optional<std::vector<float>> readFloat32Array(const korvello::MLFeatureProvider& provider, std::string_view name) {
  auto array = checkedInferenceArray(provider, name, MLMultiArrayDataType::float32, "Float32");
  if (!array) return std::nullopt;
  std::vector<float> values(static_cast<std::size_t>(array->count()));
  for (std::int64_t i = 0; i < array->count(); ++i) values[static_cast<std::size_t>(i)] = array->floatValue(i);
  return values;
}

}  // namespace sondrel
