/*
 * Recycles arrays by shape and element type: getArray takes one from its key's list or allocates,
 * and returnArray zeroes it and puts it back. Apart from shared(), each method first hops to the
 * actor's executor, which keeps access to the map serial without a lock. A caller must stop using
 * an array once it has returned it, since the next getArray may hand it to someone else.
 */
#include "libs/sondrel/runtime/ml_array_cache.h"

#include "libs/sondrel/runtime/aligned_memory_utils.h"

namespace sondrel {

MLArrayCache& MLArrayCache::shared() {
  static MLArrayCache* cache = new MLArrayCache();  // never destroyed: tasks may use it until the process ends
  return *cache;
}

korvello::Task<std::shared_ptr<korvello::MLMultiArray>> MLArrayCache::getArray(std::vector<std::int64_t> shape,
                                                                               korvello::MLMultiArrayDataType dataType) {
  co_await korvello::hopTo(executor());
  auto found = cache_.find(CacheKey{shape, dataType});
  if (found != cache_.end() && !found->second.empty()) {
    auto array = std::move(found->second.back());
    // The key stays in the map even when its list runs empty, so it still counts in returnArray's
    // division of the budget.
    found->second.pop_back();
    co_return array;
  }
  co_return AlignedMemoryUtils::createAlignedArray(shape, dataType, true);
}

korvello::Task<void> MLArrayCache::returnArray(std::shared_ptr<korvello::MLMultiArray> array) {
  co_await korvello::hopTo(executor());
  CacheKey key{array->shape(), array->dataType()};
  // Counted before the lookup below can add a key, so a new key is not part of its own limit.
  // Three keys give 100 / 3 = 33 arrays each; more than 100 give 0.
  const std::size_t keys = cache_.size();
  const std::size_t limit = keys < 2 ? maxCacheSize : maxCacheSize / keys;
  auto& list = cache_[std::move(key)];
  if (list.size() >= limit) co_return;
  // Zeroing on return lets getArray hand out a cached array as it is.
  for (std::int64_t i = 0; i < array->count(); ++i) array->setFloatValue(i, 0);
  list.push_back(std::move(array));
}

korvello::Task<void> MLArrayCache::prewarm(
    std::vector<std::pair<std::vector<std::int64_t>, korvello::MLMultiArrayDataType>> shapes) {
  co_await korvello::hopTo(executor());
  // Also keeps the division below from dividing by zero.
  if (shapes.empty()) co_return;
  const std::size_t perPair = std::min<std::size_t>(5, maxCacheSize / shapes.size());
  for (const auto& [shape, dataType] : shapes) {
    std::vector<std::shared_ptr<korvello::MLMultiArray>> arrays;
    try {
      for (std::size_t i = 0; i < perPair; ++i) arrays.push_back(AlignedMemoryUtils::createAlignedArray(shape, dataType, true));
    } catch (...) {
      continue;  // this shape is skipped; its key keeps what it held
    }
    cache_[CacheKey{shape, dataType}] = std::move(arrays);
  }
}

korvello::Task<void> MLArrayCache::clear() {
  co_await korvello::hopTo(executor());
  cache_ = {};
}

korvello::Task<std::size_t> MLArrayCache::cachedCount(CacheKey key) {
  co_await korvello::hopTo(executor());
  // A lookup with find adds no key, so asking for a count does not shrink the other keys' shares.
  auto found = cache_.find(key);
  co_return found == cache_.end() ? 0 : found->second.size();
}

}  // namespace sondrel
