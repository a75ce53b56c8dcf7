#include "platform/whisper/whisper_integer_kernels.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "platform/accelerate/half.h"
#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_cpu.h"
#include "platform/whisper/whisper_model_file.h"

#if defined(__x86_64__)
// g++ 12 warns about the deliberately undefined registers inside its own
// AVX-512 intrinsics once they are inlined here (its bug 105593).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#define KORVELLO_AVX2 __attribute__((target("avx2,fma,f16c")))
#define KORVELLO_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx2,fma,f16c")))
#endif

namespace korvello::whisper {

namespace {

constexpr int64_t kLanes = 16;
constexpr int64_t kGroups = 8;  // groups of four steps in a block
// Input rows per micro tile: their 2 × 4 int32 sums, the block's two
// weight vectors and their magnitudes stay in the sixteen AVX2 registers.
constexpr int64_t kRows = 4, kVnniRows = 6;
constexpr int64_t kTileRows = 12;  // padded rows: a multiple of both
// A block of a product is at most kMaxRows input rows; its steps run in
// parts of kPartBlocks blocks, whose quantized rows (144 × 256 bytes) stay
// in the second-level cache and whose panel part (8 × 576 bytes) in the first.
constexpr int64_t kMaxRows = 144;
constexpr int64_t kPartBlocks = 8;

uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// One block's scale and quants as stored in the file.
float readBlock(GgmlType type, const uint8_t* row, int64_t b, int8_t* q) {
  if (type == GgmlType::q8_0) {
    const uint8_t* p = row + b * 34;
    std::memcpy(q, p + 2, 32);
    return accelerate::halfToFloat(load16(p));
  }
  const uint8_t* p = row + b * 22;
  uint32_t qh;
  std::memcpy(&qh, p + 2, 4);
  const uint8_t* qs = p + 6;
  for (int j = 0; j < 16; ++j) {
    q[j] = static_cast<int8_t>(((qs[j] & 0x0f) | static_cast<int>(((qh >> j) & 1u) << 4)) - 16);
    q[j + 16] = static_cast<int8_t>(((qs[j] >> 4) | static_cast<int>(((qh >> (j + 16)) & 1u) << 4)) - 16);
  }
  return accelerate::halfToFloat(load16(p));
}

void quantizeBlockGeneric(const float* x, int8_t* q, float* scale, int32_t* offset) {
  float amax = 0.0f;
  for (int j = 0; j < 32; ++j) amax = std::max(amax, std::fabs(x[j]));
  const float d = amax / 127.0f;
  const float id = d > 0.0f ? 1.0f / d : 0.0f;
  *scale = d;
  int32_t sum = 0;
  for (int j = 0; j < 32; ++j) sum += q[j] = static_cast<int8_t>(std::nearbyint(x[j] * id));
  *offset = 128 * sum;
}

// The micro tile c[kRows × 16] (=, or += with `add`) over nb blocks: q and s
// are the rows' quants (ldq bytes apart) and scales (lds apart), panel the
// first of the nb consecutive blocks of one integer panel.
void tileGeneric(int64_t nb, const int8_t* q, int64_t ldq, const float* s, int64_t lds, const uint8_t* panel,
                 float* c, int64_t ldc, bool add) {
  float acc[kRows][kLanes] = {};
  for (int64_t b = 0; b < nb; ++b, panel += kIntegerPanelBlockBytes) {
    float ws[kLanes];
    std::memcpy(ws, panel, sizeof ws);
    const auto* wq = reinterpret_cast<const int8_t*>(panel + kLanes * 4);
    for (int64_t r = 0; r < kRows; ++r) {
      const int8_t* xq = q + r * ldq + b * 32;
      for (int64_t i = 0; i < kLanes; ++i) {
        int32_t sum = 0;
        for (int64_t g = 0; g < kGroups; ++g) {
          for (int64_t j = 0; j < 4; ++j) sum += xq[4 * g + j] * wq[g * kLanes * 4 + i * 4 + j];
        }
        acc[r][i] += static_cast<float>(sum) * (s[r * lds + b] * ws[i]);
      }
    }
  }
  for (int64_t r = 0; r < kRows; ++r) {
    for (int64_t i = 0; i < kLanes; ++i) c[r * ldc + i] = (add ? c[r * ldc + i] : 0.0f) + acc[r][i];
  }
}

#if defined(__x86_64__)

KORVELLO_AVX2 void quantizeBlockAvx2(const float* x, int8_t* q, float* scale, int32_t* offset) {
  const __m256 v0 = _mm256_loadu_ps(x), v1 = _mm256_loadu_ps(x + 8);
  const __m256 v2 = _mm256_loadu_ps(x + 16), v3 = _mm256_loadu_ps(x + 24);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 m = _mm256_max_ps(_mm256_max_ps(_mm256_andnot_ps(sign, v0), _mm256_andnot_ps(sign, v1)),
                                 _mm256_max_ps(_mm256_andnot_ps(sign, v2), _mm256_andnot_ps(sign, v3)));
  __m128 h = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
  h = _mm_max_ps(h, _mm_movehl_ps(h, h));
  h = _mm_max_ss(h, _mm_movehdup_ps(h));
  const float d = _mm_cvtss_f32(h) / 127.0f;
  const float id = d > 0.0f ? 1.0f / d : 0.0f;
  *scale = d;
  // The conversion rounds to nearest even, as nearbyint does in the generic version.
  const __m256 iv = _mm256_set1_ps(id);
  const __m256i i0 = _mm256_cvtps_epi32(_mm256_mul_ps(v0, iv)), i1 = _mm256_cvtps_epi32(_mm256_mul_ps(v1, iv));
  const __m256i i2 = _mm256_cvtps_epi32(_mm256_mul_ps(v2, iv)), i3 = _mm256_cvtps_epi32(_mm256_mul_ps(v3, iv));
  // The packs work within 128-bit lanes: the permutation puts the four-byte groups back in order.
  const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(i0, i1), _mm256_packs_epi32(i2, i3));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(q),
                      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(i0, i1), _mm256_add_epi32(i2, i3));
  __m128i h4 = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  h4 = _mm_add_epi32(h4, _mm_shuffle_epi32(h4, 0x4e));
  h4 = _mm_add_epi32(h4, _mm_shuffle_epi32(h4, 0xb1));
  *offset = 128 * _mm_cvtsi128_si32(h4);
}

