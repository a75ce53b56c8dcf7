// `OfflineDiarizerManager`: the offline speaker diarizer. It turns a whole
// recording (a file, samples at the configured rate, or any sample source)
// into timed speaker segments "S1", "S2", ... with per-speaker embeddings and
// stage timings. `prepare` runs segmentation and embedding extraction as two
// concurrent child tasks joined by a chunk stream; `cluster` clusters the
// embeddings and rebuilds the timeline.
//
//   OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
//   manager.initialize(co_await OfflineDiarizerModels::load(directory));
//   DiarizationResult result = co_await manager.process(recording, [](auto done, auto total) { ... });
//
// Not thread-safe: use one manager from one task at a time. The progress
// callback runs on the segmentation task. Cancelling the caller's task
// cancels both child tasks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/audio/audio_sample_source.h"
#include "libs/sondrel/diarization/offline/diarization_result.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_config.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_models.h"
#include "libs/sondrel/diarization/offline/offline_segmentation.h"
#include "libs/sondrel/diarization/offline/timed_embedding.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace sondrel {

struct PreparedDiarization {
  std::shared_ptr<const AudioSampleSource> audioSource;  // re-embedding may still read it
  SegmentationOutput segmentation;
  std::vector<TimedEmbedding> timedEmbeddings;
  double audioLoadingSeconds = 0;
  double segmentationSeconds = 0;
  double embeddingExtractionSeconds = 0;
  double prepareWallSeconds = 0;

  std::int64_t segmentationChunkCount() const { return segmentation.numChunks; }
  std::int64_t embeddingCount() const { return static_cast<std::int64_t>(timedEmbeddings.size()); }
};

class OfflineDiarizerManager {
public:
  // (completed chunks, expected chunks); called on the segmentation task.
  using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;
  // How models are loaded; tests replace it.
  using ModelLoader = std::function<korvello::Task<OfflineDiarizerModels>(
      std::filesystem::path, std::optional<korvello::MLModelConfiguration>)>;

  explicit OfflineDiarizerManager(OfflineDiarizerConfig config);

  const OfflineDiarizerConfig& config() const { return config_; }
  const AppLogger& logger() const { return logger_; }
  const std::optional<OfflineDiarizerModels>& models() const { return models_; }

  void initialize(OfflineDiarizerModels models);
  // Loads (once, unless forced), stores and prewarms the models, with one
  // fallback reload after a failure. The cache folder "speaker-diarization"
  // is purged before a forced load and before the fallback, but never in
  // offline mode, after a cancellation or after a transient network error:
  // those models could not be fetched again.
  korvello::Task<void> prepareModels(std::optional<std::filesystem::path> directory = std::nullopt,
                                     std::optional<korvello::MLModelConfiguration> configuration = std::nullopt,
                                     bool forceRedownload = false);
  void setModelLoader(ModelLoader loader) { loader_ = std::move(loader); }

  // The file is decoded into a temporary sample file that is removed on every exit.
  korvello::Task<DiarizationResult> process(std::filesystem::path file, ProgressCallback progress = {});
  korvello::Task<DiarizationResult> process(std::vector<float> audio, ProgressCallback progress = {});
  korvello::Task<DiarizationResult> process(std::shared_ptr<const AudioSampleSource> audioSource,
                                            double audioLoadingSeconds, ProgressCallback progress = {});
  korvello::Task<PreparedDiarization> prepare(std::vector<float> audio, ProgressCallback progress = {});
  // Throws the configuration's validation error, modelNotLoaded
  // "offline-diarizer", the segmentation error (which wins over the
  // embedding task's), the embedding error, or CancellationError.
  korvello::Task<PreparedDiarization> prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                              double audioLoadingSeconds, ProgressCallback progress = {});
  // Throws modelNotLoaded or noSpeechDetected; everything else degrades.
  DiarizationResult cluster(const PreparedDiarization& prepared) const;

  // The embedding stack run once on a silent window.
  static korvello::Task<void> prewarmEmbeddingStack(const OfflineDiarizerModels& models,
                                                    const OfflineDiarizerConfig& config);

private:
  korvello::Task<void> prewarm(const OfflineDiarizerModels& models) const;

  AppLogger logger_{"OfflineDiarizer"};
  OfflineDiarizerConfig config_;
  std::optional<OfflineDiarizerModels> models_;
  ModelLoader loader_;
};

}  // namespace sondrel
