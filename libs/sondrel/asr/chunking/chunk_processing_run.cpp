// The processing run: a pool of workers decodes planned chunks in a throwing
// task group while the coordinator alone reads the audio, hands out workers
// and books results; then the chunk lists are merged in audio order.
#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <variant>

#include <fmt/format.h>

#include "core/concurrency/async_stream.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/throwing_task_group.h"
#include "libs/sondrel/asr/chunking/chunk_processor.h"
#include "libs/sondrel/asr/chunking/chunk_token_merging.h"
#include "libs/sondrel/asr/manager/asr_result_assembly.h"

namespace sondrel {
namespace {

// Shorter windows are zero-padded to this many samples before inference. It is 187.5 frames, so it
// must not be used as a whole number of frames.
constexpr std::int64_t kRunPaddedLength = 240000;
// Samples per frame. Dividing a sample position by it gives the frame index that the requests
// carry.
constexpr std::int64_t kRunFrame = 1280;

// What a chunk task hands the coordinator: its result or its failure.
using ChunkRunOutcome = std::variant<ChunkProcessor::TaskResult, std::exception_ptr>;

}  // namespace

// Puts the manager at position 0 and asks it for size − 1 further workers, one after the other. An
// empty result means no pool could be made, and process then decodes on the manager alone.
korvello::Task<std::optional<std::vector<std::shared_ptr<ChunkWorker>>>> ChunkProcessor::makeWorkerPool(
    std::shared_ptr<ChunkWorker> manager, std::int64_t size, const AppLogger& logger) {
  if (size < 1) co_return std::nullopt;
  std::vector<std::shared_ptr<ChunkWorker>> pool = {manager};
  // Returns before the log line below, so a pool of one stays silent.
  if (size == 1) co_return pool;
  for (std::int64_t position = 1; position < size; ++position) {
    auto making = manager->makeFurtherWorker();
    std::shared_ptr<ChunkWorker> worker = co_await std::move(making);
    // A single missing worker gives up the whole pool, including those already made, rather than
    // running with a smaller one.
    if (!worker) co_return std::nullopt;
    pool.push_back(std::move(worker));
  }
  logger.debug(fmt::format("ChunkProcessor using worker pool of size {}", pool.size()));
  co_return pool;
}

// Decodes one window on one worker. The arguments are taken by value, so the coroutine owns its
// samples and its hold on the worker for as long as it is suspended. The index and workerIndex are
// passed through untouched, for the coordinator's bookkeeping.
korvello::Task<ChunkProcessor::TaskResult> ChunkProcessor::decodeChunk(
    std::int64_t decoderLayers, std::vector<float> samples, std::int64_t contextSamples, std::int64_t startSample,
    bool isLastChunk, std::shared_ptr<ChunkWorker> worker, std::int64_t paddedLength, std::optional<Language> language,
    std::optional<std::int64_t> recordFromFrame, std::optional<std::int64_t> startFrame, std::int64_t index,
    std::int64_t workerIndex) {
  // Each chunk starts from a fresh decoder state. Nothing carries over from a neighbouring chunk,
  // which is what lets chunks be decoded in any order.
  TdtDecoderState state = TdtDecoderState::make(decoderLayers);
  state.reset();
  // An empty window still returns its worker index, so the coordinator can free that worker.
  if (samples.empty()) co_return TaskResult{index, {}, workerIndex};
  // Taken before the padding, because validLength and the frame count must describe real audio and
  // not the added zeros.
  const auto count = static_cast<std::int64_t>(samples.size());
  if (count < paddedLength) samples.resize(static_cast<std::size_t>(paddedLength), 0.0f);
  WindowInferenceRequest request;
  request.validLength = count;
  // Counts the frames after the context, a started frame as a full one: 200000 samples with 1280
  // of context give 198720 / 1280 = 155.25, so 156 frames.
  request.actualAudioFrames =
      static_cast<std::int64_t>(std::ceil(static_cast<double>(count - contextSamples) / static_cast<double>(kRunFrame)));
  request.contextFrameAdjustment = contextSamples / kRunFrame;
  request.isLastChunk = isLastChunk;
  request.globalFrameOffset = startSample / kRunFrame;
  request.language = language;
  request.recordFromFrame = recordFromFrame;
  request.startFrame = startFrame;
  // The state must stay alive in this coroutine until the await below ends, as the inference works
  // on it between the two lines.
  auto inferring = worker->runWindowInference(std::move(samples), state, request);
  WindowInferenceResult result = co_await std::move(inferring);
  co_return TaskResult{index, chunkTokensOf(result), workerIndex};
}

// Sets up workers, geometry and plan, runs the chunks in the task group, then merges their tokens
// once every slot is filled. With dual-decode arbitration it hands over to another road before the
// plan is made.
korvello::Task<ASRResult> ChunkProcessor::process(std::shared_ptr<ChunkWorker> manager,
                                                  std::chrono::steady_clock::time_point startTime,
                                                  ChunkProgressHandler progressHandler,
                                                  std::optional<Language> language) const {
  const ASRConfig& config = manager->config();
  // A configured concurrency of zero or less still gives one worker.
  const std::int64_t poolSize = std::max<std::int64_t>(1, config.parallelChunkConcurrency());
  auto pooling = makeWorkerPool(manager, poolSize, logger_);
  std::optional<std::vector<std::shared_ptr<ChunkWorker>>> pooled = co_await std::move(pooling);
  const std::vector<std::shared_ptr<ChunkWorker>> workers =
      pooled ? std::move(*pooled) : std::vector<std::shared_ptr<ChunkWorker>>{manager};
  auto reading = manager->workerModels();
  const ChunkWorkerModels models = co_await std::move(reading);
  const std::optional<AsrModelVersion> version = models.version;
  // A manager that reports no version gets two layers, like the other versions.
  const std::int64_t decoderLayers = version == AsrModelVersion::tdtCtc110m ? 1 : 2;
  const bool melChunkContext = config.melChunkContext();

  // Arbitration needs all three conditions: turning on the mel context or using a version other
  // than v3 silently falls through to the ordinary run.
  if (config.dualDecodeArbitration() && !melChunkContext && version == AsrModelVersion::v3) {
    auto arbitrating = processWithDualDecodeArbitration(manager, workers, decoderLayers, kRunPaddedLength, startTime,
                                                        progressHandler, language);
    co_return co_await std::move(arbitrating);
  }

  const ChunkGeometry geometry = chunkGeometry(melChunkContext, version);
  // Adaptive starts are used for v3 without mel context and for a geometry with a warm-up prefix.
  // The rest step by a fixed stride.
  const std::vector<ChunkStartDecision> plan =
      (!melChunkContext && version == AsrModelVersion::v3) || geometry.warmupPrefixSamples >= 1
          ? adaptiveChunkStarts(geometry.chunkSamples, geometry.strideSamples, geometry.warmupPrefixSamples > 0)
          : uniformChunkStarts(geometry.strideSamples);
  const bool tailHandling = version == AsrModelVersion::v3 || version == AsrModelVersion::tdtJa;
  const std::int64_t endLimit = tailHandling ? trimmedEndSample() : totalSamples_;

  // One slot per chunk, at the chunk's index. Slots are appended at hand-out and filled on
  // completion. Tasks never touch this list, the free queue or the counter, so none of them needs
  // a lock.
  std::vector<std::optional<std::vector<ChunkToken>>> results;
  auto coordinating = korvello::withThrowingTaskGroup([&](korvello::ThrowingTaskGroup& group) -> korvello::Task<void> {
    auto made = korvello::AsyncStream<ChunkRunOutcome>::makeStream();
    auto& finished = made.stream;
    const auto finishing = made.continuation;
    std::deque<std::int64_t> freeWorkers;
    for (std::size_t position = 0; position < workers.size(); ++position) {
      freeWorkers.push_back(static_cast<std::int64_t>(position));
    }
    std::int64_t inFlight = 0;
    auto collectNextResult = [&]() -> korvello::Task<void> {
      if (inFlight < 1) co_return;
      // Outcomes arrive in the order chunks finish. The index inside each one puts its tokens back
      // in audio order.
      std::optional<ChunkRunOutcome> outcome = co_await finished.next();
      // A stream that ends while chunks are still counted as running is treated as cancellation.
      if (!outcome) throw korvello::CancellationError();
      // Leaves the coordinator with the chunk's own error. The worker is not freed and the count
      // not lowered, since the run ends here.
      if (auto* failure = std::get_if<std::exception_ptr>(&*outcome)) std::rethrow_exception(*failure);
      TaskResult& result = std::get<TaskResult>(*outcome);
      results[static_cast<std::size_t>(result.index)] = std::move(result.tokens);
      freeWorkers.push_back(result.workerIndex);
      --inFlight;
    };

    std::int64_t index = 0;
    // The plan must hold at least one decision, even for empty audio, where the loop below does
    // not run.
    ChunkStartDecision decision = plan.front();
    while (decision.start < totalSamples_) {
      korvello::checkCancellation();
      const ChunkWindow window =
          chunkWindow(decision.start, index, decision.useWarmupPrefix, geometry, endLimit, tailHandling);
      if (window.empty) break;
      std::vector<float> samples = readSamples(window.readStart, window.readEnd - window.readStart);
      if (freeWorkers.empty()) co_await collectNextResult();
      if (freeWorkers.empty()) freeWorkers.push_back(0);
      const std::int64_t workerIndex = freeWorkers.front();
      freeWorkers.pop_front();
      // Must come before the task is added, so that the slot at this index exists when the result
      // is booked.
      results.emplace_back();
      group.addTask([samples = std::move(samples), window, decoderLayers, language, index, workerIndex,
                     worker = workers[static_cast<std::size_t>(workerIndex)],
                     finishing]() mutable -> korvello::Task<void> {
        try {
          auto decoding = decodeChunk(decoderLayers, std::move(samples), window.contextSamples, window.startSample,
                                      window.isLastChunk, worker, kRunPaddedLength, language,
                                      window.recordFromFrame, window.startFrame, index, workerIndex);
          finishing.yield(co_await std::move(decoding));
        } catch (...) {
          // A failure is yielded as well as rethrown: the yield wakes the coordinator waiting in
          // next, the rethrow tells the group.
          finishing.yield(std::current_exception());
          throw;
        }
      });
      ++inFlight;
      ++index;
      // The chunk that reaches the end leaves before the progress call, so it reports nothing, and
      // neither does a run of one chunk.
      if (window.rawEnd >= totalSamples_) break;
      if (progressHandler) {
        // Progress is told at hand-out, from where the window ends, and not when the chunk is
        // decoded.
        const double fraction = static_cast<double>(window.end) / static_cast<double>(totalSamples_);
        co_await progressHandler(std::clamp(fraction, 0.0, 1.0));
      }
      const auto next = static_cast<std::size_t>(index);
      // Beyond the planned starts, chunks go on at the fixed stride without a warm-up prefix.
      decision = next < plan.size() ? plan[next] : ChunkStartDecision{decision.start + geometry.strideSamples, false};
      // Waiting here, before the next pass reads audio, limits the windows held in memory: with
      // four workers the fifth is read after one of the first four has finished.
      if (freeWorkers.empty() && inFlight > 0) co_await collectNextResult();
    }
    while (inFlight > 0) {
      korvello::checkCancellation();
      co_await collectNextResult();
    }
  });
  co_await std::move(coordinating);

  std::vector<ChunkToken> tokens;
  // The group has drained, so each slot holds a value and can be dereferenced. A lone chunk has no
  // seam and needs neither merging nor repair.
  if (results.size() == 1) {
    tokens = enforceMonotonicTimestamps(*results.front());
  } else if (results.size() > 1) {
    const TokenVocabulary& vocabulary = *models.vocabulary;
    const auto boundaries = wordBoundaryTokenIds(vocabulary);
    const auto canonical = lowercasedTokenIndex(vocabulary);
    tokens = *results.front();
    // Folds from the left in audio order, each chunk merging into all that came before it.
    for (std::size_t i = 1; i < results.size(); ++i) tokens = mergeChunkTokens(tokens, *results[i], boundaries, canonical);
    tokens = removeDuplicateWords(enforceMonotonicTimestamps(tokens), vocabulary);
    if (tokens.size() > 1 && config.seamGapRepair()) {
      const float noiseFloor = estimateNoiseFloor();
      // The group has ended by now, so the first worker is idle and can be used for repair
      // windows.
      auto repairing = repairSeamGaps(std::move(tokens), workers.front(), decoderLayers,
                                      config.seamGapRepairMinGapSeconds(), noiseFloor, boundaries, models.vocabulary,
                                      language, kRunPaddedLength);
      tokens = co_await std::move(repairing);
    }
  }
  const double processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  co_return resultOfChunkTokens(tokens, totalSamples_, processingTime, *models.vocabulary, config, logger_);
}

}  // namespace sondrel
