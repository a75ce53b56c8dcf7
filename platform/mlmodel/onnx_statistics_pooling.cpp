/*
 * Cuts an ONNX graph open at its statistics pooling and redoes the part behind the cut with
 * weights per frame. exposeStatisticsPooling walks backwards from the graph output through the
 * linear layer and the Concat to the ReduceMean, and makes that node's input the only output.
 * Whichever form the linear layer has, its weights end up as [out, in] with scale factors
 * multiplied in. weightedStatisticsEmbedding relies on that layout: it takes the values of the new
 * output, computes means and deviations, and applies the layer.
 */
#include "platform/mlmodel/onnx_statistics_pooling.h"

#include <onnx/onnx_pb.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "platform/mlmodel/ml_model_error.h"

namespace korvello::detail {
namespace {

[[noreturn]] void invalid(std::string message) {
  throw MLModelError(MLModelErrorCode::invalidModel, "statistics pooling: " + std::move(message));
}

// Values are row-major: entry (i, j) of a two-dimensional tensor is values[i * dims[1] + j].
struct Matrix {
  std::vector<std::int64_t> dims;
  std::vector<float> values;
};

// Reads a float tensor from either place ONNX may store it, raw_data or float_data, and throws
// when the number of values does not match the shape.
Matrix floats(const onnx::TensorProto& tensor) {
  if (tensor.data_type() != onnx::TensorProto::FLOAT) invalid(fmt::format("tensor '{}' is not float", tensor.name()));
  // External tensors keep their values outside the model bytes, so there is nothing to read here.
  if (tensor.data_location() == onnx::TensorProto::EXTERNAL) invalid(fmt::format("tensor '{}' is external", tensor.name()));
  Matrix m;
  m.dims.assign(tensor.dims().begin(), tensor.dims().end());
  std::int64_t count = 1;
  // A tensor without dims is a scalar: the product stays 1.
  for (std::int64_t d : m.dims) count *= d;
  if (!tensor.raw_data().empty()) {
    if (tensor.raw_data().size() != static_cast<std::size_t>(count) * 4) {
      invalid(fmt::format("tensor '{}' holds {} bytes", tensor.name(), tensor.raw_data().size()));
    }
    m.values.resize(static_cast<std::size_t>(count));
    std::memcpy(m.values.data(), tensor.raw_data().data(), m.values.size() * 4);
    // raw_data is little-endian by the ONNX format, so a big-endian host must swap each value.
    if constexpr (std::endian::native == std::endian::big) {
      for (float& v : m.values) v = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(v)));
    }
  } else {
    // A tensor with a zero dimension also comes here, since its raw_data is empty; count is 0 and
    // the result has no values.
    if (tensor.float_data_size() != count) invalid(fmt::format("tensor '{}' holds no values", tensor.name()));
    m.values.assign(tensor.float_data().begin(), tensor.float_data().end());
  }
  return m;
}

// Looks up tensors by name. It holds a reference and pointers into the graph, so the graph must
// outlive it and its nodes and initializers must stay in place while it is used.
class GraphIndex {
public:
  explicit GraphIndex(const onnx::GraphProto& graph) : graph_(graph) {
    for (int i = 0; i < graph.node_size(); ++i) {
      for (const auto& output : graph.node(i).output()) producers_[output] = i;
    }
    for (const auto& initializer : graph.initializer()) initializers_[initializer.name()] = &initializer;
  }

  const onnx::NodeProto* producer(const std::string& tensor) const {
    const auto it = producers_.find(tensor);
    // Null means that no node makes the tensor: it is a graph input, an initializer or an unknown
    // name.
    return it == producers_.end() ? nullptr : &graph_.node(it->second);
  }

  // An initializer, or the value of a Constant node.
  Matrix constant(const std::string& tensor) const {
    if (const auto it = initializers_.find(tensor); it != initializers_.end()) return floats(*it->second);
    if (const auto* node = producer(tensor); node != nullptr && node->op_type() == "Constant") {
      for (const auto& attribute : node->attribute()) {
        // Only the tensor form of Constant is read; a node that carries its constant in another
        // attribute ends in the error below.
        if (attribute.name() == "value") return floats(attribute.t());
      }
    }
    invalid(fmt::format("'{}' is not a constant", tensor));
  }

private:
  const onnx::GraphProto& graph_;
  std::map<std::string, int> producers_;
  std::map<std::string, const onnx::TensorProto*> initializers_;
};

// "Gemm 'name'", or what stands in a node's place.
std::string described(const onnx::NodeProto* node, const std::string& tensor) {
  if (node == nullptr) return fmt::format("no node ('{}' is a graph input or a constant)", tensor);
  return node->name().empty() ? fmt::format("{} giving '{}'", node->op_type(), tensor)
                              : fmt::format("{} '{}'", node->op_type(), node->name());
}

