// Test support: fakes of the CAM++ embedder's two models, written with the
// model runtime's ONNX writer, for the outputs the build-time stand-ins
// always give right: a missing output, other element types, all zeros.
#pragma once

#include <string>
#include <vector>

#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel::testing {

// "waveform" [1, n] passed on as `outputName` [1, n].
korvello::testing::OnnxModelSpec campPlusPreprocessorFake(const std::string& outputName = "features");

// "feats" [1, n] ignored; `outputName` [1, values.size()] holds the values
// as `type` (float32, float16 or int32).
korvello::testing::OnnxModelSpec campPlusNetworkFake(std::vector<float> values,
                                                     korvello::testing::OnnxType type = korvello::testing::OnnxType::float32,
                                                     const std::string& outputName = "embedding");

}  // namespace sondrel::testing
