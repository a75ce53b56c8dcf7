/*
 * Lays out, allocates, views, copies and converts arrays whose rows are padded for alignment.
 * checkedStrides fixes the layout and checkedExtent the number of elements it spans, padding
 * included; allocation and views use these two for their size and bounds. The products that size
 * an allocation are tested for overflow, so a huge shape ends in an error and not in a small
 * block. Copying and conversion can walk the array with forEachRow, which lets source and
 * destination have different row strides.
 */
#include "libs/sondrel/runtime/aligned_memory_utils.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/accelerate/half.h"
#include "platform/mlmodel/ml_model_error.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

const char* caseName(AlignedMemoryError::Case c) {
  switch (c) {
    case AlignedMemoryError::Case::allocationFailed: return "allocationFailed";
    case AlignedMemoryError::Case::invalidShape: return "invalidShape";
    case AlignedMemoryError::Case::unsupportedDataType: return "unsupportedDataType";
  }
  return "unknown";
}

// True when the product fits; otherwise out holds a wrapped value that the caller must not use.
bool multiplyChecked(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// Aligned strides, or none when a product does not fit 64 bits.
std::optional<std::vector<std::int64_t>> checkedStrides(const std::vector<std::int64_t>& shape) {
  const std::size_t n = shape.size();
  std::vector<std::int64_t> strides(n);
  if (n == 0) return strides;
  strides[n - 1] = 1;
  if (n > 1) {
    const std::int64_t last = shape[n - 1];
    // The rounding below adds 15 first, so a last dimension near the 64-bit limit must be refused
    // here.
    if (last > std::numeric_limits<std::int64_t>::max() - (AlignedMemoryUtils::tileSize - 1)) return std::nullopt;
    // Rounds the row up to whole tiles: 17 gives (17 + 15) / 16 × 16 = 32, and 16 stays 16.
    strides[n - 2] = (last + AlignedMemoryUtils::tileSize - 1) / AlignedMemoryUtils::tileSize * AlignedMemoryUtils::tileSize;
    // Starts at n - 3 because the condition decrements before the body runs; with two dimensions
    // there is nothing left to do. For {2, 3, 20} it sets stride 0 to 32 × 3 = 96.
    for (std::size_t i = n - 2; i-- > 0;) {
      if (!multiplyChecked(strides[i + 1], shape[i + 1], strides[i])) return std::nullopt;
    }
  }
  return strides;
}

// Elements spanned up to the end of the last padded row: {2, 17} with strides {32, 1} gives 64,
// not 34. It reads only the outermost dimension, whose stride already covers the inner ones in a
// checkedStrides layout.
std::optional<std::int64_t> checkedExtent(const std::vector<std::int64_t>& shape,
                                          const std::vector<std::int64_t>& strides) {
  if (shape.empty()) return 0;
  std::int64_t extent = 0;
  if (!multiplyChecked(strides[0], shape[0], extent)) return std::nullopt;
  return extent;
}

void requireNonNegative(const std::vector<std::int64_t>& shape) {
  for (std::int64_t d : shape) {
    if (d < 0) {
      throw korvello::MLModelError(korvello::MLModelErrorCode::invalidMultiArray, "negative dimension in multi-array shape");
    }
  }
}

// Calls `row(sourceElement, destinationElement)` once per innermost row, in
// row-major order of the outer indices. Empty shapes and zero dimensions give no rows.
template <class Row>
void forEachRow(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& sourceStrides,
                const std::vector<std::int64_t>& destinationStrides, Row row) {
  const std::size_t outer = shape.size() - 1;
  // The loop below calls row before it tests a bound, so a zero dimension has to leave here.
  for (std::int64_t d : shape) {
    if (d == 0) return;
  }
  std::vector<std::int64_t> index(outer, 0);
  for (;;) {
    std::int64_t source = 0;
    std::int64_t destination = 0;
    for (std::size_t i = 0; i < outer; ++i) {
      source += index[i] * sourceStrides[i];
      destination += index[i] * destinationStrides[i];
    }
    row(source, destination);
    std::size_t i = outer;
    // Counts like an odometer: the last outer index moves first and carries left when it reaches
    // its dimension. {2, 3, 17} gives (0,0), (0,1), (0,2), (1,0) and so on, six rows; a carry out
    // of index 0 ends the walk.
    while (i > 0) {
      --i;
      if (++index[i] < shape[i]) break;
      index[i] = 0;
      if (i == 0) return;
    }
    // With one dimension there is no outer index to advance; without this the single row would
    // repeat for ever.
    if (outer == 0) return;
  }
}

}  // namespace

AlignedMemoryError::AlignedMemoryError(Case c) : Error("AlignedMemoryError", static_cast<int>(c), caseName(c)), case_(c) {}

namespace AlignedMemoryUtils {

std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape) {
  auto strides = checkedStrides(shape);
  if (!strides) throw AlignedMemoryError(AlignedMemoryError::Case::allocationFailed);
  return *strides;
}

std::int64_t getElementSize(MLMultiArrayDataType dataType) { return static_cast<std::int64_t>(korvello::elementSize(dataType)); }

