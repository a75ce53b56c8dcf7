/*
 * Runs a diarization as two phases on one actor: embedding in a spawned task, then clustering,
 * which waits for that task. `startEmbedding` resets the actor, loads missing models and spawns
 * `runClips`, where a segmenter task feeds a stream and several workers turn its outputs into
 * embeddings kept by the clusterer. `clusterSpeakers` groups them and has `buildDiarizationResult`
 * make the turns. Timings, audio length and the task handle are actor state shared by both phases.
 * The outer `KestraneDiarizer` and the `kestrane` factory connect this to a model loader.
 */
#include "libs/tessivane/kestrane/kestrane_diarizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/throwing_task_group.h"
#include "core/progress.h"
#include "libs/brintholm_core/logging.h"
#include "libs/tessivane/facade/tessivane_diarizer.h"
#include "libs/tessivane/facade/tessivane_error.h"
#include "libs/tessivane/kestrane/diarization_reconstruction.h"

namespace tessivane {

using brintholm::Logging;
using korvello::Task;

// Progress of one embedding phase: raised, never lowered, by the workers.
// Actor: members run on its executor.
class ProgressReporter final : public korvello::Actor {
public:
  // The callback may be null; `report` then just keeps the count.
  explicit ProgressReporter(DiarizationProgressCallback callback)
      : progress_(korvello::Progress::make(100)), callback_(std::move(callback)) {}

