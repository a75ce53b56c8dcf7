// `LSEENDState`: the LS-EEND model's recurrent state, six float32 arrays in
// the aligned layout (rows padded to whole tiles), bound both as the model's
// inputs and as the backings of its "_new" outputs so that a prediction
// advances the state in place.
//
// A value of shared arrays: copies share them; `copy()` makes a deep copy.
// Not synchronized: its owner (the feature pipeline) guards it.
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "libs/sondrel/diarization/lseend/lseend_metadata.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

struct LSEENDState {
  using Array = std::shared_ptr<korvello::MLMultiArray>;

  Array encRetKv;      // "enc_kv" [encNLayers, 1, nHeads, headDim, headDim]
  Array encRetScale;   // "enc_scale" [encNLayers, 1]
  Array encConvCache;  // "enc_conv_cache" [encNLayers, 1, convKernelSize, nUnits]
  Array cnnWindow;     // "cnn_window" [1, nUnits, 2 × convDelay]
  Array decRetKv;      // "dec_kv" [decNLayers, maxNspks, nHeads, headDim, headDim]
  Array decRetScale;   // "dec_scale" [decNLayers, 1]

  LSEENDState(Array encRetKv, Array encRetScale, Array encConvCache, Array cnnWindow, Array decRetKv,
              Array decRetScale);
  // All zeros. Throws the aligned allocator's errors.
  explicit LSEENDState(const LSEENDMetadata& metadata);

  // Zeros over every array's whole extent, padding included.
  void reset() const;
  // New arrays of the same shapes holding the same values.
  LSEENDState copy() const;
  // This state's values into the other's arrays (same shapes).
  void copy(const LSEENDState& to) const;

  // The input feature name of each array, in field order; the output is the name followed by "_new".
  std::array<std::pair<std::string_view, Array>, 6> namedArrays() const;
};

}  // namespace sondrel
