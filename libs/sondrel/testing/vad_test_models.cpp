/*
 * Describes small ONNX graphs whose outputs are slices of their inputs, so a test can tell from an
 * output which input values were read. Each builder declares the inputs, adds slices with addSlice
 * and publishes the results through addStandInOutput, which adds both the node and the output
 * entry. ONNX wants nodes in dependency order, so a value has to be produced before the call that
 * uses it.
 */
#include "libs/sondrel/testing/vad_test_models.h"

namespace sondrel::testing {

using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;

namespace {

using StandInDimension = std::variant<std::int64_t, std::string>;

// The four initializers take their names from `prefix`, so a prefix may be used only once in a
// graph.
void addSliceBounds(OnnxModelSpec& spec, const std::string& prefix, std::int64_t start, std::int64_t end,
                    std::int64_t axis, std::int64_t step = 1) {
  spec.initializers.push_back({prefix + "_starts", OnnxType::int64, {1}, {}, {start}});
  spec.initializers.push_back({prefix + "_ends", OnnxType::int64, {1}, {}, {end}});
  spec.initializers.push_back({prefix + "_axes", OnnxType::int64, {1}, {}, {axis}});
  spec.initializers.push_back({prefix + "_steps", OnnxType::int64, {1}, {}, {step}});
}

// Slice clamps an end beyond the dimension, so the int64 maximum means "up to the end". The axis
// stays in the result even when one element is left.
void addSlice(OnnxModelSpec& spec, const std::string& input, const std::string& output, std::int64_t start,
              std::int64_t end, std::int64_t axis, std::int64_t step = 1) {
  addSliceBounds(spec, output, start, end, axis, step);
  spec.nodes.push_back(
      {"Slice", {input, output + "_starts", output + "_ends", output + "_axes", output + "_steps"}, {output}, {}});
}

// Names the value `value` as `name`, cast to float16 when asked.
void addStandInOutput(OnnxModelSpec& spec, const std::string& value, const std::string& name, bool float16,
                      std::vector<StandInDimension> shape) {
  if (float16) {
    // 10 is float16 in ONNX's list of element types.
    spec.nodes.push_back({"Cast", {value}, {name}, {{"to", 10}}});
  } else {
    spec.nodes.push_back({"Identity", {value}, {name}, {}});
  }
  spec.outputs.push_back({name, float16 ? OnnxType::float16 : OnnxType::float32, std::move(shape)});
}

}  // namespace

OnnxModelSpec sileroStandIn(const SileroStandIn& options) {
  OnnxModelSpec spec;
  spec.inputs = {{"audio_input", OnnxType::float32, {std::int64_t{1}, std::int64_t{4160}}},
                 {"hidden_state", OnnxType::float32, {std::int64_t{1}, std::int64_t{128}}},
                 {"cell_state", OnnxType::float32, {std::int64_t{1}, std::int64_t{128}}}};
  spec.initializers.push_back({"one", OnnxType::float32, {1}, {1.0f}, {}});
  // The range 64 to 65 keeps one sample with shape [1, 1], which is the shape declared for the
  // probability.
  addSlice(spec, "audio_input", "first_sample", 64, 65, 1);
  // "one" has a single element and is broadcast over the 128 hidden values.
  spec.nodes.push_back({"Add", {"hidden_state", "one"}, {"advanced_hidden"}, {}});
  addSlice(spec, "advanced_hidden", "kept_hidden", 0, options.hiddenValues, 1);
  addSlice(spec, "audio_input", "echoed_cell", 0, 128, 1);
  if (!options.probabilityName.empty()) {
    addStandInOutput(spec, "first_sample", options.probabilityName, options.float16,
                     {std::int64_t{1}, std::int64_t{1}});
  }
  if (!options.hiddenName.empty()) {
    addStandInOutput(spec, "kept_hidden", options.hiddenName, options.float16, {std::int64_t{1}, options.hiddenValues});
  }
  if (!options.cellName.empty()) {
    addStandInOutput(spec, "echoed_cell", options.cellName, options.float16, {std::int64_t{1}, std::int64_t{128}});
  }
  // The slice is added once and shared by the decoys.
  if (!options.decoys.empty()) addSlice(spec, "audio_input", "first_context", 0, 1, 1);
  for (const std::string& decoy : options.decoys) {
    addStandInOutput(spec, "first_context", decoy, false, {std::int64_t{1}, std::int64_t{1}});
  }
  return spec;
}

OnnxModelSpec fsmnPreprocessorStandIn(const FsmnPreprocessorStandIn& options) {
  OnnxModelSpec spec;
  spec.inputs = {{"waveform", OnnxType::float32, {std::int64_t{1}, std::string("samples")}}};
  // With 1600 samples and step 160 this gives 10 frames, and frame 3 holds sample 480.
  addSlice(spec, "waveform", "framed", 0, options.end, 1, options.step);
  spec.initializers.push_back({"feature_axis", OnnxType::int64, {1}, {}, {2}});
  spec.nodes.push_back({"Unsqueeze", {"framed", "feature_axis"}, {"column"}, {}});
  spec.initializers.push_back({"feature_shape", OnnxType::int64, {3}, {}, {1, 1, options.width}});
  // The shapes go from [1, T] to [1, T, 1] and then to [1, T, width]. The 1 in the middle of the
  // target shape leaves T as it is, so the frame count needs no fixed value.
  spec.nodes.push_back({"Expand", {"column", "feature_shape"}, {"framed_features"}, {}});
  addStandInOutput(spec, "framed_features", options.outputName, options.float16,
                   {std::int64_t{1}, std::string("frames"), options.width});
  return spec;
}

OnnxModelSpec fsmnScorerStandIn(std::string outputName, std::int64_t keptFrames) {
  OnnxModelSpec spec;
  spec.inputs = {{"feats", OnnxType::float32, {std::int64_t{1}, std::string("frames"), std::int64_t{400}}}};
  // Takes features 0 and 1 of each frame, which are equal when the frame repeats one value in all
  // columns.
  addSlice(spec, "feats", "two_columns", 0, 2, 2);
  addSlice(spec, "two_columns", "kept_frames", 0, keptFrames, 1);
  addStandInOutput(spec, "kept_frames", outputName, false, {std::int64_t{1}, std::string("kept"), std::int64_t{2}});
  return spec;
}

}  // namespace sondrel::testing