// Narrow: the weights are q5_0's (|w| ≤ 16), so a lane's 16 products of a
// block sum to at most 16 · 16 · 127 < 2¹⁵ and stay in 16 bits until the
// block ends: one widening a block instead of one a group.
template <bool Narrow>
KORVELLO_AVX2 void tileAvx2(int64_t nb, const int8_t* q, int64_t ldq, const float* s, int64_t lds,
                            const uint8_t* panel, float* c, int64_t ldc, bool add) {
  // The float sums live in memory, touched once a block, so that the eight
  // integer sums and the block's weights keep the registers.
  alignas(32) float f[kRows][2 * 8] = {};
  const __m256i ones = _mm256_set1_epi16(1);
  for (int64_t b = 0; b < nb; ++b, panel += kIntegerPanelBlockBytes) {
    __m256i acc[kRows][2];
    for (auto& row : acc) row[0] = row[1] = _mm256_setzero_si256();
    const uint8_t* wq = panel + kLanes * 4;
    // Not unrolled: unrolled, the compiler sums each block's eight groups
    // as a tree, whose 64 partial sums spill out of the registers.
#pragma GCC unroll 1
    for (int64_t g = 0; g < kGroups; ++g) {
      const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wq + g * 64));
      const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wq + g * 64 + 32));
      const __m256i a0 = _mm256_abs_epi8(w0), a1 = _mm256_abs_epi8(w1);
      for (int64_t r = 0; r < kRows; ++r) {
        int32_t four;
        std::memcpy(&four, q + r * ldq + b * 32 + g * 4, 4);
        const __m256i x = _mm256_set1_epi32(four);
        const __m256i p0 = _mm256_maddubs_epi16(a0, _mm256_sign_epi8(x, w0));
        const __m256i p1 = _mm256_maddubs_epi16(a1, _mm256_sign_epi8(x, w1));
        if constexpr (Narrow) {
          acc[r][0] = _mm256_add_epi16(acc[r][0], p0);
          acc[r][1] = _mm256_add_epi16(acc[r][1], p1);
        } else {
          acc[r][0] = _mm256_add_epi32(acc[r][0], _mm256_madd_epi16(p0, ones));
          acc[r][1] = _mm256_add_epi32(acc[r][1], _mm256_madd_epi16(p1, ones));
        }
      }
    }
    if constexpr (Narrow) {
      for (auto& row : acc) {
        row[0] = _mm256_madd_epi16(row[0], ones);
        row[1] = _mm256_madd_epi16(row[1], ones);
      }
    }
    const __m256 ws0 = _mm256_loadu_ps(reinterpret_cast<const float*>(panel));
    const __m256 ws1 = _mm256_loadu_ps(reinterpret_cast<const float*>(panel) + 8);
    for (int64_t r = 0; r < kRows; ++r) {
      const __m256 d = _mm256_set1_ps(s[r * lds + b]);
      _mm256_store_ps(f[r], _mm256_fmadd_ps(_mm256_cvtepi32_ps(acc[r][0]), _mm256_mul_ps(d, ws0), _mm256_load_ps(f[r])));
      _mm256_store_ps(f[r] + 8,
                      _mm256_fmadd_ps(_mm256_cvtepi32_ps(acc[r][1]), _mm256_mul_ps(d, ws1), _mm256_load_ps(f[r] + 8)));
    }
  }
  for (int64_t r = 0; r < kRows; ++r) {
    float* out = c + r * ldc;
    if (add) {
      _mm256_storeu_ps(out, _mm256_add_ps(_mm256_loadu_ps(out), _mm256_load_ps(f[r])));
      _mm256_storeu_ps(out + 8, _mm256_add_ps(_mm256_loadu_ps(out + 8), _mm256_load_ps(f[r] + 8)));
    } else {
      _mm256_storeu_ps(out, _mm256_load_ps(f[r]));
      _mm256_storeu_ps(out + 8, _mm256_load_ps(f[r] + 8));
    }
  }
}

