/*
 * Encodes a model description as ONNX protobuf bytes without a protobuf library. Each nested
 * message is built in its own Proto and then appended to its parent with a length prefix, so the
 * work runs from the innermost message outwards. The field numbers passed along must match the
 * ONNX schema, since nothing here checks them. writeCompiledModel stores the resulting bytes on
 * disk.
 */
#include "platform/mlmodel/testing/onnx_model_writer.h"

#include <fstream>
#include <stdexcept>

namespace korvello::testing {

namespace {

// Minimal protobuf writer: varints and length-delimited fields.
class Proto {
public:
  void varint(int field, uint64_t value) {
    key(field, 0);
    raw(value);
  }
  void bytes(int field, const std::string& value) {
    key(field, 2);
    raw(value.size());
    out_ += value;
  }
  // Copies the child's bytes as they are now, so the child must be complete before it is added.
  void message(int field, const Proto& value) { bytes(field, value.out_); }
  const std::string& str() const { return out_; }

private:
  // The low three bits hold the wire type and the rest the field number: field 7 with type 2 gives
  // 7 * 8 + 2 = 58.
  void key(int field, int wireType) { raw(static_cast<uint64_t>(field) << 3 | static_cast<uint64_t>(wireType)); }
  void raw(uint64_t v) {
    // Writes seven bits at a time, lowest first, with the top bit set while more follow. 300
    // becomes 0xAC 0x02.
    while (v >= 0x80) {
      out_ += static_cast<char>((v & 0x7f) | 0x80);
      v >>= 7;
    }
    out_ += static_cast<char>(v);
  }
  std::string out_;
};

Proto valueInfo(const OnnxTensorSpec& spec) {
  Proto shape;
  for (const auto& dim : spec.shape) {
    Proto d;
    // A dimension is either a fixed size or a symbolic name, and each kind has its own field.
    if (auto* size = std::get_if<int64_t>(&dim)) {
      d.varint(1, static_cast<uint64_t>(*size));
    } else {
      d.bytes(2, std::get<std::string>(dim));
    }
    shape.message(1, d);
  }
  Proto tensor;
  tensor.varint(1, static_cast<uint64_t>(spec.type));
  tensor.message(2, shape);
  Proto type;
  type.message(1, tensor);
  Proto info;
  info.bytes(1, spec.name);
  info.message(2, type);
  return info;
}

}  // namespace

std::string encodeOnnxModel(const OnnxModelSpec& spec) {
  Proto graph;
  int index = 0;
  for (const auto& node : spec.nodes) {
    Proto n;
    for (const auto& in : node.inputs) n.bytes(1, in);
    for (const auto& out : node.outputs) n.bytes(2, out);
    // The running index makes node names unique even when an operator repeats, for example "Add0"
    // and "Add1".
    n.bytes(3, node.opType + std::to_string(index++));
    n.bytes(4, node.opType);
    for (const auto& [name, value] : node.intAttributes) {
      Proto a;
      a.bytes(1, name);
      a.varint(3, static_cast<uint64_t>(value));
      a.varint(20, 2);  // AttributeType INT
      n.message(5, a);
    }
    graph.message(1, n);
  }
  graph.bytes(2, "test");
  for (const auto& init : spec.initializers) {
    Proto tensor;
    for (int64_t d : init.dims) tensor.varint(1, static_cast<uint64_t>(d));
    tensor.varint(2, static_cast<uint64_t>(init.type));
    tensor.bytes(8, init.name);
    // Little-endian raw data, as the format stores it on every platform we build for.
    std::string raw;
    // Each type other than int64 takes its data from floats, so only float32 initializers carry
    // matching bytes otherwise.
    if (init.type == OnnxType::int64) {
      raw.assign(reinterpret_cast<const char*>(init.ints.data()), init.ints.size() * sizeof(int64_t));
    } else {
      raw.assign(reinterpret_cast<const char*>(init.floats.data()), init.floats.size() * sizeof(float));
    }
    tensor.bytes(9, raw);
    graph.message(5, tensor);
  }
  for (const auto& in : spec.inputs) graph.message(11, valueInfo(in));
  for (const auto& out : spec.outputs) graph.message(12, valueInfo(out));

  Proto model;
  model.varint(1, 8);  // IR version
  model.bytes(2, "korvello-tests");
  model.message(7, graph);
  Proto opset;
  opset.bytes(1, "");
  opset.varint(2, static_cast<uint64_t>(spec.opsetVersion));
  model.message(8, opset);
  for (const auto& [key, value] : spec.metadata) {
    Proto entry;
    entry.bytes(1, key);
    entry.bytes(2, value);
    model.message(14, entry);
  }
  return model.str();
}

void writeCompiledModel(const std::filesystem::path& folder, const OnnxModelSpec& spec) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / "model.onnx", std::ios::binary);
  const std::string bytes = encodeOnnxModel(spec);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Stream errors stick, so this one check after the flush also catches a failed open or write.
  if (!out.flush()) throw std::runtime_error("cannot write test model");
}

}  // namespace korvello::testing
