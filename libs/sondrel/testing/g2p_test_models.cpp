/*
 * Builds small ONNX graphs that take the place of grapheme-to-phoneme networks, with results a
 * test can script. A pick table becomes a constant in the decoder graph, and the decoder's
 * "logits" are rows gathered from it by position, so the ids and hidden states fed in do not
 * change which token wins. The encoders merely cast ids to float. The English pair can also be
 * written to a folder together with its vocabulary.
 */
#include "libs/sondrel/testing/g2p_test_models.h"

#include <string>

#include "core/file_io.h"
#include "libs/sondrel/testing/offline_diarizer_test_models.h"

namespace sondrel::testing {
namespace {

using korvello::testing::OnnxInitializerSpec;
using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxType;

OnnxInitializerSpec g2pTableInitializer(const std::vector<std::vector<float>>& table) {
  OnnxInitializerSpec spec{"table", OnnxType::float32, {static_cast<std::int64_t>(table.size()), 0}, {}, {}};
  // The first row sets the width, so all rows must be equally long. Four rows of eight give dims
  // [4, 8] and 32 floats; an empty table gives [0, 0].
  if (!table.empty()) spec.dims[1] = static_cast<std::int64_t>(table[0].size());
  for (const auto& row : table) spec.floats.insert(spec.floats.end(), row.begin(), row.end());
  return spec;
}

OnnxModelSpec g2pCastEncoder(std::vector<std::string> inputs, const std::string& output) {
  OnnxModelSpec spec;
  for (const std::string& name : inputs) spec.inputs.push_back({name, OnnxType::int32, {std::int64_t{1}, std::string("n")}});
  spec.outputs = {{output, OnnxType::float32, {std::int64_t{1}, std::string("n")}}};
  // Only the first input feeds the output; further ones, such as an attention mask, are declared
  // so that callers can pass them. Type code 1 is float in ONNX.
  spec.nodes = {{"Cast", {inputs[0]}, {output}, {{"to", 1}}}};
  return spec;
}

// Ends the graph with "logits" from "gathered" [1, T, V], as float16 when asked.
void g2pFinishLogits(OnnxModelSpec& spec, bool float16, std::int64_t width) {
  spec.outputs = {{"logits", float16 ? OnnxType::float16 : OnnxType::float32,
                   {std::int64_t{1}, std::string("t"), width}}};
  // The cast is added even for float32, where it just carries "gathered" over to the name
  // "logits". It is appended, so call this after the node list is assigned, or the assignment
  // would drop it.
  spec.nodes.push_back({"Cast", {"gathered"}, {"logits"}, {{"to", float16 ? 10 : 1}}});
}

std::int64_t g2pWidth(const std::vector<std::vector<float>>& table) {
  return table.empty() ? 0 : static_cast<std::int64_t>(table[0].size());
}

}  // namespace

std::vector<std::vector<float>> g2pPickTable(const std::vector<std::int64_t>& picks, std::int64_t width) {
  std::vector<std::vector<float>> table;
  for (std::int64_t pick : picks) {
    std::vector<float> row(static_cast<std::size_t>(width), 0.0f);
    // A pick at or above the width also leaves the row all 0. Picks {2, -1} with width 3 give {0,
    // 0, 1} and {0, 0, 0}.
    if (pick >= 0 && pick < width) row[static_cast<std::size_t>(pick)] = 1.0f;
    table.push_back(std::move(row));
  }
  return table;
}

OnnxModelSpec englishG2PEncoderStandIn() { return g2pCastEncoder({"input_ids"}, "encoder_hidden_states"); }

OnnxModelSpec englishG2PDecoderStandIn(const std::vector<std::vector<float>>& table, bool float16) {
  OnnxModelSpec spec;
  spec.inputs = {{"decoder_input_ids", OnnxType::int32, {std::int64_t{1}, std::string("t")}},
                 {"encoder_hidden_states", OnnxType::float32, {std::int64_t{1}, std::string("n")}},
                 {"position_ids", OnnxType::int32, {std::int64_t{1}, std::string("t")}},
                 {"causal_mask", OnnxType::float32, {std::int64_t{1}, std::string("t"), std::string("t")}}};
  spec.initializers = {g2pTableInitializer(table)};
  // Gathering a [rows, V] table with [1, t] positions gives [1, t, V]. Position 2 reads row 2, so
  // the table needs a row for the highest position fed in. The hidden states and the mask are
  // accepted but unused.
  spec.nodes = {{"Gather", {"table", "position_ids"}, {"gathered"}, {{"axis", 0}}}};
  g2pFinishLogits(spec, float16, g2pWidth(table));
  return spec;
}

OnnxModelSpec englishG2PFlatDecoderStandIn(const std::vector<std::vector<float>>& table) {
  OnnxModelSpec spec = englishG2PDecoderStandIn(table);
  spec.outputs = {{"logits", OnnxType::float32, {std::string("t"), g2pWidth(table)}}};
  // Empty dims make this a scalar. Gathering with a scalar index removes the axis, which turns [1,
  // t, V] into [t, V]; a one-element list would keep it.
  spec.initializers.push_back({"zero", OnnxType::int64, {}, {}, {0}});
  spec.nodes = {{"Gather", {"table", "position_ids"}, {"rows"}, {{"axis", 0}}},
                {"Gather", {"rows", "zero"}, {"logits"}, {{"axis", 0}}}};
  return spec;
}

OnnxModelSpec multilingualG2PEncoderStandIn() {
  return g2pCastEncoder({"input_ids", "attention_mask"}, "last_hidden_state");
}

OnnxModelSpec multilingualG2PDecoderStandIn(const std::vector<std::vector<float>>& table, bool float16) {
  OnnxModelSpec spec;
  spec.inputs = {{"decoder_input_ids", OnnxType::int32, {std::int64_t{1}, std::string("t")}},
                 {"encoder_hidden_states", OnnxType::float32, {std::int64_t{1}, std::string("n")}},
                 {"encoder_attention_mask", OnnxType::int32, {std::int64_t{1}, std::string("n")}}};
  spec.initializers = {g2pTableInitializer(table),
                       {"zero", OnnxType::int64, {}, {}, {0}},
                       {"one", OnnxType::int64, {}, {}, {1}},
                       {"axes", OnnxType::int64, {1}, {}, {0}}};
  // With no position input, the graph derives positions from the id count. Three ids have shape
  // [1, 3]; entry 1 is the length 3, the range is 0, 1, 2, and the rows gathered form [3, V].
  // Unsqueeze then restores the leading 1. Range takes scalars, hence the empty dims of "zero" and
  // "one", while "axes" must be a list.
  spec.nodes = {{"Shape", {"decoder_input_ids"}, {"shape"}, {}},
                {"Gather", {"shape", "one"}, {"length"}, {{"axis", 0}}},
                {"Range", {"zero", "length", "one"}, {"positions"}, {}},
                {"Gather", {"table", "positions"}, {"rows"}, {{"axis", 0}}},
                {"Unsqueeze", {"rows", "axes"}, {"gathered"}, {}}};
  g2pFinishLogits(spec, float16, g2pWidth(table));
  return spec;
}

void writeEnglishG2PStandIns(const std::filesystem::path& folder, const std::vector<std::vector<float>>& table) {
  std::filesystem::create_directories(folder);
  korvello::writeFileContents((folder / "g2p_vocab.json").string(), R"({
  "grapheme_to_id": {"a": 4, "e": 5, "m": 6, "t": 7, "z": 8},
  "id_to_phoneme": {"4": "\u0259", "5": "m"},
  "bos_token_id": 1, "eos_token_id": 2, "unk_token_id": 3
})");
  // Clears earlier models so that none of their files remain beside the new ones; a missing folder
  // is no error here.
  std::filesystem::remove_all(folder / "G2PEncoder.mlmodelc");
  std::filesystem::remove_all(folder / "G2PDecoder.mlmodelc");
  writeTestModel(folder / "G2PEncoder.mlmodelc", englishG2PEncoderStandIn());
  writeTestModel(folder / "G2PDecoder.mlmodelc", englishG2PDecoderStandIn(table));
}

}  // namespace sondrel::testing
