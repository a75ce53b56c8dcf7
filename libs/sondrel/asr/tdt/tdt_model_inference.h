// The thin layer between the TDT decoding loop and the joint network: one
// joint decision per step, the prediction network's output turned into the
// joint's "decoder_step" input, and checked readers of optional outputs.
//
// A step allocates no multi-array: the caller lends long-lived step arrays
// (refilled in place by strided copies) and one-element output backings
// that the runtime writes the three decisions into.
//
// Every failure is ASRError::processingFailed; the runtime's and the aligned
// allocation's errors pass through. Thread rule: one decoding pass uses one
// `TdtModelInference` (its options change on every call). Ownership rule: the
// provider keeps its two step arrays alive.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "libs/sondrel/asr/tdt/encoder_frame_view.h"
#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_model_configuration.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

// The joint's two step inputs under its input names; the arrays are fixed,
// only their contents change.
class ReusableJointInputProvider final : public korvello::MLFeatureProvider {
public:
  ReusableJointInputProvider(std::shared_ptr<korvello::MLMultiArray> encoderStep,
                             std::shared_ptr<korvello::MLMultiArray> decoderStep)
      : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}
  // "decoder_step" and "encoder_step".
  std::vector<std::string> featureNames() const override;
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override;
  const std::shared_ptr<korvello::MLMultiArray>& encoderStep() const { return encoderStep_; }
  const std::shared_ptr<korvello::MLMultiArray>& decoderStep() const { return decoderStep_; }

private:
  std::shared_ptr<korvello::MLMultiArray> encoderStep_;  // [1, H, 1] float32
  std::shared_ptr<korvello::MLMultiArray> decoderStep_;  // [1, 640, 1] float32
};

struct JointDecisionResult {
  std::int64_t token = 0;
  float probability = 0;  // as the model gives it
  std::int64_t duration = 0;  // duration index
  std::optional<std::vector<std::int64_t>> topKIds;
  std::optional<std::vector<float>> topKLogits;  // as long as topKIds
};

// The three backed outputs of one joint decision.
struct JointOutputBackings {
  std::shared_ptr<korvello::MLMultiArray> tokenId;      // [1, 1, 1] int32
  std::shared_ptr<korvello::MLMultiArray> probability;  // [1, 1, 1] float32
  std::shared_ptr<korvello::MLMultiArray> duration;     // [1, 1, 1] int32
};

struct TdtModelInference {
  // Shared by reference: every prediction of one decoding pass uses it.
  std::shared_ptr<korvello::MLPredictionOptions> predictionOptions = std::make_shared<korvello::MLPredictionOptions>();

  // Copies frame `timeIndex` into the encoder step (through its pointer and
  // hidden stride), backs exactly "token_id", "token_prob" and "duration" and
  // runs the joint; the top-K lists are read only when asked for.
  JointDecisionResult runJointDecision(const EncoderFrameView& frames, std::int64_t timeIndex,
                                       const korvello::MLMultiArray& decoderStep, const korvello::MLModel& joint,
                                       korvello::MLMultiArray& encoderStep, float* encoderStepPointer,
                                       std::int64_t encoderStepStride, const ReusableJointInputProvider& provider,
                                       const JointOutputBackings& backings, bool readTopK) const;

  // Refills `destination` ([1, 640, 1] float32), or a new aligned array when
  // none is given, from a [1, 1, 640] or [1, 640, 1] float32 projection.
  static std::shared_ptr<korvello::MLMultiArray> prepareDecoderStep(
      const korvello::MLMultiArray& projection, std::shared_ptr<korvello::MLMultiArray> destination);
};

// Element i at row-major index i (strides honoured); none when the feature
// is missing. A wrong data type fails with "Expected Int32 for <name>, got <code>".
std::optional<std::vector<std::int64_t>> readInt32Array(const korvello::MLFeatureProvider& provider,
                                                        std::string_view name);
std::optional<std::vector<float>> readFloat32Array(const korvello::MLFeatureProvider& provider, std::string_view name);

}  // namespace sondrel
