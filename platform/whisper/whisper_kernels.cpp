/*
 * Multiplies weight rows stored as f32, f16, q8_0 or q5_0 with a few float input rows, and
 * computes attention of query rows over float16 keys and values. Both entry points at the end
 * choose a scalar, AVX2 or AVX-512 kernel from the CPU level, and take the scalar one when the
 * width does not fit the vector steps, because the vector kernels have no tail loops. Weights are
 * turned into floats on the fly, so products and sums are all in float. For attention, each query
 * row passes through scores, softmax and the weighted sum of values in that order, with the
 * caller's score buffer carrying the weights between the steps.
 */
#include "platform/whisper/whisper_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/accelerate/half.h"
#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_cpu.h"

#if defined(__x86_64__)
// g++ 12 warns about the deliberately undefined registers inside its own
// AVX-512 intrinsics once they are inlined here (its bug 105593).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
// The attribute enables these instructions for single functions whatever the build flags are, so
// such a function may run only after the CPU level has been checked.
#define KORVELLO_AVX2 __attribute__((target("avx2,fma,f16c")))
#define KORVELLO_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c")))
#endif

namespace korvello::whisper {

namespace {

// Goes through memcpy because the float16 scale sits inside a byte stream, where a cast pointer
// could be misaligned and would break the aliasing rules.
uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// --- Dot products of one weight row with a few input rows -----------------

void dotRowsGeneric(GgmlType type, const uint8_t* row, const float* x, int64_t ldx, int64_t k, int rows, float* out,
                    float* scratch) {
  // The row is expanded once and then shared by all input rows, so scratch must have room for k
  // floats.
  expandRow(type, row, scratch, k);
  for (int g = 0; g < rows; ++g) {
    const float* xr = x + g * ldx;
    float sum = 0;
    for (int64_t j = 0; j < k; ++j) sum += scratch[j] * xr[j];
    out[g] = sum;
  }
}

#if defined(__x86_64__)

// Adds the eight lanes by halving: upper four onto lower four, then two, then one. Lanes 1 to 8
// become 6, 8, 10, 12, then 16 and 20, then 36.
KORVELLO_AVX2 inline float sum8(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// Two accumulators per input row halve the chains that wait on one another.
template <int Rows>
KORVELLO_AVX2 void dotRowsAvx2(GgmlType type, const uint8_t* row, const float* x, int64_t ldx, int64_t k, float* out) {
  __m256 acc[Rows], acc2[Rows];
  for (int g = 0; g < Rows; ++g) acc[g] = acc2[g] = _mm256_setzero_ps();
  switch (type) {
    case GgmlType::f32:
    case GgmlType::f16:
      // Each pass consumes sixteen weights and there is no tail, so k must be a multiple of 16;
      // dotRowBlock only comes here with multiples of 32.
      for (int64_t j = 0; j < k; j += 16) {
        const bool half = type == GgmlType::f16;
        const auto* f = reinterpret_cast<const float*>(row);
        const __m256 w0 = half ? _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * j)))
                               : _mm256_loadu_ps(f + j);
        const __m256 w1 = half ? _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * j + 16)))
                               : _mm256_loadu_ps(f + j + 8);
        for (int g = 0; g < Rows; ++g) {
          acc[g] = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x + g * ldx + j), acc[g]);
          acc2[g] = _mm256_fmadd_ps(w1, _mm256_loadu_ps(x + g * ldx + j + 8), acc2[g]);
        }
      }
      break;
    case GgmlType::q8_0:
      // A q8_0 block takes 34 bytes: a float16 scale, then 32 int8 quants. Advancing row by 34
      // lands on the next block's scale.
      for (int64_t b = 0; b < k / 32; ++b, row += 34) {
        const __m256 d = _mm256_set1_ps(_cvtsh_ss(load16(row)));
        // c counts groups of eight values and moves by two, as one load holds sixteen quants: c =
        // 0 reads values 0 to 15, c = 2 reads 16 to 31 from byte 18 of the block.
        for (int c = 0; c < 4; c += 2) {
          const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 + 8 * c));
          const __m256 w0 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(q)), d);
          // The conversion widens only the low eight bytes, so the shift brings the upper eight
          // quants down first.
          const __m256 w1 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(q, 8))), d);
          for (int g = 0; g < Rows; ++g) {
            const float* xr = x + g * ldx + b * 32 + 8 * c;
            acc[g] = _mm256_fmadd_ps(w0, _mm256_loadu_ps(xr), acc[g]);
            acc2[g] = _mm256_fmadd_ps(w1, _mm256_loadu_ps(xr + 8), acc2[g]);
          }
        }
      }
      break;
    case GgmlType::q5_0: {
      const __m256i shifts = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
      const __m256i one = _mm256_set1_epi32(1), sixteen = _mm256_set1_epi32(16), low = _mm256_set1_epi32(0x0f);
      // A q5_0 block takes 22 bytes: a float16 scale, 32 fifth bits in one word, then 16 bytes
      // holding two low nibbles each.
      for (int64_t b = 0; b < k / 32; ++b, row += 22) {
        const __m256 d = _mm256_set1_ps(_cvtsh_ss(load16(row)));
        uint32_t qh;
        std::memcpy(&qh, row + 2, 4);
        const uint8_t* qs = row + 6;
        // Four groups of eight values come from only sixteen bytes: c = 0 and c = 2 read the same
        // first eight bytes, c = 1 and c = 3 the last eight, and c < 2 decides which nibble is
        // kept.
        for (int c = 0; c < 4; ++c) {
          // Values 0..15 are the low nibbles of qs, 16..31 the high ones.
          const __m256i bytes =
              _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(qs + 8 * (c & 1))));
          const __m256i nibbles = c < 2 ? _mm256_and_si256(bytes, low) : _mm256_srli_epi32(bytes, 4);
          // Lane i shifts the word right by 8c + i in total, leaving the fifth bit of its own
          // value at the bottom. With c = 2, lane 3 picks bit 19, which belongs to value 19.
          const __m256i fifth = _mm256_and_si256(
              _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(qh >> (8 * c))), shifts), one);
          // The fifth bit is worth 16 and the stored number is biased by 16, giving −16 to 15. A
          // nibble of 3 with the bit set is 19 − 16 = 3; with the bit clear it is 3 − 16 = −13.
          const __m256i q = _mm256_sub_epi32(_mm256_or_si256(nibbles, _mm256_slli_epi32(fifth, 4)), sixteen);
          const __m256 w = _mm256_mul_ps(_mm256_cvtepi32_ps(q), d);
          for (int g = 0; g < Rows; ++g) {
            // Odd groups go to the second accumulator, so that consecutive multiply-adds for one
            // input row do not wait on each other.
            __m256& a = c & 1 ? acc2[g] : acc[g];
            a = _mm256_fmadd_ps(w, _mm256_loadu_ps(x + g * ldx + b * 32 + 8 * c), a);
          }
        }
      }
      break;
    }
  }
  for (int g = 0; g < Rows; ++g) out[g] = sum8(_mm256_add_ps(acc[g], acc2[g]));
}

