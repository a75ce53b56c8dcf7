/*
 * Chooses which cross-attention heads to align with, and turns their captured weights into one
 * start position per token. alignmentHeads tries the caller's choice first, then a table keyed by
 * the model's shape, then whole layers; each listed set goes through headsFit so that no pair
 * points outside the model. alignedStarts conditions the weights one head at a time, adds them
 * into a token × position matrix, finds the cheapest monotone path through it and reads the starts
 * off that path backwards. The two functions share no state.
 */
#include "platform/whisper/whisper_alignment.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.h"

namespace korvello::whisper {

namespace {

const korvello::Logger& alignmentLog() {
  static const korvello::Logger logger("com.korvello.Platform", "Whisper");
  return logger;
}

// Smoothing along time: odd, as the models' alignment was tuned with.
constexpr int64_t kMedianWidth = 7;

using AlignmentHeadList = std::vector<WhisperTransformer::Head>;

// The [layer, head] pairs the published checkpoints list as their alignment heads.
const AlignmentHeadList* presetHeads(whisper_alignment_heads_preset preset) {
  // Static, so the pointers returned below stay valid after the call; alignmentHeads copies the
  // list it picks.
  static const AlignmentHeadList tinyEn{{1, 0}, {2, 0}, {2, 5}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}};
  static const AlignmentHeadList tiny{{2, 2}, {3, 0}, {3, 2}, {3, 3}, {3, 4}, {3, 5}};
  static const AlignmentHeadList baseEn{{3, 3}, {4, 7}, {5, 1}, {5, 5}, {5, 7}};
  static const AlignmentHeadList base{{3, 1}, {4, 2}, {4, 3}, {4, 7}, {5, 1}, {5, 2}, {5, 4}, {5, 6}};
  static const AlignmentHeadList smallEn{{6, 6}, {7, 0}, {7, 3}, {7, 8}, {8, 2}, {8, 5}, {8, 7}, {9, 0}, {9, 4},
                             {9, 8}, {9, 10}, {10, 0}, {10, 1}, {10, 2}, {10, 3}, {10, 6}, {10, 11},
                             {11, 2}, {11, 4}};
  static const AlignmentHeadList small{{5, 3}, {5, 9}, {8, 0}, {8, 4}, {8, 7}, {8, 8}, {9, 0}, {9, 7}, {9, 9}, {10, 5}};
  static const AlignmentHeadList mediumEn{{11, 4}, {14, 1}, {14, 12}, {14, 14}, {15, 4}, {16, 0}, {16, 4}, {16, 9},
                              {17, 12}, {17, 14}, {18, 7}, {18, 10}, {18, 15}, {20, 0}, {20, 3}, {20, 9},
                              {20, 14}, {21, 12}};
  static const AlignmentHeadList medium{{13, 15}, {15, 4}, {15, 15}, {16, 1}, {20, 0}, {23, 4}};
  static const AlignmentHeadList largeV1{{9, 19},  {11, 2},  {11, 4}, {11, 17}, {22, 7},
                                         {22, 11}, {22, 17}, {23, 2}, {23, 15}};
  static const AlignmentHeadList largeV2{{10, 12}, {13, 17}, {16, 11}, {16, 12}, {16, 13}, {17, 15}, {17, 16}, {18, 4},
                             {18, 11}, {18, 19}, {19, 11}, {21, 2}, {21, 3}, {22, 3}, {22, 9}, {22, 12},
                             {23, 5}, {23, 7}, {23, 13}, {25, 5}, {26, 1}, {26, 12}, {27, 15}};
  static const AlignmentHeadList largeV3{{7, 0}, {10, 17}, {12, 18}, {13, 12}, {16, 1}, {17, 14}, {19, 11}, {21, 4},
                             {24, 1}, {25, 6}};
  static const AlignmentHeadList turbo{{2, 4}, {2, 11}, {3, 3}, {3, 6}, {3, 11}, {3, 14}};
  switch (preset) {
    case WHISPER_AHEADS_TINY_EN: return &tinyEn;
    case WHISPER_AHEADS_TINY: return &tiny;
    case WHISPER_AHEADS_BASE_EN: return &baseEn;
    case WHISPER_AHEADS_BASE: return &base;
    case WHISPER_AHEADS_SMALL_EN: return &smallEn;
    case WHISPER_AHEADS_SMALL: return &small;
    case WHISPER_AHEADS_MEDIUM_EN: return &mediumEn;
    case WHISPER_AHEADS_MEDIUM: return &medium;
    case WHISPER_AHEADS_LARGE_V1: return &largeV1;
    case WHISPER_AHEADS_LARGE_V2: return &largeV2;
    case WHISPER_AHEADS_LARGE_V3: return &largeV3;
    case WHISPER_AHEADS_LARGE_V3_TURBO: return &turbo;
    default: return nullptr;
  }
}

// One pair out of range rejects the whole list, and an empty list does not fit either, which sends
// the caller on to its next choice. Indices count from zero: {3, 5} fits 4 layers of 6 heads, {9,
// 0} does not.
bool headsFit(const AlignmentHeadList& heads, const WhisperHParams& hp) {
  return !heads.empty() && std::all_of(heads.begin(), heads.end(), [&](const WhisperTransformer::Head& h) {
    return h.layer >= 0 && h.layer < hp.nTextLayer && h.head >= 0 && h.head < hp.nTextHead;
  });
}

AlignmentHeadList lastLayerHeads(int nTop, const WhisperHParams& hp) {
  // The inner max keeps the clamp's bounds in order when the model reports no text layers. With 3
  // layers and no positive nTop, 3 / 2 gives 1, so only layer 2 is used; an nTop of 10 on 4 layers
  // is cut to 4.
  const int layers = std::clamp(nTop > 0 ? nTop : hp.nTextLayer / 2, 1, std::max(1, hp.nTextLayer));
  AlignmentHeadList heads;
  for (int l = std::max(0, hp.nTextLayer - layers); l < hp.nTextLayer; ++l) {
    for (int h = 0; h < hp.nTextHead; ++h) heads.push_back({l, h});
  }
  return heads;
}

}  // namespace

