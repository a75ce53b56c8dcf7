/*
 * Converts between 16-bit and 32-bit floats, singly by bit arithmetic or in arrays. The array
 * functions use F16C, eight values at a time, where the processor has it, and the scalar functions
 * elsewhere. The F16C loops also hand their last few values to the scalar functions, so a change
 * to scalar rounding affects both paths.
 */
#include "platform/accelerate/half.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvello::accelerate {

namespace {

// memcpy reads the bits without breaking the aliasing rules, as a pointer cast would.
uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float floatOf(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

#if defined(__x86_64__)
// F16C is on every x86_64 CPU this runs on in practice, but not in the base
// ISA: pick the path once at run time.
bool hasF16c() {
  static const bool has = __builtin_cpu_supports("f16c");
  return has;
}

// The target attribute compiles this one function for F16C, so it may be called only after
// `hasF16c()` returned true.
__attribute__((target("f16c,avx"))) void halfToFloatF16c(const uint16_t* src, float* dst, size_t n) {
  size_t i = 0;
  // Unaligned loads and stores accept any address. With n = 19, two rounds convert 16 values and
  // the loop below the last 3.
  for (; i + 8 <= n; i += 8) {
    __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(h));
  }
  for (; i < n; ++i) dst[i] = halfToFloat(src[i]);
}

__attribute__((target("f16c,avx"))) void floatToHalfF16c(const float* src, uint16_t* dst, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // The rounding mode is given here, so the thread's current mode does not matter.
    __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), h);
  }
  for (; i < n; ++i) dst[i] = floatToHalf(src[i]);
}
#endif

}  // namespace

float halfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1fu;
  const uint32_t mantissa = h & 0x3ffu;
  if (exponent == 0) {
    // Zero or subnormal: value = mantissa · 2^-24.
    float magnitude = static_cast<float>(mantissa) * 5.9604644775390625e-8f;
    // Negating keeps the sign of zero: 0x8000 gives -0.0.
    return sign ? -magnitude : magnitude;
  }
  if (exponent == 0x1f) return floatOf(sign | 0x7f800000u | (mantissa << 13));
  // 112 is the difference of the exponent biases, 127 - 15: 0x3c00 has exponent 15, which becomes
  // 127, giving 1.0.
  return floatOf(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

uint16_t floatToHalf(float f) {
  const uint32_t u = bitsOf(f);
  const uint16_t sign = static_cast<uint16_t>((u >> 16) & 0x8000u);
  const uint32_t absBits = u & 0x7fffffffu;
  if (absBits >= 0x7f800000u) {  // infinity or NaN
    // The set mantissa bit keeps a NaN from turning into infinity.
    return static_cast<uint16_t>(sign | 0x7c00u | (absBits > 0x7f800000u ? 0x200u : 0u));
  }
  // 0x477ff000 is 65520, halfway between 65504 and 65536; the tie goes to infinity.
  if (absBits >= 0x477ff000u) return static_cast<uint16_t>(sign | 0x7c00u);  // rounds past 65504
  if (absBits < 0x38800000u) {
    // Subnormal half (or zero): round value / 2^-24 to nearest even.
    const float scaled = floatOf(absBits) * 16777216.0f;
    const uint32_t truncated = static_cast<uint32_t>(scaled);
    const float rest = scaled - static_cast<float>(truncated);
    uint32_t rounded = truncated;
    if (rest > 0.5f || (rest == 0.5f && (truncated & 1u))) ++rounded;
    // Rounding up to 1024 gives 0x400, the smallest normal half, so the carry needs no special
    // case.
    return static_cast<uint16_t>(sign | rounded);
  }
  // Normal: rebias the exponent and round the 13 dropped mantissa bits to nearest even.
  uint32_t half = ((absBits >> 13) - (112u << 10));
  const uint32_t dropped = absBits & 0x1fffu;
  // Ties go to the even neighbour: 2049 stays at 0x6800 (2048), while 2051 moves from 0x6801 to
  // 0x6802 (2052). A carry out of the mantissa raises the exponent, as it should.
  if (dropped > 0x1000u || (dropped == 0x1000u && (half & 1u))) ++half;
  return static_cast<uint16_t>(sign | half);
}

void convertHalfToFloat(const uint16_t* src, float* dst, size_t count) {
#if defined(__x86_64__)
  if (hasF16c()) return halfToFloatF16c(src, dst, count);
#endif
  for (size_t i = 0; i < count; ++i) dst[i] = halfToFloat(src[i]);
}

void convertFloatToHalf(const float* src, uint16_t* dst, size_t count) {
#if defined(__x86_64__)
  if (hasF16c()) return floatToHalfF16c(src, dst, count);
#endif
  for (size_t i = 0; i < count; ++i) dst[i] = floatToHalf(src[i]);
}

}  // namespace korvello::accelerate
