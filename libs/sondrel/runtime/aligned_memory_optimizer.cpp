/*
 * Hands out aligned arrays, either fresh or shared through a pool of named buffers, and cuts views
 * into existing arrays. Allocation and stride layout are left to AlignedMemoryUtils; the code here
 * adds the pool and turns the errors from below into DiarizerError. The pool methods hold
 * bufferLock_ for their whole body, while createAlignedArray takes no lock, which lets them call
 * it with the lock held.
 */
#include "libs/sondrel/runtime/aligned_memory_optimizer.h"

#include "libs/sondrel/runtime/aligned_memory_utils.h"
#include "libs/sondrel/runtime/diarizer_error.h"

namespace sondrel {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> AlignedMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                     MLMultiArrayDataType dataType) const {
  try {
    return AlignedMemoryUtils::createAlignedArray(shape, dataType, true);
  } catch (...) {
    // Catches everything because a negative dimension arrives as MLModelError and an overflow as
    // AlignedMemoryError; both leave as one error.
    throw DiarizerError::memoryAllocationFailed();
  }
}

std::shared_ptr<MLMultiArray> AlignedMemoryOptimizer::getPooledBuffer(const std::string& key,
                                                                  const std::vector<std::int64_t>& shape,
                                                                  MLMultiArrayDataType dataType) {
  std::lock_guard lock(bufferLock_);
  if (auto found = bufferPool_.find(key); found != bufferPool_.end()) {
    if (found->second->shape() == shape && found->second->dataType() == dataType) return found->second;
  }
  auto array = createAlignedArray(shape, dataType);
  // Replaces a buffer whose shape or type no longer fits; holders of the old one keep it through
  // their shared_ptr. A failed allocation throws before this line, so the pool stays as it was.
  bufferPool_[key] = array;
  return array;
}

std::shared_ptr<MLMultiArray> AlignedMemoryOptimizer::initializePooledBuffer(const std::string& key,
                                                                         const std::vector<std::int64_t>& shape,
                                                                         MLMultiArrayDataType dataType) {
  std::lock_guard lock(bufferLock_);
  auto array = createAlignedArray(shape, dataType);
  bufferPool_[key] = array;
  return array;
}

void AlignedMemoryOptimizer::clearBufferPool() {
  std::lock_guard lock(bufferLock_);
  bufferPool_.clear();
}

std::size_t AlignedMemoryOptimizer::pooledBufferCount() const {
  std::lock_guard lock(bufferLock_);
  return bufferPool_.size();
}

std::shared_ptr<MLMultiArray> AlignedMemoryOptimizer::createZeroCopyView(const std::shared_ptr<MLMultiArray>& source,
                                                                     const std::vector<std::int64_t>& shape,
                                                                     std::int64_t offset) const {
  std::vector<std::int64_t> strides;
  std::int64_t extent = 0;
  try {
    strides = AlignedMemoryUtils::calculateOptimalStrides(shape);
  } catch (const AlignedMemoryError&) {
    throw DiarizerError::invalidArrayBounds();
  }
  if (!shape.empty() && __builtin_mul_overflow(strides[0], shape[0], &extent)) throw DiarizerError::invalidArrayBounds();
  std::int64_t end = 0;
  // The bound is the logical element count, so row padding is not offered. With 512 elements, a
  // view of 256 fits at offset 256 (end 512) and fails at 257 (end 513).
  if (offset < 0 || __builtin_add_overflow(offset, extent, &end) || end > source->count()) {
    throw DiarizerError::invalidArrayBounds();
  }
  auto* start = static_cast<char*>(source->dataPointer()) +
                offset * static_cast<std::int64_t>(korvello::elementSize(source->dataType()));
  // The view holds its source, so the memory it shows cannot go away under it.
  return MLMultiArray::wrap(start, shape, source->dataType(), strides, [source](void*) {});
}

}  // namespace sondrel
