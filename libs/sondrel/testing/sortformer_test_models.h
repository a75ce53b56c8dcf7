// Test support for the Sortformer diarizers: tone audio that the build-time
// stand-in models hear as speakers (300, 1000, 2000 and 4000 Hz are slots 0
// to 3), and small hand-made models with the streaming and offline
// feature names that show how the bundles read and write their arrays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "platform/mlmodel/testing/onnx_model_writer.h"

namespace sondrel::testing {

// (tone 0-3 or none for silence, seconds) pieces one after the other, at 16 kHz.
std::vector<float> sortformerToneAudio(const std::vector<std::pair<std::optional<int>, double>>& pieces);

// The streaming model's six inputs at the `default` geometry.
std::vector<korvello::testing::OnnxTensorSpec> sortformerStreamingInputs();

// "speaker_preds_out" is "chunk" as it arrived, "chunk_pre_encoder_embs_out"
// the "spkcache" rows followed by the "fifo" rows, and
// "chunk_pre_encoder_lengths_out" the three lengths (chunk, spkcache, fifo).
korvello::testing::OnnxModelSpec sortformerEchoModel();

enum class SortformerOutputVariant {
  plainNames,            // "speaker_preds", "chunk_pre_encoder_lengths", "chunk_pre_encoder_embs"
  emptyLength,           // "chunk_pre_encoder_lengths_out" holds no value; no plain length
  float16Embeddings,     // "chunk_pre_encoder_embs_out" as float16 only
  negativeLength,        // "chunk_pre_encoder_lengths_out" is -3
};
// Predictions are the "fifo" values, embeddings the "spkcache" values.
korvello::testing::OnnxModelSpec sortformerOutputVariantModel(SortformerOutputVariant variant);

// Predictions for the 14 chunk rows only (0.9 for slot 0), with the chunk's
// row sums as embeddings: the first chunk works, the second lacks the FIFO rows.
korvello::testing::OnnxModelSpec sortformerChunkRowsOnlyModel();

// The offline names: row r of `rows` is (1, r / 10^4, valid mel frames / 10^5, 0).
korvello::testing::OnnxModelSpec offlineSortformerRowsModel(std::int64_t rows = 384);

}  // namespace sondrel::testing
