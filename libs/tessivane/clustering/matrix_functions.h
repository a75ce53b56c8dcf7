// The small matrix functions of the clustering stage: softmax (of a vector
// and of each row), log-sum-exp, the index of the largest value, transpose,
// flatten, product and reshape, in single precision. Shape problems give
// empty results, never a failure. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "libs/tessivane/clustering/float_matrix.h"

namespace tessivane {

// exp(x − max) / Σ exp(x − max); an empty vector stays empty.
FloatVector softmax(const FloatVector& values);
FloatMatrix softmaxRows(const FloatMatrix& matrix);
// max + ln Σ exp(x − max); minus infinity for an empty vector.
float logSumExp(const FloatVector& values);
// With `alongRows`, per row the index of its largest value; otherwise per
// column the row holding the largest value. The first maximum wins. Empty
// for a matrix without rows or with an empty first row.
std::vector<std::int64_t> maxIndices(const FloatMatrix& matrix, bool alongRows);
// Empty for a matrix without rows or with an empty first row.
FloatMatrix transpose(const FloatMatrix& matrix);
// The rows one after another; the column count is the first row's length.
FlatMatrix flatten(const FloatMatrix& matrix);
// A (a × m) times B (m × b); (empty, 0, 0) when the inner dimensions differ.
FlatMatrix matrixMultiply(const FloatMatrix& a, const FloatMatrix& b);
// Runs of `columns` values become `rows` rows; `values` holds at least
// rows × columns of them.
FloatMatrix reshape(const std::vector<float>& values, std::size_t rows, std::size_t columns);

}  // namespace tessivane
