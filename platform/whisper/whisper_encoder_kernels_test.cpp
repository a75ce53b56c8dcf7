#include "platform/whisper/whisper_encoder_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/accelerate/half.h"
#include "platform/whisper/whisper_cpu.h"
#include "platform/whisper/whisper_model_file.h"
#include "platform/whisper/whisper_test_support.h"

namespace korvello::whisper {
namespace {

std::vector<float> randomFloats(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

double gelu(double v) { return 0.5 * v * (1 + std::erf(v / std::sqrt(2.0))); }

// A weight matrix in its file type with its panels, as the model file keeps it.
struct Weights {
  Weights(GgmlType type, int64_t rows, int64_t cols, uint32_t seed) : values(randomFloats(rows * cols, seed)) {
    if (type == GgmlType::f16) {
      half.resize(values.size());
      accelerate::convertFloatToHalf(values.data(), half.data(), values.size());
      accelerate::convertHalfToFloat(half.data(), values.data(), values.size());
    }
    matrix = {type, rows, cols,
              type == GgmlType::f16 ? reinterpret_cast<const uint8_t*>(half.data())
                                    : reinterpret_cast<const uint8_t*>(values.data())};
    panels.resize(panelBytes(type, rows, cols));
    packPanels(matrix, panels.data());
    matrix.panels = panels.data();
  }
  std::vector<float> values;  // as the product must see them
  std::vector<uint16_t> half;
  std::vector<uint8_t> panels;
  Matrix matrix;
};

// The kernel sets this processor can run: the AVX2 ones, the AVX-512
// tiling in pairs of AVX2 registers, and the AVX-512 ones where it has them.
std::vector<internal::KernelVectors> runnableKernels() {
  std::vector<internal::KernelVectors> sets;
  if (detectedCpuLevel() >= CpuLevel::avx2) {
    sets = {internal::KernelVectors::avx2, internal::KernelVectors::pairedAvx2};
  }
  if (detectedCpuLevel() >= CpuLevel::avx512) sets.push_back(internal::KernelVectors::avx512);
  return sets;
}

const char* kernelsName(internal::KernelVectors vectors) {
  switch (vectors) {
    case internal::KernelVectors::avx2: return "avx2";
    case internal::KernelVectors::avx512: return "avx512";
    case internal::KernelVectors::pairedAvx2: return "paired avx2";
  }
  return "?";
}

// Shapes with every kind of edge: rows that fill no block of 6 or 144,
// steps that fill no group of 8 or part of 256, outputs past one block of
// 512, and odd numbers of panels in a block (1, 3, 17, and 32 + 1) for the
// tiles of two panels; with the three endings (bias, GELU, added to the
// output).
struct ProductShape {
  int64_t m, k, n;
};
constexpr ProductShape kProductShapes[] = {{1, 8, 16}, {5, 3, 32}, {7, 300, 48}, {150, 517, 272}, {289, 64, 528}};

struct ProductCase {
  ProductCase(const ProductShape& s, GgmlType type)
      : a(type, s.n, s.k, 1), b(type, s.n, s.k, 2), c(type, s.n, s.k, 3), x(randomFloats(s.m * s.k, 4)),
        bias(randomFloats(s.n, 5)), before(randomFloats(s.m * s.n, 6)) {}
  // The plain, GELU and summed outputs, one after the other.
  std::vector<float> run(internal::KernelVectors vectors, int64_t m, int64_t n) const {
    ThreadPool pool(3);
    Scratch scratch(pool.size());
    std::vector<float> out(static_cast<size_t>(3 * m * n), NAN);
    std::copy(before.begin(), before.end(), out.begin() + 2 * m * n);
    const LinearTarget targets[] = {{&a.matrix, nullptr, out.data()},
                                    {&b.matrix, bias.data(), out.data() + m * n, false, true},
                                    {&c.matrix, bias.data(), out.data() + 2 * m * n, true}};
    internal::panelProducts(vectors, pool, scratch, x.data(), m, targets);
    return out;
  }
  Weights a, b, c;
  std::vector<float> x, bias, before;
};

TEST(WhisperEncoderKernels, PanelProductsMatchAPlainProductAtEveryEdge) {
  if (detectedCpuLevel() < CpuLevel::avx2) GTEST_SKIP() << "the kernels need AVX2";
  for (const internal::KernelVectors vectors : runnableKernels()) {
    for (const ProductShape& s : kProductShapes) {
      for (GgmlType type : {GgmlType::f32, GgmlType::f16}) {
        SCOPED_TRACE(testing::Message() << kernelsName(vectors) << " m " << s.m << " k " << s.k << " n " << s.n
                                        << " type " << static_cast<int>(type));
        const ProductCase p(s, type);
        const std::vector<float> out = p.run(vectors, s.m, s.n);
        const float *plain = out.data(), *withGelu = plain + s.m * s.n, *summed = withGelu + s.m * s.n;
        double worst = 0;
        for (int64_t r = 0; r < s.m; ++r) {
          for (int64_t o = 0; o < s.n; ++o) {
            double da = 0, db = 0, dc = 0;
            for (int64_t j = 0; j < s.k; ++j) {
              const double xv = p.x[r * s.k + j];
              da += xv * p.a.values[o * s.k + j];
              db += xv * p.b.values[o * s.k + j];
              dc += xv * p.c.values[o * s.k + j];
            }
            const size_t i = static_cast<size_t>(r * s.n + o);
            worst = std::max({worst, std::fabs(plain[i] - da), std::fabs(withGelu[i] - gelu(db + p.bias[o])),
                              std::fabs(summed[i] - (p.before[i] + dc + p.bias[o]))});
          }
        }
        // float sums of up to 517 products of values below 1
        EXPECT_LT(worst, 2e-4);
      }
    }
  }
}

// A q8_0 or q5_0 matrix made from random quants and scales, with the values
// they stand for and its integer panels. With `extremes` every quant of a
// row is the same largest of its type in magnitude (−128 or 127 for q8_0),
// the case where an unsigned-by-signed byte product could overflow its
// 16-bit pair sum, or a block's sums of q5_0 products their 16 bits.
struct QuantizedWeights {
  QuantizedWeights(GgmlType type, int64_t rows, int64_t cols, uint32_t seed, bool extremes) : values(rows * cols) {
    std::mt19937 rng(seed);
    const int64_t blocks = cols / 32, bytes = type == GgmlType::q8_0 ? 34 : 22;
    data.resize(rows * blocks * bytes);
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t b = 0; b < blocks; ++b) {
        uint8_t* block = data.data() + (r * blocks + b) * bytes;
        const uint16_t d = accelerate::floatToHalf(std::uniform_real_distribution<float>(0.001f, 0.02f)(rng));
        std::memcpy(block, &d, 2);
        int q[32];
        const int low = type == GgmlType::q8_0 ? -128 : -16, high = type == GgmlType::q8_0 ? 127 : 15;
        for (int& v : q) v = extremes ? (r % 2 ? low : high) : std::uniform_int_distribution<int>(low, high)(rng);
        if (type == GgmlType::q8_0) {
          for (int j = 0; j < 32; ++j) block[2 + j] = static_cast<uint8_t>(static_cast<int8_t>(q[j]));
        } else {
          // Values 0..15 in the low nibbles, 16..31 in the high ones, fifth bits in a 32-bit mask.
          uint32_t qh = 0;
          for (int j = 0; j < 32; ++j) qh |= static_cast<uint32_t>(((q[j] + 16) >> 4) & 1) << j;
          std::memcpy(block + 2, &qh, 4);
          for (int j = 0; j < 16; ++j) block[6 + j] = static_cast<uint8_t>(((q[j] + 16) & 15) | ((q[j + 16] + 16) & 15) << 4);
        }
        for (int j = 0; j < 32; ++j) values[r * cols + b * 32 + j] = q[j] * accelerate::halfToFloat(d);
      }
    }
    matrix = {type, rows, cols, data.data()};
    panels.resize(panelBytes(type, rows, cols));
    packPanels(matrix, panels.data());
    matrix.panels = panels.data();
  }
  std::vector<float> values;
  std::vector<uint8_t> data, panels;
  Matrix matrix;
};

// The input rows as an integer product must see them: per block of 32,
// d = max |x| / 127 and x = round(x / d) · d, halves rounded to even.
std::vector<float> quantizedRows(const std::vector<float>& x) {
  std::vector<float> out(x.size());
  for (size_t b = 0; b < x.size(); b += 32) {
    float amax = 0;
    for (size_t j = 0; j < 32; ++j) amax = std::max(amax, std::fabs(x[b + j]));
    const float d = amax / 127.0f, id = d > 0 ? 1.0f / d : 0.0f;
    for (size_t j = 0; j < 32; ++j) out[b + j] = std::nearbyint(x[b + j] * id) * d;
  }
  return out;
}

// Integer products against the same sums in double over the quantized rows:
// rows that fill no micro tile of 8 or block of 144, steps that fill no part
// of 8 blocks, outputs past one block of 512, an input row of zeros, the
// three endings, both quantized types, the extreme quants, and every
// kernel (scalar, AVX2, AVX-512 where the processor has its dot products).
TEST(WhisperEncoderKernels, IntegerPanelProductsMatchTheQuantizedRowsAtEveryEdge) {
  test::CpuLevelGuard guard;
  ThreadPool pool(3);
  Scratch scratch(pool.size());
  const struct {
    int64_t m, k, n;
    bool extremes;
  } shapes[] = {{1, 32, 16, false}, {6, 288, 48, true}, {13, 544, 32, false}, {150, 96, 528, false},
                {289, 320, 64, true}};
  std::vector<CpuLevel> levels{CpuLevel::generic};
  if (detectedCpuLevel() >= CpuLevel::avx2) levels.push_back(CpuLevel::avx2);
  if (detectedCpuLevel() >= CpuLevel::avx512) levels.push_back(CpuLevel::avx512);
  for (const CpuLevel level : levels) {
    setCpuLevel(level);
    for (const auto& s : shapes) {
      for (GgmlType type : {GgmlType::q8_0, GgmlType::q5_0}) {
        SCOPED_TRACE(testing::Message() << cpuLevelName(level) << " m " << s.m << " k " << s.k << " n " << s.n
                                        << " type " << static_cast<int>(type));
        const QuantizedWeights a(type, s.n, s.k, 1, s.extremes), b(type, s.n, s.k, 2, s.extremes),
            c(type, s.n, s.k, 3, s.extremes);
        std::vector<float> x = randomFloats(s.m * s.k, 4);
        // Each row's products all of one sign: its sums are as large as they can be.
        if (s.extremes) {
          for (int64_t i = 0; i < s.m * s.k; ++i) x[i] = i / s.k % 3 ? -1.0f : 1.0f;
        }
        if (s.m > 2) std::fill_n(x.begin() + (s.m / 2) * s.k, s.k, 0.0f);
        const std::vector<float> bias = randomFloats(s.n, 5), before = randomFloats(s.m * s.n, 6);
        const std::vector<float> xq = quantizedRows(x);
        std::vector<float> plain(s.m * s.n, NAN), withGelu(s.m * s.n, NAN), summed = before;
        const LinearTarget targets[] = {{&a.matrix, nullptr, plain.data()},
                                        {&b.matrix, bias.data(), withGelu.data(), false, true},
                                        {&c.matrix, bias.data(), summed.data(), true}};
        panelProducts(pool, scratch, x.data(), s.m, targets);
        double worst = 0, worstUnquantized = 0, scale = 0;
        for (int64_t r = 0; r < s.m; ++r) {
          for (int64_t o = 0; o < s.n; ++o) {
            double da = 0, db = 0, dc = 0, exact = 0, magnitude = 0;
            for (int64_t j = 0; j < s.k; ++j) {
              const double xv = xq[r * s.k + j];
              da += xv * a.values[o * s.k + j];
              db += xv * b.values[o * s.k + j];
              dc += xv * c.values[o * s.k + j];
              exact += double{x[r * s.k + j]} * a.values[o * s.k + j];
              magnitude += std::fabs(xv * a.values[o * s.k + j]);
            }
            const size_t i = static_cast<size_t>(r * s.n + o);
            worst = std::max({worst, std::fabs(plain[i] - da), std::fabs(withGelu[i] - gelu(db + bias[o])),
                              std::fabs(summed[i] - (before[i] + dc + bias[o]))});
            worstUnquantized = std::max(worstUnquantized, std::fabs(plain[i] - exact));
            scale = std::max(scale, magnitude);
          }
        }
        // Exact integer sums: only the float scaling and summing of blocks rounds.
        EXPECT_LT(worst, 1e-6 * scale + 1e-6);
        // Half a quantization step of inputs below 1 per product, summed over k.
        double bound = 0;
        for (float w : a.values) bound = std::max(bound, double{std::fabs(w)});
        EXPECT_LT(worstUnquantized, bound * s.k * 0.5 / 127.0);
      }
    }
  }
}

// Every row attends to every position: positions that fill no panel of 16,
// pair of panels or block of 128 keys, rows that fill no block of 6, 48 or
// a work item, and heads of an odd number of panels (48).
struct AttentionShape {
  int64_t n, d;
};
constexpr AttentionShape kAttentionShapes[] = {{1, 32}, {7, 48}, {131, 32}, {250, 48}, {301, 64}};
constexpr int kAttentionHeads = 3;

struct AttentionCase {
  explicit AttentionCase(const AttentionShape& s)
      : nState(kAttentionHeads * s.d), q(randomFloats(s.n * nState, 7)), k(randomFloats(s.n * nState, 8)),
        v(randomFloats(s.n * nState, 9)) {
    // Large scores test the streaming softmax's rescaling.
    for (float& x : q) x *= 6.0f;
  }
  std::vector<float> run(internal::KernelVectors vectors, int64_t n) const {
    ThreadPool pool(3);
    Scratch scratch(pool.size());
    std::vector<float> out(static_cast<size_t>(n * nState), NAN);
    internal::fusedAttention(vectors, pool, scratch, q.data(), k.data(), v.data(), n, nState, kAttentionHeads,
                             out.data());
    return out;
  }
  int64_t nState;
  std::vector<float> q, k, v;
};

TEST(WhisperEncoderKernels, FusedAttentionMatchesAPlainSoftmaxAttention) {
  if (detectedCpuLevel() < CpuLevel::avx2) GTEST_SKIP() << "the kernels need AVX2";
  for (const internal::KernelVectors vectors : runnableKernels()) {
    for (const AttentionShape& shape : kAttentionShapes) {
      SCOPED_TRACE(testing::Message() << kernelsName(vectors) << " n " << shape.n << " d " << shape.d);
      const int64_t n = shape.n, d = shape.d;
      const AttentionCase a(shape);
      const int64_t nState = a.nState;
      const std::vector<float>&q = a.q, &k = a.k, &v = a.v;
      const std::vector<float> out = a.run(vectors, n);
      double worst = 0;
      std::vector<double> s(static_cast<size_t>(n));
      for (int h = 0; h < kAttentionHeads; ++h) {
        for (int64_t r = 0; r < n; ++r) {
          double top = -INFINITY, sum = 0;
          for (int64_t j = 0; j < n; ++j) {
            double dot = 0;
            for (int64_t c = 0; c < d; ++c) dot += double{q[r * nState + h * d + c]} * k[j * nState + h * d + c];
            s[j] = dot / std::sqrt(double(d));
            top = std::max(top, s[j]);
          }
          for (int64_t j = 0; j < n; ++j) sum += s[j] = std::exp(s[j] - top);
          for (int64_t c = 0; c < d; ++c) {
            double o = 0;
            for (int64_t j = 0; j < n; ++j) o += s[j] / sum * v[j * nState + h * d + c];
            worst = std::max(worst, std::fabs(out[r * nState + h * d + c] - o));
          }
        }
      }
      EXPECT_LT(worst, 1e-5);
    }
  }
}

// Every output is one chain of multiply-adds in the same order whatever the
// register width, so the wider kernels must give the AVX2 ones' floats
// exactly: a lane or panel out of place, a tail tile dropped or a step
// skipped changes bits the tolerance of the tests above could miss.
void expectTheAvx2Floats(internal::KernelVectors vectors) {
  for (const ProductShape& s : kProductShapes) {
    for (GgmlType type : {GgmlType::f32, GgmlType::f16}) {
      SCOPED_TRACE(testing::Message() << "m " << s.m << " k " << s.k << " n " << s.n << " type "
                                      << static_cast<int>(type));
      const ProductCase p(s, type);
      const std::vector<float> wide = p.run(vectors, s.m, s.n);
      const std::vector<float> avx2 = p.run(internal::KernelVectors::avx2, s.m, s.n);
      EXPECT_EQ(0, std::memcmp(wide.data(), avx2.data(), wide.size() * sizeof(float)));
    }
  }
  for (const AttentionShape& shape : kAttentionShapes) {
    SCOPED_TRACE(testing::Message() << "attention n " << shape.n << " d " << shape.d);
    const AttentionCase a(shape);
    const std::vector<float> wide = a.run(vectors, shape.n), avx2 = a.run(internal::KernelVectors::avx2, shape.n);
    EXPECT_EQ(0, std::memcmp(wide.data(), avx2.data(), wide.size() * sizeof(float)));
  }
}

TEST(WhisperEncoderKernels, TheAvx512TilingInAvx2RegistersGivesTheAvx2FloatsExactly) {
  if (detectedCpuLevel() < CpuLevel::avx2) GTEST_SKIP() << "the kernels need AVX2";
  expectTheAvx2Floats(internal::KernelVectors::pairedAvx2);
}

TEST(WhisperEncoderKernels, TheAvx512KernelsGiveTheAvx2FloatsExactly) {
  if (detectedCpuLevel() < CpuLevel::avx512) {
    GTEST_SKIP() << "this processor has no AVX-512 F, BW and VL: the AVX-512 kernels cannot run here (their "
                    "tiling is checked in pairs of AVX2 registers)";
  }
  expectTheAvx2Floats(internal::KernelVectors::avx512);
}

}  // namespace
}  // namespace korvello::whisper