KORVELLO_AVX2 void dotRowsAvx2(GgmlType type, const uint8_t* row, const float* x, int64_t ldx, int64_t k, int rows,
                               float* out) {
  // Six rows keep the twelve accumulators and the weights in the sixteen registers.
  for (; rows > 0; rows -= 6, x += 6 * ldx, out += 6) {
    // The row count becomes a template argument so that the inner loops have a fixed length. Eight
    // rows run as a pass of six and a pass of two, after which the count is −4 and the loop ends.
    switch (std::min(rows, 6)) {
      case 1: dotRowsAvx2<1>(type, row, x, ldx, k, out); break;
      case 2: dotRowsAvx2<2>(type, row, x, ldx, k, out); break;
      case 3: dotRowsAvx2<3>(type, row, x, ldx, k, out); break;
      case 4: dotRowsAvx2<4>(type, row, x, ldx, k, out); break;
      case 5: dotRowsAvx2<5>(type, row, x, ldx, k, out); break;
      default: dotRowsAvx2<6>(type, row, x, ldx, k, out); break;
    }
  }
}

// Sixteen float16 values as floats.
KORVELLO_AVX512 __attribute__((always_inline)) inline __m512 half16(const void* p) {
  return _mm512_cvtph_ps(_mm256_loadu_si256(static_cast<const __m256i*>(p)));
}

// Adds one step of 32 products per input row: w0 meets x[j] to x[j + 15] and w1 the sixteen after
// them. The accumulator arrays belong to the caller and are updated in place; inlining lets them
// stay in registers.
template <int Rows>
KORVELLO_AVX512 __attribute__((always_inline)) inline void accumulate512(__m512* acc, __m512* acc2, __m512 w0,
                                                                         __m512 w1, const float* x, int64_t ldx,
                                                                         int64_t j) {
  for (int g = 0; g < Rows; ++g) {
    acc[g] = _mm512_fmadd_ps(w0, _mm512_loadu_ps(x + g * ldx + j), acc[g]);
    acc2[g] = _mm512_fmadd_ps(w1, _mm512_loadu_ps(x + g * ldx + j + 16), acc2[g]);
  }
}

