#include "platform/whisper/whisper_encoder_kernels.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/accelerate/half.h"
#include "platform/whisper/whisper_integer_kernels.h"
#include "platform/whisper/whisper_model_file.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define KORVELLO_AVX2 __attribute__((target("avx2,fma,f16c")))
#define KORVELLO_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c")))
#else
#define KORVELLO_AVX2
#endif

namespace korvello::whisper {

bool fitsPanels(GgmlType type, int64_t rows) {
  return (type == GgmlType::f16 || type == GgmlType::f32 || isQuantized(type)) && rows > 0 &&
         rows % kPanelWidth == 0;
}

size_t panelBytes(GgmlType type, int64_t rows, int64_t cols) {
  if (isQuantized(type)) return integerPanelBytes(rows, cols);
  return static_cast<size_t>(rows * cols * blockBytes(type));
}

namespace {

// Tensors in a model file need not be aligned to their type: values are read
// byte-wise (as plain loads).
template <typename T>
void packPanelsOf(const Matrix& w, T* out) {
  for (int64_t p = 0; p < w.rows / kPanelWidth; ++p) {
    T* panel = out + p * w.cols * kPanelWidth;
    for (int64_t i = 0; i < kPanelWidth; ++i) {
      const uint8_t* row = w.row(p * kPanelWidth + i);
      for (int64_t j = 0; j < w.cols; ++j) std::memcpy(panel + j * kPanelWidth + i, row + j * sizeof(T), sizeof(T));
    }
  }
}

}  // namespace

void packPanels(const Matrix& w, uint8_t* out) {
  assert(fitsPanels(w.type, w.rows));
  if (isQuantized(w.type)) {
    packIntegerPanels(w, out);
  } else if (w.type == GgmlType::f16) {
    packPanelsOf(w, reinterpret_cast<uint16_t*>(out));
  } else {
    packPanelsOf(w, reinterpret_cast<uint32_t*>(out));
  }
}

namespace {

constexpr int64_t kMr = 6;
// A product runs in blocks of kMc input rows × kNc outputs, its steps in
// parts of kKc: the packed rows of one part (kMc × kKc floats) and the
// block's outputs stay in the second-level cache, one panel's part (kKc × 16
// values) in the first.
constexpr int64_t kMc = 144, kNc = 512, kKc = 256;
// Attention: query rows per block and keys per block (their scores, 48 × 128
// floats, stay in the first-level cache), and query rows per work item,
// whose thread packs the head's keys once for all of them.
constexpr int64_t kQueryBlock = 48, kKeyBlock = 128, kQueryChunk = 500;
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

#if defined(__x86_64__)

// The vector types the products and the attention are written over: each
// holds `width` floats. The tile (whisper_encoder_tile.inc) is compiled once
// per type, for that type's instructions only.
struct Avx2Vector {
  using V = __m256;
  static constexpr int64_t width = 8;
  KORVELLO_AVX2 static V zero() { return _mm256_setzero_ps(); }
  KORVELLO_AVX2 static V load(const float* p) { return _mm256_loadu_ps(p); }
  KORVELLO_AVX2 static V loadHalves(const uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  KORVELLO_AVX2 static V broadcast(const float* p) { return _mm256_broadcast_ss(p); }
  KORVELLO_AVX2 static V fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  KORVELLO_AVX2 static V sum(V a, V b) { return _mm256_add_ps(a, b); }
  KORVELLO_AVX2 static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
#define KORVELLO_TILE_TARGET KORVELLO_AVX2
#include "platform/whisper/whisper_encoder_tile.inc"
#undef KORVELLO_TILE_TARGET
};

struct Avx512Vector {
  using V = __m512;
  static constexpr int64_t width = 16;
  KORVELLO_AVX512 static V zero() { return _mm512_setzero_ps(); }
  KORVELLO_AVX512 static V load(const float* p) { return _mm512_loadu_ps(p); }
  // With every lane kept: the unmasked form reads an undefined register
  // (GCC 12 warns).
  KORVELLO_AVX512 static V loadHalves(const uint16_t* p) {
    return _mm512_maskz_cvtph_ps(0xffff, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  KORVELLO_AVX512 static V broadcast(const float* p) { return _mm512_set1_ps(*p); }
  KORVELLO_AVX512 static V fma(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
  KORVELLO_AVX512 static V sum(V a, V b) { return _mm512_add_ps(a, b); }
  KORVELLO_AVX512 static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
#define KORVELLO_TILE_TARGET KORVELLO_AVX512
#include "platform/whisper/whisper_encoder_tile.inc"
#undef KORVELLO_TILE_TARGET
};

// Sixteen floats as two AVX2 registers: the AVX-512 kernels' tiling, panel
// pairs and tails, run on processors without AVX-512 (slowly: its
// accumulators do not fit the sixteen registers).
struct PairedAvx2Vector {
  struct V {
    __m256 lo, hi;
  };
  static constexpr int64_t width = 16;
  KORVELLO_AVX2 static V zero() { return {_mm256_setzero_ps(), _mm256_setzero_ps()}; }
  KORVELLO_AVX2 static V load(const float* p) { return {_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8)}; }
  KORVELLO_AVX2 static V loadHalves(const uint16_t* p) {
    return {Avx2Vector::loadHalves(p), Avx2Vector::loadHalves(p + 8)};
  }
  KORVELLO_AVX2 static V broadcast(const float* p) {
    const __m256 v = _mm256_broadcast_ss(p);
    return {v, v};
  }
  KORVELLO_AVX2 static V fma(V a, V b, V c) {
    return {_mm256_fmadd_ps(a.lo, b.lo, c.lo), _mm256_fmadd_ps(a.hi, b.hi, c.hi)};
  }
  KORVELLO_AVX2 static V sum(V a, V b) { return {_mm256_add_ps(a.lo, b.lo), _mm256_add_ps(a.hi, b.hi)}; }
  KORVELLO_AVX2 static void store(float* p, V v) {
    _mm256_storeu_ps(p, v.lo);
    _mm256_storeu_ps(p + 8, v.hi);
  }
#define KORVELLO_TILE_TARGET KORVELLO_AVX2
#include "platform/whisper/whisper_encoder_tile.inc"
#undef KORVELLO_TILE_TARGET
};

KORVELLO_AVX2 inline void transpose8(__m256* r) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xee);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xee);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xee);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xee);
  r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// Steps [0, kc) of `rows` (at most 6) rows of x, ldx apart, times `scale`,
// as 6 values a step; missing rows are zero.
KORVELLO_AVX2 void packRows(const float* x, int64_t ldx, int64_t rows, int64_t kc, float scale, float* out) {
  int64_t p = 0;
  if (rows == kMr) {
    const __m256 s = _mm256_set1_ps(scale);
    for (; p + 8 <= kc; p += 8) {
      __m256 r[8];
      for (int64_t i = 0; i < kMr; ++i) r[i] = _mm256_mul_ps(_mm256_loadu_ps(x + i * ldx + p), s);
      r[6] = r[7] = _mm256_setzero_ps();
      transpose8(r);
      for (int64_t j = 0; j < 8; ++j) {
        float* o = out + (p + j) * kMr;
        _mm_storeu_ps(o, _mm256_castps256_ps128(r[j]));
        _mm_storel_pi(reinterpret_cast<__m64*>(o + 4), _mm256_extractf128_ps(r[j], 1));
      }
    }
  }
  for (; p < kc; ++p) {
    for (int64_t i = 0; i < kMr; ++i) out[p * kMr + i] = i < rows ? x[i * ldx + p] * scale : 0.0f;
  }
}

// The keys of one head, n rows of d floats ldk apart, as panels of 16 keys:
// panel t holds key 16t + i at step c, lane i; keys past n are zero.
KORVELLO_AVX2 void packKeys(const float* k, int64_t ldk, int64_t n, int64_t d, float* out) {
  for (int64_t t = 0; t * kPanelWidth < n; ++t) {
    float* panel = out + t * d * kPanelWidth;
    for (int64_t half = 0; half < 2; ++half) {
      const int64_t key0 = t * kPanelWidth + half * 8;
      for (int64_t c = 0; c < d; c += 8) {
        __m256 r[8];
        for (int64_t i = 0; i < 8; ++i) {
          r[i] = key0 + i < n ? _mm256_loadu_ps(k + (key0 + i) * ldk + c) : _mm256_setzero_ps();
        }
        transpose8(r);
        for (int64_t j = 0; j < 8; ++j) _mm256_storeu_ps(panel + (c + j) * kPanelWidth + half * 8, r[j]);
      }
    }
  }
}

#else

// One float at a time, for processors this file has no vector type for.
struct ScalarVector {
  using V = float;
  static constexpr int64_t width = 1;
  static V zero() { return 0.0f; }
  static V load(const float* p) { return *p; }
  static V loadHalves(const uint16_t* p) { return accelerate::halfToFloat(*p); }
  static V broadcast(const float* p) { return *p; }
  static V fma(V a, V b, V c) { return std::fma(a, b, c); }
  static V sum(V a, V b) { return a + b; }
  static void store(float* p, V v) { *p = v; }
#define KORVELLO_TILE_TARGET
#include "platform/whisper/whisper_encoder_tile.inc"
#undef KORVELLO_TILE_TARGET
};

void packRows(const float* x, int64_t ldx, int64_t rows, int64_t kc, float scale, float* out) {
  for (int64_t p = 0; p < kc; ++p) {
    for (int64_t i = 0; i < kMr; ++i) out[p * kMr + i] = i < rows ? x[i * ldx + p] * scale : 0.0f;
  }
}

void packKeys(const float* k, int64_t ldk, int64_t n, int64_t d, float* out) {
  for (int64_t t = 0; t * kPanelWidth < n; ++t) {
    for (int64_t c = 0; c < d; ++c) {
      for (int64_t i = 0; i < kPanelWidth; ++i) {
        const int64_t key = t * kPanelWidth + i;
        out[(t * d + c) * kPanelWidth + i] = key < n ? k[key * ldk + c] : 0.0f;
      }
    }
  }
}

#endif

// Panels a tile spans: one for AVX2 (two registers a step), two for
// 16-wide vectors (one register each), so that every type keeps twelve
// accumulators.
template <typename Vec>
constexpr int kTilePanels = Vec::width == kPanelWidth ? 2 : 1;

// Vec::tile() for `rows` (at most 6) rows of c; the missing ones are neither read nor written.
template <typename Vec, int Panels>
void edgeTile(int64_t rows, int64_t kc, const float* a, const float* b, int64_t panelStride, float* c, int64_t ldc,
              bool add) {
  if (rows == kMr) return Vec::template tile<false, Panels>(kc, a, b, kPanelWidth, panelStride, c, ldc, add, 0);
  constexpr int64_t cols = Panels * kPanelWidth;
  float edge[kMr * cols] = {};
  for (int64_t r = 0; r < rows && add; ++r) std::copy_n(c + r * ldc, cols, edge + r * cols);
  Vec::template tile<false, Panels>(kc, a, b, kPanelWidth, panelStride, edge, cols, add, 0);
  for (int64_t r = 0; r < rows; ++r) std::copy_n(edge + r * cols, cols, c + r * ldc);
}

// The float part of one block of a product: input rows [m0, m0 + mc), outputs [n0, n0 + nc).
template <typename Vec>
void floatProductBlock(const LinearTarget& t, const float* x, int64_t m, int64_t m0, int64_t mc, int64_t n0,
                       int64_t nc, float* packed) {
  const Matrix& w = *t.w;
  const int64_t n = w.rows, k = w.cols;
  const bool half = w.type == GgmlType::f16;
  const int64_t micro = (mc + kMr - 1) / kMr;
  constexpr int64_t tileCols = kTilePanels<Vec> * kPanelWidth;
  float* converted = packed + kMc * kKc;  // kKc × 16 for each panel of a tile
  for (int64_t k0 = 0; k0 < k; k0 += kKc) {
    const int64_t kc = std::min(kKc, k - k0);
    for (int64_t i = 0; i < micro; ++i) {
      const int64_t r0 = m0 + i * kMr;
      packRows(x + r0 * k + k0, k, std::min(kMr, m - r0), kc, 1.0f, packed + i * kMr * kc);
    }
    // The residual sum is the output's earlier value: every part adds to it.
    const bool add = t.accumulate || k0 > 0;
    for (int64_t c0 = n0; c0 < n0 + nc; c0 += tileCols) {
      // A block of an odd number of panels ends with a tile of one.
      const int64_t panels = std::min(tileCols, n0 + nc - c0) / kPanelWidth;
      const float* b;
      int64_t panelStride;
      // A float16 panel's part is converted once for all the block's rows
      // (24 micro tiles), not once per tile inside its multiply-adds.
      if (half) {
        const uint16_t* halves = reinterpret_cast<const uint16_t*>(w.panels) + c0 * k + k0 * kPanelWidth;
        for (int64_t p = 0; p < panels; ++p) {
          Vec::convertHalves(halves + p * k * kPanelWidth, converted + p * kc * kPanelWidth, kc * kPanelWidth);
        }
        b = converted;
        panelStride = kc * kPanelWidth;
      } else {
        b = reinterpret_cast<const float*>(w.panels) + c0 * k + k0 * kPanelWidth;
        panelStride = k * kPanelWidth;
      }
      for (int64_t i = 0; i < micro; ++i) {
        const int64_t r0 = m0 + i * kMr, rows = std::min(kMr, m - r0);
        const float* a = packed + i * kMr * kc;
        float* c = t.y + r0 * n + c0;
        if (panels == kTilePanels<Vec>) {
          edgeTile<Vec, kTilePanels<Vec>>(rows, kc, a, b, panelStride, c, n, add);
        } else if constexpr (kTilePanels<Vec> > 1) {
          edgeTile<Vec, 1>(rows, kc, a, b, panelStride, c, n, add);
        }
      }
    }
  }
}

// One block of a product: input rows [m0, m0 + kMc), outputs [n0, n0 + kNc).
template <typename Vec>
void productBlock(const LinearTarget& t, const float* x, int64_t m, int64_t m0, int64_t n0, float* packed) {
  const Matrix& w = *t.w;
  const int64_t n = w.rows;
  const int64_t mc = std::min(kMc, m - m0), nc = std::min(kNc, n - n0);
  if (isQuantized(w.type)) {
    integerProductBlock(t, x, m, m0, mc, n0, nc, packed);
  } else {
    floatProductBlock<Vec>(t, x, m, m0, mc, n0, nc, packed);
  }
  if (!t.bias && !t.gelu) return;
  for (int64_t r = m0; r < m0 + mc; ++r) {
    float* row = t.y + r * n + n0;
    if (t.bias) {
      for (int64_t c = 0; c < nc; ++c) row[c] += t.bias[n0 + c];
    }
    if (t.gelu) geluInPlace(row, nc);
  }
}

template <typename Vec>
void panelProductsWith(ThreadPool& pool, Scratch& scratch, const float* x, int64_t m,
                       std::span<const LinearTarget> targets) {
  struct Block {
    size_t target;
    int64_t m0, n0;
  };
  // Blocks that read the same outputs' weights are next to each other, so
  // that threads working side by side share those weights in the last-level cache.
  std::vector<Block> blocks;
  for (size_t t = 0; t < targets.size(); ++t) {
    assert(targets[t].w->panels && !(targets[t].gelu && targets[t].accumulate));
    for (int64_t n0 = 0; n0 < targets[t].w->rows; n0 += kNc) {
      for (int64_t m0 = 0; m0 < m; m0 += kMc) blocks.push_back({t, m0, n0});
    }
  }
  const size_t scratchFloats =
      std::max(static_cast<size_t>(kMc * kKc + kKc * kTilePanels<Vec> * kPanelWidth), integerProductScratch());
  pool.parallelFor(static_cast<int64_t>(blocks.size()), [&](int64_t i, int thread) {
    const Block& b = blocks[static_cast<size_t>(i)];
    productBlock<Vec>(targets[b.target], x, m, b.m0, b.n0, scratch.get(thread, scratchFloats));
  });
}

template <typename Vec>
void fusedAttentionWith(ThreadPool& pool, Scratch& scratch, const float* q, const float* k, const float* v, int64_t n,
                        int64_t nState, int nHead, float* out) {
  const int64_t d = nState / nHead;
  assert(d % kPanelWidth == 0);
  constexpr int64_t tileCols = kTilePanels<Vec> * kPanelWidth;
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  const int64_t keyPanels = (n + kPanelWidth - 1) / kPanelWidth;
  const int64_t chunks = (n + kQueryChunk - 1) / kQueryChunk;
  const size_t keysSize = static_cast<size_t>(keyPanels * kPanelWidth * d);
  const size_t blockSize = static_cast<size_t>(kQueryBlock * (2 * d + kKeyBlock + 2));
  pool.parallelFor(nHead * chunks, [&](int64_t item, int thread) {
    const int64_t h = item % nHead, q0 = item / nHead * kQueryChunk, q1 = std::min(n, q0 + kQueryChunk);
    float* keys = scratch.get(thread, keysSize + blockSize);
    float* queries = keys + keysSize;          // the block's scaled queries, packed
    float* scores = queries + kQueryBlock * d;  // kQueryBlock × kKeyBlock
    float* o = scores + kQueryBlock * kKeyBlock;  // kQueryBlock × d, unnormalized
    float* maxima = o + kQueryBlock * d;
    float* sums = maxima + kQueryBlock;
    packKeys(k + h * d, nState, n, d, keys);
    for (int64_t r0 = q0; r0 < q1; r0 += kQueryBlock) {
      const int64_t rows = std::min(kQueryBlock, q1 - r0), micro = (rows + kMr - 1) / kMr, padded = micro * kMr;
      for (int64_t i = 0; i < micro; ++i) {
        packRows(q + (r0 + i * kMr) * nState + h * d, nState, std::min(kMr, q1 - r0 - i * kMr), d, scale,
                 queries + i * kMr * d);
      }
      std::fill(o, o + padded * d, 0.0f);
      std::fill(maxima, maxima + padded, kNegInf);
      std::fill(sums, sums + padded, 0.0f);
      for (int64_t j0 = 0; j0 < n; j0 += kKeyBlock) {
        const int64_t count = std::min(kKeyBlock, n - j0), blockPanels = (count + kPanelWidth - 1) / kPanelWidth;
        for (int64_t t = 0; t < blockPanels; t += kTilePanels<Vec>) {
          const float* panel = keys + (j0 / kPanelWidth + t) * d * kPanelWidth;
          for (int64_t i = 0; i < micro; ++i) {
            const float* a = queries + i * kMr * d;
            float* c = scores + i * kMr * kKeyBlock + t * kPanelWidth;
            if (t + kTilePanels<Vec> <= blockPanels) {
              Vec::template tile<false, kTilePanels<Vec>>(d, a, panel, kPanelWidth, d * kPanelWidth, c, kKeyBlock,
                                                          false, 0);
            } else if constexpr (kTilePanels<Vec> > 1) {
              Vec::template tile<false, 1>(d, a, panel, kPanelWidth, d * kPanelWidth, c, kKeyBlock, false, 0);
            }
          }
        }
        // The softmax streams: the weights so far are rescaled to the new maximum.
        for (int64_t r = 0; r < padded; ++r) {
          float* row = scores + r * kKeyBlock;
          const float top = std::max(maxima[r], maxValue(row, count));
          const float rescale = maxima[r] == kNegInf ? 0.0f : std::exp(maxima[r] - top);
          sums[r] = sums[r] * rescale + expShiftedSum(row, count, top);
          if (rescale != 1.0f) {
            for (int64_t c = 0; c < d; ++c) o[r * d + c] *= rescale;
          }
          maxima[r] = top;
        }
        // The exponentials are read where the softmax left them, a row's
        // broadcasts as cheap as a packed step's; a value row's next 16
        // columns serve as a tile's second panel.
        for (int64_t c0 = 0; c0 < d; c0 += tileCols) {
          const float* values = v + j0 * nState + h * d + c0;
          for (int64_t i = 0; i < micro; ++i) {
            const float* a = scores + i * kMr * kKeyBlock;
            float* c = o + i * kMr * d + c0;
            if (c0 + tileCols <= d) {
              Vec::template tile<true, kTilePanels<Vec>>(count, a, values, nState, kPanelWidth, c, d, true,
                                                         kKeyBlock);
            } else if constexpr (kTilePanels<Vec> > 1) {
              Vec::template tile<true, 1>(count, a, values, nState, kPanelWidth, c, d, true, kKeyBlock);
            }
          }
        }
      }
      for (int64_t r = 0; r < rows; ++r) {
        const float inv = 1.0f / sums[r];
        float* dst = out + (r0 + r) * nState + h * d;
        for (int64_t c = 0; c < d; ++c) dst[c] = o[r * d + c] * inv;
      }
    }
  });
}

}  // namespace

