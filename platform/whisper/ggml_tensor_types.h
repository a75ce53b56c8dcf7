// Element types of ggml model files and their expansion to float32.
// q8_0 and q5_0 store 32 values per block behind a float16 scale d:
//   q8_0 (34 bytes): d, 32 signed bytes; value = q · d.
//   q5_0 (22 bytes): d, a 32-bit mask of fifth bits, 16 bytes of nibbles
//     (values 0..15 low, 16..31 high); value = (nibble | fifth bit << 4) − 16, times d.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace korvello::whisper {

enum class GgmlType : int32_t { f32 = 0, f16 = 1, q5_0 = 6, q8_0 = 8 };

std::optional<GgmlType> ggmlTypeFrom(int32_t code);
// Values per block (1 for f32 and f16) and bytes per block.
constexpr int64_t blockSize(GgmlType type) { return type == GgmlType::q5_0 || type == GgmlType::q8_0 ? 32 : 1; }
constexpr int64_t blockBytes(GgmlType type) {
  switch (type) {
    case GgmlType::f32: return 4;
    case GgmlType::f16: return 2;
    case GgmlType::q5_0: return 22;
    case GgmlType::q8_0: return 34;
  }
  return 4;
}
constexpr bool isQuantized(GgmlType type) { return type == GgmlType::q8_0 || type == GgmlType::q5_0; }
// Bytes of a row of `n` values; n must be a multiple of the block size.
constexpr int64_t rowBytes(GgmlType type, int64_t n) { return n / blockSize(type) * blockBytes(type); }

// Expands `n` consecutive values starting at a row's beginning.
void expandRow(GgmlType type, const void* row, float* out, int64_t n);

}  // namespace korvello::whisper
