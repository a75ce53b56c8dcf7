/*
 * Builds small ONNX graphs whose outputs can be predicted from their input and hands them to
 * writeCompiledModel. The segmenter graph slices the start of the waveform and reshapes it into
 * the activity output, while its other outputs are a single zero expanded to the declared shape.
 * An optional marker adds a branch that computes the reshape target at run time, so that one
 * chosen first sample makes the model fail. The pre-embedder graph is a lone slice.
 */
#include "libs/tessivane/testing/segmenter_stand_ins.h"

#include <string>
#include <vector>

#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace tessivane::testing {
namespace {

using korvello::testing::OnnxInitializerSpec;
using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;

// The tensor is one-dimensional even for a single value: {0} gets the shape {1}.
OnnxInitializerSpec int64Constant(std::string name, std::vector<std::int64_t> values) {
  const auto count = static_cast<std::int64_t>(values.size());
  return {std::move(name), OnnxType::int64, {count}, {}, std::move(values)};
}

// `name` of `shape`, all zeros.
void addZeros(OnnxModelSpec& spec, const std::string& name, const std::vector<std::int64_t>& shape) {
  spec.initializers.push_back(int64Constant(name + "_shape", shape));
  spec.nodes.push_back({"Expand", {"zero", name + "_shape"}, {name}, {}});
  std::vector<std::variant<std::int64_t, std::string>> dims(shape.begin(), shape.end());
  spec.outputs.push_back({name, OnnxType::float32, dims});
}

}  // namespace

void writeSegmenterStandIn(const std::filesystem::path& folder, const SegmenterStandIn& s) {
  OnnxModelSpec spec;
  spec.inputs = {{"waveform", OnnxType::float32, {s.inputLength}}};
  // head_ends is exclusive, so the defaults give 21 × 3 = 63 samples. inputLength has to be at
  // least that, or the slice comes out shorter and cannot fill the [21, 3] reshape.
  spec.initializers = {{"zero", OnnxType::float32, {1}, {0.0f}, {}},
                       int64Constant("head_starts", {0}),
                       int64Constant("head_ends", {s.windows * s.localSpeakers}),
                       int64Constant("head_axes", {0}),
                       int64Constant("activity_shape", {s.windows, s.localSpeakers})};
  spec.nodes.push_back({"Slice", {"waveform", "head_starts", "head_ends", "head_axes"}, {"head"}, {}});
  std::string shape = "activity_shape";
  if (s.failureMarker) {
    // [K, speakers + (first sample == marker)]: a shape the head cannot take.
    spec.initializers.push_back({"marker", OnnxType::float32, {1}, {*s.failureMarker}, {}});
    spec.initializers.push_back(int64Constant("first_end", {1}));
    // Multiplied by the flag, this adds 0 or 1 to the speaker dimension. With the defaults a match
    // turns [21, 3] into [21, 4], which needs 84 elements where head has 63, so Reshape fails.
    spec.initializers.push_back(int64Constant("widen", {0, 1}));
    spec.nodes.push_back({"Slice", {"waveform", "head_starts", "first_end", "head_axes"}, {"first"}, {}});
    spec.nodes.push_back({"Equal", {"first", "marker"}, {"is_marker"}, {}});
    // Equal yields booleans, which Mul does not accept; the cast makes them numbers of the same
    // type as widen.
    spec.nodes.push_back({"Cast", {"is_marker"}, {"flag"}, {{"to", 7}}});
    spec.nodes.push_back({"Mul", {"flag", "widen"}, {"widening"}, {}});
    spec.nodes.push_back({"Add", {"activity_shape", "widening"}, {"checked_shape"}, {}});
    shape = "checked_shape";
  }
  spec.nodes.push_back({"Reshape", {"head", shape}, {"speaker_activity"}, {}});
  spec.outputs.push_back({"speaker_activity", OnnxType::float32, {s.windows, s.localSpeakers}});
  addZeros(spec, "sliding_window_waveform", {s.windows, 1, s.windowLength});
  if (s.twoDimensionalSpeakerIds) {
    addZeros(spec, "speaker_ids", {s.windows, s.framesPerWindow});
  } else {
    addZeros(spec, "speaker_ids", {s.windows, s.framesPerWindow, s.localSpeakers});
  }
  addZeros(spec, "overlapped_speaker_activity", {s.windows, s.framesPerWindow});
  korvello::testing::writeCompiledModel(folder, spec);
}

void writePreEmbedderStandIn(const std::filesystem::path& folder, std::int64_t waveformSize) {
  OnnxModelSpec spec;
  spec.inputs = {{"waveforms", OnnxType::float32, {1, waveformSize}}};
  // Takes columns 0 to 9 of axis 1, so waveformSize must be at least 10 to fill the declared [1,
  // 10] output.
  spec.initializers = {int64Constant("starts", {0}), int64Constant("ends", {10}), int64Constant("axes", {1})};
  spec.nodes = {{"Slice", {"waveforms", "starts", "ends", "axes"}, {"preprocessor_output_1"}, {}}};
  spec.outputs = {{"preprocessor_output_1", OnnxType::float32, {1, 10}}};
  korvello::testing::writeCompiledModel(folder, spec);
}

}  // namespace tessivane::testing
