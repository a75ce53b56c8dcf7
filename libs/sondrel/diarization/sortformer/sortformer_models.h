// `SortformerModels`: the streaming Sortformer diarizer's model bundle: the
// main model and the six preallocated input arrays it is fed from ("chunk",
// "chunk_lengths", "spkcache", "spkcache_lengths", "fifo", "fifo_lengths").
// Loads from a local model package or through the model hub (repository
// "sortformer", with the hub's one cache recovery), chooses compute units,
// reads the chunk geometry a model records in its metadata and runs one
// chunk.
//
//   SortformerModels models = co_await SortformerModels::loadFromModelHub(config);
//   auto out = models.runMainModel(chunk, 104, {}, 0, {}, 0, config);
//
// A value of shared references: copies share the model and the arrays, and
// every inference refills the arrays in place, so one bundle serves one
// inference at a time (the diarizer calls it under its lock). Loads may run
// on any executor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/sortformer_config.h"
#include "libs/sondrel/runtime/aligned_memory_optimizer.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel {

struct SortformerModels {
  struct EmbeddedConfig {
    std::int64_t chunkLen = 0;
    std::int64_t chunkLeftContext = 0;
    std::int64_t chunkRightContext = 0;
    std::int64_t fifoLen = 0;
    std::int64_t spkcacheLen = 0;
    friend bool operator==(const EmbeddedConfig&, const EmbeddedConfig&) = default;
  };
  struct MainModelOutput {
    std::vector<float> predictions;
    std::vector<float> chunkEmbeddings;
    std::int64_t chunkLength = 0;
  };

  std::shared_ptr<korvello::MLModel> mainModel;
  double compilationDuration = 0;
  std::shared_ptr<AlignedMemoryOptimizer> memoryOptimizer;
  std::shared_ptr<korvello::MLMultiArray> chunkArray;
  std::shared_ptr<korvello::MLMultiArray> chunkLengthArray;
  std::shared_ptr<korvello::MLMultiArray> fifoArray;
  std::shared_ptr<korvello::MLMultiArray> fifoLengthArray;
  std::shared_ptr<korvello::MLMultiArray> spkcacheArray;
  std::shared_ptr<korvello::MLMultiArray> spkcacheLengthArray;

  // Allocates the arrays for the configuration's shapes; allocation errors propagate.
  SortformerModels(const SortformerConfig& config, std::shared_ptr<korvello::MLModel> main,
                   double compilationDuration);

  // Compiles the model package at the path (a compiled ".mlmodelc" is
  // refused by the compiler) and loads it. Errors of the model runtime pass
  // through.
  static korvello::Task<SortformerModels> load(SortformerConfig config, std::filesystem::path mainModelPath,
                                               std::optional<korvello::MLComputeUnits> computeUnits = std::nullopt);
  // The configuration's variant and precision from the hub; without a
  // variant, SortformerError::modelLoadFailed before any request.
  static korvello::Task<SortformerModels> loadFromModelHub(
      SortformerConfig config, std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
      std::optional<korvello::MLComputeUnits> computeUnits = std::nullopt, ProgressHandler progressHandler = {});

  // CPU only for the large fp16 heads on a host with less than 8 GiB, with a
  // warning; all units otherwise.
  static korvello::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config);
  static korvello::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config,
                                                          std::uint64_t physicalMemoryBytes);
  // Low-precision accumulation allowed; CPU and neural accelerator when the
  // environment holds "CI" (read on every call), else all units.
  static korvello::MLModelConfiguration defaultConfiguration();

  // The geometry the model records in its metadata; absent when a key is
  // missing or is not a decimal integer.
  std::optional<EmbeddedConfig> embeddedConfig() const;

  // One chunk. Sources longer than an array are cut, shorter ones zero-tailed.
  // Throws the runtime's prediction error or SortformerError::inferenceFailed
  // for a missing output.
  MainModelOutput runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                               std::span<const float> spkcache, std::int64_t spkcacheLength,
                               std::span<const float> fifo, std::int64_t fifoLength,
                               const SortformerConfig& config) const;
};

}  // namespace sondrel
