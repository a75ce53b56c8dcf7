// `OfflineSortformerModels`: the offline Sortformer model with its two
// preallocated inputs ("mel", band-major [1, 128, 3072], and "mel_length"),
// loaded from a local model or through the model hub (repository
// "sortformer", with the hub's one cache recovery). One window per call.
//
// A value of shared references: copies share the model and the arrays, and
// every window refills them, so one bundle serves one window at a time (the
// diarizer calls it under its lock). Loads may run on any executor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/diarization/sortformer/offline_sortformer_config.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/runtime/aligned_memory_optimizer.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

struct OfflineSortformerModels {
  std::shared_ptr<korvello::MLModel> mainModel;
  double compilationDuration = 0;
  OfflineSortformerConfig config;
  std::shared_ptr<AlignedMemoryOptimizer> memoryOptimizer;
  std::shared_ptr<korvello::MLMultiArray> melArray;
  std::shared_ptr<korvello::MLMultiArray> melLengthArray;

  OfflineSortformerModels(OfflineSortformerConfig config, std::shared_ptr<korvello::MLModel> main,
                          double compilationDuration);

  // A ".mlmodelc" path is loaded as it is; anything else is compiled first.
  static korvello::Task<OfflineSortformerModels> load(OfflineSortformerConfig config, std::filesystem::path modelPath,
                                                      korvello::MLComputeUnits computeUnits);
  static korvello::Task<OfflineSortformerModels> loadFromModelHub(OfflineSortformerConfig config,
                                                                  std::optional<std::filesystem::path> cacheDirectory,
                                                                  korvello::MLComputeUnits computeUnits,
                                                                  ProgressHandler progressHandler = {});

  // `melTimeMajor`: at least min(W, validMelFrames) frames of 128 values.
  // The model's "speaker_preds"; SortformerError::inferenceFailed when missing.
  std::vector<float> runOffline(std::span<const float> melTimeMajor, std::int64_t validMelFrames) const;
};

}  // namespace sondrel
