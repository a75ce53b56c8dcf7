// The embedding stage of OfflineEmbeddingExtractor: windows from the
// segmentation stream, FBANK in batches of windows, one embedding per
// qualifying speaker mask, PLDA in batches of embeddings.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/concurrency/bounded_task_group.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"
#include "libs/sondrel/diarization/offline/offline_embedding_extractor.h"
#include "libs/sondrel/diarization/offline/profiling_log.h"

namespace sondrel {

namespace {

using Clock = std::chrono::steady_clock;
using korvello::MLMultiArrayDataType;

// A weight must be strictly above this to count as speech, both when looking for overlapping
// speakers and when finding the first and last active frame of a mask.
constexpr float kActiveWeight = 0.001f;

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// Returns 0 for a count below 1, so that averages in the timing line stay finite when a run had no
// valid masks.
double quotient(double value, std::int64_t divisor) { return divisor < 1 ? 0.0 : value / static_cast<double>(divisor); }

// The logger is allocated once and never freed, so it remains usable while other static objects
// are being destroyed.
const AppLogger& profilingFailureLogger() {
  static const auto* logger = new AppLogger("OfflineEmbedding");
  return *logger;
}

// What evaluateWindow still needs of a chunk once its samples have become an FBANK input. Entry i
// in fbankInfos belongs to entry i in fbankInputs, so the two lists must grow and be cleared
// together.
struct BatchInfo {
  std::int64_t chunkIndex = 0;
  double chunkOffsetSeconds = 0;
  double frameDuration = 0;
  SpeakerFrameWeights speakerWeights;
};

// One embedding prediction of an FBANK batch.
struct EmbeddingJob {
  // Shared by the jobs of all speakers in the same window; only the weights differ between them.
  OfflineEmbeddingExtractor::ArrayPointer features;
  OfflineEmbeddingExtractor::ArrayPointer weights;
  std::vector<float> embedding;
  std::exception_ptr error;
};

// A record waiting for the embedding of job `job` (its own or a reused one).
struct PlannedEmbedding {
  TimedEmbedding record;
  std::size_t job = 0;
};

// The mask is the one chosen before resampling. The job number is an index into the jobs of the
// current FBANK batch and means nothing after those have been launched.
struct CachedSpeakerEmbedding {
  std::vector<float> mask;
  std::size_t job = 0;
};

// An FBANK batch's predictions and the records waiting for them.
struct BatchInFlight {
  // The prediction task works on this object by reference, so it must keep its address and stay
  // alive until the task has ended. That is why batches are passed around in a unique_ptr.
  std::vector<EmbeddingJob> jobs;
  std::vector<PlannedEmbedding> planned;
  std::optional<korvello::TaskHandle<void>> running;
  Clock::duration duration{};
};

// Runs the batch's predictions side by side, each failure kept with its job.
// They start in index order, so every job before a failed one has started
// and ends: the earliest failure is the one a run in order would have met,
// whatever finished first. `stageCancelled` is the stage's cancellation,
// which reaches a batch before the stage has its handle.
korvello::Task<void> runPredictions(const OfflineEmbeddingExtractor& extractor, BatchInFlight& batch,
                                    std::shared_ptr<const std::atomic<bool>> stageCancelled) {
  if (batch.jobs.empty()) co_return;
  const auto started = Clock::now();
  // The job count stands for "no failure yet", since no index is greater than it.
  std::atomic<std::size_t> firstFailure{batch.jobs.size()};
  auto running = korvello::forEachBounded(
      batch.jobs.size(), static_cast<std::size_t>(std::max<std::int64_t>(1, extractor.concurrentEmbeddings)),
      [&](std::size_t index) -> korvello::Task<void> {
        if (index > firstFailure.load()) co_return;
        // Thrown outside the try block below, so a cancellation ends the run and is not stored as
        // the failure of one job.
        if (stageCancelled->load()) throw korvello::CancellationError();
        EmbeddingJob& job = batch.jobs[index];
        try {
          job.embedding =
              co_await korvello::runBlocking([&] { return extractor.runEmbedding(job.features, job.weights); });
        } catch (...) {
          job.error = std::current_exception();
          std::size_t seen = firstFailure.load();
          // Lowers firstFailure to the smallest failed index, whatever order failures arrive in.
          // If job 5 fails and then job 3, the value goes from 5 to 3; a late failure of job 4
          // reads 3 and leaves it. A failed exchange reloads `seen`, so the comparison is made
          // again with the current value.
          while (index < seen && !firstFailure.compare_exchange_weak(seen, index)) {
          }
        }
      });
  co_await std::move(running);
  // Elapsed time for the whole batch, not the sum of its predictions, which may overlap.
  batch.duration = Clock::now() - started;
}

float sum(const std::vector<float>& values) {
  float total = 0;
  for (float v : values) total += v;
  return total;
}

}  // namespace

// For {1, 0} and {1, 1} the dot product is 1 and the norms multiply to about 1.414, giving about
// 0.707. The final comparison is also false for a NaN norm, so that case returns 0 too.
float cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  float dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  const float norms = std::sqrt(na) * std::sqrt(nb);
  return norms > 0 ? dot / norms : 0.0f;
}

