#include "libs/sondrel/streaming/encoder_cache_manager.h"

#include <cstring>

namespace sondrel {

namespace {

std::shared_ptr<korvello::MLMultiArray> encoderCacheOutput(const korvello::MLFeatureProvider& output,
                                                           std::string_view key) {
  const auto value = output.featureValue(key);
  if (!value) return nullptr;
  return value->multiArrayValue();
}

}  // namespace

std::shared_ptr<korvello::MLMultiArray> EncoderCacheManager::createZeroArray(
    const std::vector<std::int64_t>& shape, korvello::MLMultiArrayDataType dataType) {
  auto array = korvello::MLMultiArray::make(shape, dataType);
  // A new array is contiguous; zero it whatever the allocator gave.
  std::memset(array->dataPointer(), 0,
              static_cast<std::size_t>(array->count()) * korvello::elementSize(array->dataType()));
  return array;
}

EncoderCacheManager::Caches EncoderCacheManager::createInitialCaches(const CacheConfig& config) {
  Caches caches;
  caches.channel = createZeroArray(config.channelShape, korvello::MLMultiArrayDataType::float32);
  caches.time = createZeroArray(config.timeShape, korvello::MLMultiArrayDataType::float32);
  caches.len = createZeroArray(config.lenShape, korvello::MLMultiArrayDataType::int32);
  return caches;
}

EncoderCacheManager::ExtractedCaches EncoderCacheManager::extractCachesFromOutput(
    const korvello::MLFeatureProvider& output, std::string_view channelKey, std::string_view timeKey,
    std::string_view lenKey) {
  return {encoderCacheOutput(output, channelKey), encoderCacheOutput(output, timeKey),
          encoderCacheOutput(output, lenKey)};
}

}  // namespace sondrel
