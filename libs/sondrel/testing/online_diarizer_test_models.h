// Test support: hand-made stand-ins of the online diarizer's speaker
// embedding model ("waveform" [3, 160000] and "mask" [3, frames] in,
// "embedding" out), written with the ONNX writer of the model runtime's tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel::testing {

// "embedding" [1, values] of the given type: the sums of mask row 0,
// waveform row 0, waveform rows 1–2 and mask rows 1–2, then zeros.
korvello::testing::OnnxModelSpec summingWespeaker(std::int64_t frames, korvello::testing::OnnxType type,
                                                  std::int64_t values, const std::string& outputName = "embedding");
// Declares a mask of 2 frames, so every prediction with another mask fails.
korvello::testing::OnnxModelSpec failingWespeaker();

// Segmentation: "audio" [1, 1, 160000] to "segments" [1, frames, classes],
// whose scores are the chunk's leading samples (frame f, class c is sample
// f · classes + c). `frames` may be named instead, leaving it open.
korvello::testing::OnnxModelSpec segmentationFromLeadingSamples(std::int64_t frames, std::int64_t classes,
                                                                bool openFrames = false);

}  // namespace sondrel::testing
