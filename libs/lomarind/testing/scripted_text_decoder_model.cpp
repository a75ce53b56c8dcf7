/*
 * Builds an ONNX graph that looks its answers up in a table instead of computing them. All scripts
 * are flattened into two parallel tables, and the graph derives a row from the encoder output's
 * first element and cache_length. That row yields the logits, while the cache updates and
 * alignment weights come straight from the inputs, so a test can tell which step produced them.
 */
#include "libs/lomarind/testing/scripted_text_decoder_model.h"

#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace lomarind::testing {

using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;

void writeScriptedTextDecoderModel(const std::filesystem::path& folder, const std::vector<DecoderScript>& scripts,
                                   const ScriptedTextDecoderShape& shape) {
  const std::int64_t e = shape.embedDim;
  const std::int64_t l = shape.maxLength;
  std::vector<std::int64_t> tokens;
  std::vector<float> sharpness;
  // Every script fills exactly `l` rows, which makes the row arithmetic in the graph work: short
  // scripts are padded and steps past `l` are dropped. With `l` = 224, script 1 at position 3 is
  // row 224 + 3 = 227.
  for (const DecoderScript& script : scripts) {
    for (std::int64_t position = 0; position < l; ++position) {
      const bool scripted = position < static_cast<std::int64_t>(script.size());
      const ScriptedStep step =
          scripted ? script[static_cast<std::size_t>(position)] : ScriptedStep{shape.padToken, 30.0f};
      tokens.push_back(step.token);
      sharpness.push_back(step.sharpness);
    }
  }
  const auto rows = static_cast<std::int64_t>(tokens.size());

  OnnxModelSpec spec;
  spec.inputs = {{"input_ids", OnnxType::int32, {1}},
                 {"cache_length", OnnxType::int32, {1}},
                 {"key_cache", OnnxType::float16, {1, e, 1, l}},
                 {"value_cache", OnnxType::float16, {1, e, 1, l}},
                 {"kv_cache_update_mask", OnnxType::int32, {1, l}},
                 {"encoder_output_embeds", OnnxType::float16, {1, shape.encoderWidth, 1, shape.frames}},
                 {"decoder_key_padding_mask", OnnxType::float16, {1, l}}};
  spec.initializers = {
      {"flat", OnnxType::int64, {1}, {}, {-1}},
      {"zero", OnnxType::int64, {1}, {}, {0}},
      {"one", OnnxType::int64, {1}, {}, {1}},
      {"positionsPerScript", OnnxType::int64, {1}, {}, {l}},
      {"valueModulus", OnnxType::int64, {1}, {}, {2048}},
      {"tokenTable", OnnxType::int64, {rows}, {}, tokens},
      {"sharpnessTable", OnnxType::float32, {rows}, sharpness, {}},
      {"vocabulary", OnnxType::int64, {1}, {}, {shape.vocabulary}},
      {"frames", OnnxType::int64, {1}, {}, {shape.frames}},
      {"offOn", OnnxType::float32, {2}, {0.0f, 1.0f}, {}},
      {"logitsShape", OnnxType::int64, {3}, {}, {1, 1, shape.vocabulary}},
      {"updateShape", OnnxType::int64, {4}, {}, {1, e, 1, 1}},
  };
  // Appends a node with a single output. Nodes are added in dependency order, as ONNX requires: a
  // name must be produced before another node takes it.
  auto node = [&spec](std::string op, std::vector<std::string> in, std::string out,
                      std::map<std::string, std::int64_t> attributes = {}) {
    spec.nodes.push_back({std::move(op), std::move(in), {std::move(out)}, std::move(attributes)});
  };
  // The script number and the position select one table row.
  node("Reshape", {"encoder_output_embeds", "flat"}, "embeds");
  // The inputs after the data are starts, ends and axes, so this takes elements 0 to 1 along axis
  // 0 and leaves a one-element tensor.
  node("Slice", {"embeds", "zero", "one", "zero"}, "selector");
  // In ONNX, type 7 is int64, which the constants use, since Mul and Add need both operands of one
  // type; type 10, used further down, is float16.
  node("Cast", {"selector"}, "script", {{"to", 7}});
  node("Cast", {"cache_length"}, "position", {{"to", 7}});
  node("Mul", {"script", "positionsPerScript"}, "rowBase");
  // cache_length has to stay below `l`: at 224, script 0 would read the first row of script 1.
  node("Add", {"rowBase", "position"}, "row");
  node("Gather", {"tokenTable", "row"}, "favoured");
  node("Gather", {"sharpnessTable", "row"}, "sharpness");
  if (shape.logits) {
    // The one-hot row is float32 like the sharpness table, so Mul can broadcast the single
    // sharpness over the vocabulary; the cast to float16 comes last.
    node("OneHot", {"favoured", "vocabulary", "offOn"}, "oneHot");
    node("Mul", {"oneHot", "sharpness"}, "scores");
    node("Reshape", {"scores", "logitsShape"}, "scores3");
    node("Cast", {"scores3"}, "logits", {{"to", 10}});
    spec.outputs.push_back({"logits", OnnxType::float16, {1, 1, shape.vocabulary}});
  }
  if (shape.cacheUpdates) {
    node("Add", {"position", "one"}, "positionPlusOne");
    // Adding one makes position 0 write 1, which differs from a zeroed cache.
    node("Cast", {"positionPlusOne"}, "keyValue", {{"to", 10}});
    node("Expand", {"keyValue", "updateShape"}, "key_cache_updates");
    node("Cast", {"input_ids"}, "fed", {{"to", 7}});
    // Float16 holds integers exactly up to 2048, while near 50,000 its steps are 32 wide, so 50257
    // and 50258 would become equal. Reduced, they stay apart as 1105 and 1106.
    node("Mod", {"fed", "valueModulus"}, "fedLow");
    node("Cast", {"fedLow"}, "valueValue", {{"to", 10}});
    node("Expand", {"valueValue", "updateShape"}, "value_cache_updates");
    spec.outputs.push_back({"key_cache_updates", OnnxType::float16, {1, e, 1, 1}});
    spec.outputs.push_back({"value_cache_updates", OnnxType::float16, {1, e, 1, 1}});
  }
  if (shape.alignment) {
    // Position 3 puts the 1 at frame 3; a position at or past the frame count gives a row of
    // zeros.
    node("OneHot", {"position", "frames", "offOn"}, "frameOneHot");
    node("Cast", {"frameOneHot"}, "alignment_heads_weights", {{"to", 10}});
    spec.outputs.push_back({"alignment_heads_weights", OnnxType::float16, {1, shape.frames}});
  }
  korvello::testing::writeCompiledModel(folder, spec);
}

// Pass the shape the model was written with, since its encoder input has these dimensions. The
// number travels as float16, so it is exact up to 2048.
std::shared_ptr<korvello::MLMultiArray> scriptSelector(std::int64_t script, const ScriptedTextDecoderShape& shape) {
  auto array =
      korvello::MLMultiArray::make({1, shape.encoderWidth, 1, shape.frames}, korvello::MLMultiArrayDataType::float16);
  array->setFloatValue(0, static_cast<float>(script));
  return array;
}

}  // namespace lomarind::testing
