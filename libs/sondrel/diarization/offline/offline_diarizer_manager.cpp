/*
 * Runs an offline diarization from model loading up to the input of `cluster`. The `process`
 * overloads await a `prepare` and pass its result to `cluster`; raw samples are first wrapped in a
 * sample source. `prepare` loads models if none are held, then spawns a segmentation task that
 * yields chunks into a stream and an embedding task that drains it, and joins both. `models_` is
 * the state that ties the calls together: `initialize` fills it, directly or through
 * `prepareModels`, and a run works on a copy. Errors are stored as `std::exception_ptr` because
 * C++ forbids `co_await` inside a catch handler.
 */
#include "libs/sondrel/diarization/offline/offline_diarizer_manager.h"

#include <chrono>
#include <exception>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "core/concurrency/async_stream.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/error.h"
#include "libs/sondrel/audio/audio_source_factory.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "libs/sondrel/diarization/offline/offline_embedding_extractor.h"
#include "libs/sondrel/diarization/offline/plda_transform.h"
#include "libs/sondrel/diarization/offline/segmentation_chunk_stream.h"
#include "libs/sondrel/hub/default_models_root_directory.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/runtime/zero_copy_feature_provider.h"

namespace sondrel {

namespace {

using Clock = std::chrono::steady_clock;
using korvello::describe;
using korvello::isCancellation;

// Built on the steady clock, so a change of the system time during a run cannot make a stage time
// negative.
double managerSecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : config_(std::move(config)),
      loader_([](std::filesystem::path directory, std::optional<korvello::MLModelConfiguration> configuration) {
        // The default loader; `setModelLoader` swaps it, and both load attempts of `prepareModels`
        // go through whichever is set.
        return OfflineDiarizerModels::load(std::move(directory), std::move(configuration));
      }) {}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
  // Replaces models already held. Nothing is prewarmed here, so models passed in directly do their
  // first prediction in the first run.
  models_ = std::move(models);
  logger_.info("Offline diarizer models initialized");
}

// Tries the loader at most twice, then prewarms what it got. `models_` changes only after a load
// has succeeded, so a forced reload that fails both times leaves the earlier models in place.
korvello::Task<void> OfflineDiarizerManager::prepareModels(std::optional<std::filesystem::path> directory,
                                                           std::optional<korvello::MLModelConfiguration> configuration,
                                                           bool forceRedownload) {
  if (!forceRedownload && models_) {
    logger_.debug("Offline diarizer models already prepared; skipping load");
    co_return;
  }
  // `lexically_normal` works on the text of the path alone: "a/./b/../c" becomes "a/c" without
  // touching the disk.
  const std::filesystem::path folder =
      (directory ? *directory : OfflineDiarizerModels::defaultModelsDirectory()).lexically_normal();
  const std::filesystem::path cache = folder / "speaker-diarization";
  // The `error_code` overload does not throw on a file system error, so a failed removal costs a
  // warning and the load still goes ahead. A cache folder that does not exist counts as success.
  auto purge = [&](const std::string& failurePrefix) {
    std::error_code error;
    std::filesystem::remove_all(cache, error);
    if (error) logger_.warning(failurePrefix + error.message());
  };

  if (forceRedownload) {
    // Offline, nothing removed could be fetched again.
    if (ModelHub::offlineMode()) {
      logger_.info("Offline mode: keeping the diarizer cache for the forced reload");
    } else {
      purge("Failed to purge diarizer cache during forced reload: ");
    }
  }

  // Holds the failure past the handler, since the fallback below has to await a second load.
  std::exception_ptr firstError;
  try {
    // Coroutine rule: named await, throughout.
    auto loading = loader_(folder, configuration);
    // Folder and configuration were passed as lvalues, not moved, because the fallback may need
    // the same values again.
    auto models = co_await std::move(loading);
    initialize(std::move(models));
  } catch (...) {
    firstError = std::current_exception();
  }
  // The prewarm stays outside the try block. A cancellation it throws goes straight to the caller
  // instead of being taken for a failed load, which could purge a good cache and load again.
  if (!firstError) {
    auto prewarming = prewarm(*models_);
    co_await std::move(prewarming);
    logger_.info("Offline diarizer models loaded from " + folder.string());
    co_return;
  }

  logger_.error("Initial offline diarizer model load failed: " + describe(firstError));
  // Tested before the fallback, so a cancelled load neither deletes the cache nor starts another
  // download.
  if (ModelHub::isCancellationError(firstError)) {
    logger_.info("Load cancelled; preserving diarizer cache");
    std::rethrow_exception(firstError);
  }
  logger_.info("Attempting fallback download and compilation");
  // What is left for the purge is an online failure that is neither a cancellation nor a transient
  // network error, such as a model file that does not parse: loading the same files again would
  // fail the same way.
  if (ModelHub::offlineMode()) {
    logger_.warning("Offline mode: preserving diarizer cache for the fallback load");
  } else if (ModelHub::isTransientNetworkError(firstError)) {
    logger_.warning("Transient network error: preserving diarizer cache for the fallback load");
  } else {
    purge("Failed to remove cached diarizer repo before fallback: ");
  }

  // There is no third attempt. The caller gets this second error; the first one is found only in
  // the log.
  std::exception_ptr secondError;
  try {
    auto loading = loader_(folder, configuration);
    auto models = co_await std::move(loading);
    initialize(std::move(models));
  } catch (...) {
    secondError = std::current_exception();
  }
  if (secondError) {
    logger_.error("Fallback offline diarizer model load failed: " + describe(secondError));
    std::rethrow_exception(secondError);
  }
  // `models_` is already set at this point, so even if the prewarm is cancelled a later unforced
  // `prepareModels` returns at once.
  auto prewarming = prewarm(*models_);
  co_await std::move(prewarming);
  // The seconds come from the loaded models' own `compilationDuration`, not from a clock in this
  // method.
  logger_.info(fmt::format("Fallback download + compile completed in {:.1f}s at {}", models_->compilationDuration,
                           folder.string()));
}

// Runs each model stack once so that the first real window does not pay for the first prediction.
// This is best effort: a failure is logged at debug level and the models stay usable, but a
// cancellation from the embedding stack is passed on.
korvello::Task<void> OfflineDiarizerManager::prewarm(const OfflineDiarizerModels& models) const {
  try {
    const auto started = Clock::now();
    // One window in the shape 1 x 1 x samples, under the input name "audio".
    const auto input = korvello::MLMultiArray::make({1, 1, config_.samplesPerWindow()},
                                                    korvello::MLMultiArrayDataType::float32);
    const ZeroCopyDiarizerFeatureProvider provider({{"audio", korvello::MLFeatureValue::multiArray(input)}});
    (void)models.segmentationModel->prediction(provider);
    logger_.debug(fmt::format("Segmentation model prewarmed in {:.2f}s", managerSecondsSince(started)));
  } catch (const std::exception& error) {
    logger_.debug(std::string("Segmentation prewarm skipped: ") + error.what());
  }
  std::exception_ptr embeddingError;
  // A second start time, so the figure logged below leaves out the segmentation prewarm.
  const auto started = Clock::now();
  try {
    auto prewarming = prewarmEmbeddingStack(models, config_);
    co_await std::move(prewarming);
  } catch (...) {
    embeddingError = std::current_exception();
  }
  if (embeddingError) {
    // Swallowing a cancellation like other failures would let a cancelled `prepareModels` go on
    // and report success.
    if (isCancellation(embeddingError)) std::rethrow_exception(embeddingError);
    logger_.debug("Embedding prewarm skipped: " + describe(embeddingError));
  } else {
    logger_.debug(fmt::format("Embedding stack prewarmed in {:.2f}s", managerSecondsSince(started)));
  }
}

korvello::Task<void> OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels& models,
                                                                   const OfflineDiarizerConfig& config) {
  const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                            PLDATransform(models.pldaRhoModel, models.pldaPsi), config);
  // The smallest segmentation the extractor can be given: one chunk at offset 0 with one frame and
  // one speaker, whose weight of 1 marks that speaker as active for the whole window.
  SegmentationOutput segmentation;
  segmentation.logProbs = {{{0.0f}}};
  segmentation.speakerWeights.emplace_back(1, 1);
  segmentation.speakerWeights.front().row(0)[0] = 1.0f;
  segmentation.numChunks = 1;
  segmentation.numFrames = 1;
  segmentation.numSpeakers = 1;
  segmentation.chunkOffsets = {0.0};
  // The single frame spans the whole window, so a 10 s window gives a frame of 10 s; the lower
  // bound keeps the duration above zero.
  segmentation.frameDuration = std::max(config.segmentation.windowDurationSeconds, 0.001);
  // The count is raised to 0 before the cast, because a negative value would turn into a huge
  // `size_t` and a failed allocation.
  std::vector<float> silence(static_cast<std::size_t>(std::max<std::int64_t>(config.samplesPerWindow(), 0)), 0.0f);
  auto extracting = extractor.extractEmbeddings(std::move(silence), segmentation);
  (void)co_await std::move(extracting);
}

