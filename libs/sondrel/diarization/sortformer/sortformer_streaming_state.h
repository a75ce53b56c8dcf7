// `SortformerStreamingState`: what the streaming Sortformer model carries
// from chunk to chunk: the compressed speaker cache and the FIFO of recent
// frame embeddings (rows of `preEncoderDims` values), their latest speaker
// probabilities, and the running mean embedding of silence.
//
// Plain value, any thread; the diarizer copies it out under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "libs/sondrel/hub/sortformer_config.h"

namespace sondrel {

struct SortformerStreamingState {
  std::vector<float> spkcache;
  std::int64_t spkcacheLength = 0;
  // Absent until the cache first overflows.
  std::optional<std::vector<float>> spkcachePreds;
  std::vector<float> fifo;
  std::int64_t fifoLength = 0;
  // Absent before the first chunk.
  std::optional<std::vector<float>> fifoPreds;
  std::vector<float> meanSilenceEmbedding;
  std::int64_t silenceFrameCount = 0;

  SortformerStreamingState() = default;
  // Empty cache and FIFO with room for the most they hold between two pops
  // and compressions; a zero silence embedding.
  explicit SortformerStreamingState(const SortformerConfig& config);

  // Empties everything; a session builds a fresh state afterwards.
  void cleanup();
};

}  // namespace sondrel