std::vector<WhisperTransformer::Head> alignmentHeads(const whisper_context_params& params,
                                                     const WhisperHParams& hp) {
  switch (params.dtw_aheads_preset) {
    case WHISPER_AHEADS_NONE: return {};
    case WHISPER_AHEADS_N_TOP_MOST: return lastLayerHeads(params.dtw_n_top, hp);
    case WHISPER_AHEADS_CUSTOM: {
      AlignmentHeadList heads;
      // A null list with a nonzero count adds nothing, so it fails headsFit below and the shape
      // decides.
      for (size_t i = 0; params.dtw_aheads.heads && i < params.dtw_aheads.n_heads; ++i) {
        heads.push_back({params.dtw_aheads.heads[i].n_text_layer, params.dtw_aheads.heads[i].n_head});
      }
      if (headsFit(heads, hp)) return heads;
      break;
    }
    default:
      // Only the index ranges are checked, not the size the preset names: the tiny list also fits
      // a model of 6 layers and 8 heads and is then used as it is.
      if (const AlignmentHeadList* heads = presetHeads(params.dtw_aheads_preset); heads && headsFit(*heads, hp)) {
        return *heads;
      }
      break;
  }
  // The published heads of the size the model's shape shows.
  const bool english = hp.nVocab < 51865;
  struct Shape {
    int layers, state;
    whisper_alignment_heads_preset multilingual, englishOnly;
  };
  // Both fields are needed: 4 layers occur with 384 and with 1280 states, and 1280 states with 4
  // and with 32 layers. The mel count then splits the 32-layer models. The largeV1 list is not in
  // this table, so only its preset selects it.
  const Shape shapes[] = {
      {4, 384, WHISPER_AHEADS_TINY, WHISPER_AHEADS_TINY_EN},
      {6, 512, WHISPER_AHEADS_BASE, WHISPER_AHEADS_BASE_EN},
      {12, 768, WHISPER_AHEADS_SMALL, WHISPER_AHEADS_SMALL_EN},
      {24, 1024, WHISPER_AHEADS_MEDIUM, WHISPER_AHEADS_MEDIUM_EN},
      {4, 1280, WHISPER_AHEADS_LARGE_V3_TURBO, WHISPER_AHEADS_LARGE_V3_TURBO},
      {32, 1280, hp.nMels == 128 ? WHISPER_AHEADS_LARGE_V3 : WHISPER_AHEADS_LARGE_V2, WHISPER_AHEADS_LARGE_V2},
  };
  for (const Shape& shape : shapes) {
    if (shape.layers != hp.nTextLayer || shape.state != hp.nTextState) continue;
    // The head count is not part of the match, so the list still has to pass headsFit.
    const AlignmentHeadList* heads = presetHeads(english ? shape.englishOnly : shape.multilingual);
    if (heads && headsFit(*heads, hp)) return *heads;
  }
  alignmentLog().notice("no published alignment heads fit the model; the heads of its last layers are used");
  return lastLayerHeads(params.dtw_n_top, hp);
}

