// Products of many input rows with q8_0 or q5_0 weights computed in
// integers, as those formats intend: the input rows are quantized per block
// of 32 values to int8 with a float scale (d = max |x| / 127, q = x / d
// rounded to nearest even), each block's 32 products are summed exactly in
// int32, and only that sum is scaled, by both blocks' scales, in float.
//
// Integer panels: a matrix of n rows (n a multiple of 16) and k columns is
// held as n/16 panels of k/32 blocks. Block b of panel p is the 16 float
// scales of rows 16p .. 16p + 15, then eight groups of four steps, each
// group 16 lanes of 4 int8 quants (lane i holds w[16p + i][32b + 4g .. +3]),
// which is the order the multiply-add of four byte pairs consumes. q5_0
// quants are unpacked into int8 (−16 .. 15) on the way, so both types share
// one kernel.
//
// The AVX2 kernel multiplies unsigned by signed bytes: it takes |w| and
// gives the input quant w's sign, so no pair sum of the 16-bit step can
// overflow (128 · 127 · 2 < 2¹⁵); q5_0's smaller quants let a whole block's
// sums stay in 16 bits (16 · 16 · 127 < 2¹⁵). With AVX-512 VNNI the dot product of four
// byte pairs sums straight into int32, one instruction per four steps of 16
// outputs. Without AVX2 a scalar kernel computes the same integers. Pure
// functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/whisper/ggml_tensor_types.h"

namespace korvello::whisper {

struct LinearTarget;
struct Matrix;

// Bytes of one block of one integer panel: 16 scales and 16 × 32 quants.
constexpr int64_t kIntegerPanelBlockBytes = 16 * 4 + 16 * 32;

size_t integerPanelBytes(int64_t rows, int64_t cols);
// Writes the integer panels of the q8_0 or q5_0 matrix `w`.
void packIntegerPanels(const Matrix& w, uint8_t* out);

// Quantizes `rows` rows of k values (ldx apart; k a multiple of 32) into
// q (rows of k bytes, ldq apart), scales and offsets (128 · the block's sum
// of quants), k/32 of each a row, lds apart.
void quantizeRows(const float* x, int64_t ldx, int64_t rows, int64_t k, int8_t* q, int64_t ldq, float* scales,
                  int32_t* offsets, int64_t lds);

// Floats of scratch one integerProductBlock needs.
size_t integerProductScratch();
// y rows [m0, m0 + mc) × outputs [n0, n0 + nc) of x[m × k] · wᵀ (=, or +=
// with t.accumulate), for rows mc ≤ 144 and outputs nc a multiple of 16.
// Bias and GELU are the caller's.
void integerProductBlock(const LinearTarget& t, const float* x, int64_t m, int64_t m0, int64_t mc, int64_t n0,
                         int64_t nc, float* scratch);

}  // namespace korvello::whisper