korvello::Task<DiarizationResult> OfflineDiarizerManager::process(std::filesystem::path file,
                                                                  ProgressCallback progress) {
  const AudioSourceFactory factory;
  auto loaded = factory.makeDiskBackedSource(file, static_cast<int>(config_.segmentation.sampleRate));
  // Copied before `loaded.source` is moved into the shared pointer below, so the guard still has a
  // source to call `cleanup` on.
  const DiskBackedAudioSampleSource backing = loaded.source;
  // Removes the temporary sample file on every exit, after clustering (re-embedding reads it).
  struct Cleanup {
    // A reference, so `backing` must be declared before the guard: locals are destroyed in reverse
    // order, and `backing` has to outlive it.
    const DiskBackedAudioSampleSource& source;
    ~Cleanup() { source.cleanup(); }
  } cleanup{backing};
  // Declared after the guard, so this pointer and `prepared` let go of the source before the
  // sample file is removed.
  auto source = std::make_shared<const DiskBackedAudioSampleSource>(std::move(loaded.source));
  auto preparing = prepare(source, loaded.loadDuration, std::move(progress));
  auto prepared = co_await std::move(preparing);
  // `cluster` finishes before the locals are destroyed, so the file still exists while it runs.
  co_return cluster(prepared);
}

korvello::Task<DiarizationResult> OfflineDiarizerManager::process(std::vector<float> audio,
                                                                  ProgressCallback progress) {
  auto preparing = prepare(std::move(audio), std::move(progress));
  auto prepared = co_await std::move(preparing);
  co_return cluster(prepared);
}

