// What a transcription request asks for (`DecodingTask`) and how long audio
// is cut before it is transcribed (`ChunkingStrategy`). Plain values; any
// thread. JSON forms are in decoding_options_json.h.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lomarind {

enum class DecodingTask { transcribe, translate };

const std::array<DecodingTask, 2>& allDecodingTasks();
// "transcribe", "translate".
std::string_view description(DecodingTask task);

enum class ChunkingStrategy { none, vad };

const std::array<ChunkingStrategy, 2>& allChunkingStrategies();
// "none", "vad".
std::string_view rawValue(ChunkingStrategy strategy);
// Nothing for any other text.
std::optional<ChunkingStrategy> chunkingStrategy(std::string_view rawValue);

}  // namespace lomarind
