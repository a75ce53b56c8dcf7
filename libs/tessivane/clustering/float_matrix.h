// The shapes the clustering functions trade in: a vector is a list of
// floats, a matrix a list of rows (its column count is the length of its
// first row), and a flat matrix a row-major list with its row and column
// counts. Plain values.
#pragma once

#include <cstddef>
#include <vector>

namespace tessivane {

using FloatVector = std::vector<float>;
using FloatMatrix = std::vector<FloatVector>;

struct FlatMatrix {
  std::vector<float> values;
  std::size_t rows = 0;
  std::size_t columns = 0;

  friend bool operator==(const FlatMatrix&, const FlatMatrix&) = default;
};

}  // namespace tessivane
