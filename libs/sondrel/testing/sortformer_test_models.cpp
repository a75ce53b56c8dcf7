/*
 * Describes small ONNX graphs whose outputs can be computed by hand from their inputs, and
 * generates tone audio. The streaming graphs share one set of six inputs and differ in what they
 * return; the offline graph takes a mel block and its length. Within a spec, nodes, initializers,
 * inputs and outputs are tied together only by tensor name, so a renamed tensor must be changed
 * everywhere it appears. Declared output shapes have to agree with what the nodes produce from the
 * fixed input shapes.
 */
#include "libs/sondrel/testing/sortformer_test_models.h"

#include <cmath>
#include <numbers>

namespace sondrel::testing {
namespace {

using korvello::testing::OnnxInitializerSpec;
using korvello::testing::OnnxModelSpec;
using korvello::testing::OnnxNodeSpec;
using korvello::testing::OnnxTensorSpec;
using korvello::testing::OnnxType;
using SortformerDim = std::variant<std::int64_t, std::string>;

// Indexed by the tone number in `sortformerToneAudio`, so a tone must be 0 to 3. All lie below
// 8000 Hz, the highest frequency that 16 kHz audio can carry.
constexpr double kSortformerTones[4] = {300.0, 1000.0, 2000.0, 4000.0};

OnnxInitializerSpec sortformerInts(std::string name, std::vector<std::int64_t> values) {
  // Read before `values` is moved into the result; the tensor is one-dimensional with this length.
  const auto count = static_cast<std::int64_t>(values.size());
  return {std::move(name), OnnxType::int64, {count}, {}, std::move(values)};
}

}  // namespace

std::vector<float> sortformerToneAudio(const std::vector<std::pair<std::optional<int>, double>>& pieces) {
  std::vector<float> out;
  for (const auto& [tone, seconds] : pieces) {
    // Rounded rather than truncated, so a product that lands just below a whole number does not
    // lose a sample. 0.5 seconds gives 8000 samples.
    const auto count = static_cast<std::int64_t>(std::llround(seconds * 16000.0));
    for (std::int64_t n = 0; n < count; ++n) {
      // `n` restarts with each piece, so every tone begins at phase zero, whatever came before it.
      // The peak is 0.5, and a piece without a tone is silence.
      out.push_back(tone ? static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * kSortformerTones[*tone] *
                                                              static_cast<double>(n) / 16000.0))
                         : 0.0f);
    }
  }
  return out;
}

// The shapes are fixed, so callers must pad to 112 chunk rows, 188 cache rows and 40 fifo rows;
// the int32 lengths travel beside them as one-element tensors.
std::vector<OnnxTensorSpec> sortformerStreamingInputs() {
  return {
      {"chunk", OnnxType::float32, {SortformerDim{std::int64_t{1}}, SortformerDim{std::int64_t{112}}, SortformerDim{std::int64_t{128}}}},
      {"chunk_lengths", OnnxType::int32, {SortformerDim{std::int64_t{1}}}},
      {"spkcache", OnnxType::float32, {SortformerDim{std::int64_t{1}}, SortformerDim{std::int64_t{188}}, SortformerDim{std::int64_t{512}}}},
      {"spkcache_lengths", OnnxType::int32, {SortformerDim{std::int64_t{1}}}},
      {"fifo", OnnxType::float32, {SortformerDim{std::int64_t{1}}, SortformerDim{std::int64_t{40}}, SortformerDim{std::int64_t{512}}}},
      {"fifo_lengths", OnnxType::int32, {SortformerDim{std::int64_t{1}}}},
  };
}

// Hands every input back, so a test can check what was fed in. The lengths come out in the order
// chunk, cache, fifo.
OnnxModelSpec sortformerEchoModel() {
  OnnxModelSpec spec;
  spec.inputs = sortformerStreamingInputs();
  spec.outputs = {
      {"speaker_preds_out", OnnxType::float32, {std::int64_t{1}, std::int64_t{112}, std::int64_t{128}}},
      {"chunk_pre_encoder_lengths_out", OnnxType::int32, {std::int64_t{3}}},
      {"chunk_pre_encoder_embs_out", OnnxType::float32, {std::int64_t{1}, std::int64_t{228}, std::int64_t{512}}},
  };
  // Joining along axis 1 puts the cache in rows 0 to 187 and the fifo in rows 188 to 227, which
  // gives the 228 rows declared above.
  spec.nodes = {
      {"Identity", {"chunk"}, {"speaker_preds_out"}, {}},
      {"Concat", {"chunk_lengths", "spkcache_lengths", "fifo_lengths"}, {"chunk_pre_encoder_lengths_out"}, {{"axis", 0}}},
      {"Concat", {"spkcache", "fifo"}, {"chunk_pre_encoder_embs_out"}, {{"axis", 1}}},
  };
  return spec;
}

