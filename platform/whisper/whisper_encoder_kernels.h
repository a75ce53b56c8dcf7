// The encoder's kernels for processors with AVX2, FMA and F16C, in 16-wide
// registers where the level in use is AVX-512 (whisper_cpu.h): products of many input rows (the 1500 or 3000 of a
// window) with weights held in panels, and attention fused per head.
//
// Panels: a weight matrix of n rows (one per output) and k columns is held
// as n/16 panels, each k steps of 16 outputs: panel p holds w[16p + i][j] at
// step j, lane i, in float16 or float32 as the file has it; q8_0 and q5_0
// matrices have integer panels instead and are computed in integers
// (whisper_integer_kernels.h). A product reads
// each weight once per block of input rows and converts it in registers, so
// no matrix is expanded to float32 in memory or repacked per product, and
// the bias, the GELU and the residual sum are applied while the output block
// is still in cache.
//
// Attention: per head and block of query rows, one pass over the keys and
// values in blocks, with the running maximum and sum of a streaming softmax,
// so that no row of scores larger than a block ever reaches memory.
//
// Pure functions over caller-owned memory; each call splits its work over
// the pool it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/whisper/ggml_tensor_types.h"
#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_cpu.h"

namespace korvello::whisper {

constexpr int64_t kPanelWidth = 16;

// Whether a matrix of this type with this many rows can be held in panels.
bool fitsPanels(GgmlType type, int64_t rows);
// Bytes the panels of a rows × cols matrix of `type` take.
size_t panelBytes(GgmlType type, int64_t rows, int64_t cols);
// Writes the panels of the row-major matrix `w` (w.rowBytes() apart) into
// `out`, which holds panelBytes(w.type, w.rows, w.cols) bytes.
void packPanels(const Matrix& w, uint8_t* out);

// y_i (=, or += with `accumulate`) x[m × k] · w_iᵀ + bias_i, GELU applied
// when asked (not with `accumulate`), for targets whose matrices have
// panels, all as one parallel job. x rows are k floats apart, y rows w.rows.
void panelProducts(ThreadPool& pool, Scratch& scratch, const float* x, int64_t m,
                   std::span<const LinearTarget> targets);

// out[r, h·d + c] = Σ_j softmax_j(scale · q_h[r] · k_h[j]) · v_h[j, c] for
// every row r < n and head h, with q, k, v and out of n rows of nState
// floats (head h in columns h·d .. h·d + d − 1, d = nState / nHead) and
// scale = 1/√d; every row attends to every position. Needs d % 16 == 0.
void fusedAttention(ThreadPool& pool, Scratch& scratch, const float* q, const float* k, const float* v, int64_t n,
                    int64_t nState, int nHead, float* out);

namespace internal {

// The registers the kernels are built over: avx2 and avx512 as the levels
// choose them; pairedAvx2 runs the avx512 ones' tiling in pairs of AVX2
// registers, so that processors without AVX-512 test it. All three give the
// same floats bit for bit.
enum class KernelVectors { avx2, avx512, pairedAvx2 };
KernelVectors kernelVectorsFor(CpuLevel level);
void panelProducts(KernelVectors vectors, ThreadPool& pool, Scratch& scratch, const float* x, int64_t m,
                   std::span<const LinearTarget> targets);
void fusedAttention(KernelVectors vectors, ThreadPool& pool, Scratch& scratch, const float* q, const float* k,
                    const float* v, int64_t n, int64_t nState, int nHead, float* out);

}  // namespace internal

}  // namespace korvello::whisper