std::int64_t intAttribute(const onnx::NodeProto& node, std::string_view name, std::int64_t fallback) {
  for (const auto& attribute : node.attribute()) {
    if (attribute.name() == name) return attribute.i();
  }
  return fallback;
}

float floatAttribute(const onnx::NodeProto& node, std::string_view name, float fallback) {
  for (const auto& attribute : node.attribute()) {
    if (attribute.name() == name) return attribute.f();
  }
  return fallback;
}

}  // namespace

StatisticsPoolingGraph exposeStatisticsPooling(std::string_view modelBytes, std::string_view graphOutput) {
  onnx::ModelProto model;
  if (!model.ParseFromArray(modelBytes.data(), static_cast<int>(modelBytes.size()))) invalid("not an ONNX model");
  onnx::GraphProto& graph = *model.mutable_graph();
  // Built once over the parsed graph; the node pointers taken from it below point into model.
  const GraphIndex index(graph);

  const onnx::NodeProto* layer = index.producer(std::string(graphOutput));
  if (layer == nullptr) invalid(fmt::format("no node gives '{}'", graphOutput));
  StatisticsPoolingGraph result;
  std::string statistics;
  Matrix weight;  // made [out, in] below
  std::vector<float> bias;
  if (layer->op_type() == "Gemm" && layer->input_size() >= 2) {
    // The pooling code multiplies the weight by one plain statistics vector, so a transposed input
    // has no counterpart there.
    if (intAttribute(*layer, "transA", 0) != 0) invalid("the linear layer transposes its input");
    statistics = layer->input(0);
    weight = index.constant(layer->input(1));
    if (weight.dims.size() != 2) invalid("the linear layer's weight is not a matrix");
    // Without transB, Gemm computes input × W with W as [in, out], so W is flipped to [out, in].
    // With transB set it already has that layout.
    if (intAttribute(*layer, "transB", 0) == 0) {
      Matrix t{{weight.dims[1], weight.dims[0]}, std::vector<float>(weight.values.size())};
      for (std::int64_t i = 0; i < weight.dims[0]; ++i) {
        // For a 2 × 3 weight, the entry at i = 1, j = 2 moves from position 5 to position 2 * 2 +
        // 1 = 5, while i = 0, j = 1 moves from 1 to 2.
        for (std::int64_t j = 0; j < weight.dims[1]; ++j) t.values[j * weight.dims[0] + i] = weight.values[i * weight.dims[1] + j];
      }
      weight = std::move(t);
    }
    // Folding alpha into the weight, and beta into the bias, leaves a plain W × s + b to compute
    // later.
    const float alpha = floatAttribute(*layer, "alpha", 1.0f);
    for (float& v : weight.values) v *= alpha;
    // ONNX marks an omitted optional input by an empty name, so the count alone does not show that
    // a bias exists.
    if (layer->input_size() >= 3 && !layer->input(2).empty()) {
      bias = index.constant(layer->input(2)).values;
      const float beta = floatAttribute(*layer, "beta", 1.0f);
      for (float& v : bias) v *= beta;
    }
  } else if (layer->op_type() == "Add" && layer->input_size() == 2) {
    // MatMul(statistics, W[in, out]) + bias, in either order
    for (int k = 0; k < 2 && statistics.empty(); ++k) {
      const auto* product = index.producer(layer->input(k));
      // The other operand of the Add may be the MatMul, so a mismatch moves on rather than
      // failing; if neither fits, statistics stays empty and the error below names both.
      if (product == nullptr || product->op_type() != "MatMul") continue;
      statistics = product->input(0);
      const Matrix w = index.constant(product->input(1));
      if (w.dims.size() != 2) invalid("the linear layer's weight is not a matrix");
      // MatMul holds its weight as [in, out], so it is flipped just as for Gemm.
      weight = Matrix{{w.dims[1], w.dims[0]}, std::vector<float>(w.values.size())};
      for (std::int64_t i = 0; i < w.dims[0]; ++i) {
        for (std::int64_t j = 0; j < w.dims[1]; ++j) weight.values[j * w.dims[0] + i] = w.values[i * w.dims[1] + j];
      }
      // 1 - k picks the operand that is not the MatMul; it must be a constant.
      bias = index.constant(layer->input(1 - k)).values;
    }
    if (statistics.empty()) {
      invalid(fmt::format("expected a MatMul feeding {}, found {} and {}", described(layer, layer->output(0)),
                          described(index.producer(layer->input(0)), layer->input(0)),
                          described(index.producer(layer->input(1)), layer->input(1))));
    }
  } else {
    invalid(fmt::format("expected a linear layer (Gemm, or MatMul and Add) giving '{}', found {}", graphOutput,
                        described(layer, std::string(graphOutput))));
  }
  result.outputSize = weight.dims[0];
  result.inputSize = weight.dims[1];
  if (bias.empty()) bias.assign(static_cast<std::size_t>(result.outputSize), 0.0f);
  // The bias needs one value per output. The input must split into equal halves of means and
  // deviations, so its size has to be even.
  if (static_cast<std::int64_t>(bias.size()) != result.outputSize || result.inputSize % 2 != 0) {
    invalid("the linear layer's sizes do not match");
  }

  const onnx::NodeProto* concat = index.producer(statistics);
  if (concat == nullptr || concat->op_type() != "Concat" || concat->input_size() != 2) {
    invalid(fmt::format("expected a Concat of mean and deviation feeding the linear layer, found {}",
                        concat != nullptr && concat->op_type() == "Concat"
                            ? fmt::format("{} of {} inputs", described(concat, statistics), concat->input_size())
                            : described(concat, statistics)));
  }
  // From the means back to the mean over frames: flattening and reshaping
  // may stand between them.
  std::string tensor = concat->input(0);
  std::string walked;
  // Follows first inputs back for at most 8 nodes. With Flatten after ReduceMean, step 0 passes
  // the Flatten and step 1 finds the ReduceMean, whose input becomes the pooled tensor. The nodes
  // passed are collected in walked for the error message.
  for (int step = 0; step < 8 && result.pooledTensor.empty(); ++step) {
    const onnx::NodeProto* node = index.producer(tensor);
    walked += (walked.empty() ? "" : ", ") + described(node, tensor);
    if (node == nullptr || node->input_size() == 0) break;
    if (node->op_type() == "ReduceMean") result.pooledTensor = node->input(0);
    tensor = node->input(0);
  }
  if (result.pooledTensor.empty()) {
    invalid(fmt::format("expected a ReduceMean over frames behind the Concat's first input, found {}", walked));
  }

  // Only the output list changes; the nodes behind the pooled tensor stay in the graph but no
  // longer lead to an output. The new output declares its element type and no shape.
  graph.clear_output();
  onnx::ValueInfoProto* output = graph.add_output();
  output->set_name(result.pooledTensor);
  output->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
  result.weight = std::move(weight.values);
  result.bias = std::move(bias);
  if (!model.SerializeToString(&result.modelBytes)) invalid("cannot write the rewritten model");
  return result;
}

