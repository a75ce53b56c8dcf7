/*
 * Plain scalar loops over float arrays: reductions to one number, elementwise operations and a
 * transpose. The sums are kept in a single float and added from index 0 up, so changing the order
 * or the width of the total changes results.
 */
#include "platform/accelerate/vector_ops.h"

namespace korvello::accelerate {

// The build contracts no multiply-add (-ffp-contract=off) and never
// reassociates, so these loops keep their order.

float dotProduct(const float* a, const float* b, std::size_t count) {
  float total = 0;
  for (std::size_t i = 0; i < count; ++i) total += a[i] * b[i];
  return total;
}

float sumOfSquares(const float* a, std::size_t count) {
  float total = 0;
  for (std::size_t i = 0; i < count; ++i) total += a[i] * a[i];
  return total;
}

float distanceSquared(const float* a, const float* b, std::size_t count) {
  float total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const float difference = a[i] - b[i];
    total += difference * difference;
  }
  return total;
}

float sum(const float* a, std::size_t count) {
  float total = 0;
  // Order matters in float: 1e8, 1, -1e8 sums to 0, but 1e8, -1e8, 1 to 1.
  for (std::size_t i = 0; i < count; ++i) total += a[i];
  return total;
}

void add(const float* a, const float* b, float* out, std::size_t count) {
  // Each element is read before its own index is written, so working in place is fine.
  for (std::size_t i = 0; i < count; ++i) out[i] = a[i] + b[i];
}

void scale(const float* a, float factor, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = a[i] * factor;
}

void transpose(const float* a, std::size_t rows, std::size_t columns, float* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    // With 2 rows and 3 columns, a[2] (row 0, column 2) goes to out[4].
    for (std::size_t c = 0; c < columns; ++c) out[c * rows + r] = a[r * columns + c];
  }
}

}  // namespace korvello::accelerate
