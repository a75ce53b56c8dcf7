// The catalogue of the eleven streaming model variants: raw values, display
// names, model repositories, engine families and chunk geometry, read from
// one constant table. `createManager` (streaming_manager_factory.h) turns a
// variant into a recognizer.
//
//   auto variant = streamingModelVariantFromRawValue("nemotron-560ms");  // nemotron560ms
//   std::string_view name = displayName(*variant);                        // "Nemotron 0.6B (560ms)"
//
// Constant data; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/streaming/streaming_chunk_size.h"
#include "libs/sondrel/streaming/unified_config.h"

namespace sondrel {

enum class StreamingModelVariant {
  parakeetEou160ms,
  parakeetEou320ms,
  parakeetEou1280ms,
  nemotron2240ms,
  nemotron1120ms,
  nemotron560ms,
  parakeetUnified2080ms,
  parakeetUnified1120ms,
  parakeetUnified320ms,
  parakeetUnified640ms,
  parakeetUnifiedOffline15s,
};

inline constexpr std::size_t kStreamingModelVariantCount = 11;

enum class StreamingEngineFamily { parakeetEou, nemotron, parakeetUnified };

// Every variant, in declaration order.
const std::array<StreamingModelVariant, kStreamingModelVariantCount>& allStreamingModelVariants();

std::string_view rawValue(StreamingModelVariant variant);
// Exact match of the eleven raw values; nothing for any other text.
std::optional<StreamingModelVariant> streamingModelVariantFromRawValue(std::string_view text);
std::string_view displayName(StreamingModelVariant variant);
Repo repo(StreamingModelVariant variant);
StreamingEngineFamily engineFamily(StreamingModelVariant variant);
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
// The four streaming unified variants only.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);

std::string_view rawValue(StreamingEngineFamily family);
std::optional<StreamingEngineFamily> streamingEngineFamilyFromRawValue(std::string_view text);

}  // namespace sondrel