// The same with sixteen lanes: a block of 32 weights is two registers, and
// up to eight input rows keep sixteen accumulators in the 32 registers.
template <GgmlType Type, int Rows>
KORVELLO_AVX512 __attribute__((always_inline)) inline void dotRow512(const uint8_t* row, const float* x, int64_t ldx,
                                                                     int64_t k, float* out) {
  __m512 acc[Rows], acc2[Rows];
  for (int g = 0; g < Rows; ++g) acc[g] = acc2[g] = _mm512_setzero_ps();
  // Type is a template constant, so only the branch for one format is compiled into each instance;
  // the last branch is q5_0. Every branch steps by 32 values without a tail, so k must be a
  // multiple of 32.
  if constexpr (Type == GgmlType::f32) {
    const auto* f = reinterpret_cast<const float*>(row);
    for (int64_t j = 0; j < k; j += 32) {
      accumulate512<Rows>(acc, acc2, _mm512_loadu_ps(f + j), _mm512_loadu_ps(f + j + 16), x, ldx, j);
    }
  } else if constexpr (Type == GgmlType::f16) {
    for (int64_t j = 0; j < k; j += 32) {
      accumulate512<Rows>(acc, acc2, half16(row + 2 * j), half16(row + 2 * j + 32), x, ldx, j);
    }
  } else if constexpr (Type == GgmlType::q8_0) {
    for (int64_t j = 0; j < k; j += 32, row += 34) {
      const __m512 d = _mm512_set1_ps(_cvtsh_ss(load16(row)));
      const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2));
      const __m512 w0 = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm256_castsi256_si128(q)));
      const __m512 w1 = _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm256_extracti128_si256(q, 1)));
      accumulate512<Rows>(acc, acc2, _mm512_mul_ps(w0, d), _mm512_mul_ps(w1, d), x, ldx, j);
    }
  } else {
    const __m512i low = _mm512_set1_epi32(0x0f), sixteen = _mm512_set1_epi32(16);
    for (int64_t j = 0; j < k; j += 32, row += 22) {
      const __m512 d = _mm512_set1_ps(_cvtsh_ss(load16(row)));
      uint32_t qh;
      std::memcpy(&qh, row + 2, 4);
      const __m512i bytes = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 6)));
      // Values 0..15 are the low nibbles, 16..31 the high ones; bit i of
      // qh is the fifth bit of value i.
      __m512i lo = _mm512_and_si512(bytes, low);
      __m512i hi = _mm512_srli_epi32(bytes, 4);
      // The mask has one bit per lane, so 16 is merged only into lanes whose fifth bit is set. A
      // nibble of 15 with its bit set becomes 31 and ends as 15 once 16 is subtracted; a nibble of
      // 0 without it ends as −16.
      lo = _mm512_mask_or_epi32(lo, static_cast<__mmask16>(qh & 0xffff), lo, sixteen);
      hi = _mm512_mask_or_epi32(hi, static_cast<__mmask16>(qh >> 16), hi, sixteen);
      const __m512 w0 = _mm512_cvtepi32_ps(_mm512_sub_epi32(lo, sixteen));
      const __m512 w1 = _mm512_cvtepi32_ps(_mm512_sub_epi32(hi, sixteen));
      accumulate512<Rows>(acc, acc2, _mm512_mul_ps(w0, d), _mm512_mul_ps(w1, d), x, ldx, j);
    }
  }
  for (int g = 0; g < Rows; ++g) out[g] = _mm512_reduce_add_ps(_mm512_add_ps(acc[g], acc2[g]));
}

template <GgmlType Type, int Rows>
KORVELLO_AVX512 void blockAvx512(const RowBlock& w, const float* x, int64_t ldx, const float* bias, bool accumulate,
                                 float* y, int64_t ldy) {
  for (int64_t r = 0; r < w.rows; ++r) {
    float dots[Rows];
    dotRow512<Type, Rows>(w.data + r * w.rowBytes, x, ldx, w.k, dots);
    const float b = bias ? bias[r] : 0.0f;
    for (int g = 0; g < Rows; ++g) {
      // Weight rows are the columns of y: the product of weight row r with input row g lands at
      // y[g * ldy + r].
      float& out = y[g * ldy + r];
      // Without accumulate the old value is not read, so y may start uninitialized. The bias is
      // added in both cases, so a caller that accumulates in several calls must pass it only once.
      out = accumulate ? out + dots[g] + b : dots[g] + b;
    }
  }
}

