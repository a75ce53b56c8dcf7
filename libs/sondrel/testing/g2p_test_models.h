// Test support: scripted stand-ins of the English and multilingual
// grapheme-to-phoneme networks, written with the model runtime's ONNX writer.
// Each encoder casts its ids into its hidden states. Each decoder's "logits"
// gathers rows of a scripted table: the English one by position id (the
// step with T ids reads row T + 1), the multilingual one by position
// 0 … T − 1 (the step with T ids reads row T − 1).
//
//   writeTestModel(kokoro / "G2PDecoder.mlmodelc", englishG2PDecoderStandIn(g2pPickTable({0, 0, 5, 2}, 8)));
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel::testing {

// Row r of the table is all 0 but 1 at picks[r] (a pick below 0 leaves the row all 0).
std::vector<std::vector<float>> g2pPickTable(const std::vector<std::int64_t>& picks, std::int64_t width);

korvello::testing::OnnxModelSpec englishG2PEncoderStandIn();
korvello::testing::OnnxModelSpec englishG2PDecoderStandIn(const std::vector<std::vector<float>>& table,
                                                          bool float16 = false);
korvello::testing::OnnxModelSpec multilingualG2PEncoderStandIn();
korvello::testing::OnnxModelSpec multilingualG2PDecoderStandIn(const std::vector<std::vector<float>>& table,
                                                               bool float16 = false);

// The English set in a folder, replacing one there: "g2p_vocab.json" (graphemes
// a e m t z as 4 … 8, phonemes 4 "ə" and 5 "m"; bos 1, eos 2, unk 3), the
// encoder and a decoder over the table.
void writeEnglishG2PStandIns(const std::filesystem::path& folder, const std::vector<std::vector<float>>& table);

// A decoder whose "logits" is rank 2 ([T, V]): a shape no reader may accept.
korvello::testing::OnnxModelSpec englishG2PFlatDecoderStandIn(const std::vector<std::vector<float>>& table);

}  // namespace sondrel::testing
