// `SortformerStateUpdater`: advances the streaming state after one model
// chunk. It cuts out the chunk core's probabilities (final) and the right
// context's (tentative), appends the core to the FIFO, moves the oldest
// FIFO frames into the speaker cache when the FIFO overflows, keeps the
// mean embedding of silence, and compresses the cache back to its size by
// keeping each speaker's most telling frames.
//
//   StreamingUpdateResult result = updater.streamingUpdate(state, embeddings, preds, 1, 7);
//
// Plain value; changes only the state it is handed. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "libs/sondrel/diarization/sortformer/sortformer_streaming_state.h"
#include "libs/sondrel/diarization/sortformer/streaming_update_result.h"
#include "libs/sondrel/hub/sortformer_config.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

struct SortformerStateUpdater {
  AppLogger logger{"SortformerStateUpdater"};
  SortformerConfig config;

  explicit SortformerStateUpdater(SortformerConfig config_) : config(std::move(config_)) {}

  // `chunk`: embeddings of the chunk rows (left context, core, right context);
  // `preds`: probabilities of the cache, FIFO and chunk rows; contexts in
  // output frames. Throws SortformerError (configurationError,
  // insufficientChunkLength, insufficientPredsLength) with nothing changed
  // but, for a late check, the FIFO's new estimate.
  StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                        std::span<const float> preds, std::int64_t leftContext,
                                        std::int64_t rightContext) const;

  static std::vector<float> applySigmoid(std::span<const float> values);

  // The compression's scores of `rows` cache frames (probabilities row by
  // row), after the weak scores are dropped and the recency, strong and weak
  // bonuses added: what the selection ranks, `numSpeakers` per frame.
  static std::vector<float> compressionScores(const SortformerConfig& config, std::span<const float> probabilities,
                                              std::int64_t rows);

private:
  void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embeddings,
                            std::span<const float> probabilities) const;
  void compressSpeakerCache(SortformerStreamingState& state) const;
};

}  // namespace sondrel