// Expects graph.inputSize to equal 2 * rows, because the linear layer reads that many entries of
// the statistics.
bool weightedStatisticsEmbedding(const StatisticsPoolingGraph& graph, const float* pooled, std::int64_t rows,
                                 std::int64_t frames, const float* weights, float* out) {
  int active = 0;
  // The small start value keeps the divisions by v1 away from zero.
  double v1 = 1e-8, v2 = 0;
  for (std::int64_t t = 0; t < frames; ++t) {
    if (weights[t] > 0) ++active;
    v1 += weights[t];
    v2 += static_cast<double>(weights[t]) * weights[t];
  }
  // A single active frame has no spread to measure, so the caller is told instead of getting a
  // deviation near zero.
  if (active < 2) return false;
  // The unbiased variance divisor for weights. Weights 1, 1, 0 give v1 = 2 and v2 = 2, so about 1,
  // the usual n - 1. Values 1 and 3 under the two ones then have mean 2, squares 2 and a deviation
  // near 1.414.
  const double denominator = v1 - v2 / v1 + 1e-8;
  std::vector<double> statistics(static_cast<std::size_t>(2 * rows));
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* x = pooled + r * frames;
    double sum = 0;
    for (std::int64_t t = 0; t < frames; ++t) sum += static_cast<double>(weights[t] * x[t]);
    const double mean = sum / v1;
    double squares = 0;
    for (std::int64_t t = 0; t < frames; ++t) {
      const double d = x[t] - mean;
      squares += weights[t] * d * d;
    }
    statistics[static_cast<std::size_t>(r)] = mean;
    // Means fill the first half and deviations the second, in the order the layer's weights
    // expect.
    statistics[static_cast<std::size_t>(rows + r)] = std::sqrt(squares / denominator);
  }
  for (std::int64_t o = 0; o < graph.outputSize; ++o) {
    const float* w = graph.weight.data() + o * graph.inputSize;
    // Sums run in double and are narrowed once, when the output is stored.
    double sum = graph.bias[static_cast<std::size_t>(o)];
    for (std::int64_t i = 0; i < graph.inputSize; ++i) sum += static_cast<double>(w[i]) * statistics[static_cast<std::size_t>(i)];
    out[o] = static_cast<float>(sum);
  }
  return true;
}

}  // namespace korvello::detail