// Turns the run-time row count into a template argument. m must be 1 to 8, because the default
// case handles exactly eight rows whatever the number was.
template <GgmlType Type>
KORVELLO_AVX512 void blockAvx512(const RowBlock& w, const float* x, int64_t ldx, int m, const float* bias,
                                 bool accumulate, float* y, int64_t ldy) {
  switch (m) {
    case 1: return blockAvx512<Type, 1>(w, x, ldx, bias, accumulate, y, ldy);
    case 2: return blockAvx512<Type, 2>(w, x, ldx, bias, accumulate, y, ldy);
    case 3: return blockAvx512<Type, 3>(w, x, ldx, bias, accumulate, y, ldy);
    case 4: return blockAvx512<Type, 4>(w, x, ldx, bias, accumulate, y, ldy);
    case 5: return blockAvx512<Type, 5>(w, x, ldx, bias, accumulate, y, ldy);
    case 6: return blockAvx512<Type, 6>(w, x, ldx, bias, accumulate, y, ldy);
    case 7: return blockAvx512<Type, 7>(w, x, ldx, bias, accumulate, y, ldy);
    default: return blockAvx512<Type, 8>(w, x, ldx, bias, accumulate, y, ldy);
  }
}

// Format and row count are the same for the whole block, so both choices are made once here and
// not again for each weight row.
KORVELLO_AVX512 void blockAvx512(const RowBlock& w, const float* x, int64_t ldx, int m, const float* bias,
                                 bool accumulate, float* y, int64_t ldy) {
  switch (w.type) {
    case GgmlType::f32: return blockAvx512<GgmlType::f32>(w, x, ldx, m, bias, accumulate, y, ldy);
    case GgmlType::f16: return blockAvx512<GgmlType::f16>(w, x, ldx, m, bias, accumulate, y, ldy);
    case GgmlType::q8_0: return blockAvx512<GgmlType::q8_0>(w, x, ldx, m, bias, accumulate, y, ldy);
    case GgmlType::q5_0: return blockAvx512<GgmlType::q5_0>(w, x, ldx, m, bias, accumulate, y, ldy);
  }
}

#endif

// --- Attention over float16 keys and values --------------------------------
// Keys come in tiles of 32 positions: tile t holds d rows (one per channel)
// of 32 values, so one pass over a tile reads 64·d contiguous bytes.

constexpr int64_t kTile = 32;

// Each score is the dot product of q with one key, times scale. Going channel by channel, one
// query value is multiplied with 32 keys at once. The last tile is read in full even when n ends
// inside it, so kT must hold whole tiles.
void scoresGeneric(const uint16_t* kT, int64_t n, int64_t d, const float* q, float scale, float* scores) {
  for (int64_t t = 0; t * kTile < n; ++t) {
    float acc[kTile] = {};
    const uint16_t* tile = kT + t * d * kTile;
    for (int64_t c = 0; c < d; ++c) {
      const float qc = q[c];
      for (int64_t i = 0; i < kTile; ++i) acc[i] += qc * accelerate::halfToFloat(tile[c * kTile + i]);
    }
    // Lanes past n are dropped. With n = 40 the second tile still computes 32 sums, but only 8 are
    // stored.
    for (int64_t i = 0; i < kTile && t * kTile + i < n; ++i) scores[t * kTile + i] = acc[i] * scale;
  }
}

// Sums the n value rows weighted by s. Unlike the keys, values are stored position by position,
// with d channels in a row. With n = 0 the output is all zeros.
void valuesGeneric(const uint16_t* v, int64_t n, int64_t d, const float* s, float* out) {
  std::fill(out, out + d, 0.0f);
  for (int64_t j = 0; j < n; ++j) {
    for (int64_t c = 0; c < d; ++c) out[c] += s[j] * accelerate::halfToFloat(v[j * d + c]);
  }
}

#if defined(__x86_64__)

