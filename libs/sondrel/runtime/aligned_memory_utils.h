// Aligned model buffers: 64-byte aligned memory whose innermost rows are
// padded to whole tiles of 16 elements, zero-copy views on such memory, a
// stride-aware copy and a float16 conversion.
//
// Aligned strides of a shape: the last is 1, the one before it the last
// dimension rounded up to 16, each earlier one the next stride times the next
// dimension: (2, 3, 20) → (96, 32, 1). The extent of a layout is stride 0 ×
// dimension 0 elements. Element sizes: float16 2 bytes, float32 and int32 4.
//
// Thread rule: stateless and safe from any thread; the arrays are plain shared
// memory that two threads must not write at once. Ownership rule: an aligned
// array owns its memory; a view keeps its source alive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

class AlignedMemoryError : public korvello::Error {
public:
  enum class Case { allocationFailed = 0, invalidShape = 1, unsupportedDataType = 2 };
  explicit AlignedMemoryError(Case c);
  Case errorCase() const { return case_; }

private:
  Case case_;
};

namespace AlignedMemoryUtils {

inline constexpr std::int64_t byteAlignment = 64;
inline constexpr std::int64_t tileSize = 16;

std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);
std::int64_t getElementSize(korvello::MLMultiArrayDataType dataType);

// A new array over aligned memory of the shape's aligned layout (at least 64
// bytes). Throws AlignedMemoryError (allocationFailed, also for a layout too
// large to count) or the platform's error for a negative dimension.
std::shared_ptr<korvello::MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                           korvello::MLMultiArrayDataType dataType, bool zeroClear);

// A view of `shape` starting `offset` elements into the source, with the
// given strides or the shape's aligned ones. Throws AlignedMemoryError
// (invalidShape) when it would reach past the source's extent.
std::shared_ptr<korvello::MLMultiArray> createZeroCopyView(const std::shared_ptr<korvello::MLMultiArray>& source,
                                                           std::int64_t offset, const std::vector<std::int64_t>& shape,
                                                           std::optional<std::vector<std::int64_t>> strides = {});

// Copies every element between arrays of the same shape and type whose
// innermost stride is 1, row by row with each array's strides. Any other
// pair is refused: nothing is written.
void strideAwareCopy(const korvello::MLMultiArray& source, korvello::MLMultiArray& destination);

// A new float16 array of the same shape, in the aligned layout, holding the
// float32 source's elements at their positions. Throws AlignedMemoryError
// (unsupportedDataType) for another source type, or an allocation error.
std::shared_ptr<korvello::MLMultiArray> convertToFloat16(const korvello::MLMultiArray& source);

}  // namespace AlignedMemoryUtils
}  // namespace sondrel