std::shared_ptr<MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType,
                                                 bool zeroClear) {
  requireNonNegative(shape);
  auto strides = checkedStrides(shape);
  if (!strides) throw AlignedMemoryError(AlignedMemoryError::Case::allocationFailed);
  auto extent = checkedExtent(shape, *strides);
  std::int64_t bytes = 0;
  if (!extent || !multiplyChecked(*extent, getElementSize(dataType), bytes) ||
      bytes > std::numeric_limits<std::int64_t>::max() - byteAlignment) {
    throw AlignedMemoryError(AlignedMemoryError::Case::allocationFailed);
  }
  // aligned_alloc wants a size that is a multiple of the alignment. Empty arrays get one full
  // block, so null can only mean failure.
  bytes = bytes == 0 ? byteAlignment : (bytes + byteAlignment - 1) / byteAlignment * byteAlignment;
  void* data = std::aligned_alloc(byteAlignment, static_cast<std::size_t>(bytes));
  if (data == nullptr) throw AlignedMemoryError(AlignedMemoryError::Case::allocationFailed);
  if (zeroClear) std::memset(data, 0, static_cast<std::size_t>(bytes));
  try {
    return MLMultiArray::wrap(data, shape, dataType, *strides, [](void* p) { std::free(p); });
  } catch (...) {
    std::free(data);
    throw;
  }
}

std::shared_ptr<MLMultiArray> createZeroCopyView(const std::shared_ptr<MLMultiArray>& source, std::int64_t offset,
                                                 const std::vector<std::int64_t>& shape,
                                                 std::optional<std::vector<std::int64_t>> strides) {
  requireNonNegative(shape);
  if (!strides) {
    auto aligned = checkedStrides(shape);
    if (!aligned) throw AlignedMemoryError(AlignedMemoryError::Case::invalidShape);
    strides = std::move(aligned);
  }
  if (strides->size() != shape.size()) throw AlignedMemoryError(AlignedMemoryError::Case::invalidShape);
  const auto need = checkedExtent(shape, *strides);
  // Bounds the view by the source's padded extent, so it may reach into row padding.
  const auto offers = checkedExtent(source->shape(), source->strides());
  std::int64_t end = 0;
  if (offset < 0 || !need || !offers || __builtin_add_overflow(offset, *need, &end) || end > *offers) {
    throw AlignedMemoryError(AlignedMemoryError::Case::invalidShape);
  }
  auto* start = static_cast<char*>(source->dataPointer()) + offset * getElementSize(source->dataType());
  // The view holds its source, so the memory it shows cannot go away under it.
  return MLMultiArray::wrap(start, shape, source->dataType(), *strides, [source](void*) {});
}

void strideAwareCopy(const MLMultiArray& source, MLMultiArray& destination) {
  const auto& shape = source.shape();
  if (shape.empty()) return;
  if (shape != destination.shape() || source.dataType() != destination.dataType()) return;
  // Rows are moved with memcpy, which needs neighbouring elements to be adjacent on both sides.
  if (source.strides().back() != 1 || destination.strides().back() != 1) return;
  const std::int64_t size = getElementSize(source.dataType());
  const auto* from = static_cast<const char*>(source.dataPointer());
  auto* to = static_cast<char*>(destination.dataPointer());
  if (source.strides() == destination.strides()) {
    // Equal layouts go over as one block, row padding included: shape {2, 17} with strides {32, 1}
    // copies 64 elements.
    std::memcpy(to, from, static_cast<std::size_t>(source.strides()[0] * shape[0] * size));
    return;
  }
  if (shape.size() == 1) {
    std::memcpy(to, from, static_cast<std::size_t>(shape[0] * size));
    return;
  }
  const std::int64_t rowBytes = shape.back() * size;
  forEachRow(shape, source.strides(), destination.strides(), [&](std::int64_t s, std::int64_t d) {
    std::memcpy(to + d * size, from + s * size, static_cast<std::size_t>(rowBytes));
  });
}

std::shared_ptr<MLMultiArray> convertToFloat16(const MLMultiArray& source) {
  if (source.dataType() != MLMultiArrayDataType::float32) {
    throw AlignedMemoryError(AlignedMemoryError::Case::unsupportedDataType);
  }
  // Left uncleared because each element is written below; the row padding stays indeterminate.
  auto result = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
  const auto* from = static_cast<const float*>(source.dataPointer());
  auto* to = static_cast<std::uint16_t*>(result->dataPointer());
  const auto& shape = source.shape();
  if (shape.empty()) {
    to[0] = korvello::accelerate::floatToHalf(from[0]);
    return result;
  }
  // Row by row with both layouts: a padded source (last dimension not a
  // multiple of 16) keeps every element at its own position.
  const std::int64_t columns = shape.back();
  // The result's step is 1 by construction, so the source's step decides between the bulk call and
  // the element loop.
  const std::int64_t sourceStep = source.strides().back();
  const std::int64_t destinationStep = result->strides().back();
  forEachRow(shape, source.strides(), result->strides(), [&](std::int64_t s, std::int64_t d) {
    if (sourceStep == 1 && destinationStep == 1) {
      korvello::accelerate::convertFloatToHalf(from + s, to + d, static_cast<std::size_t>(columns));
      return;
    }
    for (std::int64_t c = 0; c < columns; ++c) {
      to[d + c * destinationStep] = korvello::accelerate::floatToHalf(from[s + c * sourceStep]);
    }
  });
  return result;
}

}  // namespace AlignedMemoryUtils
}  // namespace sondrel