KORVELLO_AVX2 void scoresAvx2(const uint16_t* kT, int64_t n, int64_t d, const float* q, float scale, float* scores) {
  for (int64_t t = 0; t * kTile < n; ++t) {
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    const uint16_t* tile = kT + t * d * kTile;
    for (int64_t c = 0; c < d; ++c) {
      const __m256 qc = _mm256_set1_ps(q[c]);
      for (int p = 0; p < 4; ++p) {
        const __m256 k = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tile + c * kTile + 8 * p)));
        acc[p] = _mm256_fmadd_ps(qc, k, acc[p]);
      }
    }
    // The tile's 32 results go through a local buffer because scores has only n entries, and a
    // full vector store for the last tile could write past its end.
    alignas(32) float lanes[kTile];
    for (int p = 0; p < 4; ++p) _mm256_store_ps(lanes + 8 * p, _mm256_mul_ps(acc[p], _mm256_set1_ps(scale)));
    std::copy_n(lanes, std::min(kTile, n - t * kTile), scores + t * kTile);
  }
}

KORVELLO_AVX2 void valuesAvx2(const uint16_t* v, int64_t n, int64_t d, const float* s, float* out) {
  for (int64_t c0 = 0; c0 < d; c0 += 64) {
    // A strip of up to 64 channels stays in eight registers over all positions, so out is written
    // once per strip. For d = 80 the strips have 8 and 2 parts. A d that is not a multiple of 8
    // would lose its last channels here; attendF16 rules that out.
    const int parts = static_cast<int>(std::min<int64_t>(64, d - c0) / 8);
    __m256 acc[8];
    for (int p = 0; p < 8; ++p) acc[p] = _mm256_setzero_ps();
    for (int64_t j = 0; j < n; ++j) {
      const __m256 sj = _mm256_set1_ps(s[j]);
      const uint16_t* vr = v + j * d + c0;
      for (int p = 0; p < parts; ++p) {
        acc[p] = _mm256_fmadd_ps(sj, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vr + 8 * p))),
                                 acc[p]);
      }
    }
    for (int p = 0; p < parts; ++p) _mm256_storeu_ps(out + c0 + 8 * p, acc[p]);
  }
}

KORVELLO_AVX512 void scoresAvx512(const uint16_t* kT, int64_t n, int64_t d, const float* q, float scale,
                                  float* scores) {
  // Two tiles at a time give four independent chains of multiply-adds.
  const __m512 sc = _mm512_set1_ps(scale);
  int64_t t = 0;
  // Rounds up so that a partly filled tile counts. For n = 70 there are 3 tiles: the loop takes
  // two and stores 64 scores, and the remaining one yields 6.
  const int64_t tiles = (n + kTile - 1) / kTile;
  for (; t + 2 <= tiles; t += 2) {
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), b0 = _mm512_setzero_ps(), b1 = _mm512_setzero_ps();
    const uint16_t* ta = kT + t * d * kTile;
    const uint16_t* tb = ta + d * kTile;
    for (int64_t c = 0; c < d; ++c) {
      const __m512 qc = _mm512_set1_ps(q[c]);
      a0 = _mm512_fmadd_ps(qc, half16(ta + c * kTile), a0);
      a1 = _mm512_fmadd_ps(qc, half16(ta + c * kTile + 16), a1);
      b0 = _mm512_fmadd_ps(qc, half16(tb + c * kTile), b0);
      b1 = _mm512_fmadd_ps(qc, half16(tb + c * kTile + 16), b1);
    }
    alignas(64) float lanes[4 * 16];
    _mm512_store_ps(lanes, _mm512_mul_ps(a0, sc));
    _mm512_store_ps(lanes + 16, _mm512_mul_ps(a1, sc));
    _mm512_store_ps(lanes + 32, _mm512_mul_ps(b0, sc));
    _mm512_store_ps(lanes + 48, _mm512_mul_ps(b1, sc));
    // The second tile of the pair may be partly filled: with n = 40 only 40 of the 64 lanes are
    // copied.
    std::copy_n(lanes, std::min(2 * kTile, n - t * kTile), scores + t * kTile);
  }
  // An odd last tile goes to the AVX2 kernel, with the keys, the scores and the count all moved on
  // by the tiles already done.
  if (t < tiles) scoresAvx2(kT + t * d * kTile, n - t * kTile, d, q, scale, scores + t * kTile);
}