// Six rows of one or two panels at once with the AVX-512 dot product of
// four byte pairs, which sums into int32 without a 16-bit step: the weights
// are made unsigned (w + 128, a flip of the top bit) and each row's sum
// starts at minus its offset (128 · Σ q of the block), which takes the
// added 128 · x back out. A group of four steps of 16 outputs is one
// instruction per row; 12 sums and 12 float accumulators fill 24 of the 32
// registers.
template <int Panels>
KORVELLO_VNNI void tileVnni(int64_t nb, const int8_t* q, int64_t ldq, const float* s, const int32_t* offsets,
                            int64_t lds, const uint8_t* panel, int64_t next, float* c, int64_t ldc, bool add) {
  __m512 f[kVnniRows][Panels];
  for (auto& row : f) {
    for (__m512& v : row) v = _mm512_setzero_ps();
  }
  const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
  for (int64_t b = 0; b < nb; ++b, panel += kIntegerPanelBlockBytes) {
    __m512i acc[kVnniRows][Panels];
    for (int64_t r = 0; r < kVnniRows; ++r) {
      for (int p = 0; p < Panels; ++p) acc[r][p] = _mm512_set1_epi32(-offsets[r * lds + b]);
    }
#pragma GCC unroll 8
    for (int64_t g = 0; g < kGroups; ++g) {
      __m512i w[Panels];
      for (int p = 0; p < Panels; ++p) {
        w[p] = _mm512_xor_si512(_mm512_loadu_si512(panel + p * next + kLanes * 4 + g * 64), flip);
      }
      for (int64_t r = 0; r < kVnniRows; ++r) {
        int32_t four;
        std::memcpy(&four, q + r * ldq + b * 32 + g * 4, 4);
        const __m512i x = _mm512_set1_epi32(four);
        for (int p = 0; p < Panels; ++p) acc[r][p] = _mm512_dpbusd_epi32(acc[r][p], w[p], x);
      }
    }
    __m512 ws[Panels];
    for (int p = 0; p < Panels; ++p) ws[p] = _mm512_loadu_ps(reinterpret_cast<const float*>(panel + p * next));
    for (int64_t r = 0; r < kVnniRows; ++r) {
      const __m512 d = _mm512_set1_ps(s[r * lds + b]);
      for (int p = 0; p < Panels; ++p) {
        f[r][p] = _mm512_fmadd_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(acc[r][p]), ws[p]), d, f[r][p]);
      }
    }
  }
  for (int64_t r = 0; r < kVnniRows; ++r) {
    for (int p = 0; p < Panels; ++p) {
      float* out = c + r * ldc + p * kLanes;
      _mm512_storeu_ps(out, add ? _mm512_add_ps(_mm512_loadu_ps(out), f[r][p]) : f[r][p]);
    }
  }
}

