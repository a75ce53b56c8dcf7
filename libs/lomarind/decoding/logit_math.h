// The single-precision reductions that the samplers, the timestamp rules and
// the no-speech probability share: the largest value, Σ exp(x − max) and its
// log. The exponentials are worked four at a time (GCC vector extensions,
// SSE or NEON underneath) with a polynomial good to about one unit in the
// last place, so a 51,866-token vocabulary costs tens of microseconds rather
// than hundreds; sums gather in double between short blocks, which keeps
// them exact to single precision. Internal to libs/lomarind/decoding.
// Stateless; any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>

namespace lomarind::logit_math {

using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

inline Float4 broadcast(float value) { return Float4{} + value; }

// exp(x) for x ≤ 0 (anything below −87, −∞ included, gives exactly 0).
inline Float4 exp4(Float4 x) {
  const Float4 low = broadcast(-87.0f);
  const Int4 underflow = x < low;
  x = underflow ? low : x;
  // 2^t with t = x·log2(e) = n + f, n an integer, |f| ≤ 1/2.
  const Float4 t = x * 1.44269504088896341f;
  const Float4 magic = broadcast(12582912.0f);  // 1.5 · 2^23: adding it rounds to an integer
  const Float4 n = (t + magic) - magic;
  const Float4 f = t - n;
  // 2^f = Σ (f ln 2)^k / k!, to the seventh power: a relative error near 1e-8.
  Float4 p = broadcast(1.5252733804e-5f);
  p = p * f + 1.5403530393e-4f;
  p = p * f + 1.3333558146e-3f;
  p = p * f + 9.6181291076e-3f;
  p = p * f + 5.5504108665e-2f;
  p = p * f + 2.4022650696e-1f;
  p = p * f + 6.9314718056e-1f;
  p = p * f + 1.0f;
  const Int4 exponent = (__builtin_convertvector(n, Int4) + 127) << 23;
  Float4 scale;
  std::memcpy(&scale, &exponent, sizeof scale);
  const Float4 result = p * scale;
  return underflow ? Float4{} : result;
}

inline float exp1(float x) { return exp4(broadcast(x))[0]; }

inline float maxOf(std::span<const float> values) {
  Float4 lanes = broadcast(-std::numeric_limits<float>::infinity());
  std::size_t i = 0;
  for (; i + 4 <= values.size(); i += 4) {
    Float4 v;
    std::memcpy(&v, values.data() + i, sizeof v);
    lanes = lanes > v ? lanes : v;
  }
  float result = -std::numeric_limits<float>::infinity();
  for (int lane = 0; lane < 4; ++lane) result = std::max(result, lanes[lane]);
  for (; i < values.size(); ++i) result = std::max(result, values[i]);
  return result;
}

// Σ exp(x − max) over the values; over writable values each exp(x − max)
// also replaces its x.
template <class Value>
double expSum(std::span<Value> values, float max) {
  constexpr bool store = !std::is_const_v<Value>;
  constexpr std::size_t kBlock = 512;
  double total = 0;
  const Float4 shift = broadcast(max);
  std::size_t i = 0;
  while (i < values.size()) {
    const std::size_t end = std::min(values.size(), i + kBlock);
    Float4 lanes{};
    // Four independent polynomials per pass keep the multipliers busy; one
    // at a time waits on each step of the last.
    for (; i + 16 <= end; i += 16) {
      Float4 v[4];
      std::memcpy(v, values.data() + i, sizeof v);
      for (Float4& x : v) x = exp4(x - shift);
      if constexpr (store) std::memcpy(values.data() + i, v, sizeof v);
      lanes += (v[0] + v[1]) + (v[2] + v[3]);
    }
    for (; i + 4 <= end; i += 4) {
      Float4 v;
      std::memcpy(&v, values.data() + i, sizeof v);
      v = exp4(v - shift);
      if constexpr (store) std::memcpy(values.data() + i, &v, sizeof v);
      lanes += v;
    }
    float rest = 0;
    for (; i < end; ++i) {
      const float e = exp1(values[i] - max);
      if constexpr (store) values[i] = e;
      rest += e;
    }
    double block = rest;
    for (int lane = 0; lane < 4; ++lane) block += lanes[lane];
    total += block;
  }
  return total;
}

// Every value divided by `divisor`.
inline void divideAll(std::span<float> values, float divisor) {
  const Float4 by = broadcast(divisor);
  std::size_t i = 0;
  for (; i + 4 <= values.size(); i += 4) {
    Float4 v;
    std::memcpy(&v, values.data() + i, sizeof v);
    v /= by;
    std::memcpy(values.data() + i, &v, sizeof v);
  }
  for (; i < values.size(); ++i) values[i] /= divisor;
}

struct LogSumExp {
  float max = -std::numeric_limits<float>::infinity();
  // Σ exp(x − max) and its log; 1 and 0 when `max` is not finite (nothing,
  // or only −∞ or +∞, to sum).
  float sum = 1;
  float logSum = 0;
  // log Σ exp(x): −∞ for no values or only −∞.
  float value() const { return std::isfinite(max) ? max + logSum : max; }
};

inline LogSumExp logSumExp(std::span<const float> values) {
  LogSumExp result;
  result.max = maxOf(values);
  if (!std::isfinite(result.max)) return result;
  const double sum = expSum(values, result.max);
  result.sum = static_cast<float>(sum);
  result.logSum = static_cast<float>(std::log(sum));
  return result;
}

}  // namespace lomarind::logit_math
