// The recurrent state that the TDT decoder carries from one decode call to
// the next (`TdtDecoderState`) and the tokens one call recorded
// (`TdtHypothesis`).
//
//   TdtDecoderState state = TdtDecoderState::make(2);  // [2, 1, 640] zeros
//   ... decode windows of one stream with `state` ...
//   state.reset();                                    // same arrays, zeros again
//
// The hidden and cell arrays are contiguous float32 buffers of 64-byte
// aligned memory, so a prediction can write its new state straight into them
// (output backings). Copying a state copies the references: every copy sees
// the same arrays. A caller that needs an independent state makes a new one.
//
// Thread rule: no synchronization; one decode call uses a state at a time.
// Ownership rule: the arrays live as long as any state or hypothesis holds them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

struct TdtDecoderState {
  // The prediction network's width; "decoder_step" has it too.
  static constexpr std::int64_t hiddenSize = 640;

  std::shared_ptr<korvello::MLMultiArray> hiddenState;  // [L, 1, 640] float32
  std::shared_ptr<korvello::MLMultiArray> cellState;    // same shape and type
  std::optional<std::int64_t> lastToken;                // last non-blank token fed to the network
  std::shared_ptr<korvello::MLMultiArray> predictorOutput;  // "decoder" output for lastToken; may be null
  std::optional<std::int64_t> timeJump;  // where the previous call stopped, minus its frame limit

  // A fresh state for L layers: two zeroed aligned arrays, nothing else set.
  // Throws the aligned allocation's error (AlignedMemoryError allocationFailed,
  // also for a layer count whose size cannot be counted, before allocating).
  static TdtDecoderState make(std::int64_t decoderLayers);

  // Zeros both arrays in place (the same objects) and clears the optionals.
  void reset();
  // Takes "h_out" and "c_out" of the prediction network's output when present.
  void update(const korvello::MLFeatureProvider& output);
};

struct TdtHypothesis {
  float score = 0;  // sum of the recorded confidences
  std::vector<std::int64_t> ySequence;
  std::optional<TdtDecoderState> decState;
  std::vector<std::int64_t> timestamps;      // absolute encoder frames
  std::vector<std::int64_t> tokenDurations;  // frames
  std::vector<float> tokenConfidences;       // each in [0, 1]
  std::optional<std::int64_t> lastToken;     // last non-blank token decided, recorded or not

  // Score 0, four empty lists, no last token, the given state.
  static TdtHypothesis empty(const TdtDecoderState& state) {
    TdtHypothesis hypothesis;
    hypothesis.decState = state;
    return hypothesis;
  }
};

}  // namespace sondrel
