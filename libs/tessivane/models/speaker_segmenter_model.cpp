/*
 * Cuts a recording into chunks of 480,000 samples, runs the model over them with several workers
 * and yields one output per chunk to the caller's stream. `predict` takes its own reference to the
 * model, checks its arguments, fills a queue with the chunks from `cutChunks` and closes it, then
 * waits for a task group whose workers drain that queue. The overlap between chunks is derived
 * from the model's declared shapes by `strideGeometry`, which the public geometry getter and the
 * chunk count use too. A failing chunk becomes a placeholder output, while a refused call throws;
 * the output stream is closed in both cases.
 */
#include "libs/tessivane/models/speaker_segmenter_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <string>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/throwing_task_group.h"
#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/model_utilities.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/tessivane/facade/tessivane_error.h"
#include "libs/tessivane/models/model_loading.h"

namespace tessivane {
namespace {

using brintholm::Logging;
using SegmenterChunkQueue = korvello::MultiConsumerStream<SegmenterChunk>;

constexpr std::int64_t kChunk = SpeakerSegmenterModel::kChunkSamples;

// A shape of exactly `rank` dimensions, each at least 1; nothing otherwise.
std::optional<std::vector<std::int64_t>> shapeOfRank(std::optional<std::vector<std::int64_t>> shape,
                                                     std::size_t rank) {
  // Callers index the result without further checks, so a missing shape and one of another rank
  // are both turned away here.
  if (!shape || shape->size() != rank) return std::nullopt;
  for (std::int64_t dimension : *shape) {
    if (dimension < 1) return std::nullopt;
  }
  return shape;
}

// Callers read dimension 0 as the number of windows per chunk and dimension 2 as the window length
// in samples.
std::optional<std::vector<std::int64_t>> slidingWindowOutput(const korvello::MLModel* model) {
  return shapeOfRank(brintholm::ModelUtilities::getModelOutputShape(model, "sliding_window_waveform"), 3);
}

// The defaults describe a model whose shapes cannot be read: no overlap, yet still supported.
struct StrideGeometry {
  std::int64_t offset = 0;
  bool supported = true;  // false when the chunk start would not advance
};

// Computes how far a chunk must reach back into the one before it so that windows keep their even
// spacing across the border. With N = 480,000, K = 21 and W = 160,000 the hop is 320,000 / 20 =
// 16,000 and the offset 160,000 − 16,000 = 144,000, so the next chunk starts at 336,000, one hop
// after the last window's start at 320,000.
StrideGeometry strideGeometry(const korvello::MLModel* model) {
  const auto input = shapeOfRank(brintholm::ModelUtilities::getModelInputShape(model, "waveform"), 1);
  const auto windows = slidingWindowOutput(model);
  // Unreadable shapes are not a refusal: with full redundancy the chunks then simply follow each
  // other without overlap.
  if (!input || !windows) return {};
  const std::int64_t n = (*input)[0];
  const std::int64_t k = (*windows)[0];
  const std::int64_t w = (*windows)[2];
  // One window per chunk has no hop between windows to continue from.
  if (k < 2) return {0, false};
  // K windows have K − 1 hops between them, and K is at least 2 here, so the divisor is at least
  // 1.
  const float hop = static_cast<float>(n - w) / static_cast<float>(k - 1);
  const float offset = static_cast<float>(w) - hop;
  // An overlap of a whole chunk (or more) keeps the next chunk where it is.
  if (!(offset < static_cast<float>(kChunk))) return {0, false};
  return {static_cast<std::int64_t>(offset), true};
}

// 160,000 samples give 10 seconds. 0 stands for an unreadable shape, so callers must test for it
// before dividing.
float secondsPerWindowOf(const korvello::MLModel* model) {
  const auto windows = slidingWindowOutput(model);
  return windows ? static_cast<float>((*windows)[2]) / static_cast<float>(SpeakerSegmenterModel::kAudioSampleRate)
                 : 0.0f;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Closes the output stream however `predict` ends; closing twice is harmless.
struct SegmenterStreamCloser {
  SegmenterOutputStream::Continuation continuation;
  ~SegmenterStreamCloser() { continuation.finish(); }
};

// Takes chunks from the shared queue until it is drained or the task is cancelled. The parameters
// are taken by value and so live in the coroutine's own frame, which keeps the model alive for as
// long as this worker runs, whatever happens to the model slot.
korvello::Task<void> runSegmenterWorker(std::int64_t worker, SegmenterChunkQueue queue,
                                        std::shared_ptr<korvello::MLModel> model, std::int64_t chunkStride,
                                        float frameRate, SegmenterOutputStream::Continuation output) {
  const std::string tag = fmt::format("[SpeakerSegmenter][{}]", worker);
  for (;;) {
    std::optional<SegmenterChunk> chunk = co_await queue.next();
    // Cancellation is looked at after a chunk was taken, so that chunk is dropped without an
    // output.
    if (!chunk || korvello::isTaskCancelled()) break;
    const auto count = static_cast<std::int64_t>(chunk->samples.size());
    Logging::debug(fmt::format("{} inferring chunk {} count: {}", tag, chunk->index, count));
    // Measured before padding, so it tells the seconds of real audio: a chunk of 164,000 samples
    // gives 10.25, although the model is handed a full chunk.
    const float waveformLength =
        static_cast<float>(count) / static_cast<float>(SpeakerSegmenterModel::kAudioSampleRate);
    const auto started = std::chrono::steady_clock::now();
    std::shared_ptr<korvello::MLMultiArray> padded;
    std::unique_ptr<korvello::MLFeatureProvider> prediction;
    // The error is kept and dealt with after the handler, so a failure in padding and one in
    // prediction take the same path and neither leaves the worker.
    std::exception_ptr failure;
    try {
      padded = lomarind::AudioProcessor::padOrTrimAudio(chunk->samples, 0, kChunk);
      // Thrown inside the `try`, so missing audio also ends as a placeholder and not as a failed
      // `predict`.
      if (!padded) throw TessivaneError::generic("Segmentation Failed: Audio samples are nil");
      auto input = std::make_shared<const SpeakerSegmenterInput>(padded);
      korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> predicting =
          brintholm::asyncPrediction(*model, std::move(input));
      prediction = co_await std::move(predicting);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      Logging::debug(fmt::format("{} inference for chunk {} encountered an error: {}", tag, chunk->index,
                                 korvello::describe(failure)));
      // The placeholder has no features and an empty audio array but the real index, stride and
      // length, so a reader can still account for every chunk that was inferred and place it in
      // time.
      output.yield(std::make_shared<SpeakerSegmenterOutput>(
          std::make_shared<NoOpMLFeatureProvider>(), chunk->index,
          korvello::MLMultiArray::make({0}, korvello::MLMultiArrayDataType::float32), chunkStride, waveformLength,
          frameRate, static_cast<float>(SpeakerSegmenterModel::kAudioSampleRate)));
      continue;
    }
    // The answer is ignored: outputs nobody reads any more are dropped.
    output.yield(std::make_shared<SpeakerSegmenterOutput>(
        std::shared_ptr<const korvello::MLFeatureProvider>(std::move(prediction)), chunk->index, padded, chunkStride,
        waveformLength, frameRate, static_cast<float>(SpeakerSegmenterModel::kAudioSampleRate)));
    Logging::debug(fmt::format("{} inference for chunk {} took ", tag, chunk->index) +
                   brintholm::logging_detail::describeFloating(millisecondsSince(started) / 1000.0, false));
  }
  Logging::debug(tag + " all chunks finished.");
}

}  // namespace

// Stores the settings and loads nothing: the model slot stays empty until `loadModel` or
// `setModel` fills it.
SpeakerSegmenterModel::SpeakerSegmenterModel(std::filesystem::path modelURL, korvello::MLComputeUnits computeUnits,
                                             std::int64_t concurrentWorkers, bool useFullRedundancy)
    : modelURL(std::move(modelURL)),
      computeUnits(computeUnits),
      concurrentWorkers(concurrentWorkers),
      useFullRedundancy(useFullRedundancy) {}

// A loading error leaves at the `co_await`, before the slot or the state is touched, so a model
// loaded earlier stays usable.
korvello::Task<void> SpeakerSegmenterModel::loadModel(bool prewarmMode) {
  korvello::Task<std::shared_ptr<korvello::MLModel>> loading = loadSpeakerModel(modelURL, computeUnits);
  std::shared_ptr<korvello::MLModel> loaded = co_await std::move(loading);
  keepLoadedSpeakerModel(model_, modelState_, std::move(loaded), prewarmMode);
}

// Gives up the slot's reference alone. A running `predict` has its own, so the model object lives
// on until that call's workers are done.
void SpeakerSegmenterModel::unloadModel() {
  model_.set(nullptr);
  modelState_ = brintholm::ModelState::unloaded;
}

float SpeakerSegmenterModel::secondsPerWindow() const { return secondsPerWindowOf(model().get()); }

// Reads the shape of the model passed in, not of the slot. A "speaker_ids" output that is not
// three-dimensional gives 0.
float SpeakerSegmenterModel::framesPerWindow(const korvello::MLModel* model) {
  const auto ids = shapeOfRank(brintholm::ModelUtilities::getModelOutputShape(model, "speaker_ids"), 3);
  return ids ? static_cast<float>((*ids)[1]) : 0.0f;
}

std::int64_t SpeakerSegmenterModel::strideOffset() const { return strideGeometry(model().get()).offset; }

// Works out the count without cutting anything, and has to agree with `cutChunks`. With an offset
// of 144,000, 500,000 samples leave 20,000 beyond the first chunk: ceil(20,000 / 336,000) = 1
// further chunk, 2 in all.
std::int64_t SpeakerSegmenterModel::numberOfChunks(std::int64_t sampleCount) const {
  if (!useFullRedundancy) return static_cast<std::int64_t>(std::ceil(static_cast<double>(sampleCount) / kChunk));
  // A refused geometry reads 0, so the divisor is never 0.
  const double steps = std::ceil(static_cast<double>(sampleCount - kChunk) / static_cast<double>(kChunk - strideOffset()));
  // Recordings shorter than a chunk make `steps` zero or negative; the clamp keeps their count at
  // 1.
  return static_cast<std::int64_t>(std::max(steps, 0.0)) + 1;
}

// Walks along the recording, each chunk starting `strideOffset` samples before the end of the one
// before. For 1,100,000 samples and an offset of 144,000 the chunks are [0, 480,000), [336,000,
// 816,000) and [672,000, 1,100,000). An offset of a whole chunk would put every start back at 0,
// and a recording longer than that would loop without end.
std::vector<SegmenterChunk> SpeakerSegmenterModel::cutChunks(std::span<const float> audio, std::int64_t windowPadding,
                                                             std::int64_t strideOffset) {
  const auto count = static_cast<std::int64_t>(audio.size());
  const std::int64_t limit = count - windowPadding;
  std::vector<SegmenterChunk> chunks;
  if (limit < 1) return chunks;
  std::int64_t previousEnd = 0;
  for (std::int64_t index = 0;; ++index) {
    // The first pass would give a negative start (0 − 144,000), which the clamp turns into 0.
    const std::int64_t start = std::max<std::int64_t>(previousEnd - strideOffset, 0);
    // The end is bounded by the full count and not by `limit`: trailing padding may not start a
    // chunk but may still be part of one.
    const std::int64_t end = std::min(start + kChunk, count);
    chunks.push_back({index, audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)), {}});
    previousEnd = end;
    if (end >= limit) break;
  }
  if (chunks.size() > 1) {
    // Several chunks outlive no caller's buffer: each gets its own copy.
    for (SegmenterChunk& chunk : chunks) {
      auto copy = std::make_shared<const std::vector<float>>(chunk.samples.begin(), chunk.samples.end());
      // The view must be set before the pointer is moved away. It stays valid when the chunk
      // itself is moved into the queue, since the vector's samples do not move with the pointer.
      chunk.samples = std::span<const float>(*copy);
      chunk.storage = std::move(copy);
    }
  }
  return chunks;
}