std::vector<int64_t> alignedStarts(const std::vector<float>& weights, int heads, int rows, int64_t stride,
                                   int64_t positions) {
  // Reading past the stride would run into the next row's weights. The cut also makes positions
  // non-positive when the stride is, so the check below returns before the stride is cast to an
  // unsigned size.
  positions = std::min(positions, stride);
  if (heads <= 0 || rows <= 0 || positions <= 0 ||
      weights.size() < static_cast<size_t>(heads) * static_cast<size_t>(rows) * static_cast<size_t>(stride)) {
    return {};
  }
  const auto R = static_cast<size_t>(rows);
  const auto T = static_cast<size_t>(positions);
  std::vector<double> matrix(R * T, 0.0);
  std::vector<double> w(R * T), smoothed(R * T);
  std::vector<double> window;
  for (int h = 0; h < heads; ++h) {
    // The weights over the audio alone, each row summing to one.
    for (size_t r = 0; r < R; ++r) {
      const float* row = weights.data() + (static_cast<size_t>(h) * R + r) * static_cast<size_t>(stride);
      double sum = 0;
      for (size_t t = 0; t < T; ++t) sum += row[t];
      // A row without weight on the audio becomes zeros instead of dividing by zero.
      for (size_t t = 0; t < T; ++t) w[r * T + t] = sum > 0 ? row[t] / sum : 0.0;
    }
    // Standardized over the tokens, so that a position every token looks at
    // stands out less than one only some tokens look at.
    for (size_t t = 0; t < T; ++t) {
      double mean = 0;
      for (size_t r = 0; r < R; ++r) mean += w[r * T + t];
      mean /= static_cast<double>(R);
      double var = 0;
      for (size_t r = 0; r < R; ++r) var += (w[r * T + t] - mean) * (w[r * T + t] - mean);
      const double sd = std::sqrt(var / static_cast<double>(R));
      // Weights of 0.03 and 0.01 from two tokens have mean 0.02 and deviation 0.01, giving +1 and
      // −1. Where all tokens agree, as with a single row, the deviation is zero and the position
      // counts for nothing.
      for (size_t r = 0; r < R; ++r) w[r * T + t] = sd > 1e-12 ? (w[r * T + t] - mean) / sd : 0.0;
    }
    // Median along time, the edges reflected.
    const int64_t half = kMedianWidth / 2;
    for (size_t r = 0; r < R; ++r) {
      for (int64_t t = 0; t < positions; ++t) {
        window.clear();
        for (int64_t k = t - half; k <= t + half; ++k) {
          int64_t j = k < 0 ? -k : k;
          // With 80 positions, k = 81 reflects to 2 · 79 − 81 = 77. On very short audio the
          // reflection can overshoot the other edge (2 positions, k = 3 gives −1), which the clamp
          // below catches.
          if (j >= positions) j = 2 * (positions - 1) - j;
          j = std::clamp<int64_t>(j, 0, positions - 1);
          window.push_back(w[r * T + static_cast<size_t>(j)]);
        }
        // Only the middle element has to be in its sorted place. A spike of up to three positions
        // cannot reach the middle of seven values, so it vanishes. The result goes to a separate
        // buffer because later windows still need the unsmoothed neighbours.
        std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2), window.end());
        smoothed[r * T + static_cast<size_t>(t)] = window[window.size() / 2];
      }
    }
    for (size_t i = 0; i < R * T; ++i) matrix[i] += smoothed[i] / heads;
  }

  // Dynamic time warping over the cost −matrix: each step moves on one
  // token, one position, or both.
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Cell (i, j) stands for token i − 1 and position j − 1; row and column 0 are a border. Their
  // infinite cost, with zero only in the corner, forces the path to begin at the first token and
  // first position.
  const size_t W = T + 1;
  std::vector<double> cost((R + 1) * W, inf);
  std::vector<uint8_t> trace((R + 1) * W, 0);  // 0 diagonal, 1 from the token before, 2 from the position before
  cost[0] = 0;
  for (size_t i = 1; i <= R; ++i) {
    for (size_t j = 1; j <= T; ++j) {
      const double diagonal = cost[(i - 1) * W + j - 1];
      const double up = cost[(i - 1) * W + j];
      const double left = cost[i * W + j - 1];
      double best = diagonal;
      uint8_t from = 0;
      // Strict comparisons settle ties: the diagonal wins, then the token before.
      if (up < best) {
        best = up;
        from = 1;
      }
      if (left < best) {
        best = left;
        from = 2;
      }
      cost[i * W + j] = best - matrix[(i - 1) * T + j - 1];
      trace[i * W + j] = from;
    }
  }
  std::vector<int64_t> starts(R, 0);
  // Starting in the last cell makes the path cover all tokens and positions. For a path (1,1),
  // (1,2), (2,3), (2,4), row 2 is written as 3 and then 2, row 1 as 1 and then 0, leaving starts 0
  // and 2.
  size_t i = R, j = T;
  while (i > 0 && j > 0) {
    // Walking back, the last cell reached on a row is where the path entered it.
    starts[i - 1] = static_cast<int64_t>(j - 1);
    const uint8_t from = trace[i * W + j];
    if (from == 0) {
      --i;
      --j;
    } else if (from == 1) {
      --i;
    } else {
      --j;
    }
  }
  // Rows the path crossed without a position of their own share the next one's.
  for (size_t r = R; r-- > 1;) starts[r - 1] = std::min(starts[r - 1], starts[r]);
  return starts;
}

}  // namespace korvello::whisper
