// Vector routines on 32-bit floats: plain loops that add in index order, so
// a result is the same on every machine and every run (the matrix products
// of blas.h make no such promise). Pointers with a count, as the vector
// library they stand in for takes them; a count of 0 gives 0 or writes
// nothing. Pure functions; any thread.
#pragma once

#include <cstddef>

namespace korvello::accelerate {

// Σ a[i]·b[i]
float dotProduct(const float* a, const float* b, std::size_t count);
// Σ a[i]²
float sumOfSquares(const float* a, std::size_t count);
// Σ (a[i] − b[i])²
float distanceSquared(const float* a, const float* b, std::size_t count);
// Σ a[i]
float sum(const float* a, std::size_t count);
// out[i] = a[i] + b[i]; `out` may be `a` or `b`.
void add(const float* a, const float* b, float* out, std::size_t count);
// out[i] = a[i] · factor; `out` may be `a`.
void scale(const float* a, float factor, float* out, std::size_t count);
// `out` (columns × rows) = the transpose of the row-major `a` (rows × columns);
// `out` must not overlap `a`.
void transpose(const float* a, std::size_t rows, std::size_t columns, float* out);

}  // namespace korvello::accelerate
