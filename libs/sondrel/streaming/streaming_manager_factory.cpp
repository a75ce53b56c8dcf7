/*
 * Builds a speech recognizer for a variant in two steps: the variant's table row becomes an
 * argument record, and the record's position in the std::variant picks one of four makers.
 * Registration objects fill those places and createManager reads them later, so a kind has to be
 * registered before it is first asked for. The registry mutex covers access to the makers, not the
 * call of one.
 */
#include "libs/sondrel/streaming/streaming_manager_factory.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>

#include "libs/sondrel/asr/manager/asr_error.h"

namespace sondrel {

namespace {

// A maker's place is its kind's enumerator value, so the array length has to grow with
// StreamingManagerKind. An empty function marks a kind without a maker.
struct StreamingManagerRegistry {
  std::mutex mutex;
  std::array<StreamingManagerMaker, 4> makers;  // guarded by mutex
};

// Made on first use, so registrations in other objects' static
// initialisation find it whatever the order.
StreamingManagerRegistry& streamingManagerRegistry() {
  static StreamingManagerRegistry registry;
  return registry;
}

}  // namespace

std::string_view rawValue(StreamingManagerKind kind) {
  switch (kind) {
    case StreamingManagerKind::endOfUtterance: return "endOfUtterance";
    case StreamingManagerKind::nemotron: return "nemotron";
    case StreamingManagerKind::streamingUnified: return "streamingUnified";
    case StreamingManagerKind::offlineUnified: return "offlineUnified";
  }
  return "";
}

// The cast holds because the alternatives of StreamingManagerArguments stand in the same order as
// the enumerators: NemotronManagerArguments has index 1, and so has nemotron. Reordering one list
// alone would send records to the wrong maker.
StreamingManagerKind kindOf(const StreamingManagerArguments& arguments) {
  return static_cast<StreamingManagerKind>(arguments.index());
}

StreamingManagerArguments streamingManagerArguments(StreamingModelVariant variant,
                                                    std::optional<korvello::MLModelConfiguration> configuration) {
  korvello::MLModelConfiguration cfg = configuration.value_or(korvello::MLModelConfiguration{});
  if (auto chunkSize = eouChunkSize(variant)) {
    return EouManagerArguments{cfg, *chunkSize, 1280, false};
  }
  if (auto chunkSize = nemotronChunkSize(variant)) {
    return NemotronManagerArguments{cfg, *chunkSize};
  }
  if (auto config = unifiedConfig(variant)) {
    return StreamingUnifiedManagerArguments{cfg, *config, UnifiedEncoderPrecision::int8};
  }
  // The offline row alone gets here: both its chunk sizes are empty and its unified frame count is
  // 0.
  return OfflineUnifiedManagerArguments{cfg, UnifiedConfig::standard(13, 13), UnifiedEncoderPrecision::int8};
}

StreamingManagerRegistration::StreamingManagerRegistration(StreamingManagerKind kind, StreamingManagerMaker maker) {
  auto& registry = streamingManagerRegistry();
  std::lock_guard lock(registry.mutex);
  auto& slot = registry.makers[static_cast<std::size_t>(kind)];
  assert(!slot && "a second streaming manager maker for one kind");
  slot = std::move(maker);
}

std::shared_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   std::optional<korvello::MLModelConfiguration> configuration) {
  StreamingManagerArguments arguments = streamingManagerArguments(variant, std::move(configuration));
  // Copied under the lock but called after its release, so a slow maker holds up no other thread,
  // and one that calls createManager itself does not deadlock on the non-recursive mutex.
  StreamingManagerMaker maker;
  {
    auto& registry = streamingManagerRegistry();
    std::lock_guard lock(registry.mutex);
    maker = registry.makers[static_cast<std::size_t>(kindOf(arguments))];
  }
  if (!maker) {
    throw ASRError::processingFailed("No streaming manager is registered for " + std::string(rawValue(variant)));
  }
  return maker(arguments);
}

namespace detail {

StreamingManagerMaker exchangeStreamingManagerMaker(StreamingManagerKind kind, StreamingManagerMaker maker) {
  auto& registry = streamingManagerRegistry();
  std::lock_guard lock(registry.mutex);
  return std::exchange(registry.makers[static_cast<std::size_t>(kind)], std::move(maker));
}

}  // namespace detail

}  // namespace sondrel