#endif

bool hasVnni() {
#if defined(__x86_64__)
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vnni") != 0;
  }();
  return supported;
#else
  return false;
#endif
}

bool useAvx2() { return cpuLevel() >= CpuLevel::avx2; }

// kTileRows rows of `panels` (1 or 2) panels, `next` bytes apart, into c.
// `narrow` when the weights are q5_0's.
void tile(int64_t nb, const int8_t* q, int64_t ldq, const float* s, const int32_t* offsets, int64_t lds,
          const uint8_t* panel, int64_t panels, int64_t next, float* c, int64_t ldc, bool add, bool narrow) {
  (void)narrow;
#if defined(__x86_64__)
  if (cpuLevel() == CpuLevel::avx512 && hasVnni()) {
    for (int64_t r = 0; r < kTileRows; r += kVnniRows) {
      if (panels == 2) {
        tileVnni<2>(nb, q + r * ldq, ldq, s + r * lds, offsets + r * lds, lds, panel, next, c + r * ldc, ldc, add);
      } else {
        tileVnni<1>(nb, q + r * ldq, ldq, s + r * lds, offsets + r * lds, lds, panel, next, c + r * ldc, ldc, add);
      }
    }
    return;
  }
#endif
  for (int64_t p = 0; p < panels; ++p) {
    for (int64_t r = 0; r < kTileRows; r += kRows) {
      const uint8_t* pp = panel + p * next;
      float* cc = c + r * ldc + p * kLanes;
#if defined(__x86_64__)
      if (useAvx2()) {
        if (narrow) {
          tileAvx2<true>(nb, q + r * ldq, ldq, s + r * lds, lds, pp, cc, ldc, add);
        } else {
          tileAvx2<false>(nb, q + r * ldq, ldq, s + r * lds, lds, pp, cc, ldc, add);
        }
        continue;
      }
#endif
      tileGeneric(nb, q + r * ldq, ldq, s + r * lds, lds, pp, cc, ldc, add);
    }
  }
}

}  // namespace

size_t integerPanelBytes(int64_t rows, int64_t cols) {
  return static_cast<size_t>(rows / kLanes * (cols / 32) * kIntegerPanelBlockBytes);
}

void packIntegerPanels(const Matrix& w, uint8_t* out) {
  assert(isQuantized(w.type) && w.rows % kLanes == 0 && w.cols % 32 == 0);
  const int64_t blocks = w.cols / 32;
  int8_t q[32];
  for (int64_t p = 0; p < w.rows / kLanes; ++p) {
    for (int64_t i = 0; i < kLanes; ++i) {
      const uint8_t* row = w.row(p * kLanes + i);
      for (int64_t b = 0; b < blocks; ++b) {
        uint8_t* block = out + (p * blocks + b) * kIntegerPanelBlockBytes;
        const float d = readBlock(w.type, row, b, q);
        std::memcpy(block + i * 4, &d, 4);
        for (int64_t g = 0; g < kGroups; ++g) std::memcpy(block + kLanes * 4 + g * kLanes * 4 + i * 4, q + g * 4, 4);
      }
    }
  }
}