namespace internal {

KernelVectors kernelVectorsFor(CpuLevel level) {
  return level >= CpuLevel::avx512 ? KernelVectors::avx512 : KernelVectors::avx2;
}

void panelProducts(KernelVectors vectors, ThreadPool& pool, Scratch& scratch, const float* x, int64_t m,
                   std::span<const LinearTarget> targets) {
#if defined(__x86_64__)
  switch (vectors) {
    case KernelVectors::avx2: return panelProductsWith<Avx2Vector>(pool, scratch, x, m, targets);
    case KernelVectors::avx512: return panelProductsWith<Avx512Vector>(pool, scratch, x, m, targets);
    case KernelVectors::pairedAvx2: return panelProductsWith<PairedAvx2Vector>(pool, scratch, x, m, targets);
  }
#else
  (void)vectors;
  panelProductsWith<ScalarVector>(pool, scratch, x, m, targets);
#endif
}

void fusedAttention(KernelVectors vectors, ThreadPool& pool, Scratch& scratch, const float* q, const float* k,
                    const float* v, int64_t n, int64_t nState, int nHead, float* out) {
#if defined(__x86_64__)
  switch (vectors) {
    case KernelVectors::avx2: return fusedAttentionWith<Avx2Vector>(pool, scratch, q, k, v, n, nState, nHead, out);
    case KernelVectors::avx512:
      return fusedAttentionWith<Avx512Vector>(pool, scratch, q, k, v, n, nState, nHead, out);
    case KernelVectors::pairedAvx2:
      return fusedAttentionWith<PairedAvx2Vector>(pool, scratch, q, k, v, n, nState, nHead, out);
  }
#else
  (void)vectors;
  fusedAttentionWith<ScalarVector>(pool, scratch, q, k, v, n, nState, nHead, out);
#endif
}

}  // namespace internal

void panelProducts(ThreadPool& pool, Scratch& scratch, const float* x, int64_t m,
                   std::span<const LinearTarget> targets) {
  internal::panelProducts(internal::kernelVectorsFor(cpuLevel()), pool, scratch, x, m, targets);
}

void fusedAttention(ThreadPool& pool, Scratch& scratch, const float* q, const float* k, const float* v, int64_t n,
                    int64_t nState, int nHead, float* out) {
  internal::fusedAttention(internal::kernelVectorsFor(cpuLevel()), pool, scratch, q, k, v, n, nState, nHead, out);
}

}  // namespace korvello::whisper