// The variants start from the same pattern: the fifo is returned as predictions, the chunk length
// as length and the cache as embeddings. Each then departs from it in one respect, so a test can
// tie a result to that difference.
OnnxModelSpec sortformerOutputVariantModel(SortformerOutputVariant variant) {
  OnnxModelSpec spec;
  spec.inputs = sortformerStreamingInputs();
  // `Identity` keeps its input's shape, so the outputs are declared with the shapes of the fifo
  // and the cache, not with those of real predictions.
  const std::vector<SortformerDim> fifoShape{std::int64_t{1}, std::int64_t{40}, std::int64_t{512}};
  const std::vector<SortformerDim> cacheShape{std::int64_t{1}, std::int64_t{188}, std::int64_t{512}};
  switch (variant) {
    case SortformerOutputVariant::plainNames:
      // The only difference here is that the output names lack the `_out` ending.
      spec.outputs = {{"speaker_preds", OnnxType::float32, fifoShape},
                      {"chunk_pre_encoder_lengths", OnnxType::int32, {std::int64_t{1}}},
                      {"chunk_pre_encoder_embs", OnnxType::float32, cacheShape}};
      spec.nodes = {{"Identity", {"fifo"}, {"speaker_preds"}, {}},
                    {"Identity", {"chunk_lengths"}, {"chunk_pre_encoder_lengths"}, {}},
                    {"Identity", {"spkcache"}, {"chunk_pre_encoder_embs"}, {}}};
      break;
    case SortformerOutputVariant::emptyLength:
      spec.outputs = {{"speaker_preds_out", OnnxType::float32, fifoShape},
                      {"chunk_pre_encoder_lengths_out", OnnxType::int32, {std::int64_t{0}}},
                      {"chunk_pre_encoder_embs_out", OnnxType::float32, cacheShape}};
      // `zero` serves as start, end and axis of the slice, so the range 0 to 0 on axis 0 yields a
      // length tensor with no elements.
      spec.nodes = {{"Identity", {"fifo"}, {"speaker_preds_out"}, {}},
                    {"Slice", {"chunk_lengths", "zero", "zero", "zero"}, {"chunk_pre_encoder_lengths_out"}, {}},
                    {"Identity", {"spkcache"}, {"chunk_pre_encoder_embs_out"}, {}}};
      spec.initializers = {sortformerInts("zero", {0})};
      break;
    case SortformerOutputVariant::float16Embeddings:
      spec.outputs = {{"speaker_preds_out", OnnxType::float32, fifoShape},
                      {"chunk_pre_encoder_lengths_out", OnnxType::int32, {std::int64_t{1}}},
                      {"chunk_pre_encoder_embs_out", OnnxType::float16, cacheShape}};
      // In ONNX, element type 10 is float16, matching the declared embedding output; the values
      // are still those of the cache.
      spec.nodes = {{"Identity", {"fifo"}, {"speaker_preds_out"}, {}},
                    {"Identity", {"chunk_lengths"}, {"chunk_pre_encoder_lengths_out"}, {}},
                    {"Cast", {"spkcache"}, {"chunk_pre_encoder_embs_out"}, {{"to", 10}}}};
      break;
    case SortformerOutputVariant::negativeLength:
      spec.outputs = {{"speaker_preds_out", OnnxType::float32, fifoShape},
                      {"chunk_pre_encoder_lengths_out", OnnxType::int32, {std::int64_t{1}}},
                      {"chunk_pre_encoder_embs_out", OnnxType::float32, cacheShape}};
      // Ignores the real chunk length and always returns -3. The constant is stored as int64, so
      // it is cast to element type 6, int32, to match the output.
      spec.nodes = {{"Identity", {"fifo"}, {"speaker_preds_out"}, {}},
                    {"Cast", {"minus_three"}, {"chunk_pre_encoder_lengths_out"}, {{"to", 6}}},
                    {"Identity", {"spkcache"}, {"chunk_pre_encoder_embs_out"}, {}}};
      spec.initializers = {sortformerInts("minus_three", {-3})};
      break;
  }
  return spec;
}