void quantizeRows(const float* x, int64_t ldx, int64_t rows, int64_t k, int8_t* q, int64_t ldq, float* scales,
                  int32_t* offsets, int64_t lds) {
  const bool avx2 = useAvx2();
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t b = 0; b < k / 32; ++b) {
      const float* src = x + r * ldx + b * 32;
      int8_t* dst = q + r * ldq + b * 32;
      float* scale = scales + r * lds + b;
      int32_t* offset = offsets + r * lds + b;
#if defined(__x86_64__)
      if (avx2) {
        quantizeBlockAvx2(src, dst, scale, offset);
        continue;
      }
#endif
      quantizeBlockGeneric(src, dst, scale, offset);
    }
  }
  (void)avx2;
}

size_t integerProductScratch() {
  return static_cast<size_t>(kMaxRows * kPartBlocks * 32 / 4 + 2 * kMaxRows * kPartBlocks);
}

void integerProductBlock(const LinearTarget& t, const float* x, int64_t m, int64_t m0, int64_t mc, int64_t n0,
                         int64_t nc, float* scratch) {
  assert(mc <= kMaxRows && nc % kLanes == 0);
  (void)m;
  const Matrix& w = *t.w;
  const int64_t n = w.rows, k = w.cols, blocks = k / 32;
  const bool narrow = w.type == GgmlType::q5_0;
  const int64_t micro = (mc + kTileRows - 1) / kTileRows, padded = micro * kTileRows;
  auto* q = reinterpret_cast<int8_t*>(scratch);
  float* s = scratch + kMaxRows * kPartBlocks * 32 / 4;
  auto* offsets = reinterpret_cast<int32_t*>(s + kMaxRows * kPartBlocks);
  for (int64_t b0 = 0; b0 < blocks; b0 += kPartBlocks) {
    const int64_t nb = std::min(kPartBlocks, blocks - b0), kc = nb * 32;
    quantizeRows(x + m0 * k + b0 * 32, k, mc, kc, q, kc, s, offsets, nb);
    // Rows past the end are zero: their sums are zero and never stored.
    std::memset(q + mc * kc, 0, static_cast<size_t>((padded - mc) * kc));
    std::fill(s + mc * nb, s + padded * nb, 0.0f);
    std::fill(offsets + mc * nb, offsets + padded * nb, 0);
    // The residual sum is the output's earlier value: every part adds to it.
    const bool add = t.accumulate || b0 > 0;
    // Two panels at a time: the AVX-512 kernel reads each row's quants once for both.
    const int64_t next = blocks * kIntegerPanelBlockBytes;
    for (int64_t c0 = n0; c0 < n0 + nc; c0 += 2 * kLanes) {
      const int64_t panels = std::min<int64_t>(2, (n0 + nc - c0) / kLanes), width = panels * kLanes;
      const uint8_t* panel = w.panels + ((c0 / kLanes) * blocks + b0) * kIntegerPanelBlockBytes;
      for (int64_t i = 0; i < micro; ++i) {
        const int64_t r0 = m0 + i * kTileRows, rows = std::min(kTileRows, m0 + mc - r0);
        const int8_t* tq = q + i * kTileRows * kc;
        const float* ts = s + i * kTileRows * nb;
        const int32_t* to = offsets + i * kTileRows * nb;
        float* c = t.y + r0 * n + c0;
        if (rows == kTileRows) {
          tile(nb, tq, kc, ts, to, nb, panel, panels, next, c, n, add, narrow);
          continue;
        }
        float edge[kTileRows * 2 * kLanes] = {};
        for (int64_t r = 0; r < rows && add; ++r) std::copy_n(c + r * n, width, edge + r * width);
        tile(nb, tq, kc, ts, to, nb, panel, panels, next, edge, width, add, narrow);
        for (int64_t r = 0; r < rows; ++r) std::copy_n(edge + r * width, width, c + r * n);
      }
    }
  }
}

}  // namespace korvello::whisper
