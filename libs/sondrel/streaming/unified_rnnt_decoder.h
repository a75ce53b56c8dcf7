// `UnifiedRnntDecoder`: greedy RNN-T decoding of a range of encoder frames
// through the unified decoder and joint-decision models. It keeps the last
// token and the LSTM state that produce the current decoder output, from one
// call to the next; a call that throws leaves them as they were.
//
//   UnifiedRnntDecoder decoder(decoderModel, jointModel, config);
//   auto emissions = decoder.decode(*encoderOutput, first, last, startFrame);
//
// Thread rule: used from its owner's executor only; predictions run
// synchronously.
#pragma once

#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "libs/sondrel/streaming/unified_config.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

class UnifiedRnntDecoder {
public:
  struct Emission {
    std::int64_t token = 0;
    std::int64_t frame = 0;  // with the caller's offset added
    float prob = 0;
    friend bool operator==(const Emission&, const Emission&) = default;
  };

  // Throws what creating the zero state throws.
  UnifiedRnntDecoder(std::shared_ptr<const korvello::MLModel> decoderModel,
                     std::shared_ptr<const korvello::MLModel> jointDecisionModel, UnifiedConfig config);

  // Back to a zero state and the blank as last token.
  void reset();
  // Local frames [fromFrame, toFrame) of `encoderOutput` Float32 [1, D, T].
  // Throws the models' errors and ASRError processingFailed "Unified
  // decoder failed" or "Unified joint decision missing token_id".
  std::vector<Emission> decode(const korvello::MLMultiArray& encoderOutput, std::int64_t fromFrame,
                               std::int64_t toFrame, std::int64_t frameOffset);

  std::int64_t lastToken() const { return lastToken_; }
  const std::shared_ptr<korvello::MLMultiArray>& hState() const { return hState_; }
  const std::shared_ptr<korvello::MLMultiArray>& cState() const { return cState_; }
  const UnifiedConfig& config() const { return config_; }

  static std::shared_ptr<korvello::MLMultiArray> makeZeroState(const UnifiedConfig& config);
  // The [1, D, 1] column of frame `frame`.
  static std::shared_ptr<korvello::MLMultiArray> encoderStep(const korvello::MLMultiArray& encoderOutput,
                                                             std::int64_t frame);

private:
  using DecoderRun = std::tuple<std::shared_ptr<korvello::MLMultiArray>, std::shared_ptr<korvello::MLMultiArray>,
                                std::shared_ptr<korvello::MLMultiArray>>;
  DecoderRun runDecoder(std::int64_t token, const std::shared_ptr<korvello::MLMultiArray>& hState,
                        const std::shared_ptr<korvello::MLMultiArray>& cState) const;

  std::shared_ptr<const korvello::MLModel> decoderModel_;
  std::shared_ptr<const korvello::MLModel> jointDecisionModel_;
  UnifiedConfig config_;
  std::shared_ptr<korvello::MLMultiArray> hState_;
  std::shared_ptr<korvello::MLMultiArray> cState_;
  std::int64_t lastToken_;
};

}  // namespace sondrel
