// The kestrane-style diarizer: `KestraneDiarizer`, the back end the facade
// holds, and `KestraneDiarizerActor`, which runs a diarization in two
// phases. The embedding phase segments every clip of the recording in
// 30-second chunks and, at the same time, embeds each chunk's active local
// speakers with several workers; the clustering phase clusters the
// embeddings and rebuilds the frame-by-speaker activity matrix.
//
//   std::shared_ptr<KestraneDiarizer> diarizer = loader->makeDiarizer();
//   DiarizationResult result = co_await diarizer->diarize(samples, options, progress);
//
// Progress (100 units): 0 at the start, 85 once the embedding phase runs,
// 92 when it ended, 97 after clustering and 100 at the end; it never falls.
//
// Thread rule: actor: the actor's members run on its executor, and so does
// the embedding phase's clip loop (a task spawned on it); the segmenter and
// the embedder workers run on the shared pool. Progress callbacks come from
// any executor, one at a time per progress object. Callers run one
// diarization at a time per diarizer: a new run cancels an earlier run's
// embedding phase. Ownership rule: made shared; a running embedding phase
// keeps the actor, the models and the clustering alive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "libs/tessivane/clustering/vbx_clustering.h"
#include "libs/tessivane/configuration/diarization_timings.h"
#include "libs/tessivane/facade/diarizer.h"
#include "libs/tessivane/kestrane/kestrane_model_loader.h"

namespace tessivane {

struct DiarizerConfig {
  std::shared_ptr<SpeakerSegmenterModel> segmenterModel;
  std::shared_ptr<SpeakerEmbedderModel> embedderModel;
  std::shared_ptr<Clusterer> clusterer;  // collects the embeddings of a run
  // Embedder workers per clip; absent: one per 30 s of the clip, 2 to 8.
  std::optional<std::int64_t> concurrentEmbedderWorkers;
  std::optional<KestraneModels> models;  // the set the configuration came from
};

// A part of the recording to diarize: [start, end) in samples.
using SeekClip = std::pair<std::int64_t, std::int64_t>;

// The options' clip timestamps (seconds) paired into sample ranges, in the
// given order; an odd last value runs to the end, none give the whole
// recording. Indices are clamped into [0, audioLength] and a pair whose end
// is not after its start is dropped. Fails with `invalidConfiguration`
// "clipTimestamps must be finite" for a value that is not.
std::vector<SeekClip> seekClips(std::int64_t audioLength, const KestraneDiarizationOptions* options);
// The configured count, else one per 30 s of the clip within 2 to 8; never
// below 1.
std::int64_t embedderWorkerCount(std::optional<std::int64_t> configured, double clipSeconds);

class ProgressReporter;

class KestraneDiarizerActor final : public korvello::Actor,
                                    public std::enable_shared_from_this<KestraneDiarizerActor> {
  struct ConstructionKey {
    explicit ConstructionKey() = default;
  };

public:
  static std::shared_ptr<KestraneDiarizerActor> make(DiarizerConfig config);
  KestraneDiarizerActor(ConstructionKey, DiarizerConfig config) : config_(std::move(config)) {}

  // Fixed at creation; any thread.
  const DiarizerConfig& config() const { return config_; }

  // Both phases; options of another type count as none. The samples must
  // outlive the call.
  korvello::Task<DiarizationResult> diarize(std::span<const float> audioArray,
                                            std::shared_ptr<const DiarizationOptions> options,
                                            DiarizationProgressCallback progressCallback);
  // Resets the run, loads the models when needed and starts the embedding
  // phase without waiting for it.
  korvello::Task<void> startEmbedding(std::span<const float> audioArray,
                                      std::shared_ptr<const KestraneDiarizationOptions> options,
                                      DiarizationProgressCallback progressCallback);
  // Waits for the embedding phase, clusters into `clusterer` (after adding
  // the configured clusterer's embeddings when it is another one) and builds
  // the result with its timings.
  korvello::Task<DiarizationResult> clusterSpeakers(std::shared_ptr<Clusterer> clusterer,
                                                    std::shared_ptr<const KestraneDiarizationOptions> options,
                                                    DiarizationProgressCallback progressCallback);
  // Loads whichever of the segmenter and the embedder is not loaded, timing
  // it; with both loaded the run reports the last load's time.
  korvello::Task<void> loadModelsIfNeeded();
  // Cancels a running embedding phase, empties the clustering, zeroes the
  // timings.
  korvello::Task<void> resetState();

  // The run's state, read on the actor.
  korvello::Task<KestraneDiarizationTimings> timings();
  korvello::Task<std::int64_t> audioLength();
  korvello::Task<double> modelLoadTime();
  korvello::Task<bool> hasDiarizationTask();

private:
  korvello::Task<void> runClips(std::vector<SeekClip> clips, std::shared_ptr<const std::vector<float>> audio,
                                double totalSeconds, std::shared_ptr<ProgressReporter> reporter);

  const DiarizerConfig config_;
  // Actor state.
  std::int64_t audioLength_ = 0;
  KestraneDiarizationTimings timings_;
  double modelLoadTime_ = 0;  // ms
  std::optional<korvello::TaskHandle<void>> diarizationTask_;
};

class KestraneDiarizer final : public Diarizer {
public:
  // Made by `KestraneModelLoader::makeDiarizer`.
  KestraneDiarizer(std::shared_ptr<KestraneModelLoader> loader, std::shared_ptr<brintholm::ModelDownloader> downloader,
                   std::shared_ptr<KestraneDiarizerActor> diarizerActor)
      : loader(std::move(loader)), downloader(std::move(downloader)), diarizerActor(std::move(diarizerActor)) {}

  const std::shared_ptr<KestraneModelLoader> loader;
  const std::shared_ptr<brintholm::ModelDownloader> downloader;
  const std::shared_ptr<KestraneDiarizerActor> diarizerActor;

  std::optional<std::string> modelFolder() const override { return loader->modelFolder(); }
  // Loaded while the loader holds a model set, else unloaded.
  brintholm::ModelState modelState() const override;
  korvello::Task<void> downloadModels() override;
  korvello::Task<void> downloadModels(brintholm::ModelLoader::ProgressCallback progressCallback);
  korvello::Task<void> loadModels() override;
  korvello::Task<void> unloadModels() override;
  korvello::Task<DiarizationResult> diarize(std::span<const float> audioArray,
                                            std::shared_ptr<const DiarizationOptions> options,
                                            DiarizationProgressCallback progressCallback) override;
};

}  // namespace tessivane
