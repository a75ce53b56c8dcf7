/*
 * Maps numeric type codes to the supported element types, none for other codes, and expands rows
 * of them to float32. The quantized paths walk whole blocks, reading each block's scale first and
 * multiplying its 32 integers by it.
 */
#include "platform/whisper/ggml_tensor_types.h"

#include <cstring>

#include "platform/accelerate/half.h"

namespace korvello::whisper {

std::optional<GgmlType> ggmlTypeFrom(int32_t code) {
  switch (code) {
    case 0: return GgmlType::f32;
    case 1: return GgmlType::f16;
    case 6: return GgmlType::q5_0;
    case 8: return GgmlType::q8_0;
    default: return std::nullopt;
  }
}

namespace {

// Copies the bytes because a block's scale need not sit at an address aligned for uint16_t.
uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void expandQ8(const uint8_t* p, float* out, int64_t n) {
  for (int64_t b = 0; b < n / 32; ++b, p += 34, out += 32) {
    const float d = accelerate::halfToFloat(load16(p));
    const auto* q = reinterpret_cast<const int8_t*>(p + 2);
    for (int j = 0; j < 32; ++j) out[j] = static_cast<float>(q[j]) * d;
  }
}

void expandQ5(const uint8_t* p, float* out, int64_t n) {
  for (int64_t b = 0; b < n / 32; ++b, p += 22, out += 32) {
    const float d = accelerate::halfToFloat(load16(p));
    uint32_t qh;
    std::memcpy(&qh, p + 2, 4);
    const uint8_t* qs = p + 6;
    for (int j = 0; j < 16; ++j) {
      // Bit j of the mask completes the low nibble, bit j + 16 the high one. Nibble 5 with its bit
      // set is 5 + 16 = 21, and 21 - 16 gives 5 times d; with the bit clear it gives -11 times d.
      const int lo = (qs[j] & 0x0f) | static_cast<int>(((qh >> j) & 1u) << 4);
      const int hi = (qs[j] >> 4) | static_cast<int>(((qh >> (j + 16)) & 1u) << 4);
      out[j] = static_cast<float>(lo - 16) * d;
      out[j + 16] = static_cast<float>(hi - 16) * d;
    }
  }
}

}  // namespace

void expandRow(GgmlType type, const void* row, float* out, int64_t n) {
  switch (type) {
    case GgmlType::f32: std::memcpy(out, row, static_cast<size_t>(n) * 4); return;
    case GgmlType::f16: accelerate::convertHalfToFloat(static_cast<const uint16_t*>(row), out, static_cast<size_t>(n)); return;
    case GgmlType::q8_0: expandQ8(static_cast<const uint8_t*>(row), out, n); return;
    case GgmlType::q5_0: expandQ5(static_cast<const uint8_t*>(row), out, n); return;
  }
}

}  // namespace korvello::whisper
