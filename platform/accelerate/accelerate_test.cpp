/*
 * Checks the numeric wrappers against values worked out by hand or by a slower reference:
 * half-float conversion against known bit patterns and the scalar functions, the real FFT against
 * a direct sum in double precision, and the BLAS and vector calls against small arrays. Exact
 * comparison is used where the results are representable; the FFT has a tolerance. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "platform/accelerate/blas.h"
#include "platform/accelerate/half.h"
#include "platform/accelerate/real_fft.h"
#include "platform/accelerate/vector_ops.h"

namespace korvello::accelerate {
namespace {

TEST(HalfTest, ConvertsKnownValuesBothWays) {
  struct Case {
    float value;
    uint16_t bits;
  };
  // A half has 1 sign, 5 exponent (bias 15) and 10 fraction bits. 0x7bff is the largest finite
  // value: (2 - 1/1024) · 2^15 = 65504.
  const Case cases[] = {
      {0.0f, 0x0000},         {-0.0f, 0x8000},         {1.0f, 0x3c00},       {-2.0f, 0xc000},
      {65504.0f, 0x7bff},     {0.5f, 0x3800},          {5.9604645e-8f, 0x0001},  // smallest subnormal
      {6.097555e-5f, 0x03ff},  // largest subnormal
      {std::numeric_limits<float>::infinity(), 0x7c00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(floatToHalf(c.value), c.bits) << c.value;
    EXPECT_EQ(halfToFloat(c.bits), c.value) << c.bits;
  }
  EXPECT_EQ(floatToHalf(1e6f), 0x7c00);                 // overflow
  EXPECT_EQ(floatToHalf(1.0f + 1.0f / 2048.0f), 0x3c00);  // tie rounds to even
  // Halves just above 1 are 1/1024 apart, so this lies midway between 0x3c01 and 0x3c02. The even
  // neighbour is now the upper one, so rounding ties down would fail here.
  EXPECT_EQ(floatToHalf(1.0f + 3.0f / 2048.0f), 0x3c02);
  // NaN compares unequal to itself, so it cannot go in the table.
  EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::numeric_limits<float>::quiet_NaN()))));
}

TEST(HalfTest, BulkConversionMatchesScalar) {
  std::vector<float> values;
  // Gives 1400 values from -259 to about 258.6; the remainder takes the sign of i, so the small
  // offset is negative below zero.
  for (int i = -700; i < 700; ++i) values.push_back(static_cast<float>(i) * 0.37f + 1e-3f * static_cast<float>(i % 7));
  std::vector<uint16_t> halves(values.size());
  convertFloatToHalf(values.data(), halves.data(), values.size());
  std::vector<float> back(values.size());
  convertHalfToFloat(halves.data(), back.data(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(halves[i], floatToHalf(values[i])) << i;
    ASSERT_EQ(back[i], halfToFloat(halves[i])) << i;
  }
}

TEST(RealFftTest, MatchesDirectTransformAt400Points) {
  const int n = 400;
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) x[i] = std::sin(0.05f * static_cast<float>(i)) + 0.25f * static_cast<float>(i % 5);
  // Real input makes the upper bins conjugates of the lower ones, so bins 0 to 200 hold the whole
  // spectrum.
  std::vector<std::complex<float>> bins(n / 2 + 1);
  RealFft fft(n);
  fft.transform(x, bins);
  for (int k = 0; k <= n / 2; k += 7) {
    std::complex<double> sum = 0;
    // The product starts from a double and runs left to right, so k * i / n is never an integer
    // division.
    for (int i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * std::polar(1.0, -2 * std::numbers::pi * k * i / n);
    EXPECT_NEAR(bins[k].real(), sum.real(), 1e-3) << k;
    EXPECT_NEAR(bins[k].imag(), sum.imag(), 1e-3) << k;
  }
}

TEST(BlasTest, SgemmHonoursTransposes) {
  // A = [[1,2,3],[4,5,6]] (2×3), B = [[1,0],[0,1],[1,1]] (3×2); A·B = [[4,5],[10,11]].
  const float a[] = {1, 2, 3, 4, 5, 6};
  const float b[] = {1, 0, 0, 1, 1, 1};
  float c[4] = {};
  sgemm(Transpose::no, Transpose::no, 2, 2, 3, 1.0f, a, 3, b, 2, 0.0f, c, 2);
  EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{4, 5, 10, 11}));
  // Bᵀ stored as 2×3: the same product through transB.
  const float bt[] = {1, 0, 1, 0, 1, 1};
  // Starts at ones with beta 1, so each entry is the product plus one: 4 + 1 = 5. The leading
  // dimension of bt is its stored row length, 3, not that of its transpose.
  float d[4] = {1, 1, 1, 1};
  sgemm(Transpose::no, Transpose::yes, 2, 2, 3, 1.0f, a, 3, bt, 3, 1.0f, d, 2);
  EXPECT_EQ(std::vector<float>(d, d + 4), (std::vector<float>{5, 6, 11, 12}));
}

TEST(BlasTest, ScopyHonoursBothStrides) {
  // The nines sit in the gaps that stride 2 must skip.
  const float x[] = {1, 9, 2, 9, 3, 9};
  float y[6] = {0, 0, 0, 0, 0, 0};
  scopy(3, x, 2, y, 2);
  EXPECT_EQ(std::vector<float>(y, y + 6), (std::vector<float>{1, 0, 2, 0, 3, 0}));
  float z[3] = {};
  scopy(3, x, 2, z, 1);
  EXPECT_EQ(std::vector<float>(z, z + 3), (std::vector<float>{1, 2, 3}));
}

TEST(VectorOpsTest, AddInIndexOrderAndWriteInPlace) {
  // 1e8 + 1 rounds back to 1e8 in single precision: only a left-to-right sum gives 1.
  const float order[] = {1e8f, 1.0f, -1e8f, 1.0f};
  const float ones[] = {1, 1, 1, 1};
  EXPECT_EQ(sum(order, 4), 1.0f);
  EXPECT_EQ(dotProduct(order, ones, 4), 1.0f);
  const float a[] = {1, 2, 3};
  const float b[] = {4, -5, 6};
  EXPECT_EQ(dotProduct(a, b, 3), 12.0f);
  EXPECT_EQ(sumOfSquares(b, 3), 77.0f);
  // The differences are -3, 7 and -3.
  EXPECT_EQ(distanceSquared(a, b, 3), 9.0f + 49.0f + 9.0f);
  EXPECT_EQ(sum(a, 0), 0.0f);
  float out[] = {1, 2, 3};
  // The output is also the first input, so each element must be read before it is overwritten.
  add(out, b, out, 3);
  EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{5, -3, 9}));
  scale(out, 0.5f, out, 3);
  EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{2.5f, -1.5f, 4.5f}));
  const float matrix[] = {1, 2, 3, 4, 5, 6};  // 2 x 3
  float transposed[6] = {};
  // Element (r, c) moves to index c · 2 + r: the 2 at (0, 1) lands at index 2.
  transpose(matrix, 2, 3, transposed);
  EXPECT_EQ(std::vector<float>(transposed, transposed + 6), (std::vector<float>{1, 4, 2, 5, 3, 6}));
}

}  // namespace
}  // namespace korvello::accelerate
