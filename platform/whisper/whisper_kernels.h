// The inner loops of decoding, one version per vector level (whisper_cpu.h)
// chosen at each call: a weight row in its file type dotted with a few input
// rows, and attention over cross-attention keys and values kept in float16.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>

#include "platform/whisper/ggml_tensor_types.h"

namespace korvello::whisper {

// Input rows a weight row is dotted with in one call.
constexpr int kMaxDotRows = 8;

// Consecutive rows of a weight matrix: `rows` rows of k values of `type`,
// each starting rowBytes after the one before.
struct RowBlock {
  GgmlType type;
  const uint8_t* data;
  int64_t rowBytes;
  int64_t rows;
  int64_t k;
};

// y[g·ldy + r] = Σ_j w_r[j] · x[g·ldx + j] (+ bias[r]) for every row r of the
// block and g < m (≤ kMaxDotRows); with `accumulate` the sum is added to y.
// `scratch` holds k floats (used when k is not a multiple of 32 or without
// vector units).
void dotRowBlock(const RowBlock& w, const float* x, int64_t ldx, int m, const float* bias, bool accumulate, float* y,
                 int64_t ldy, float* scratch);

// Attention of `rows` query rows over n positions of one head:
//   out[r] = softmax(scale · q[r] · Kᵀ) · V
// with K stored transposed (kT: d rows of n float16 values) and V as n rows
// of d float16 values. q rows are ldq floats apart, out rows ldo apart;
// `scores` holds rows · n floats. The vector versions need d to be a
// multiple of 16 (every Whisper model has 64).
void attendF16(const uint16_t* kT, const uint16_t* v, int64_t n, int64_t d, const float* q, int64_t ldq, int rows,
               float scale, float* out, int64_t ldo, float* scores);

}  // namespace korvello::whisper
