// `AlignedMemoryOptimizer`: the aligned-buffer helper an engine owns. It makes
// zero-filled aligned arrays, keeps a pool of named buffers that the engine
// reuses chunk after chunk, copies sample vectors into arrays and cuts
// zero-copy views.
//
// Every allocation failure is DiarizerError::memoryAllocationFailed; a view
// outside its source is DiarizerError::invalidArrayBounds.
//
// Thread rule: guarded by `bufferLock_` (the pool only); the arrays handed
// out are shared memory, and a pooled buffer is one buffer for every user of
// its key. Ownership rule: pooled buffers live until replaced, cleared or the
// optimizer goes; views keep their source alive.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <ranges>
#include <string>
#include <vector>

#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

class AlignedMemoryOptimizer {
public:
  static constexpr std::int64_t byteAlignment = 64;
  static constexpr std::int64_t tileSize = 16;

  AlignedMemoryOptimizer() = default;
  AlignedMemoryOptimizer(const AlignedMemoryOptimizer&) = delete;
  AlignedMemoryOptimizer& operator=(const AlignedMemoryOptimizer&) = delete;

  std::shared_ptr<korvello::MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                             korvello::MLMultiArrayDataType dataType) const;

  // The buffer pooled under the key when its shape and type match (not
  // cleared); otherwise a new zero-filled one, stored under the key.
  std::shared_ptr<korvello::MLMultiArray> getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                          korvello::MLMultiArrayDataType dataType);
  // Always a new zero-filled buffer, stored under the key.
  std::shared_ptr<korvello::MLMultiArray> initializePooledBuffer(const std::string& key,
                                                                 const std::vector<std::int64_t>& shape,
                                                                 korvello::MLMultiArrayDataType dataType);
  void clearBufferPool();
  // How many buffers the pool holds.
  std::size_t pooledBufferCount() const;

  // Writes the values one after the other into a float32 destination's
  // memory from element `offset`, as many as fit before its element count;
  // with `pad`, zeroes the rest up to that count. Writes nothing to another
  // type or when the offset lies outside 0...count.
  template <std::ranges::input_range Range>
  void optimizedCopy(const Range& source, korvello::MLMultiArray& destination, std::int64_t offset, bool pad) const;

  // A view of `shape` (aligned strides) `offset` elements into the source.
  std::shared_ptr<korvello::MLMultiArray> createZeroCopyView(const std::shared_ptr<korvello::MLMultiArray>& source,
                                                             const std::vector<std::int64_t>& shape,
                                                             std::int64_t offset) const;

private:
  mutable std::mutex bufferLock_;
  // Guarded by bufferLock_.
  std::map<std::string, std::shared_ptr<korvello::MLMultiArray>> bufferPool_;
};

template <std::ranges::input_range Range>
void AlignedMemoryOptimizer::optimizedCopy(const Range& source, korvello::MLMultiArray& destination, std::int64_t offset,
                                       bool pad) const {
  if (destination.dataType() != korvello::MLMultiArrayDataType::float32) return;
  const std::int64_t count = destination.count();
  // An offset outside the array would write out of bounds: refuse it whole.
  if (offset < 0 || offset > count) return;
  float* out = static_cast<float*>(destination.dataPointer()) + offset;
  const std::int64_t room = count - offset;
  std::int64_t copied = 0;
  if constexpr (std::ranges::contiguous_range<Range> && std::ranges::sized_range<Range>) {
    copied = std::min<std::int64_t>(room, static_cast<std::int64_t>(std::ranges::size(source)));
    if (copied > 0) std::memcpy(out, std::ranges::data(source), static_cast<std::size_t>(copied) * sizeof(float));
  } else {
    for (auto it = std::ranges::begin(source); it != std::ranges::end(source) && copied < room; ++it) {
      out[copied++] = static_cast<float>(*it);
    }
  }
  if (pad && copied < room) std::memset(out + copied, 0, static_cast<std::size_t>(room - copied) * sizeof(float));
}

}  // namespace sondrel
