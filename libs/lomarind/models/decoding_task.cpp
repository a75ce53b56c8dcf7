/*
 * Lists the tasks and chunking strategies and converts them to and from their text.
 */
#include "libs/lomarind/models/decoding_task.h"

namespace lomarind {

const std::array<DecodingTask, 2>& allDecodingTasks() {
  // Static, so the returned reference stays valid after the call.
  static constexpr std::array<DecodingTask, 2> cases = {DecodingTask::transcribe, DecodingTask::translate};
  return cases;
}

std::string_view description(DecodingTask task) {
  // Whatever is not transcribe reads as "translate", so a new enumerator needs its own branch
  // here.
  return task == DecodingTask::transcribe ? "transcribe" : "translate";
}

const std::array<ChunkingStrategy, 2>& allChunkingStrategies() {
  static constexpr std::array<ChunkingStrategy, 2> cases = {ChunkingStrategy::none, ChunkingStrategy::vad};
  return cases;
}

std::string_view rawValue(ChunkingStrategy strategy) { return strategy == ChunkingStrategy::none ? "none" : "vad"; }

std::optional<ChunkingStrategy> chunkingStrategy(std::string_view rawValue) {
  // The match is exact: "VAD" gives nothing.
  if (rawValue == "none") return ChunkingStrategy::none;
  if (rawValue == "vad") return ChunkingStrategy::vad;
  return std::nullopt;
}

}  // namespace lomarind