korvello::Task<DiarizationResult> OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                                  double audioLoadingSeconds,
                                                                  ProgressCallback progress) {
  // `audioLoadingSeconds` is the caller's own measurement; it is carried along for the timings and
  // affects nothing else.
  auto preparing = prepare(std::move(audioSource), audioLoadingSeconds, std::move(progress));
  auto prepared = co_await std::move(preparing);
  co_return cluster(prepared);
}

korvello::Task<PreparedDiarization> OfflineDiarizerManager::prepare(std::vector<float> audio,
                                                                    ProgressCallback progress) {
  // The samples are moved, not copied, into the source. The loading time is 0 because nothing had
  // to be decoded.
  auto preparing = prepare(std::make_shared<const ArrayAudioSampleSource>(std::move(audio)), 0.0, std::move(progress));
  co_return co_await std::move(preparing);
}

korvello::Task<PreparedDiarization> OfflineDiarizerManager::prepare(
    std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds, ProgressCallback progress) {
  // Comes first, so a bad setting fails before a model load that may take long.
  config_.validate();
  // Loads from the default folder on first use. This happens before `started` is taken, so
  // `prepareWallSeconds` does not include it.
  if (!models_) {
    auto loading = prepareModels(std::nullopt, std::nullopt, false);
    co_await std::move(loading);
  }
  if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");

  const auto started = Clock::now();
  const std::int64_t sampleCount = audioSource->sampleCount();
  // At least 1, since the next line divides by it.
  const std::int64_t step = std::max<std::int64_t>(1, config_.samplesPerStep());
  // Rounds up, so a last partial step counts as a chunk. With 18 s at 16 kHz and a 2 s step:
  // (288000 + 31999) / 32000 = 9. An empty recording gives 0, which is raised to 1.
  const std::int64_t expectedChunks = std::max<std::int64_t>(1, (sampleCount + step - 1) / step);

  // Unbounded, so segmentation neither waits for the slower embedding stage nor loses a chunk.
  auto made = SegmentationChunkStream::makeStream(korvello::AsyncStreamBuffering::unbounded());
  auto continuation = std::make_shared<SegmentationChunkStream::Continuation>(std::move(made.continuation));
  // The tasks capture copies of the models and the configuration, so they do not read the
  // manager's fields while they run.
  const OfflineDiarizerModels models = *models_;
  const OfflineDiarizerConfig config = config_;

  using SegmentationResult = std::pair<SegmentationOutput, double>;
  using EmbeddingResult = std::pair<std::vector<TimedEmbedding>, double>;

  // Both tasks read the same `audioSource` at the same time, so `copySamples` must tolerate
  // concurrent calls.
  auto segmentation = korvello::spawn(
      korvello::TaskPriority::userInitiated, korvello::globalExecutor(),
      [audioSource, models, config, continuation, progress, expectedChunks]() -> korvello::Task<SegmentationResult> {
        OfflineSegmentationProcessor processor;
        const auto taskStarted = Clock::now();
        std::exception_ptr failure;
        SegmentationResult result;
        try {
          auto processing = processor.process(
              *audioSource, *models.segmentationModel, config,
              [&](SegmentationChunk chunk) {
                // Chunk indexes start at 0 and progress at 1: the first of nine chunks reports (1,
                // 9).
                if (progress) progress(chunk.chunkIndex + 1, expectedChunks);
                // The embedding stage reads only the weights; the chunks it has
                // not reached yet wait in the stream, up to most of a recording's.
                chunk.logProbs = {};
                // The returned flag is true once the stream has terminated and further chunks
                // would reach nobody.
                return continuation->yield(std::move(chunk)) == korvello::AsyncStreamYieldResult::terminated;
              },
              SegmentationRetention::speakerWeights);
          result.first = co_await std::move(processing);
        } catch (...) {
          failure = std::current_exception();
        }
        // The error travels two ways: through the stream, so an embedding stage waiting for its
        // next chunk wakes up, and through the task's own result, where the join reads it.
        if (failure) {
          continuation->yield(failure);
          continuation->finish();
          std::rethrow_exception(failure);
        }
        // Ends the embedding stage's loop over the chunks; without it that stage would wait for
        // another one forever.
        continuation->finish();
        result.second = managerSecondsSince(taskStarted);
        co_return result;
      });

  // Holds the segmentation handle so that it can stop the producer, and is `mutable` because the
  // stream is moved on into the extractor.
  auto embedding = korvello::spawn(
      korvello::TaskPriority::userInitiated, korvello::globalExecutor(),
      [audioSource, models, config, segmentation, stream = std::move(made.stream)]() mutable
      -> korvello::Task<EmbeddingResult> {
        std::exception_ptr failure;
        EmbeddingResult result;
        const auto taskStarted = Clock::now();
        try {
          const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                    PLDATransform(models.pldaRhoModel, models.pldaPsi), config);
          auto extracting = extractor.extractEmbeddings(*audioSource, std::move(stream));
          result.first = co_await std::move(extracting);
        } catch (...) {
          failure = std::current_exception();
        }
        if (failure) {
          // The producer has nobody left to feed.
          segmentation.cancel();
          std::rethrow_exception(failure);
        }
        result.second = managerSecondsSince(taskStarted);
        co_return result;
      });

  // Awaits both children whatever happens, so neither is still running when `prepare` returns. The
  // lambda captures locals by reference and must be awaited within this scope.
  auto joined = [&]() -> korvello::Task<std::pair<SegmentationResult, EmbeddingResult>> {
    std::exception_ptr segmentationError, embeddingError;
    SegmentationResult segmented;
    EmbeddingResult embedded;
    try {
      auto waiting = segmentation.value();
      segmented = co_await std::move(waiting);
    } catch (...) {
      segmentationError = std::current_exception();
    }
    // Cancelled but still awaited below, because its error may be the real cause.
    if (segmentationError) embedding.cancel();
    try {
      auto waiting = embedding.value();
      embedded = co_await std::move(waiting);
    } catch (...) {
      embeddingError = std::current_exception();
    }
    // Example: the embedding task throws E and cancels segmentation, which ends with a
    // cancellation; the caller gets E. If the caller's own task was cancelled, the cancellation is
    // reported instead.
    if (segmentationError) {
      // A segmentation cancelled only because the embedding task failed reports that failure.
      if (isCancellation(segmentationError) && embeddingError && !isCancellation(embeddingError) &&
          !korvello::isTaskCancelled()) {
        std::rethrow_exception(embeddingError);
      }
      std::rethrow_exception(segmentationError);
    }
    // Reached when segmentation had already completed before the embedding task failed, for
    // example on the last chunks.
    if (embeddingError) std::rethrow_exception(embeddingError);
    co_return std::make_pair(std::move(segmented), std::move(embedded));
  };
  auto cancelBoth = [segmentation, embedding] {
    segmentation.cancel();
    embedding.cancel();
  };
  auto joining = korvello::withCancellationHandler(std::move(cancelBoth), joined);
  auto [segmented, embedded] = co_await std::move(joining);
  // Catches a cancel that arrived after both children had finished and so left no error in either
  // of them.
  korvello::checkCancellation();

  logger_.debug(fmt::format("Segmentation completed in {}s (async)", segmented.second));
  logger_.debug(fmt::format("Embedding extraction produced {} vectors in {}s (async)", embedded.first.size(),
                            embedded.second));
  PreparedDiarization prepared;
  prepared.audioSource = std::move(audioSource);
  prepared.segmentation = std::move(segmented.first);
  prepared.timedEmbeddings = std::move(embedded.first);
  prepared.audioLoadingSeconds = audioLoadingSeconds;
  // The two stages overlap, so their seconds may add up to more than `prepareWallSeconds`.
  prepared.segmentationSeconds = segmented.second;
  prepared.embeddingExtractionSeconds = embedded.second;
  prepared.prepareWallSeconds = managerSecondsSince(started);
  co_return prepared;
}

}  // namespace sondrel
