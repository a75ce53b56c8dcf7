// `EmbeddingExtractor`: one 256-value speaker embedding per activity mask of
// a chunk of 16 kHz audio, from the "wespeaker_v2" model (a fixed batch of
// three rows of 160000 samples and a frame mask per row; only row 0 is
// used). A short chunk and its masks are repeated from their start to fill
// the model's row, so the model never sees a silent tail.
//
//   EmbeddingExtractor extractor(models.embeddingModel);
//   auto embeddings = extractor.getEmbeddings(chunk, masks, 0.0f);
//   // one entry per mask; 256 zeros for a mask below the threshold
//
// No lock: its owner calls it from one thread at a time. The buffers are
// made per call; the model is shared and read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "libs/sondrel/runtime/aligned_memory_optimizer.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

// Repeats the first `filled` values of the row until the row is full, each
// step copying as much of the prefix as fits. Returns the filled length
// before the first step and after each one; a prefix of 0 stays 0.
std::vector<std::int64_t> repeatPrefix(std::span<float> row, std::int64_t filled);

// The mask frames that correspond to real audio: min(F, (F × S + 80000) ÷
// 160000), rounded half up, computed in 64 bits.
std::int64_t validMaskFrames(std::int64_t maskFrames, std::int64_t sampleCount);

class EmbeddingExtractor {
public:
  static constexpr std::int64_t chunkSamples = 160000;
  static constexpr std::int64_t batchSize = 3;
  static constexpr std::int64_t embeddingSize = 256;

  explicit EmbeddingExtractor(std::shared_ptr<korvello::MLModel> embeddingModel);

  // Throws DiarizerError::processingFailed for a mask whose length is not
  // the first mask's (before any prediction) or an unreadable "embedding";
  // allocation and prediction errors pass through.
  std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                const std::vector<std::vector<float>>& masks,
                                                float minActivityThreshold) const;

  // The 256 values of row `index`. The array must hold float32 (read through
  // a view) or float16 (converted), contiguously, at least (index + 1) × 256
  // values; anything else is DiarizerError::processingFailed naming
  // "embedding".
  std::vector<float> extractEmbeddingRow(const std::shared_ptr<korvello::MLMultiArray>& array,
                                         std::int64_t index) const;

  std::shared_ptr<korvello::MLModel> wespeakerModel;
  AppLogger logger{"EmbeddingExtractor"};
  std::shared_ptr<AlignedMemoryOptimizer> memoryOptimizer = std::make_shared<AlignedMemoryOptimizer>();
};

}  // namespace sondrel