korvello::Task<void> SpeakerSegmenterModel::predict(std::span<const float> audioArray,
                                                    SegmenterOutputStream::Continuation outputContinuation,
                                                    std::int64_t windowPadding) {
  // Declared before anything can throw, so each refusal below closes the stream too. Being the
  // first local it is destroyed last, after the workers have yielded their outputs.
  SegmenterStreamCloser closer{outputContinuation};
  // The workers share this reference: an unload meanwhile does not stop them.
  std::shared_ptr<korvello::MLModel> loaded = model();
  if (!loaded) throw TessivaneError::modelUnavailable("Speaker segmenter model is unavailable");
  if (windowPadding < 0) {
    throw TessivaneError::invalidConfiguration("Segmenter window padding must not be negative");
  }
  const StrideGeometry geometry = strideGeometry(loaded.get());
  // Without full redundancy the offset is not used, so a geometry that is refused here still works
  // for chunks without overlap.
  if (useFullRedundancy && !geometry.supported) {
    throw TessivaneError::invalidModelOutput("Unsupported segmenter window geometry");
  }
  const auto started = std::chrono::steady_clock::now();
  const std::int64_t stride = useFullRedundancy ? geometry.offset : 0;
  std::vector<SegmenterChunk> chunks = cutChunks(audioArray, windowPadding, stride);
  Logging::debug(fmt::format("[SpeakerSegmenter] split {} into {} chunks with stride offset {}", audioArray.size(),
                             chunks.size(), stride));

  // The queue is filled and finished before a worker starts, so an empty queue means the work is
  // done. Without `finish` the workers would wait for more chunks after the last one.
  auto [queue, queueInput] = SegmenterChunkQueue::makeStream();
  for (SegmenterChunk& chunk : chunks) queueInput.yield(std::move(chunk));
  queueInput.finish();

  const std::shared_ptr<korvello::MLModel> current = model();
  const float windowSeconds = secondsPerWindowOf(current.get());
  const float frameRate = current && windowSeconds > 0 ? framesPerWindow(current.get()) / windowSeconds : 0.0f;
  // Distance between chunk starts in whole seconds, cut down: 336,000 samples give 21, 380,000
  // give 23 and not 23.75, and 30 without overlap.
  const auto chunkStride =
      static_cast<std::int64_t>(static_cast<float>(kChunk - stride) / static_cast<float>(kAudioSampleRate));
  // A count of 0 or less would start no worker and lose every chunk.
  const std::int64_t workers = std::max<std::int64_t>(concurrentWorkers, 1);

  korvello::Task<void> segmenting =
      korvello::withThrowingTaskGroup([&](korvello::ThrowingTaskGroup& group) -> korvello::Task<void> {
        for (std::int64_t worker = 0; worker < workers; ++worker) {
          // `worker` is copied because the loop counter changes while tasks are being added. The
          // rest are references to locals of `predict`, which relies on the group ending no sooner
          // than its workers.
          group.addTask([&, worker]() -> korvello::Task<void> {
            return runSegmenterWorker(worker, queue, loaded, chunkStride, frameRate, outputContinuation);
          });
        }
        co_return;
      });
  co_await std::move(segmenting);
  Logging::debug(fmt::format("[Tessivane] Total segmenter model inference time: {:.2f} ms", millisecondsSince(started)));
}

}  // namespace tessivane
