// IEEE 754 half-precision (binary16) conversion, stored as uint16_t.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvello::accelerate {

float halfToFloat(uint16_t h);
// Rounds to nearest even; overflow gives infinity, NaN stays NaN.
uint16_t floatToHalf(float f);

void convertHalfToFloat(const uint16_t* src, float* dst, size_t count);
void convertFloatToHalf(const float* src, uint16_t* dst, size_t count);

}  // namespace korvello::accelerate
