// The state tensors of the cache-aware streaming encoders: a channel cache,
// a time cache and the cache length go into every encoder call and come back
// updated. Made zero-filled for a start or a reset, read back out of a result.
//
//   auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
//   auto next = EncoderCacheManager::extractCachesFromOutput(*output, "new_cache_last_channel", ...);
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace sondrel {

struct EncoderCacheManager {
  struct CacheConfig {
    std::vector<std::int64_t> channelShape;
    std::vector<std::int64_t> timeShape;
    std::vector<std::int64_t> lenShape;
  };

  struct Caches {
    std::shared_ptr<korvello::MLMultiArray> channel;
    std::shared_ptr<korvello::MLMultiArray> time;
    std::shared_ptr<korvello::MLMultiArray> len;
  };

  struct ExtractedCaches {
    std::shared_ptr<korvello::MLMultiArray> channel;  // null when the output is missing
    std::shared_ptr<korvello::MLMultiArray> time;
    std::shared_ptr<korvello::MLMultiArray> len;
  };

  // Throws the platform's MLModelError for a shape it rejects.
  static std::shared_ptr<korvello::MLMultiArray> createZeroArray(const std::vector<std::int64_t>& shape,
                                                                 korvello::MLMultiArrayDataType dataType);
  // Channel and time caches in 32-bit floats, the length in 32-bit ints, made
  // in that order; the first failure is thrown.
  static Caches createInitialCaches(const CacheConfig& config);
  static ExtractedCaches extractCachesFromOutput(const korvello::MLFeatureProvider& output,
                                                 std::string_view channelKey, std::string_view timeKey,
                                                 std::string_view lenKey);
};

}  // namespace sondrel
