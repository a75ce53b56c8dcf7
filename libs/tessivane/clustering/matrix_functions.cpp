/*
 * Small helpers over lists of rows: normalising scores, finding maxima, and converting to and from
 * the row-major form the platform's routines work on. transpose and matrixMultiply both go through
 * flatten, and transpose comes back through reshape. The column count is read from the first row
 * without checking the others, so rows must be equally long wherever a matrix is flattened.
 */
#include "libs/tessivane/clustering/matrix_functions.h"

#include <cmath>
#include <limits>

#include "platform/accelerate/blas.h"
#include "platform/accelerate/vector_ops.h"

namespace tessivane {

FloatVector softmax(const FloatVector& values) {
  if (values.empty()) return {};
  float largest = values.front();
  for (float value : values) largest = value > largest ? value : largest;
  FloatVector result(values.size());
  // Shifting by the largest value leaves the ratios unchanged and keeps each exponential at or
  // below 1, so large scores cannot overflow and the total is at least 1 for finite input.
  for (std::size_t i = 0; i < values.size(); ++i) result[i] = std::exp(values[i] - largest);
  const float total = korvello::accelerate::sum(result.data(), result.size());
  for (float& value : result) value /= total;
  return result;
}

FloatMatrix softmaxRows(const FloatMatrix& matrix) {
  FloatMatrix result;
  result.reserve(matrix.size());
  for (const FloatVector& row : matrix) result.push_back(softmax(row));
  return result;
}

float logSumExp(const FloatVector& values) {
  if (values.empty()) return -std::numeric_limits<float>::infinity();
  float largest = values.front();
  for (float value : values) largest = value > largest ? value : largest;
  float total = 0;
  for (float value : values) total += std::exp(value - largest);
  // The shift taken out of the exponent is added back here: for {1000, 1000} the total is 2 and
  // the result 1000 + log 2.
  return largest + std::log(total);
}

std::vector<std::int64_t> maxIndices(const FloatMatrix& matrix, bool alongRows) {
  if (matrix.empty() || matrix.front().empty()) return {};
  std::vector<std::int64_t> result;
  if (alongRows) {
    for (const FloatVector& row : matrix) {
      std::size_t best = 0;
      for (std::size_t j = 1; j < row.size(); ++j) {
        // Strictly greater, so the first of equal values stays; the column search below does the
        // same.
        if (row[j] > row[best]) best = j;
      }
      result.push_back(static_cast<std::int64_t>(best));
    }
    return result;
  }
  const std::size_t columns = matrix.front().size();
  for (std::size_t j = 0; j < columns; ++j) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < matrix.size(); ++i) {
      // Each row is indexed up to the first row's length, so a shorter one would be read past its
      // end.
      if (matrix[i][j] > matrix[best][j]) best = i;
    }
    result.push_back(static_cast<std::int64_t>(best));
  }
  return result;
}

FloatMatrix transpose(const FloatMatrix& matrix) {
  if (matrix.empty() || matrix.front().empty()) return {};
  const FlatMatrix flat = flatten(matrix);
  std::vector<float> transposed(flat.values.size());
  korvello::accelerate::transpose(flat.values.data(), flat.rows, flat.columns, transposed.data());
  // The flat result has the counts swapped: a 2 x 3 input is cut into 3 rows of 2.
  return reshape(transposed, flat.columns, flat.rows);
}

FlatMatrix flatten(const FloatMatrix& matrix) {
  if (matrix.empty()) return {};
  FlatMatrix flat;
  flat.rows = matrix.size();
  flat.columns = matrix.front().size();
  flat.values.reserve(flat.rows * flat.columns);
  for (const FloatVector& row : matrix) flat.values.insert(flat.values.end(), row.begin(), row.end());
  return flat;
}

FlatMatrix matrixMultiply(const FloatMatrix& a, const FloatMatrix& b) {
  const FlatMatrix left = flatten(a);
  const FlatMatrix right = flatten(b);
  // A mismatch yields the default 0 x 0 matrix, which callers can tell from a real product by its
  // counts.
  if (left.columns != right.rows) return {};
  FlatMatrix product;
  product.rows = left.rows;
  product.columns = right.columns;
  product.values.assign(product.rows * product.columns, 0.0f);
  // Without values or inner columns there is nothing to sum, so BLAS is not called with zero
  // sizes.
  if (product.values.empty() || left.columns == 0) return product;
  // The rows are packed without gaps, so each leading dimension equals that matrix's column count.
  // The factor 0 discards what the product held before.
  korvello::accelerate::sgemm(korvello::accelerate::Transpose::no, korvello::accelerate::Transpose::no,
                              static_cast<int>(left.rows), static_cast<int>(right.columns),
                              static_cast<int>(left.columns), 1.0f, left.values.data(),
                              static_cast<int>(left.columns), right.values.data(), static_cast<int>(right.columns),
                              0.0f, product.values.data(), static_cast<int>(right.columns));
  return product;
}

FloatMatrix reshape(const std::vector<float>& values, std::size_t rows, std::size_t columns) {
  FloatMatrix result;
  result.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    // The caller must supply at least rows · columns values; the iterators are not checked against
    // the end, and values beyond that are ignored.
    const auto begin = values.begin() + static_cast<std::ptrdiff_t>(r * columns);
    result.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(columns));
  }
  return result;
}

}  // namespace tessivane