// Returns 14 rows for the chunk alone, one for each 8 of its 112 input rows, with neither cache
// nor fifo rows in front. The length is divided by 8 and rounded up: (105 + 7) / 8 = 14 and (9 +
// 7) / 8 = 2, as integer division truncates.
OnnxModelSpec sortformerChunkRowsOnlyModel() {
  OnnxModelSpec spec;
  spec.inputs = sortformerStreamingInputs();
  spec.outputs = {
      {"speaker_preds_out", OnnxType::float32, {std::int64_t{1}, std::int64_t{14}, std::int64_t{4}}},
      {"chunk_pre_encoder_lengths_out", OnnxType::int32, {std::int64_t{1}}},
      {"chunk_pre_encoder_embs_out", OnnxType::float32, {std::int64_t{1}, std::int64_t{14}, std::int64_t{512}}},
  };
  // Constant activity: the first speaker is at 0.9 in all 14 rows, whatever the audio holds.
  std::vector<float> rows;
  for (int r = 0; r < 14; ++r) rows.insert(rows.end(), {0.9f, 0.0f, 0.0f, 0.0f});
  // The chunk goes from 1x112x128 to 1x14x8x128, and summing over axis 2 leaves 1x14x128. `pads`
  // lists the three leading amounts, then the three trailing ones, so 384 zeros follow each row's
  // 128 sums to make 512. The casts that produce `seven` and `eight` are inserted in front later,
  // because ONNX wants a node listed after those it reads from.
  spec.nodes = {
      {"Reshape", {"chunk", "row_shape"}, {"grouped"}, {}},
      {"ReduceSum", {"grouped", "group_axis"}, {"sums"}, {{"keepdims", 0}}},
      {"Pad", {"sums", "pads"}, {"chunk_pre_encoder_embs_out"}, {}},
      {"Add", {"chunk_lengths", "seven"}, {"rounded"}, {}},
      {"Div", {"rounded", "eight"}, {"chunk_pre_encoder_lengths_out"}, {}},
      {"Identity", {"activity"}, {"speaker_preds_out"}, {}},
  };
  spec.initializers = {
      sortformerInts("row_shape", {1, 14, 8, 128}),
      sortformerInts("group_axis", {2}),
      sortformerInts("pads", {0, 0, 0, 0, 0, 384}),
      {"seven_wide", OnnxType::int64, {1}, {}, {7}},
      {"activity", OnnxType::float32, {1, 14, 4}, rows, {}},
  };
  // int32 constants through casts: the writer's initializers are float32 or int64.
  spec.nodes.insert(spec.nodes.begin(), {{"Cast", {"seven_wide"}, {"seven"}, {{"to", 6}}},
                                         {"Cast", {"eight_wide"}, {"eight"}, {{"to", 6}}}});
  spec.initializers.push_back({"eight_wide", OnnxType::int64, {1}, {}, {8}});
  // The graph passes the axes of `ReduceSum` as an input, which ONNX allows from opset 13 on, and
  // the amounts of `Pad` likewise, allowed from 11.
  spec.opsetVersion = 18;
  return spec;
}

// Row r of the output is {1, r / 10000, length / 100000, 0}, so a value shows both which row it
// came from and which length was passed. Row 25 with length 3000 gives about {1, 0.0025, 0.03, 0}.
OnnxModelSpec offlineSortformerRowsModel(std::int64_t rows) {
  OnnxModelSpec spec;
  spec.inputs = {
      {"mel", OnnxType::float32, {std::int64_t{1}, std::int64_t{128}, std::int64_t{3072}}},
      {"mel_length", OnnxType::int32, {std::int64_t{1}}},
  };
  spec.outputs = {{"speaker_preds", OnnxType::float32, {std::int64_t{1}, rows, std::int64_t{4}}}};
  std::vector<float> base;
  for (std::int64_t r = 0; r < rows; ++r) base.insert(base.end(), {1.0f, static_cast<float>(r) / 1e4f, 0.0f, 0.0f});
  // The length is cast to element type 1, float32, because `Mul` needs both operands in one type.
  // Broadcasting then spreads it over the 1x1x4 scale, where only the third column is non-zero,
  // and adds the result to every row.
  spec.nodes = {
      {"Cast", {"mel_length"}, {"length"}, {{"to", 1}}},
      {"Mul", {"length", "scale"}, {"scaled"}, {}},
      {"Add", {"base", "scaled"}, {"speaker_preds"}, {}},
  };
  spec.initializers = {
      {"base", OnnxType::float32, {1, rows, 4}, base, {}},
      {"scale", OnnxType::float32, {1, 1, 4}, {0.0f, 0.0f, 1e-5f, 0.0f}, {}},
  };
  return spec;
}

}  // namespace sondrel::testing