  Task<void> report(std::int64_t completedUnitCount) {
    co_await korvello::hopTo(executor());
    // Workers can report out of order, say 40 after 60. The raise answers whether the value went
    // up, so the late 40 reaches no callback.
    if (progress_->raiseCompletedUnitCount(completedUnitCount) && callback_) callback_(progress_);
  }

private:
  const std::shared_ptr<korvello::Progress> progress_;
  const DiarizationProgressCallback callback_;
};

namespace {

// Samples per second. `seekClips` uses the same rate as a literal, so the two have to change
// together.
constexpr double kDiarizerSampleRate = 16000.0;

// Seconds on the wall clock.
double diarizerAbsoluteSeconds() {
  // Differences of two readings serve as durations, so an adjustment of the system clock during a
  // run shows up in the timings.
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double millisecondsSinceAbsolute(double start) { return (diarizerAbsoluteSeconds() - start) * 1000.0; }

// The counts and times of one clip's embedding phase. Actor: members run on
// its executor.
class EmbeddingBatchCounter final : public korvello::Actor {
public:
  // The embedder time adds up spans of workers that overlap, so it can exceed the time that really
  // passed. The segmenter time is the length of one task.
  struct Totals {
    std::int64_t count = 0;
    double embedderTime = 0;   // ms, summed over the outputs
    double segmenterTime = 0;  // ms
  };

  // Counts one handled output; answers the new count.
  Task<std::int64_t> recordBatch(double milliseconds) {
    co_await korvello::hopTo(executor());
    // Raising and reading the count happen without a suspension in between, so two workers do not
    // get the same number.
    ++totals_.count;
    totals_.embedderTime += milliseconds;
    co_return totals_.count;
  }
  Task<void> addSegmenterTime(double milliseconds) {
    co_await korvello::hopTo(executor());
    totals_.segmenterTime += milliseconds;
  }
  Task<Totals> totals() {
    co_await korvello::hopTo(executor());
    co_return totals_;
  }

private:
  Totals totals_;  // actor state
};

// What a worker needs to turn its clip's count into overall progress and to shift window indices.
// It is copied into the workers and stays fixed for the clip.
struct ClipShares {
  double offsetSeconds = 0;
  double clipSeconds = 0;
  std::int64_t numChunks = 1;
  double totalSeconds = 0;
  std::int64_t windowOffset = 0;  // the clip's start in whole seconds
};

// Several of these loops draw from one stream until it ends or the task is cancelled. An output
// that fails to embed is logged and still counted, so progress goes on and the other outputs are
// kept.
Task<void> runEmbedderWorker(SegmenterOutputStream outputs, std::shared_ptr<SpeakerEmbedderModel> embedder,
                             std::shared_ptr<Clusterer> clusterer, std::shared_ptr<EmbeddingBatchCounter> counter,
                             std::shared_ptr<ProgressReporter> reporter, ClipShares shares) {
  for (;;) {
    std::optional<std::shared_ptr<SpeakerSegmenterOutput>> output = co_await outputs.next();
    if (!output || korvello::isTaskCancelled()) break;
    const double start = diarizerAbsoluteSeconds();
    std::optional<std::vector<SpeakerEmbedding>> embeddings;
    // C++ forbids `co_await` inside a catch handler, so the exception is stored and dealt with
    // after the block.
    std::exception_ptr failure;
    try {
      Task<std::vector<SpeakerEmbedding>> embedding = embedder->embed(*output);
      embeddings = co_await std::move(embedding);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Cancellation must leave the worker so that the task group ends. Logged like an ordinary
      // failure, it would let a cancelled run carry on.
      if (korvello::isCancellation(failure)) std::rethrow_exception(failure);
      Logging::error("[KestraneDiarizer] Error processing embeddings: " + korvello::describe(failure));
    } else {
      // The segmenter saw the clip alone and numbered its windows from the clip's start. For a
      // clip starting at 40 s, index 2 becomes 42 on the recording's timeline.
      for (SpeakerEmbedding& made : *embeddings) made.windowIndex += shares.windowOffset;
      Task<void> adding = clusterer->addEmbeddings(std::move(*embeddings));
      co_await std::move(adding);
    }
    Task<std::int64_t> recording = counter->recordBatch(millisecondsSinceAbsolute(start));
    const std::int64_t handled = co_await std::move(recording);
    // Seconds done so far. With 10 s of earlier clips and one of two chunks handled in a 30 s clip
    // this is 10 + 30 * 1 / 2 = 25; divided by 40 s in total it is 0.625, reported as 62.
    double fraction = shares.offsetSeconds +
                      shares.clipSeconds * static_cast<double>(handled) / static_cast<double>(shares.numChunks);
    // A total of one second or less is left undivided, which also keeps a zero out of the divisor.
    if (shares.totalSeconds > 1) fraction /= shares.totalSeconds;
    // Capped at 99 because the handled count may reach the estimated chunk count before the phase
    // is over; `runClips` reports the 100.
    const auto percent = fraction <= 0 ? std::int64_t{0} : static_cast<std::int64_t>(std::min(fraction, 0.99) * 100);
    Task<void> reporting = reporter->report(percent);
    co_await std::move(reporting);
  }
}

// Owns a reference to the clip's samples for as long as `predict` reads them, since `predict` is
// given the vector itself and not the shared pointer.
Task<void> runSegmenterTask(std::shared_ptr<SpeakerSegmenterModel> segmenter,
                            std::shared_ptr<const std::vector<float>> clipAudio,
                            SegmenterOutputStream::Continuation continuation,
                            std::shared_ptr<EmbeddingBatchCounter> counter) {
  const double start = diarizerAbsoluteSeconds();
  Task<void> segmenting = segmenter->predict(*clipAudio, continuation, 0);
  co_await std::move(segmenting);
  Task<void> adding = counter->addSegmenterTime(millisecondsSinceAbsolute(start));
  co_await std::move(adding);
}

std::string describeClips(const std::vector<SeekClip>& clips) {
  std::vector<std::string> items;
  for (const auto& [start, end] : clips) items.push_back(fmt::format("({}, {})", start, end));
  return fmt::format("[{}]", fmt::join(items, ", "));
}

// Being a coroutine, it holds the new diarizer in its frame until the result has arrived.
// Returning the inner task directly would drop the local pointer at once.
Task<DiarizationResult> diarizeWithNewDiarizer(std::shared_ptr<KestraneModelLoader> loader,
                                               std::span<const float> audioArray,
                                               std::shared_ptr<const DiarizationOptions> options,
                                               DiarizationProgressCallback progressCallback) {
  std::shared_ptr<KestraneDiarizer> diarizer = loader->makeDiarizer();
  Task<DiarizationResult> diarizing = diarizer->diarize(audioArray, std::move(options), std::move(progressCallback));
  DiarizationResult result = co_await std::move(diarizing);
  co_return result;
}

}  // namespace

// Reads the timestamps as start and end pairs in seconds. For 80000 samples, {1, 2.5, 4} gives
// (16000, 40000) and (64000, 80000): the last start has no end and runs to the end of the audio.
std::vector<SeekClip> seekClips(std::int64_t audioLength, const KestraneDiarizationOptions* options) {
  if (!options || options->clipTimestamps.empty()) return {{0, audioLength}};
  std::vector<std::int64_t> indices;
  for (float seconds : options->clipTimestamps) {
    // NaN would pass through the clamp and make the integer conversion undefined, while infinity
    // would quietly turn into one end of the recording.
    if (!std::isfinite(seconds)) throw TessivaneError::invalidConfiguration("clipTimestamps must be finite");
    const double sample = std::round(seconds * 16000.0f);
    // Clamping comes before the conversion, so a huge timestamp cannot overflow the integer.
    // Negative times become 0 and times past the end become the audio length.
    indices.push_back(static_cast<std::int64_t>(std::clamp(sample, 0.0, static_cast<double>(audioLength))));
  }
  std::vector<SeekClip> clips;
  for (std::size_t i = 0; i < indices.size(); i += 2) {
    const std::int64_t start = indices[i];
    const std::int64_t end = i + 1 < indices.size() ? indices[i + 1] : audioLength;
    // Drops empty and reversed pairs. If nothing remains the list is empty, no clip is run and the
    // result has no speakers.
    if (end > start) clips.emplace_back(start, end);
  }
  return clips;
}

std::int64_t embedderWorkerCount(std::optional<std::int64_t> configured, double clipSeconds) {
  // No workers would embed nothing and report the empty result as success.
  if (configured) return std::max<std::int64_t>(*configured, 1);
  // One worker for each full 30 s of the clip, held between 2 and 8: a 30 s clip gets 2, 120 s
  // gets 4 and 600 s gets 8.
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(clipSeconds / 30), 2, 8);
}

// The actor calls `shared_from_this`, so it must be owned by a shared pointer from the start.
std::shared_ptr<KestraneDiarizerActor> KestraneDiarizerActor::make(DiarizerConfig config) {
  return std::make_shared<KestraneDiarizerActor>(ConstructionKey{}, std::move(config));
}

Task<DiarizationResult> KestraneDiarizerActor::diarize(std::span<const float> audioArray,
                                                       std::shared_ptr<const DiarizationOptions> options,
                                                       DiarizationProgressCallback progressCallback) {
  // Keeps the actor alive in the coroutine frame across the suspensions below, even if the caller
  // lets go of its own pointer.
  const std::shared_ptr<KestraneDiarizerActor> self = shared_from_this();
  co_await korvello::hopTo(executor());
  // Options of another type give null here, and the run then goes on with the default settings
  // instead of failing.
  std::shared_ptr<const KestraneDiarizationOptions> kestraneOptions =
      std::dynamic_pointer_cast<const KestraneDiarizationOptions>(options);
  DiarizationProgressCallback embeddingProgress;
  DiarizationProgressCallback clusteringProgress;
  if (progressCallback) {
    auto overall = korvello::Progress::make(100);
    progressCallback(overall);
    // Both phases raise the one overall progress, each raise in one step.
    embeddingProgress = [overall, progressCallback](const std::shared_ptr<korvello::Progress>& phase) {
      const auto units = static_cast<std::int64_t>(phase->fractionCompleted() * 85);
      if (overall->raiseCompletedUnitCount(units)) progressCallback(overall);
    };
    clusteringProgress = [overall, progressCallback](const std::shared_ptr<korvello::Progress>& phase) {
      // Clustering fills the range from 85 to 100: its reports of 0, 50, 80 and 100 become 85, 92,
      // 97 and 100, with 92.5 truncated.
      const auto units = 85 + static_cast<std::int64_t>(phase->fractionCompleted() * 15);
      if (overall->raiseCompletedUnitCount(units)) progressCallback(overall);
    };
  }
  // Nothing suspends from the start of the embedding task until the
  // clustering phase waits for it: the task runs on this actor, so its first
  // report comes after the clustering phase's first.
  Task<void> starting = startEmbedding(audioArray, kestraneOptions, std::move(embeddingProgress));
  co_await std::move(starting);
  Task<DiarizationResult> clustering = clusterSpeakers(config_.clusterer, kestraneOptions, std::move(clusteringProgress));
  DiarizationResult result = co_await std::move(clustering);
  // The result arrives with turns built for an offset of 0; a requested offset rebuilds them from
  // the same matrix. This happens after the timings were taken, so they do not include it.
  if (kestraneOptions && kestraneOptions->minActiveOffset) result.updateSegments(*kestraneOptions->minActiveOffset);
  co_return result;
}

Task<void> KestraneDiarizerActor::startEmbedding(std::span<const float> audioArray,
                                                 std::shared_ptr<const KestraneDiarizationOptions> options,
                                                 DiarizationProgressCallback progressCallback) {
  co_await korvello::hopTo(executor());
  // The reset comes first because it replaces the whole of `timings_`; run later, it would erase
  // the pipeline start and the model loading time set below.
  Task<void> resetting = resetState();
  co_await std::move(resetting);
  timings_.pipelineStart = diarizerAbsoluteSeconds();
  Task<void> loading = loadModelsIfNeeded();
  co_await std::move(loading);
  // The length of the whole recording, not of the selected clips: `clusterSpeakers` sizes the
  // frame grid with it, and window indices are shifted to recording time.
  audioLength_ = static_cast<std::int64_t>(audioArray.size());
  std::vector<SeekClip> clips = seekClips(audioLength_, options.get());
  Logging::debug(fmt::format("[KestraneDiarizer] audioArray: {}, seekClips: {}", audioLength_, describeClips(clips)));
  double totalSeconds = 0;
  // Counts the selected clips alone, so progress reaches its end even when they cover a small part
  // of the recording.
  for (const auto& [start, end] : clips) totalSeconds += static_cast<double>(end - start) / kDiarizerSampleRate;
  timings_.numberOfSegmenterWorkers = config_.segmenterModel->concurrentWorkers;
  auto reporter = std::make_shared<ProgressReporter>(std::move(progressCallback));
  // The task keeps its own copy: it may outlive the caller's samples when
  // a later run cancels it.
  auto audio = std::make_shared<const std::vector<float>>(audioArray.begin(), audioArray.end());
  std::shared_ptr<KestraneDiarizerActor> self = shared_from_this();
  // The handle is kept so that `clusterSpeakers` can wait for the task and a later `resetState`
  // can cancel it. The closure holds the actor, the samples and the reporter for as long as the
  // task needs them.
  diarizationTask_ = korvello::spawn(korvello::TaskPriority::medium, executor(),
                                     [self, clips = std::move(clips), audio, totalSeconds, reporter]() {
                                       return self->runClips(clips, audio, totalSeconds, reporter);
                                     });
}

// Works through the clips one after another: the task group of a clip has finished before the next
// clip begins. That is what makes the running offset and the summed timings correct.
Task<void> KestraneDiarizerActor::runClips(std::vector<SeekClip> clips, std::shared_ptr<const std::vector<float>> audio,
                                           double totalSeconds, std::shared_ptr<ProgressReporter> reporter) {
  co_await korvello::hopTo(executor());
  const std::shared_ptr<SpeakerSegmenterModel> segmenter = config_.segmenterModel;
  const std::shared_ptr<SpeakerEmbedderModel> embedder = config_.embedderModel;
  const std::shared_ptr<Clusterer> clusterer = config_.clusterer;
  double offsetSeconds = 0;
  for (const auto& [start, end] : clips) {
    // Looks for a cancel from `resetState` between clips, before the next clip's samples are
    // copied.
    korvello::checkCancellation();
    auto clipAudio = std::make_shared<const std::vector<float>>(audio->begin() + start, audio->begin() + end);
    const double clipSeconds = static_cast<double>(clipAudio->size()) / kDiarizerSampleRate;
    timings_.inputAudioSeconds += clipSeconds;
    // At least 1, because the workers divide by this number.
    const std::int64_t numChunks =
        std::max<std::int64_t>(segmenter->numberOfChunks(static_cast<std::int64_t>(clipAudio->size())), 1);
    // A fresh counter for each clip, since the workers compare its count with this clip's chunk
    // number. The seconds of earlier clips enter through `offsetSeconds`.
    auto counter = std::make_shared<EmbeddingBatchCounter>();
    const std::int64_t workers = embedderWorkerCount(config_.concurrentEmbedderWorkers, clipSeconds);
    timings_.numberOfEmbedderWorkers = workers;
    // Window indices are whole seconds, so the clip's start is rounded: sample 24000 is 1.5 s and
    // becomes 2, while sample 20000 is 1.25 s and becomes 1.
    const ClipShares shares{offsetSeconds, clipSeconds, numChunks, totalSeconds,
                            std::llround(static_cast<double>(start) / kDiarizerSampleRate)};
    auto [outputs, continuation] = SegmenterOutputStream::makeStream();
    // Captures by reference are enough for the group body, as the group is awaited before these
    // locals go away. The tasks inside copy what they use.
    Task<void> clip = korvello::withThrowingTaskGroup([&](korvello::ThrowingTaskGroup& group) -> Task<void> {
      for (std::int64_t worker = 0; worker < workers; ++worker) {
        // The lambda passes its captures as arguments to a free coroutine, which keeps its own
        // copies in its frame and so does not depend on the lambda object.
        group.addTask([outputs, embedder, clusterer, counter, reporter, shares]() {
          return runEmbedderWorker(outputs, embedder, clusterer, counter, reporter, shares);
        });
      }
      group.addTask([segmenter, clipAudio, continuation, counter]() {
        return runSegmenterTask(segmenter, clipAudio, continuation, counter);
      });
      co_return;
    });
    co_await std::move(clip);
    // The group's work may have ended on another executor; the hop returns to the actor before its
    // timings are written.
    co_await korvello::hopTo(executor());
    Task<EmbeddingBatchCounter::Totals> reading = counter->totals();
    const EmbeddingBatchCounter::Totals totals = co_await std::move(reading);
    timings_.segmenterTime += totals.segmenterTime;
    timings_.embedderTime += totals.embedderTime;
    timings_.numberOfChunks += totals.count;
    offsetSeconds += clipSeconds;
  }
  // Also reached when there are no clips, so the embedding phase ends at 100 in that case too.
  Task<void> finishing = reporter->report(100);
  co_await std::move(finishing);
}

// Waits for the embedding task, clusters what it collected and builds the result. The clusterer is
// a parameter, so the collected embeddings can also be clustered by another one than the
// configured one.
Task<DiarizationResult> KestraneDiarizerActor::clusterSpeakers(std::shared_ptr<Clusterer> clusterer,
                                                               std::shared_ptr<const KestraneDiarizationOptions> options,
                                                               DiarizationProgressCallback progressCallback) {
  co_await korvello::hopTo(executor());
  const auto phase = korvello::Progress::make(100);
  const auto report = [&](std::int64_t units) {
    phase->setCompletedUnitCount(units);
    if (progressCallback) progressCallback(phase);
  };
  report(0);
  if (diarizationTask_) {
    // A copy of the handle, because the member can be reset by another run while this one is
    // suspended.
    const korvello::TaskHandle<void> task = *diarizationTask_;
    Task<void> waiting = task.value();
    co_await std::move(waiting);  // a failure ends the run; the handle stays
    co_await korvello::hopTo(executor());
  }
  diarizationTask_.reset();
  report(50);

  // A different clusterer starts without this run's embeddings and is given them here. The
  // configured one already holds them, and adding them again would double them.
  if (clusterer != config_.clusterer) {
    Task<std::vector<SpeakerEmbedding>> reading = config_.clusterer->speakerEmbeddings();
    std::vector<SpeakerEmbedding> collected = co_await std::move(reading);
    Task<void> adding = clusterer->addEmbeddings(std::move(collected));
    co_await std::move(adding);
  }
  const double clusteringStart = diarizerAbsoluteSeconds();
  VBxClusteringParameters parameters;
  // 0.6 applies both without options and with options that leave the threshold unset.
  parameters.threshold = options ? options->clusterDistanceThreshold.value_or(0.6f) : 0.6f;
  parameters.numberOfSpeakers = options ? options->numberOfSpeakers : std::nullopt;
  parameters.centroidSource = options ? options->centroidSource : SpeakerCentroidSource::finalAssignment;
  // Without a PLDA model the field keeps the default it has in the parameters.
  if (config_.embedderModel->pldaModel) parameters.pldaPhi = config_.embedderModel->pldaModel->pldaPhi();
  Task<ClusteringResult> clustering = clusterer->clusterEmbeddings(std::move(parameters));
  const ClusteringResult clustered = co_await std::move(clustering);
  timings_.numberOfEmbeddings = static_cast<std::int64_t>(clustered.embeddings.size());
  timings_.clusteringTime = millisecondsSinceAbsolute(clusteringStart);
  report(80);

  DiarizationResult result =
      buildDiarizationResult(*config_.segmenterModel, clustered.embeddings, clustered.centroids, audioLength_,
                             options ? options->useExclusiveReconciliation : true);
  timings_.numberOfSpeakers = result.speakerCount();
  // Measured from the start set in `startEmbedding`, so it includes model loading and the wait for
  // the embedding task.
  timings_.fullPipeline = millisecondsSinceAbsolute(timings_.pipelineStart);
  Logging::debug(timings_.debugDescription());
  // The result gets its own copy, which the next run's reset does not touch.
  result.timings = std::make_shared<KestraneDiarizationTimings>(timings_);
  report(100);
  co_return result;
}

Task<void> KestraneDiarizerActor::loadModelsIfNeeded() {
  co_await korvello::hopTo(executor());
  const bool segmenterLoaded = config_.segmenterModel->modelState() == brintholm::ModelState::loaded;
  const bool embedderLoaded = config_.embedderModel->modelState() == brintholm::ModelState::loaded;
  if (segmenterLoaded && embedderLoaded) {
    // The reset has cleared the timings, so the duration of the last load made here is put back
    // from its own field, which the reset leaves alone.
    timings_.modelLoading = modelLoadTime_;
    co_return;
  }
  const double start = diarizerAbsoluteSeconds();
  // The two models are checked separately and loaded in turn. If one was already loaded, the
  // recorded time covers the other alone.
  if (!segmenterLoaded) {
    Task<void> loading = config_.segmenterModel->loadModel(false);
    co_await std::move(loading);
  }
  if (!embedderLoaded) {
    Task<void> loading = config_.embedderModel->loadModel(false);
    co_await std::move(loading);
  }
  co_await korvello::hopTo(executor());
  modelLoadTime_ = millisecondsSinceAbsolute(start);
  timings_.modelLoading = modelLoadTime_;
}

// Prepares the actor for a new run: an earlier embedding task is cancelled, and its collected
// embeddings are cleared so that they do not mix with the new ones. Loaded models and their load
// time stay.
Task<void> KestraneDiarizerActor::resetState() {
  co_await korvello::hopTo(executor());
  if (diarizationTask_) {
    diarizationTask_->cancel();
    diarizationTask_.reset();
  }
  Task<void> clearing = config_.clusterer->clearEmbeddings();
  co_await std::move(clearing);
  timings_ = KestraneDiarizationTimings{};
}

// Returns a copy read on the actor. During a run it shows what has been filled in so far.
Task<KestraneDiarizationTimings> KestraneDiarizerActor::timings() {
  co_await korvello::hopTo(executor());
  co_return timings_;
}

Task<std::int64_t> KestraneDiarizerActor::audioLength() {
  co_await korvello::hopTo(executor());
  co_return audioLength_;
}

Task<double> KestraneDiarizerActor::modelLoadTime() {
  co_await korvello::hopTo(executor());
  co_return modelLoadTime_;
}

Task<bool> KestraneDiarizerActor::hasDiarizationTask() {
  co_await korvello::hopTo(executor());
  // True from the spawn in `startEmbedding` until `clusterSpeakers` has waited for the task or a
  // reset drops it. After a failed embedding phase it stays true until that reset.
  co_return diarizationTask_.has_value();
}

// Derived from whether the loader holds models, so it knows two states and reports a load in
// progress as unloaded.
brintholm::ModelState KestraneDiarizer::modelState() const {
  return loader->models() ? brintholm::ModelState::loaded : brintholm::ModelState::unloaded;
}

Task<void> KestraneDiarizer::downloadModels() { return downloadModels(nullptr); }

Task<void> KestraneDiarizer::downloadModels(brintholm::ModelLoader::ProgressCallback progressCallback) {
  // The resolved folder is not kept here; `loadModels` resolves it again for itself.
  Task<std::string> resolving = loader->resolveModels(downloader, std::move(progressCallback));
  co_await std::move(resolving);
}

// Resolves the models before loading them, so an earlier `downloadModels` is not required. A
// failure to resolve ends the call before the loader is asked to load.
Task<void> KestraneDiarizer::loadModels() {
  Task<std::string> resolving = loader->resolveModels(downloader, nullptr);
  std::string folder = co_await std::move(resolving);
  Task<void> loading = loader->load(std::move(folder), false);
  co_await std::move(loading);
}

Task<void> KestraneDiarizer::unloadModels() { return loader->unload(); }

Task<DiarizationResult> KestraneDiarizer::diarize(std::span<const float> audioArray,
                                                  std::shared_ptr<const DiarizationOptions> options,
                                                  DiarizationProgressCallback progressCallback) {
  // Needs no earlier `loadModels`: the actor loads a missing segmenter or embedder before it
  // starts the embedding.
  return diarizerActor->diarize(audioArray, std::move(options), std::move(progressCallback));
}

std::shared_ptr<TessivaneDiarizer> TessivaneDiarizer::kestrane(std::shared_ptr<const KestraneConfig> config,
                                                               brintholm::ModelInfo segmenterModelInfo,
                                                               brintholm::ModelInfo embedderModelInfo,
                                                               brintholm::ModelInfo pldaModelInfo,
                                                               std::shared_ptr<brintholm::ModelDownloader> downloader) {
  // The same loader goes to the model manager and into the routine below, so the models that the
  // manager loads are the ones a new diarizer is built over.
  auto loader = std::make_shared<KestraneModelLoader>(config, std::move(segmenterModelInfo),
                                                      std::move(embedderModelInfo), std::move(pldaModelInfo));
  // The configuration is read here, so it must not be null when no downloader is given.
  if (!downloader) downloader = std::make_shared<brintholm::ModelDownloader>(config->modelDownloadConfig);
  return std::make_shared<TessivaneDiarizer>(
      loader, std::move(downloader),
      [loader](std::span<const float> audioArray, std::shared_ptr<const DiarizationOptions> options,
               DiarizationProgressCallback progressCallback) {
        return diarizeWithNewDiarizer(loader, audioArray, std::move(options), std::move(progressCallback));
      });
}

}  // namespace tessivane
