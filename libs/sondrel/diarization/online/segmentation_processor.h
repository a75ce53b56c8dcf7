// `SegmentationProcessor`: runs the chunked diarizer's powerset
// segmentation model on one fixed-length chunk of 16 kHz audio and decodes
// its "segments" output ([batch, frames, classes] scores, read as float32 or
// float16) into per-frame activity of three local speakers: for each frame
// the class with the highest score (ties to the lower class) and its row of
// the powerset table (classes 0 to 6: nobody, one speaker, two speakers).
//
//   SegmentationProcessor processor;
//   auto result = processor.getSegments(samples, *models.segmentationModel, 160000);
//   // result.segments[0][frame][speaker] is 1.0 or 0.0
//
// A value without a lock: the prediction runs synchronously on the caller's
// thread; the shared memory optimizer guards its own pool.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "libs/sondrel/runtime/aligned_memory_optimizer.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

// Indexed by batch, frame and local speaker.
using SpeakerActivity = std::vector<std::vector<std::vector<float>>>;

struct SegmentationResult {
  SpeakerActivity segments;  // one batch
  std::unique_ptr<korvello::MLFeatureProvider> featureProvider;  // the model's output
};

struct SegmentationProcessor {
  AppLogger logger{"Segmentation"};
  std::shared_ptr<AlignedMemoryOptimizer> memoryOptimizer = std::make_shared<AlignedMemoryOptimizer>();

  // The first `chunkSize` samples of the slice, zero-padded when it is
  // shorter, as the model's "audio" [1, 1, chunkSize]. Throws
  // DiarizerError::processingFailed for a missing "segments" output, one of
  // fewer than three dimensions or no batch or classes, one not readable as
  // float32 or float16, or a winning class without a table row; allocation
  // and prediction errors pass through.
  SegmentationResult getSegments(std::span<const float> audioChunk, const korvello::MLModel& segmentationModel,
                                 std::int64_t chunkSize) const;
};

}  // namespace sondrel
