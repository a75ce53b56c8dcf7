/*
 * Reserves a new state's buffers so that appending within that room moves no memory, and empties a
 * state.
 */
#include "libs/sondrel/diarization/sortformer/sortformer_streaming_state.h"

namespace sondrel {

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(static_cast<std::size_t>(SortformerConfig::preEncoderDims), 0.0f) {
  spkcache.reserve(static_cast<std::size_t>((config.spkcacheLen + config.spkcacheUpdatePeriod) *
                                            SortformerConfig::preEncoderDims));
  fifo.reserve(static_cast<std::size_t>((config.fifoLen + config.chunkLen) * SortformerConfig::preEncoderDims));
}

void SortformerStreamingState::cleanup() {
  spkcache.clear();
  fifo.clear();
  // Leaves the vector with no values, unlike the constructor's zeros, so a cleaned state is not
  // the same as a new one.
  meanSilenceEmbedding.clear();
  spkcacheLength = 0;
  fifoLength = 0;
  silenceFrameCount = 0;
  spkcachePreds.reset();
  fifoPreds.reset();
}

}  // namespace sondrel
