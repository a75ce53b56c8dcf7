/*
 * Checks the alignment on synthetic attention with known token spans, and the choice of heads on a
 * table of presets and model shapes. The first test builds the weights by hand in the head, row,
 * position layout that alignedStarts reads, so no model is needed. The second compares whole head
 * lists, order included.
 */
#include "platform/whisper/whisper_alignment.h"

#include <gtest/gtest.h>

namespace korvello::whisper {
namespace {

TEST(WhisperAlignment, TokensStartWhereTheirAttentionMovesOnAndPastTheAudioIsIgnored) {
  // Four tokens said one after another over 80 positions (1.6 s), seen by
  // two heads, one of them noisy; the window holds 100 positions.
  constexpr int heads = 2, rows = 4;
  constexpr int64_t stride = 100, positions = 80;
  // Half-open ranges: the first token is attended from position 4 up to, but not including, 18.
  const int64_t spans[rows][2] = {{4, 18}, {18, 41}, {41, 47}, {47, 76}};
  std::vector<float> weights(static_cast<size_t>(heads * rows * stride), 0.001f);
  for (int h = 0; h < heads; ++h) {
    for (int r = 0; r < rows; ++r) {
      float* row = weights.data() + (h * rows + r) * stride;
      for (int64_t t = spans[r][0]; t < spans[r][1]; ++t) row[t] = h == 0 ? 1.0f : (t % 3 == 0 ? 0.2f : 1.0f);
      // What the window holds past the audio (padding) must not pull a token.
      row[90] = 50.0f;
    }
  }
  const std::vector<int64_t> starts = alignedStarts(weights, heads, rows, stride, positions);
  ASSERT_EQ(starts.size(), static_cast<size_t>(rows));
  // Starts at the second token: the path has to begin in the first cell, so the first token gets
  // position 0, not the 4 where its span begins.
  for (int r = 1; r < rows; ++r) {
    EXPECT_NEAR(starts[static_cast<size_t>(r)], spans[r][0], 3) << r;
    EXPECT_GE(starts[static_cast<size_t>(r)], starts[static_cast<size_t>(r - 1)]);
  }
  for (int64_t start : starts) EXPECT_LT(start, positions);
  EXPECT_TRUE(alignedStarts(weights, heads, rows, stride, 0).empty());
  // An empty vector is shorter than the 2 · 4 · 100 weights the sizes call for.
  EXPECT_TRUE(alignedStarts({}, heads, rows, stride, positions).empty());
}

TEST(WhisperAlignment, HeadsFollowThePresetOrTheModelsShape) {
  // The text decoders have 4 layers of 6 heads, 6 of 8 and 3 of 4; the last, with 256 states,
  // matches no known shape.
  const WhisperHParams tiny{51865, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1};
  const WhisperHParams base{51865, 1500, 512, 8, 6, 448, 512, 8, 6, 80, 1};
  const WhisperHParams odd{51865, 1500, 256, 4, 3, 448, 256, 4, 3, 80, 1};
  const whisper_ahead outOfRange[] = {{9, 0}};
  const whisper_ahead own[] = {{1, 3}, {2, 0}};
  struct Case {
    const char* name;
    whisper_alignment_heads_preset preset;
    // Points into the arrays above, which must outlive the cases.
    whisper_aheads custom;
    WhisperHParams hp;
    std::vector<WhisperTransformer::Head> heads;
  };
  // The turbo list fails on base because head 11 is beyond its 8 heads, and the base list fails on
  // the odd model because layer 4 is beyond its 3.
  const std::vector<Case> cases = {
      {"none", WHISPER_AHEADS_NONE, {}, base, {}},
      {"the named size", WHISPER_AHEADS_TINY, {}, tiny, {{2, 2}, {3, 0}, {3, 2}, {3, 3}, {3, 4}, {3, 5}}},
      {"another size's heads do not fit: the shape's", WHISPER_AHEADS_LARGE_V3_TURBO, {}, base,
       {{3, 1}, {4, 2}, {4, 3}, {4, 7}, {5, 1}, {5, 2}, {5, 4}, {5, 6}}},
      {"a list of one's own", WHISPER_AHEADS_CUSTOM, {2, own}, tiny, {{1, 3}, {2, 0}}},
      {"a list that does not fit: the shape's", WHISPER_AHEADS_CUSTOM, {1, outOfRange}, tiny,
       {{2, 2}, {3, 0}, {3, 2}, {3, 3}, {3, 4}, {3, 5}}},
      {"an unknown shape: its last layers", WHISPER_AHEADS_BASE, {}, odd,
       {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
  };
  for (const Case& c : cases) {
    // dtw_n_top keeps its default, on which the single layer expected of the odd model depends.
    whisper_context_params params = whisper_context_default_params();
    params.dtw_token_timestamps = true;
    params.dtw_aheads_preset = c.preset;
    params.dtw_aheads = c.custom;
    const auto heads = alignmentHeads(params, c.hp);
    // Stops the test on a size mismatch, since the loop below indexes the expected list by the
    // actual size.
    ASSERT_EQ(heads.size(), c.heads.size()) << c.name;
    for (size_t i = 0; i < heads.size(); ++i) {
      EXPECT_EQ(heads[i].layer, c.heads[i].layer) << c.name << " " << i;
      EXPECT_EQ(heads[i].head, c.heads[i].head) << c.name << " " << i;
    }
  }
}

}  // namespace
}  // namespace korvello::whisper