KORVELLO_AVX512 void valuesAvx512(const uint16_t* v, int64_t n, int64_t d, const float* s, float* out) {
  for (int64_t c0 = 0; c0 < d; c0 += 64) {
    // Parts are sixteen channels wide here, so d must be a multiple of 16: d = 80 gives strips of
    // 4 parts and 1 part.
    const int parts = static_cast<int>(std::min<int64_t>(64, d - c0) / 16);
    // Two positions at a time: eight independent chains.
    __m512 acc[4], acc2[4];
    for (int p = 0; p < 4; ++p) acc[p] = acc2[p] = _mm512_setzero_ps();
    int64_t j = 0;
    for (; j + 2 <= n; j += 2) {
      const __m512 s0 = _mm512_set1_ps(s[j]), s1 = _mm512_set1_ps(s[j + 1]);
      const uint16_t* v0 = v + j * d + c0;
      const uint16_t* v1 = v0 + d;
      for (int p = 0; p < parts; ++p) {
        acc[p] = _mm512_fmadd_ps(s0, half16(v0 + 16 * p), acc[p]);
        acc2[p] = _mm512_fmadd_ps(s1, half16(v1 + 16 * p), acc2[p]);
      }
    }
    // Takes the last position when n is odd. It goes into the first set of accumulators, and both
    // sets are joined only at the store below.
    for (; j < n; ++j) {
      const __m512 s0 = _mm512_set1_ps(s[j]);
      for (int p = 0; p < parts; ++p) {
        acc[p] = _mm512_fmadd_ps(s0, half16(v + j * d + c0 + 16 * p), acc[p]);
      }
    }
    for (int p = 0; p < parts; ++p) _mm512_storeu_ps(out + c0 + 16 * p, _mm512_add_ps(acc[p], acc2[p]));
  }
}

#endif

}  // namespace

void dotRowBlock(const RowBlock& w, const float* x, int64_t ldx, int m, const float* bias, bool accumulate, float* y,
                 int64_t ldy, float* scratch) {
  // The vector kernels consume whole groups of 32 weights, so any other width takes the scalar
  // path on every CPU.
  const CpuLevel level = w.k % 32 == 0 ? cpuLevel() : CpuLevel::generic;
#if defined(__x86_64__)
  if (level == CpuLevel::avx512) return blockAvx512(w, x, ldx, m, bias, accumulate, y, ldy);
#endif
  for (int64_t r = 0; r < w.rows; ++r) {
    const uint8_t* row = w.data + r * w.rowBytes;
    // Holds one product per input row, so m must not exceed kMaxDotRows.
    float dots[kMaxDotRows];
#if defined(__x86_64__)
    if (level == CpuLevel::avx2) {
      dotRowsAvx2(w.type, row, x, ldx, w.k, m, dots);
    } else
#endif
    {
      // Only this path uses scratch, which must then hold w.k floats; the vector kernels expand
      // weights in registers.
      dotRowsGeneric(w.type, row, x, ldx, w.k, m, dots, scratch);
    }
    const float b = bias ? bias[r] : 0.0f;
    for (int g = 0; g < m; ++g) {
      float& out = y[g * ldy + r];
      out = accumulate ? out + dots[g] + b : dots[g] + b;
    }
  }
}

void attendF16(const uint16_t* kT, const uint16_t* v, int64_t n, int64_t d, const float* q, int64_t ldq, int rows,
               float scale, float* out, int64_t ldo, float* scores) {
  // Only d has to fit the vector width, as the value kernels work in parts of up to 16 channels. n
  // may be any length, since partly filled key tiles are cut when the scores are stored.
  const CpuLevel level = d % 16 == 0 ? cpuLevel() : CpuLevel::generic;
  for (int r = 0; r < rows; ++r) {
    // Every query row has its own n entries, so scores needs rows * n floats and still holds the
    // weights of all rows on return.
    float* s = scores + r * n;
    const float* qr = q + r * ldq;
    float* o = out + r * ldo;
#if defined(__x86_64__)
    if (level == CpuLevel::avx512) {
      scoresAvx512(kT, n, d, qr, scale, s);
    } else if (level == CpuLevel::avx2) {
      scoresAvx2(kT, n, d, qr, scale, s);
    } else
#endif
    {
      scoresGeneric(kT, n, d, qr, scale, s);
    }
    // Runs after all n scores of the row are stored and before the values are summed, because the
    // value kernels take s as the finished weights. The scale is already applied by then.
    softmaxRow(s, n);
#if defined(__x86_64__)
    if (level == CpuLevel::avx512) {
      valuesAvx512(v, n, d, s, o);
    } else if (level == CpuLevel::avx2) {
      valuesAvx2(v, n, d, s, o);
    } else
#endif
    {
      valuesGeneric(v, n, d, s, o);
    }
  }
}

}  // namespace korvello::whisper
