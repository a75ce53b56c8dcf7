// Test support: small hand-made models with the offline diarizer's input and
// output names, written with the ONNX writer of the model runtime's tests,
// and the compiled-model marker the model hub checks for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel::testing {

// Writes <folder>/model.onnx and the "coremldata.bin" marker.
void writeTestModel(const std::filesystem::path& folder, const korvello::testing::OnnxModelSpec& spec);

// How the segmentation model answers.
enum class SegmentationOutputForm {
  batched,        // "segments" [b, frames, classes]
  twoDimensional,  // [b · frames, classes]
  int32,          // the batched values cast to Int32
  float16,        // the batched values cast to Float16
  firstWindowOnly,  // [1, frames, classes] whatever the batch
};

// A segmentation model whose class values are the input samples: window
// samples 0 … classes·frames − 1 become frames rows of `classes` values.
// "audio" is [batch, 1, classes·frames] with the batch open, or fixed to
// `fixedBatch` when given; `enumeratedBatches` lists the only batch sizes it
// accepts (none: any).
korvello::testing::OnnxModelSpec segmentationFollowingSamples(std::int64_t frames, std::int64_t classes,
                                                              SegmentationOutputForm form,
                                                              std::int64_t fixedBatch = 0,
                                                              std::vector<std::int64_t> enumeratedBatches = {});

using Dimension = std::variant<std::int64_t, std::string>;

// FBANK: "audio" of the given shape to "fbank_features" [1, 1, 1], the sum of all samples.
korvello::testing::OnnxModelSpec summingFbank(std::vector<Dimension> audioShape);
// Embedding: "fbank_features" [1, 1, 1] and "weights" [1, frames] to
// "embedding" [1, 2] = (the feature, the sum of the weights).
korvello::testing::OnnxModelSpec summingEmbedding(std::int64_t frames);

}  // namespace sondrel::testing

namespace sondrel::testing {

// Lists the stand-ins of the published segmentation and embedding networks
// in <root>/speaker-diarization (as made by
// testdata/tools/make_diarization_standins.py) in the model runtime's table
// of known interfaces, under their own sizes and digests, as the published
// files are.
void registerPublishedStandIns(const std::filesystem::path& root);

}  // namespace sondrel::testing
