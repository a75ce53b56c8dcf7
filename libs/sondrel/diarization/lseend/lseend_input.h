// `LSEENDInput`: what one LS-EEND prediction reads and where it writes. It
// provides the eight inputs ("features", the six state arrays,
// "valid_mask") and carries prediction options whose output backings are
// "probs" and the six "_new" state outputs, bound to the very arrays that
// feed the state inputs.
//
// Created once per feature pipeline and refilled for every chunk. Not
// synchronized: used under its pipeline's lock only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "libs/sondrel/diarization/lseend/lseend_metadata.h"
#include "libs/sondrel/diarization/lseend/lseend_state.h"
#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

class LSEENDInput : public korvello::MLFeatureProvider {
public:
  // On the given state, or a fresh zero one. Throws allocation errors.
  explicit LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

  const LSEENDState& state() const { return state_; }
  // Rebinds the output backings to the new state's arrays.
  void setState(LSEENDState state);

  std::int64_t warmupFrames() const { return warmupFrames_; }
  void setWarmupFrames(std::int64_t frames) { warmupFrames_ = frames; }

  std::vector<std::string> featureNames() const override;
  // The named input; nothing for any other name (outputs included).
  std::optional<korvello::MLFeatureValue> featureValue(std::string_view name) const override;

  void updateOutputBackings();
  void resetState() const { state_.reset(); }

  // Copies both buffers into their arrays. Throws LSEENDError::invalidInputSize
  // "Input size mismatch: new=<offered> expected=<count>", the mask checked
  // and copied first. Without `warmupFrames`, the mask's zeros are counted.
  void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                  std::optional<std::int64_t> warmupFrames = std::nullopt);

  const std::shared_ptr<korvello::MLMultiArray>& melFeatures() const { return melFeatures_; }
  const std::shared_ptr<korvello::MLMultiArray>& decoderMask() const { return decoderMask_; }
  const std::shared_ptr<korvello::MLMultiArray>& outputProbs() const { return outputProbs_; }
  const korvello::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }

private:
  korvello::MLPredictionOptions predictionOptions_;
  std::int64_t warmupFrames_ = 0;
  LSEENDState state_;
  std::shared_ptr<korvello::MLMultiArray> melFeatures_;
  std::shared_ptr<korvello::MLMultiArray> decoderMask_;
  std::shared_ptr<korvello::MLMultiArray> outputProbs_;
};

}  // namespace sondrel
