// Greedy RNN-T decoding of the end-of-utterance streaming encoder's output:
// token ids of one chunk, with the encoder frame each came on, stopping at
// once on the end-of-utterance id (1024). Blank is 1026. The prediction
// network's state and last token carry over from call to call until
// `resetState()`.
//
//   RnntDecoder decoder(decoderModel, jointModel, fusedModel);  // fused may be null
//   auto result = decoder.decodeWithEOU(*encoded, 0, 0, validOutputLen(size));
//
// With a fused single-step model, only it runs. A call commits its state
// only when it succeeds: a failed call leaves the decoder as before it.
// Not thread-safe: one owner, one call at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

// A model that did not return a feature the decoder reads.
class RnntDecoderError : public korvello::Error {
public:
  enum class Case { missingOutput = 0 };
  // "RNNT decoder missing expected output: <name>".
  static RnntDecoderError missingOutput(const std::string& name);
  Case errorCase() const { return Case::missingOutput; }
  const std::string& featureName() const { return featureName_; }

private:
  explicit RnntDecoderError(std::string name);
  std::string featureName_;
};

class RnntDecoder {
public:
  struct DecodeResult {
    std::vector<std::int64_t> tokenIds;  // never blank nor end of utterance
    std::vector<std::int64_t> tokenFrames;  // frame index within the given output, per token
    bool eouDetected = false;
    bool operator==(const DecodeResult&) const = default;
  };

  RnntDecoder(std::shared_ptr<const korvello::MLModel> decoderModel,
              std::shared_ptr<const korvello::MLModel> jointModel,
              std::shared_ptr<const korvello::MLModel> fusedModel = nullptr);

  void resetState();

  // Decodes frames `skipFrames` up to min(T, validOutLen) of a [1, D, T]
  // output. `timeOffset` is accepted and unused. Throws the models' errors,
  // RnntDecoderError.missingOutput, and ASRError.processingFailed for an
  // output that is not three-dimensional.
  DecodeResult decodeWithEOU(const korvello::MLMultiArray& encoderOutput, std::int64_t timeOffset,
                             std::int64_t skipFrames, std::optional<std::int64_t> validOutLen);

  static constexpr std::int32_t kBlankId = 1026;
  static constexpr std::int32_t kEouId = 1024;
  static constexpr int kMaxSymbolsPerStep = 2;
  static constexpr std::int64_t kHiddenSize = 640;
  static constexpr std::int64_t kLayers = 1;

  const std::shared_ptr<korvello::MLMultiArray>& TEST_hState() const { return hState_; }
  const std::shared_ptr<korvello::MLMultiArray>& TEST_cState() const { return cState_; }
  std::int32_t TEST_lastToken() const { return lastToken_; }
  std::int32_t TEST_blankId() const { return blankId_; }
  std::int32_t TEST_eouId() const { return eouId_; }
  int TEST_maxSymbolsPerStep() const { return maxSymbolsPerStep_; }
  std::int64_t TEST_hiddenSize() const { return hiddenSize_; }
  std::int64_t TEST_layers() const { return layers_; }
  bool TEST_hasFusedModel() const { return fusedModel_ != nullptr; }

private:
  struct StepState {
    std::shared_ptr<korvello::MLMultiArray> h;
    std::shared_ptr<korvello::MLMultiArray> c;
    std::int32_t lastToken;
  };
  struct StepResult {
    std::int32_t token;
    std::shared_ptr<korvello::MLMultiArray> h;
    std::shared_ptr<korvello::MLMultiArray> c;
  };

  std::shared_ptr<korvello::MLMultiArray> zeroState() const;
  StepResult step(const StepState& state, const std::shared_ptr<korvello::MLMultiArray>& frame) const;
  StepResult fusedStep(const StepState& state, const std::shared_ptr<korvello::MLMultiArray>& frame) const;
  StepResult separateStep(const StepState& state, const std::shared_ptr<korvello::MLMultiArray>& frame) const;

  std::shared_ptr<const korvello::MLModel> decoderModel_;
  std::shared_ptr<const korvello::MLModel> jointModel_;
  std::shared_ptr<const korvello::MLModel> fusedModel_;
  std::shared_ptr<korvello::MLMultiArray> hState_;
  std::shared_ptr<korvello::MLMultiArray> cState_;
  std::int32_t lastToken_ = kBlankId;
  const std::int32_t blankId_ = kBlankId;
  const std::int32_t eouId_ = kEouId;
  const int maxSymbolsPerStep_ = kMaxSymbolsPerStep;
  const std::int64_t hiddenSize_ = kHiddenSize;
  const std::int64_t layers_ = kLayers;
};

}  // namespace sondrel
