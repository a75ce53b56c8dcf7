// `MLShapedArray<Scalar>`: a shape and its scalars in row-major order, the
// typed copy in which callers hand arrays to and take them from the model
// records. Plain value; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace lomarind {

template <class Scalar>
struct MLShapedArray {
  std::vector<std::int64_t> shape;
  std::vector<Scalar> scalars;

  friend bool operator==(const MLShapedArray&, const MLShapedArray&) = default;
};

}  // namespace lomarind
