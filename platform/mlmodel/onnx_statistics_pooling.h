// Internal to the model runtime: finds, in an ONNX speaker embedding graph,
// the tensor whose statistics (mean and deviation over its last axis) feed
// the final linear layer, and rewrites the graph so that this tensor is its
// only output. The layer's weights come back as plain arrays, so that the
// pooling can be redone with weights per frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvello::detail {

struct StatisticsPoolingGraph {
  std::string modelBytes;    // the rewritten model
  std::string pooledTensor;  // its only output: [batch, ..., frames]
  std::int64_t inputSize = 0;   // 2 × the pooled rows (means, then deviations)
  std::int64_t outputSize = 0;  // width of the linear layer
  std::vector<float> weight;    // outputSize × inputSize, row-major
  std::vector<float> bias;      // outputSize (zeros when the layer has none)
};

// Throws MLModelError invalidModel when the bytes are no model or the graph
// output is not a linear layer over concatenated mean and deviation.
StatisticsPoolingGraph exposeStatisticsPooling(std::string_view modelBytes, std::string_view graphOutput);

// The weighted statistics of `frames` values of each of `rows` rows
// (row-major `pooled`), followed by the linear layer: writes outputSize
// values. `weights` holds `frames` values (already brought to the frame
// count). Returns false, writing nothing, when fewer than two weights are
// positive.
bool weightedStatisticsEmbedding(const StatisticsPoolingGraph& graph, const float* pooled, std::int64_t rows,
                                 std::int64_t frames, const float* weights, float* out);

}  // namespace korvello::detail
