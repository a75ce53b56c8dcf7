// Test support: stand-ins of the two voice-activity detectors' models,
// written with the model runtime's ONNX writer, whose outputs echo their
// inputs so that every value a detector reads can be checked.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel::testing {

// A Silero stand-in: the probability is the chunk's first sample
// (audio_input[0, 64]), the new hidden state is the hidden state plus 1,
// and the new cell state is audio_input[0, 0 ..< 128] (the context, then
// the chunk's first 64 samples). An empty name leaves that output out.
struct SileroStandIn {
  std::string probabilityName = "vad_output";
  std::string hiddenName = "new_hidden_state";
  std::string cellName = "new_cell_state";
  bool float16 = false;
  std::int64_t hiddenValues = 128;  // fewer: the hidden state output is cut short
  // Extra outputs of shape [1, 1] holding the first context sample.
  std::vector<std::string> decoys;
};
korvello::testing::OnnxModelSpec sileroStandIn(const SileroStandIn& options = {});

// An FSMN preprocessor stand-in: "waveform" [1, n] to features [1, T, width]
// whose frame i holds waveform[0, step · i] in every column, for the
// samples below `end` (T = ceil(min(n, end) / step)).
struct FsmnPreprocessorStandIn {
  std::string outputName = "features";
  std::int64_t step = 160;
  std::int64_t end = std::numeric_limits<std::int64_t>::max();
  std::int64_t width = 400;
  bool float16 = false;
};
korvello::testing::OnnxModelSpec fsmnPreprocessorStandIn(const FsmnPreprocessorStandIn& options = {});

// An FSMN scorer stand-in: "feats" [1, B, 400] to scores [1, B', 2], both
// columns the frame's first feature; `keptFrames` below B cuts the frames.
korvello::testing::OnnxModelSpec fsmnScorerStandIn(std::string outputName = "scores",
                                                   std::int64_t keptFrames = std::numeric_limits<std::int64_t>::max());

}  // namespace sondrel::testing