// The loop at the end drives the lambdas above it. Chunks become FBANK inputs; processFbankQueue
// turns a full queue into features, lets evaluateWindow fill `jobs` and `planned`, and launches
// them; finish waits for a launched batch and moves its records to `pending`; flushPlda adds the
// PLDA vectors and appends to `output`. The lambdas share these lists by reference, so they must
// run one at a time on this task.
korvello::Task<std::vector<TimedEmbedding>> OfflineEmbeddingExtractor::extractEmbeddings(
    const AudioSampleSource& audioSource, SegmentationChunkStream chunks) const {
  // E is the number of embeddings per PLDA batch and F the number of windows per FBANK batch. A
  // configured batch size of 7 makes both 7; a size of 64 is held to 32 by the model limit.
  const std::int64_t E = std::max<std::int64_t>(1, std::min(config.embedding.batchSize, modelBatchLimit));
  const std::int64_t F = std::min<std::int64_t>(modelBatchLimit, 32);
  const double window = config.segmentation.windowDurationSeconds;
  const auto rate = static_cast<double>(config.segmentation.sampleRate);

  std::vector<ArrayPointer> fbankInputs;
  std::vector<BatchInfo> fbankInfos;
  fbankInputs.reserve(static_cast<std::size_t>(F));
  fbankInfos.reserve(static_cast<std::size_t>(F));
  // Entry i of `batch` is the embedding of record i in `pending`. flushPlda matches results by
  // position, so the two must be pushed and cleared together.
  std::vector<std::vector<float>> batch;
  std::vector<TimedEmbedding> pending;
  batch.reserve(static_cast<std::size_t>(E));
  pending.reserve(static_cast<std::size_t>(E));
  std::vector<TimedEmbedding> output;

  std::vector<float> windowBuffer(static_cast<std::size_t>(std::max<std::int64_t>(samplesPerWindow_, 0)), 0.0f);
  const std::int64_t total = audioSource.sampleCount();

  std::int64_t windows = 0, fbankBatches = 0, pldaBatches = 0, rhoCount = 0, maskEvaluations = 0, valid = 0,
               fallbackMasks = 0, emptyMasks = 0, skipped = 0;
  double activeFrames = 0;
  Clock::duration fbankTime{}, maskPrepTime{}, resampleTime{}, embeddingTime{}, pldaTime{};
  std::map<std::int64_t, CachedSpeakerEmbedding> cache;
  std::vector<EmbeddingJob> jobs;
  std::vector<PlannedEmbedding> planned;
  // Null when another skip strategy is configured, in which case the cache is neither read nor
  // filled.
  const auto* similarity = std::get_if<OfflineDiarizerConfig::EmbeddingSkipStrategy::MaskSimilarity>(
      &config.embedding.skipStrategy.value);

  try {
    // A failed warm-up is not an error of the run; it is logged and the stage goes on to its real
    // predictions.
    warmUp();
  } catch (const std::exception& error) {
    logger.debug(std::string("Embedding warmup skipped due to error: ") + error.what());
  }

  auto flushPlda = [&]() -> korvello::Task<void> {
    const auto started = Clock::now();
    // Coroutine rule: named await, throughout.
    auto transforming = pldaTransform.transform(batch);
    auto rho = co_await std::move(transforming);
    pldaTime += Clock::now() - started;
    // Checked before anything is moved, so no record reaches the output with a missing or wrongly
    // paired PLDA vector.
    if (rho.size() != pending.size()) {
      throw OfflineDiarizationError::processingFailed(
          fmt::format("PldaRho batch size mismatch (expected {}, got {})", pending.size(), rho.size()));
    }
    pldaBatches += 1;
    rhoCount += static_cast<std::int64_t>(rho.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
      pending[i].rho128 = std::move(rho[i]);
      output.push_back(std::move(pending[i]));
    }
    batch.clear();
    pending.clear();
  };

  // The masks of one window: each qualifying one becomes a record, and a
  // prediction unless it reuses an earlier one of the same FBANK batch.
  auto evaluateWindow = [&](const BatchInfo& info, const ArrayPointer& features) {
    const auto& weights = info.speakerWeights;
    const std::int64_t frames = weights.frames();
    const std::int64_t speakers = frames > 0 ? weights.speakers() : 0;
    if (frames == 0 || speakers == 0) return;
    // The shortest accepted speech, in whole frames rounded up. A minimum of 1 s with frames of
    // 0.017 s gives 58.8, so 59 frames. Without a usable frame duration, one frame is enough.
    const std::int64_t minActiveFrames =
        info.frameDuration > 0
            ? std::max<std::int64_t>(
                  1, static_cast<std::int64_t>(std::ceil(config.embedding.minSegmentDurationSeconds / info.frameDuration)))
            : 1;
    std::vector<bool> overlapped(static_cast<std::size_t>(frames), false);
    if (config.embedding.excludeOverlap) {
      for (std::int64_t f = 0; f < frames; ++f) {
        const auto row = weights.row(f);
        overlapped[static_cast<std::size_t>(f)] =
            std::count_if(row.begin(), row.end(), [](float w) { return w > kActiveWeight; }) >= 2;
      }
    }
    // Both sizes are part of the buffer name, so a window of another shape asks for a different
    // buffer. The contents are used up before this call returns, which lets the next window take
    // the same buffers.
    auto rowMajor = memoryOptimizer->getPooledBuffer(fmt::format("offline_embedding_row_major_{}_{}", frames, speakers),
                                                     {frames, speakers}, MLMultiArrayDataType::float32);
    auto transposed = memoryOptimizer->getPooledBuffer(
        fmt::format("offline_embedding_transposed_{}_{}", speakers, frames), {speakers, frames},
        MLMultiArrayDataType::float32);
    auto* rows = static_cast<float*>(rowMajor->dataPointer());
    auto* columns = static_cast<float*>(transposed->dataPointer());
    std::memset(rows, 0, static_cast<std::size_t>(frames * speakers) * sizeof(float));
    for (std::int64_t f = 0; f < frames; ++f) std::copy_n(weights.row(f).begin(), speakers, rows + f * speakers);
    for (std::int64_t s = 0; s < speakers; ++s) {
      // Turns frame-by-frame rows into one contiguous run per speaker, so a mask can be copied as
      // a plain range. With 3 frames and 2 speakers, frame 1 of speaker 1 moves from index 3 to
      // index 4.
      for (std::int64_t f = 0; f < frames; ++f) columns[s * frames + f] = rows[f * speakers + s];
    }

    for (std::int64_t s = 0; s < speakers; ++s) {
      const auto maskStarted = Clock::now();
      std::vector<float> mask(columns + s * frames, columns + (s + 1) * frames);
      const float maskSum = sum(mask);
      // Written as a negated comparison so that a NaN sum is rejected along with zero.
      if (mask.empty() || !(maskSum > 0)) {
        maskPrepTime += Clock::now() - maskStarted;
        emptyMasks += 1;
        continue;
      }
      std::vector<float> clean = mask;
      if (config.embedding.excludeOverlap) {
        for (std::int64_t f = 0; f < frames; ++f) {
          if (overlapped[static_cast<std::size_t>(f)]) clean[static_cast<std::size_t>(f)] = 0;
        }
      }
      const float cleanSum = sum(clean);
      // Requires the speech left after removing overlap to weigh at least a fifth of the window,
      // for example 117.8 for 589 frames. This uses the clean sum, so a speaker heard almost
      // entirely in overlap is dropped here and does not reach the fallback below.
      if (cleanSum < 0.2f * static_cast<float>(frames)) {
        maskPrepTime += Clock::now() - maskStarted;
        emptyMasks += 1;
        continue;
      }
      std::vector<float> used;
      float usedSum = 0;
      // The clean mask is used if it is long enough, otherwise the full mask with its overlap.
      // With 589 frames and a minimum of 150, a clean sum of 130 passes the check above but falls
      // back here.
      if (cleanSum >= static_cast<float>(minActiveFrames)) {
        used = std::move(clean);
        usedSum = cleanSum;
      } else {
        used = mask;
        usedSum = maskSum;
        fallbackMasks += 1;
      }
      maskPrepTime += Clock::now() - maskStarted;
      if (!(usedSum > 0)) {
        emptyMasks += 1;
        continue;
      }

      const auto resampleStarted = Clock::now();
      std::vector<float> resampled;
      // A weight frame count below 1 leaves the result empty, and the mask is then counted as
      // empty.
      if (weightFrameCount >= 1) {
        resampled = static_cast<std::int64_t>(used.size()) == weightFrameCount
                        ? used
                        : FrameResamplingPlan(frames, weightFrameCount).apply(used);
      }
      resampleTime += Clock::now() - resampleStarted;
      if (resampled.empty() || !(sum(resampled) > 0)) {
        emptyMasks += 1;
        continue;
      }

      // The index a new job would get. If it is unchanged after the cache lookup, nothing was
      // reused and a job has to be added.
      std::size_t job = jobs.size();
      if (similarity != nullptr) {
        const auto cached = cache.find(s);
        if (cached != cache.end() && cosineSimilarity(used, cached->second.mask) >= similarity->threshold) {
          // The cache entry is left alone on reuse. Later masks are thus compared with the mask
          // that was really predicted, and a series of small changes cannot drift away from it
          // unnoticed.
          job = cached->second.job;
          skipped += 1;
        }
      }
      if (job == jobs.size()) {
        jobs.push_back(EmbeddingJob{features, makeWeightsInput(resampled), {}, {}});
        if (similarity != nullptr) cache[s] = CachedSpeakerEmbedding{used, job};
      }

      TimedEmbedding record;
      record.chunkIndex = info.chunkIndex;
      record.speakerIndex = s;
      const auto first = std::find_if(used.begin(), used.end(), [](float w) { return w > kActiveWeight; });
      if (first != used.end()) {
        const auto last = std::find_if(used.rbegin(), used.rend(), [](float w) { return w > kActiveWeight; });
        record.startFrame = first - used.begin();
        // Counting from the back: in a mask of 10 frames whose last active one is 7, rend() - last
        // is 8, so the index is 7. The end frame is inclusive, which is why the end time below
        // adds 1.
        record.endFrame = static_cast<std::int64_t>(used.rend() - last) - 1;
      }
      record.startTime = info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(record.startFrame);
      record.endTime = info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(record.endFrame + 1);
      // Moves the mask away, so the cache copy and the frame search above must come first.
      record.frameWeights = std::move(used);
      valid += 1;
      activeFrames += usedSum;
      planned.push_back(PlannedEmbedding{std::move(record), job});
    }
    maskEvaluations += speakers;
  };

  // A batch whose predictions run (their task) while the next batch's FBANK
  // and masks are computed and its predictions start: no gap between them.
  auto stageCancelled = std::make_shared<std::atomic<bool>>(false);
  // Hands the collected jobs to a task and leaves both lists empty, so job numbers start again at
  // 0 for the next batch. The task holds a plain pointer to the batch: whoever receives the result
  // must wait for the task before letting it go.
  auto launch = [&]() {
    auto launched = std::make_unique<BatchInFlight>();
    launched->jobs = std::move(jobs);
    launched->planned = std::move(planned);
    jobs.clear();
    planned.clear();
    launched->running = korvello::spawn(korvello::TaskPriority::userInitiated, korvello::globalExecutor(),
                                        [this, launchedBatch = launched.get(), stageCancelled] {
                                          return runPredictions(*this, *launchedBatch, stageCancelled);
                                        });
    return launched;
  };

  // Waits for a launched batch and hands its records on in stream order, so
  // the PLDA batches hold what a run in order gives them.
  auto finish = [&](BatchInFlight& done) -> korvello::Task<void> {
    // The predictions run in a separate task, so cancelling this wait has to be passed on to them
    // through a copy of their handle.
    auto waiting = korvello::withCancellationHandler([running = *done.running] { running.cancel(); },
                                                     [&]() -> korvello::Task<void> {
                                                       auto value = done.running->value();
                                                       co_await std::move(value);
                                                     });
    co_await std::move(waiting);
    embeddingTime += done.duration;
    korvello::checkCancellation();
    // Jobs are visited by index, so the error thrown is the one a sequential run would have met
    // first.
    for (const auto& job : done.jobs) {
      if (job.error) std::rethrow_exception(job.error);
    }
    for (auto& entry : done.planned) {
      entry.record.embedding256 = done.jobs[entry.job].embedding;
      // Copied, not moved, because several records may share one job. With E at 32 and 40 records,
      // the flush happens after the 32nd and the other 8 wait for the next batch.
      batch.push_back(done.jobs[entry.job].embedding);
      pending.push_back(std::move(entry.record));
      if (static_cast<std::int64_t>(batch.size()) >= E) {
        auto flushing = flushPlda();
        co_await std::move(flushing);
      }
    }
  };

  std::unique_ptr<BatchInFlight> previous;
  bool failureIsLater = true;  // than the batch in `previous`
  // The FBANK call runs on this task while the predictions of the previous batch are still going.
  // With more than one concurrent prediction, the new batch is launched before the previous one is
  // awaited, so at most two batches are in flight.
  auto processFbankQueue = [&]() -> korvello::Task<void> {
    const auto started = Clock::now();
    auto features = runFbankBatch(fbankInputs);
    fbankTime += Clock::now() - started;
    fbankBatches += 1;
    if (features.size() != fbankInputs.size()) {
      throw OfflineDiarizationError::processingFailed(fmt::format(
          "FBANK batch produced mismatched output count ({} vs {})", features.size(), fbankInputs.size()));
    }
    for (std::size_t i = 0; i < fbankInfos.size(); ++i) evaluateWindow(fbankInfos[i], features[i]);
    // A cached embedding is only trusted within the FBANK batch it came from.
    if (similarity != nullptr) cache.clear();
    fbankInputs.clear();
    fbankInfos.clear();
    // One prediction at a time is the order of the stream, batch after batch.
    if (previous && concurrentEmbeddings <= 1) {
      auto before = std::move(previous);
      auto finishing = finish(*before);
      co_await std::move(finishing);
    }
    auto current = launch();
    if (previous) {
      auto before = std::move(previous);
      // The new batch is stored before the wait, so that if finishing the earlier one throws, the
      // error path below can still find it and stop it.
      previous = std::move(current);
      // What the earlier batch throws comes before anything of this one.
      failureIsLater = false;
      auto finishing = finish(*before);
      co_await std::move(finishing);
      // Reached only on success. A throw from finish leaves the flag false, which tells the error
      // path that `previous` is the later batch and its outcome does not matter.
      failureIsLater = true;
    } else {
      previous = std::move(current);
    }
  };

  // A batch runs as a task of its own: without this handler, a
  // cancellation reached its predictions only once the stage next waited
  // for it, and they went on starting meanwhile.
  auto stage = korvello::withCancellationHandler([stageCancelled] { stageCancelled->store(true); },
                                                 [&]() -> korvello::Task<void> {
    // The exception is kept and handled after the catch block, because co_await is not allowed
    // inside a handler.
    std::exception_ptr failure;
    try {
      while (true) {
        korvello::checkCancellation();
        auto event = co_await chunks.next();
        // The stream also ends when this task is cancelled while waiting.
        korvello::checkCancellation();
        if (!event) break;
        if (auto* error = std::get_if<std::exception_ptr>(&*event)) std::rethrow_exception(*error);
        auto& chunk = std::get<SegmentationChunk>(*event);
        const std::int64_t frames = chunk.speakerWeights.frames();
        // Skipped before the frame duration is worked out, since that may divide by the frame
        // count. A 10 s window with 589 frames gives about 0.017 s.
        if (frames == 0) continue;
        const double frameDuration =
            chunk.frameDuration > 0 ? chunk.frameDuration : window / static_cast<double>(frames);
        const double offset = std::isfinite(chunk.chunkOffsetSeconds) ? chunk.chunkOffsetSeconds
                                                                      : window * static_cast<double>(chunk.chunkIndex);
        // In doubles first, so that far offsets cannot overflow the conversion.
        const double startSample = std::clamp(std::round(offset * rate), 0.0, static_cast<double>(total));
        const auto start = static_cast<std::int64_t>(startSample);
        // Cuts the window at the end of the recording. With 240000 samples, a window of 160000
        // starting at 160000 ends at 240000 and holds 80000. An offset past the end was limited to
        // the total, so it yields an empty range and the chunk is skipped.
        const std::int64_t end = std::min(total, start + samplesPerWindow_);
        if (end <= start) continue;
        std::fill(windowBuffer.begin(), windowBuffer.end(), 0.0f);
        audioSource.copySamples(windowBuffer.data(), start, end - start);
        // windowBuffer is filled again for the next chunk while this input is still queued, so the
        // input needs its own copy of the samples.
        fbankInputs.push_back(makeAudioInput(windowBuffer.data(), end - start));
        fbankInfos.push_back(BatchInfo{chunk.chunkIndex, offset, frameDuration, std::move(chunk.speakerWeights)});
        windows += 1;
        if (static_cast<std::int64_t>(fbankInputs.size()) >= F) {
          auto processing = processFbankQueue();
          co_await std::move(processing);
        }
      }
      // The stream rarely ends on a full queue; the remaining windows form a smaller last batch.
      if (!fbankInputs.empty()) {
        auto processing = processFbankQueue();
        co_await std::move(processing);
      }
      if (previous) {
        auto last = std::move(previous);
        auto finishing = finish(*last);
        co_await std::move(finishing);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // No prediction may outlive the stage. Unless the stage was cancelled,
      // what the earlier batch still has to do (its predictions, its PLDA
      // batches) comes before this failure in a run in order, and so do its errors.
      if (previous && (korvello::isCancellation(failure) || !failureIsLater)) {
        // The outcome of this batch no longer matters, but its task still uses the batch and the
        // extractor, so it is cancelled and awaited. Its own error is dropped in favour of the
        // failure already held.
        previous->running->cancel();
        auto value = previous->running->value();
        try {
          co_await std::move(value);
        } catch (...) {
        }
      } else if (previous) {
        // The failure came from work after this batch, so the batch is finished first and an error
        // of its own takes over. If FBANK fails for batch 3 while a prediction of batch 2 also
        // fails, the caller sees the error of batch 2.
        try {
          auto finishing = finish(*previous);
          co_await std::move(finishing);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      std::rethrow_exception(failure);
    }
  });
  co_await std::move(stage);
  // Fewer than E embeddings can be left over. After a failure the await above throws, so a partial
  // batch is not flushed then.
  if (!batch.empty()) {
    auto flushing = flushPlda();
    co_await std::move(flushing);
  }

  if (valid < 1) {
    logger.debug("Embedding extractor produced no valid speaker masks");
  } else {
    logger.debug(fmt::format("Embedding masks generated: {} (meanActiveFrames={:.2f}, fallbackMasks={}, emptyMasks={})",
                             output.size(), activeFrames / static_cast<double>(valid), fallbackMasks, emptyMasks));
  }
  if (windows >= 1 || maskEvaluations >= 1 || rhoCount >= 1) {
    // The embedding time is the sum of batch durations, which can overlap each other and the FBANK
    // time, so the totals may add up to more than the run took.
    const double fbank = milliseconds(fbankTime), maskPrep = milliseconds(maskPrepTime),
                 resample = milliseconds(resampleTime), embedding = milliseconds(embeddingTime),
                 plda = milliseconds(pldaTime);
    std::string line = fmt::format(
        "Embedding timings: fbankTotal={:.2f}ms (perWindow={:.3f}ms), maskPrepTotal={:.2f}ms (perEval={:.3f}ms), "
        "resampleTotal={:.2f}ms (perValid={:.3f}ms), embeddingTotal={:.2f}ms (perValid={:.3f}ms), "
        "pldaTotal={:.2f}ms (perValid={:.3f}ms), batches(fbank={}, plda={})",
        fbank, quotient(fbank, windows), maskPrep, quotient(maskPrep, maskEvaluations), resample,
        quotient(resample, valid), embedding, quotient(embedding, valid), plda, quotient(plda, valid), fbankBatches,
        pldaBatches);
    if (skipped >= 1) line += fmt::format(", skipped={}/{}", skipped, valid);
    logger.debug(line);
    writeProfilingLog(line, profilingFailureLogger());
  }
  co_return output;
}

// Replays a finished segmentation as a stream. The source lives in this coroutine, so the inner
// run must be awaited here and not returned as a task.
korvello::Task<std::vector<TimedEmbedding>> OfflineEmbeddingExtractor::extractEmbeddings(
    std::vector<float> audio, const SegmentationOutput& segmentation) const {
  const ArrayAudioSampleSource source(std::move(audio));
  // The buffer has to be unbounded because all chunks are put in before the inner run starts to
  // read them.
  auto [stream, continuation] = SegmentationChunkStream::makeStream(korvello::AsyncStreamBuffering::unbounded());
  for (std::int64_t i = 0; i < segmentation.numChunks; ++i) {
    const auto index = static_cast<std::size_t>(i);
    // Chunks without weights are left out, but the others keep their original index, so chunk
    // numbers in the result may have gaps.
    if (index >= segmentation.speakerWeights.size() || segmentation.speakerWeights[index].empty()) continue;
    SegmentationChunk chunk;
    chunk.chunkIndex = i;
    chunk.chunkOffsetSeconds = index < segmentation.chunkOffsets.size()
                                   ? segmentation.chunkOffsets[index]
                                   : config.segmentation.windowDurationSeconds * static_cast<double>(i);
    chunk.frameDuration = segmentation.frameDuration;
    if (index < segmentation.logProbs.size()) chunk.logProbs = segmentation.logProbs[index];
    chunk.speakerWeights = segmentation.speakerWeights[index];
    continuation.yield(std::move(chunk));
  }
  // Marks the end of the stream; without it the reading loop would wait forever after the last
  // chunk.
  continuation.finish();
  auto extracting = extractEmbeddings(source, std::move(stream));
  co_return co_await std::move(extracting);
}

}  // namespace sondrel
