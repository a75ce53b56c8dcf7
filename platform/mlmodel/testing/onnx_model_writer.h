// Writes small ONNX models for tests: a graph of nodes over typed inputs and
// outputs, encoded as protobuf by hand so tests need no ONNX tooling.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace korvello::testing {

// ONNX element types used by the tests.
enum class OnnxType : int32_t { float32 = 1, int32 = 6, int64 = 7, float16 = 10, boolean = 9, float64 = 11 };

struct OnnxTensorSpec {
  std::string name;
  OnnxType type;
  // A dimension is a size or a symbolic name (left open).
  std::vector<std::variant<int64_t, std::string>> shape;
};

struct OnnxNodeSpec {
  std::string opType;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::map<std::string, int64_t> intAttributes;
};

// A constant tensor of the graph (shapes for Reshape, indices for Slice, ...).
struct OnnxInitializerSpec {
  std::string name;
  OnnxType type;  // float32 takes `floats`, int64 takes `ints`
  std::vector<int64_t> dims;
  std::vector<float> floats;
  std::vector<int64_t> ints;
};

struct OnnxModelSpec {
  std::vector<OnnxTensorSpec> inputs;
  std::vector<OnnxTensorSpec> outputs;
  std::vector<OnnxNodeSpec> nodes;
  std::vector<OnnxInitializerSpec> initializers;
  std::map<std::string, std::string> metadata;
  int64_t opsetVersion = 17;
};

std::string encodeOnnxModel(const OnnxModelSpec& spec);
// Writes <folder>/model.onnx, creating the folder.
void writeCompiledModel(const std::filesystem::path& folder, const OnnxModelSpec& spec);

}  // namespace korvello::testing
