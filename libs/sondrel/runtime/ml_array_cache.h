// `MLArrayCache`: a process-wide cache of reusable zero-filled aligned arrays,
// keyed by shape and element type, within a budget of 100 arrays shared
// between the keys.
//
// Thread rule: actor: members run on its executor; callers await them.
// Ownership rule: an array handed out belongs to the caller until it is
// returned; the shared cache lives for the whole process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

class MLArrayCache : public korvello::Actor {
public:
  struct CacheKey {
    std::vector<std::int64_t> shape;
    korvello::MLMultiArrayDataType dataType;
    friend auto operator<=>(const CacheKey&, const CacheKey&) = default;
  };

  static constexpr std::size_t maxCacheSize = 100;

  static MLArrayCache& shared();

  // A cached array of the key (the last one returned), or a new zero-filled
  // one. Throws as AlignedMemoryUtils::createAlignedArray.
  korvello::Task<std::shared_ptr<korvello::MLMultiArray>> getArray(std::vector<std::int64_t> shape,
                                                                   korvello::MLMultiArrayDataType dataType);
  // Zeroes the array and keeps it, unless its key already holds its share
  // of the budget (100, or 100 / keys once two or more keys exist).
  korvello::Task<void> returnArray(std::shared_ptr<korvello::MLMultiArray> array);
  // Replaces each key's list with min(5, 100 / pairs) new arrays; with more
  // than 100 pairs, with empty lists. A pair that cannot be allocated keeps
  // what it held.
  korvello::Task<void> prewarm(std::vector<std::pair<std::vector<std::int64_t>, korvello::MLMultiArrayDataType>> shapes);

  // Drops every pooled array.
  korvello::Task<void> clear();
  // How many arrays the key holds (for diagnostics and tests).
  korvello::Task<std::size_t> cachedCount(CacheKey key);

private:
  // Actor state.
  std::map<CacheKey, std::vector<std::shared_ptr<korvello::MLMultiArray>>> cache_;
};

}  // namespace sondrel
