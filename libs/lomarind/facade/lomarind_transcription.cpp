// The transcription entries of the recognition facade: single inputs,
// voice-activity chunking, incremental files and batches.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/throwing_task_group.h"
#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/weak_sendable_wrapper.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/facade/lomarind.h"
#include "libs/lomarind/pipeline/pipeline_utilities.h"

namespace lomarind {
namespace {

using brintholm::Logging;
using FacadeReference = brintholm::WeakSendableWrapper<Lomarind>;

// Fallback length, in samples, for when the feature extractor reports no window size. At the 16000
// samples per second used throughout these methods it equals 30 seconds.
constexpr std::int64_t kFacadeDefaultWindow = 480000;

// Coroutine rule: runtime format.
template <class... Args>
std::string entryText(std::string_view pattern, const Args&... args) {
  // The pattern is checked only when this runs, so a placeholder that does not match its argument
  // throws at the call instead of failing the build. The format arguments refer to `args` and must
  // be consumed before this function returns.
  return fmt::vformat(pattern, fmt::make_format_args(args...));
}

double entrySecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns the caller's detector when there is one. Otherwise it builds a new energy-based detector
// on each call, so the fallback is not shared between inputs.
std::shared_ptr<const VoiceActivityDetector> entryDetector(const std::shared_ptr<const VoiceActivityDetector>& own) {
  return own ? own : std::make_shared<EnergyVAD>(16000, 1600, 0, 0.02f);
}

// Wraps the message as a stored exception instead of throwing it, so a batch method can return the
// failure as the outcome of one input or copy it across all of them.
TranscriptionOutcome entryFailure(const std::string& message) {
  return std::unexpected(std::make_exception_ptr(WhisperError::transcriptionFailed(message)));
}

std::string negativeWorkersMessage(std::int64_t workers) {
  return entryText("The concurrent worker count must not be negative, but it is {}.", workers);
}

// Moves a segment from chunk-relative to absolute time, in place. `offset` is in samples: 32000
// adds 32000 to `seek` and 2.0 seconds to the start and end of the segment and its words. The
// shift accumulates, so apply it once for each offset.
void retimeSegment(TranscriptionSegment& segment, std::int64_t offset) {
  const float seconds = static_cast<float>(offset) / 16000.0f;
  segment.seek += offset;
  segment.start += seconds;
  segment.end += seconds;
  if (segment.words) {
    for (auto& word : *segment.words) {
      word.start += seconds;
      word.end += seconds;
    }
  }
}

// Returns a callback that reports segments shifted by `offset` samples. It shifts a copy, because
// the caller's segments must stay chunk-relative for the later retiming of the results. `callback`
// must not be empty, since it is invoked without a check; both users test it first.
SegmentDiscoveryCallback shiftedSegmentCallback(SegmentDiscoveryCallback callback, std::int64_t offset) {
  return [callback = std::move(callback), offset](const std::vector<TranscriptionSegment>& segments) {
    std::vector<TranscriptionSegment> shifted = segments;
    for (auto& segment : shifted) retimeSegment(segment, offset);
    callback(shifted);
  };
}

void verboseReport(const std::optional<DecodingOptions>& options, const TranscriptionResults& results) {
  if (!options || !options->verbose) return;
  Logging::info(entryText("Total Transcription Results: {}", results.size()));
  for (std::size_t i = 0; i < results.size(); ++i) {
    Logging::debug(entryText("[Result {}]", i));
    results[i]->logSegments();
  }
}

// Runs `count` children in batches of `batchSize` (all at once for 0),
// `child(g)` giving the outcome of input g; outcomes in input order.
korvello::Task<std::vector<TranscriptionOutcome>> runInBatches(
    std::size_t count, std::size_t batchSize, std::function<void(std::size_t)> beforeBatch,
    std::function<korvello::Task<TranscriptionOutcome>(std::size_t)> child) {
  std::vector<TranscriptionOutcome> overall;
  overall.reserve(count);
  // With 5 inputs and a batch size of 2, the ranges are 0-2, 2-4 and 4-5. A size of 0 makes the
  // step equal to `count`, giving one batch; when `count` is also 0 the loop body never runs, so
  // the zero step does no harm.
  const std::size_t step = batchSize == 0 ? count : batchSize;
  for (std::size_t begin = 0; begin < count; begin += step) {
    const std::size_t end = std::min(count, begin + step);
    // Runs between batches, when no child of this helper is active, so the hook may change state
    // that children read.
    if (beforeBatch) beforeBatch(begin);
    // Sized up front so that each child writes only its own slot and the vector never reallocates
    // while children run. A slot stays empty until its child has finished.
    std::vector<std::optional<TranscriptionOutcome>> batch(end - begin);
    co_await korvello::withThrowingTaskGroup([&](korvello::ThrowingTaskGroup& group) -> korvello::Task<void> {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        // `i` is captured by value because the loop moves on before the child necessarily runs;
        // the rest is captured by reference and lives until the group has been awaited.
        group.addTask([&, i]() -> korvello::Task<void> {
          // A child's failure is its outcome, never the group's.
          try {
            batch[i] = co_await child(begin + i);
          } catch (...) {
            batch[i] = std::unexpected(std::current_exception());
          }
        });
      }
      co_return;
    });
    // Dereferencing is valid because both the normal and the catch path of a child fill its slot,
    // and the group has been awaited. Appending in slot order keeps the outcomes in input order
    // however the children finished.
    for (auto& outcome : batch) overall.push_back(std::move(*outcome));
  }
  co_return overall;
}

}  // namespace

// ---- Batches ----

korvello::Task<std::vector<std::optional<TranscriptionResults>>> Lomarind::transcribe(
    std::vector<std::string> audioPaths, std::optional<AudioInputOptions> audioInputOptions,
    std::optional<DecodingOptions> decodeOptions, TranscriptionCallback callback) {
  // The return type has no room for errors, so a caller who needs the reason for a failed file
  // must use `transcribeWithResults`.
  co_return optionalResults(co_await transcribeWithResults(std::move(audioPaths), std::move(audioInputOptions),
                                                           std::move(decodeOptions), std::move(callback)));
}

korvello::Task<std::vector<TranscriptionOutcome>> Lomarind::transcribeWithResults(
    std::vector<std::string> audioPaths, std::optional<AudioInputOptions> audioInputOptions,
    std::optional<DecodingOptions> decodeOptions, TranscriptionCallback callback) {
  // Rejected before any audio is loaded and before the count is cast to an unsigned size further
  // down. The failure is repeated for each path so that outcomes still match inputs by position.
  if (decodeOptions && decodeOptions->concurrentWorkerCount < 0) {
    co_return std::vector<TranscriptionOutcome>(audioPaths.size(),
                                                entryFailure(negativeWorkersMessage(decodeOptions->concurrentWorkerCount)));
  }
  // Options given with the call replace the facade's own options as a whole; the two are not
  // merged field by field.
  const AudioInputOptions options = audioInputOptions.value_or(audioInputOptions_);
  // `shared_from_this` requires the facade to be owned by a `shared_ptr`. Only the weak wrapper is
  // kept, so the facade may disappear while this coroutine is suspended and has to be looked up
  // again after each wait.
  auto reference = std::make_shared<FacadeReference>(shared_from_this());
  const auto start = std::chrono::steady_clock::now();

  if (!options.audioLoadingMode.isIncremental()) {
    reportTranscriptionState(TranscriptionState::convertingAudio);
    const auto loaded = co_await AudioProcessor::loadAudio(audioPaths, options.channelMode);
    // Only the files that loaded go on to transcription, which loses their original positions; the
    // merge below restores them.
    std::vector<std::vector<float>> kept;
    for (const auto& file : loaded) {
      if (file) kept.push_back(*file);
    }
    // If the facade went away during loading, all paths get this failure, including those whose
    // audio loaded.
    auto self = reference->value();
    if (!self) {
      co_return std::vector<TranscriptionOutcome>(audioPaths.size(), entryFailure("Lomarind instance was deallocated"));
    }
    const double elapsed = entrySecondsSince(start);
    self->updateTimings([&](TranscriptionTimings& t) { t.audioLoading = elapsed; });
    Logging::debug(entryText("Total Audio Loading and Converting Time: {}", elapsed));
    self->reportTranscriptionState(TranscriptionState::transcribing);
    auto transcribed = co_await self->transcribeWithResults(std::move(kept), decodeOptions, callback);
    std::vector<TranscriptionOutcome> outcomes;
    // Walks the load results in input order and takes the next transcription only for files that
    // loaded. If A and C load but B fails, `transcribed` holds two entries and the outcomes become
    // A's result, B's load error and C's result.
    std::size_t next = 0;
    for (const auto& file : loaded) {
      if (!file) {
        outcomes.push_back(std::unexpected(file.error()));
      } else if (next < transcribed.size()) {
        outcomes.push_back(std::move(transcribed[next++]));
      }
    }
    self->reportTranscriptionState(TranscriptionState::finished);
    co_return outcomes;
  }

  reportTranscriptionState(TranscriptionState::transcribing);
  const std::int64_t workers = decodeOptions ? decodeOptions->concurrentWorkerCount : 0;
  const double chunkDuration = options.audioLoadingMode.chunkDurationSeconds();
  const std::int64_t bufferSize = options.audioLoadingMode.maxBufferedChunks();
  const AudioInputOptions::ChannelMode channelMode = options.channelMode;
  // No hook is needed between batches here. The child refers to locals of this coroutine by
  // reference, which stay alive because it is suspended until all batches are done.
  auto outcomes = co_await runInBatches(
      audioPaths.size(), static_cast<std::size_t>(workers), {},
      [&](std::size_t g) -> korvello::Task<TranscriptionOutcome> {
        // Looked up when each child starts, so losing the facade midway fails the inputs that have
        // not started and leaves finished outcomes intact.
        auto facade = reference->value();
        if (!facade) co_return entryFailure("Lomarind instance was deallocated");
        const std::int64_t window = facade->featureExtractor()->windowSamples().value_or(kFacadeDefaultWindow);
        auto stream = AudioProcessor::incrementalChunks(audioPaths[g], channelMode, bufferSize, window,
                                                        entryDetector(facade->voiceActivityDetector()), chunkDuration);
        // State reporting is off because several files share one facade: the first stream to end
        // would otherwise announce `finished` while others still run. This method reports the
        // state once around the whole run.
        co_return co_await facade->transcribe(std::move(stream), decodeOptions, callback, false);
      });
  // Timings and the final state are recorded only if the facade still exists; the outcomes are
  // returned either way.
  if (auto self = reference->value()) {
    const double elapsed = entrySecondsSince(start);
    self->updateTimings([&](TranscriptionTimings& t) { t.audioProcessing = elapsed; });
    Logging::debug(entryText("Total Audio Streaming and Transcription Time: {}", elapsed));
    self->reportTranscriptionState(TranscriptionState::finished);
  }
  co_return outcomes;
}

korvello::Task<std::vector<std::optional<TranscriptionResults>>> Lomarind::transcribe(
    std::vector<std::vector<float>> audioArrays, std::optional<DecodingOptions> decodeOptions,
    TranscriptionCallback callback) {
  co_return optionalResults(
      co_await transcribeWithResults(std::move(audioArrays), std::move(decodeOptions), std::move(callback)));
}

korvello::Task<std::vector<TranscriptionOutcome>> Lomarind::transcribeWithResults(
    std::vector<std::vector<float>> audioArrays, std::optional<DecodingOptions> decodeOptions,
    TranscriptionCallback callback) {
  // Repeats the same options for each array, which satisfies the equal-size check in
  // `transcribeWithOptions`.
  std::vector<std::optional<DecodingOptions>> optionsArray(audioArrays.size(), decodeOptions);
  co_return co_await transcribeWithOptions(std::move(audioArrays), std::move(optionsArray), std::nullopt,
                                           std::move(callback));
}

korvello::Task<std::vector<TranscriptionOutcome>> Lomarind::transcribeWithOptions(
    std::vector<std::vector<float>> audioArrays, std::vector<std::optional<DecodingOptions>> decodeOptionsArray,
    std::optional<std::vector<std::int64_t>> seekOffsets, TranscriptionCallback callback) {
  // A size mismatch yields a single failure, not one for each input, so callers must not index the
  // outcomes by input before ruling this case out.
  if (audioArrays.size() != decodeOptionsArray.size()) {
    co_return std::vector<TranscriptionOutcome>{
        entryFailure("The number of audio arrays and decoding options must be balanced.")};
  }
  if (seekOffsets && seekOffsets->size() != audioArrays.size()) {
    co_return std::vector<TranscriptionOutcome>{
        entryFailure("The number of audio arrays and seek offset indexes must be balanced.")};
  }
  // The largest worker count among the inputs sets the batch size, and missing options count as 0.
  // Counts of 4, 16 and none give 16. Zero means unlimited only if no input asks for more: 0 and 4
  // together give batches of 4.
  std::int64_t workers = 0;
  for (std::size_t i = 0; i < decodeOptionsArray.size(); ++i) {
    const std::int64_t count = decodeOptionsArray[i] ? decodeOptionsArray[i]->concurrentWorkerCount : 0;
    // The first count is taken as it is, since starting from 0 would hide negative values. Counts
    // of -1 and -3 give -1 and are rejected below, while -1 and 2 give 2 and pass.
    workers = i == 0 ? count : std::max(workers, count);
  }
  // A negative size would form no batch and silently drop every input.
  if (workers < 0) {
    co_return std::vector<TranscriptionOutcome>(audioArrays.size(), entryFailure(negativeWorkersMessage(workers)));
  }

  // From here on only the weak reference reaches the facade: a batch never keeps it alive.
  auto reference = std::make_shared<FacadeReference>(shared_from_this());
  // Holds the facade's segment callback for the current batch. The hook rewrites it before each
  // batch, so a callback replaced during a run takes effect from the next batch, and children of
  // one batch start from the same one.
  SegmentDiscoveryCallback batchCallback;
  co_return co_await runInBatches(
      audioArrays.size(), static_cast<std::size_t>(workers),
      [&](std::size_t) {
        auto facade = reference->value();
        batchCallback = facade ? facade->segmentDiscoveryCallback() : SegmentDiscoveryCallback{};
      },
      [&, segmentCallbackOfBatch = &batchCallback](std::size_t g) -> korvello::Task<TranscriptionOutcome> {
        // Stamps the input index into a copy of the progress, so the caller can tell which input a
        // report belongs to when several run at once.
        TranscriptionCallback childCallback = [callback, g](const TranscriptionProgress& progress) -> std::optional<bool> {
          if (!callback) return std::nullopt;
          TranscriptionProgress copy = progress;
          copy.windowId = static_cast<std::int64_t>(g);
          return callback(copy);
        };
        SegmentDiscoveryCallback childSegments = *segmentCallbackOfBatch;
        // The offset is applied here and the call below uses the overload with offset 0, so live
        // segments are not shifted twice. Only the callback is shifted; the returned results keep
        // times relative to their own array.
        if (seekOffsets && childSegments) childSegments = shiftedSegmentCallback(childSegments, (*seekOffsets)[g]);
        auto facade = reference->value();
        if (!facade) co_return entryFailure("Lomarind instance was deallocated");
        // Each array belongs to exactly one child, so its samples can be moved out instead of
        // copied.
        co_return co_await facade->transcribe(std::move(audioArrays[g]), decodeOptionsArray[g], childCallback,
                                              childSegments);
      });
}

// ---- Single inputs ----

korvello::Task<TranscriptionResults> Lomarind::transcribe(std::string audioPath,
                                                          std::optional<AudioInputOptions> audioInputOptions,
                                                          std::optional<DecodingOptions> decodeOptions,
                                                          TranscriptionCallback callback) {
  const AudioInputOptions options = audioInputOptions.value_or(audioInputOptions_);
  if (!options.audioLoadingMode.isIncremental()) {
    reportTranscriptionState(TranscriptionState::convertingAudio);
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> samples;
    // A load error is held back so that the elapsed time and memory use are recorded for failed
    // loads too. It is rethrown before the state changes to `transcribing`.
    std::exception_ptr failure;
    try {
      samples = AudioProcessor::loadAudioAsFloatArray(audioPath, options.channelMode, 0.0, std::nullopt);
    } catch (...) {
      failure = std::current_exception();
    }
    const double elapsed = entrySecondsSince(start);
    updateTimings([&](TranscriptionTimings& t) { t.audioLoading = elapsed; });
    Logging::debug(entryText("Audio loading and convert time: {}", elapsed));
    Logging::logCurrentMemoryUsage("Audio Loading and Convert");
    if (failure) std::rethrow_exception(failure);
    reportTranscriptionState(TranscriptionState::transcribing);
    // The empty segment callback makes the sample-based overload fall back to the facade's own
    // callback.
    co_return co_await transcribe(std::move(samples), std::move(decodeOptions), std::move(callback),
                                  SegmentDiscoveryCallback{});
  }

  const auto start = std::chrono::steady_clock::now();
  const std::int64_t window = featureExtractor_->windowSamples().value_or(kFacadeDefaultWindow);
  TranscriptionResults results;
  std::exception_ptr failure;
  try {
    auto stream = AudioProcessor::incrementalChunks(audioPath, options.channelMode,
                                                    options.audioLoadingMode.maxBufferedChunks(), window,
                                                    entryDetector(voiceActivityDetector_),
                                                    options.audioLoadingMode.chunkDurationSeconds());
    // This is the only stream of the call, so the stream overload reports the state itself. Its
    // errors are held back until the timing has been stored, and the stored time covers streaming
    // and transcription together.
    results = co_await transcribe(std::move(stream), decodeOptions, callback, true);
  } catch (...) {
    failure = std::current_exception();
  }
  const double elapsed = entrySecondsSince(start);
  updateTimings([&](TranscriptionTimings& t) { t.audioLoading = elapsed; });
  Logging::debug(entryText("Audio streaming and transcription time: {}", elapsed));
  Logging::logCurrentMemoryUsage("Audio Streaming");
  if (failure) std::rethrow_exception(failure);
  co_return results;
}

korvello::Task<TranscriptionResults> Lomarind::transcribe(IncrementalChunkStream incrementalChunks,
                                                          std::optional<DecodingOptions> decodeOptions,
                                                          TranscriptionCallback callback, bool reportsState) {
  // The same options go to each chunk, and each chunk is transcribed as an array starting at zero,
  // so clip times meant for the whole file would be applied afresh to every chunk. The check
  // throws before any state is reported.
  if (decodeOptions && !decodeOptions->clipTimestamps.empty()) {
    throw WhisperError::transcriptionFailed(
        "clipTimestamps is not supported with AudioLoadingMode.incremental. Use .fullFile, or transcribe the desired "
        "range as a separate call.");
  }
  TranscriptionResults collected;
  if (reportsState) reportTranscriptionState(TranscriptionState::transcribing);
  while (true) {
    std::optional<IncrementalFileChunk> chunk;
    // Reports `finished` before passing a stream error on, so listeners are not left in the
    // transcribing state. Results collected so far are discarded with the exception.
    try {
      chunk = co_await incrementalChunks.next();
    } catch (...) {
      if (reportsState) reportTranscriptionState(TranscriptionState::finished);
      throw;
    }
    if (!chunk) break;
    const std::int64_t offset = chunk->audioChunk.seekOffsetIndex;
    TranscriptionResults results;
    try {
      // Passing `offset` shifts only the segments reported live through the callback. The returned
      // results are still relative to the chunk and are moved to file time below.
      results = co_await transcribe(std::move(chunk->audioChunk.audioSamples), offset, decodeOptions, callback,
                                    SegmentDiscoveryCallback{});
    } catch (...) {
      // The loader waits for this slot; it must be freed on every way out.
      chunk->completionSignal();
      if (reportsState) reportTranscriptionState(TranscriptionState::finished);
      throw;
    }
    // For a chunk starting at sample 960000 this is 60 seconds. A result with a seek time of 5
    // seconds ends up at 65, and one without a seek time at 60.
    const float seconds = static_cast<float>(offset) / 16000.0f;
    for (const auto& result : results) {
      // The segments are edited as a local copy, so the shift takes effect only through
      // `setSegments`.
      auto segments = result->segments();
      for (auto& segment : segments) retimeSegment(segment, offset);
      result->setSegments(std::move(segments));
      result->setSeekTime(seconds + result->seekTime().value_or(0.0f));
      collected.push_back(result);
    }
    // Signalled once the chunk's results are collected. Each chunk taken from the stream must be
    // signalled exactly once, here or in the catch above.
    chunk->completionSignal();
  }
  // Orders the results by their place in the file. The sort is stable, so results with equal seek
  // times keep the order in which they were collected.
  std::stable_sort(collected.begin(), collected.end(), [](const auto& a, const auto& b) {
    return a->seekTime().value_or(0.0f) < b->seekTime().value_or(0.0f);
  });
  if (reportsState) reportTranscriptionState(TranscriptionState::finished);
  co_return collected;
}

korvello::Task<TranscriptionResults> Lomarind::transcribe(std::vector<float> audioArray,
                                                          std::optional<DecodingOptions> decodeOptions,
                                                          TranscriptionCallback callback,
                                                          SegmentDiscoveryCallback segmentCallback) {
  // Audio passed without a position is treated as starting at sample 0, so callbacks are not
  // shifted.
  co_return co_await transcribe(std::move(audioArray), 0, std::move(decodeOptions), std::move(callback),
                                std::move(segmentCallback));
}

korvello::Task<TranscriptionResults> Lomarind::transcribe(std::vector<float> audioArray, std::int64_t audioArrayOffset,
                                                          std::optional<DecodingOptions> decodeOptions,
                                                          TranscriptionCallback callback,
                                                          SegmentDiscoveryCallback segmentCallback) {
  const std::int64_t window = featureExtractor_->windowSamples().value_or(kFacadeDefaultWindow);
  // Chunking needs both the strategy and audio longer than one window. With a window of 480000, an
  // array of exactly 480000 samples runs as one task and 480001 samples are chunked. The test also
  // guarantees that `decodeOptions` has a value in the chunked path, which dereferences it.
  const bool chunked = decodeOptions && decodeOptions->chunkingStrategy == ChunkingStrategy::vad &&
                       window < static_cast<std::int64_t>(audioArray.size());
  if (!chunked) {
    // A callback passed by the caller wins over the facade's own. Whichever is chosen is shifted,
    // so live segments carry absolute times.
    SegmentDiscoveryCallback taskCallback = segmentCallback ? std::move(segmentCallback) : segmentDiscoveryCallback_;
    if (audioArrayOffset >= 1 && taskCallback) taskCallback = shiftedSegmentCallback(taskCallback, audioArrayOffset);
    auto results = co_await runTranscribeTask(std::move(audioArray), decodeOptions, std::move(callback), taskCallback);
    verboseReport(decodeOptions, results);
    co_return results;
  }

  const VADAudioChunker chunker(16000, entryDetector(voiceActivityDetector_));
  auto chunks = co_await chunker.chunkAll(audioArray, window, decodeOptions);
  Logging::debug(entryText("Found {} VAD chunks", chunks.size()));
  {
    // Reserves one progress unit for each chunk before any starts, because each chunk's task
    // attaches a child worth one unit. With 7 chunks on a fresh progress, each counts for a
    // seventh. The total is only ever raised, so work already registered keeps its units.
    std::lock_guard lock(stateMutex_);
    progress_->setTotalUnitCount(std::max<std::int64_t>(progress_->totalUnitCount(), chunks.size()));
  }
  DecodingOptions chunkOptions = *decodeOptions;
  // The chunker has already received the original options, clips included. Clip times refer to the
  // whole audio and would select the wrong range inside a single chunk.
  chunkOptions.clipTimestamps.clear();
  std::vector<std::optional<DecodingOptions>> optionsArray(chunks.size(), chunkOptions);
  std::vector<std::vector<float>> arrays;
  std::vector<std::int64_t> offsets;
  for (auto& chunk : chunks) {
    // Moves the samples out but leaves `chunks` in place, since its offsets are needed again after
    // transcription.
    arrays.push_back(std::move(chunk.audioSamples));
    // The sum is the absolute position, used for live callbacks: an array at 960000 with a chunk
    // at 400000 gives 1360000, or 85 seconds.
    offsets.push_back(audioArrayOffset + chunk.seekOffsetIndex);
  }
  // The chunks own their samples, so nothing below may read the full audio again.
  audioArray = {};
  const auto outcomes = co_await transcribeWithOptions(std::move(arrays), std::move(optionsArray), std::move(offsets),
                                                       std::move(callback));
  // Relies on the outcomes being in chunk order, one for each chunk. A failed chunk arrives as an
  // error outcome and does not stop the others.
  auto results = updateSeekOffsetsForResults(outcomes, chunks);
  verboseReport(decodeOptions, results);
  co_return results;
}

std::unique_ptr<TranscribeTask> Lomarind::setupTranscribeTask(
    TranscriptionTimings currentTimings, std::shared_ptr<korvello::Progress> progress,
    std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
    std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
    std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<const WhisperTokenizer> tokenizer) {
  // Each call gives the caller sole ownership of a new task, while the components passed in stay
  // shared with the facade and with tasks running beside it.
  return std::make_unique<TranscribeTask>(currentTimings, std::move(progress), std::move(audioProcessor),
                                          std::move(audioEncoder), std::move(featureExtractor),
                                          std::move(segmentSeeker), std::move(textDecoder), std::move(tokenizer));
}

korvello::Task<TranscriptionResults> Lomarind::runTranscribeTask(std::vector<float> audioArray,
                                                                 std::optional<DecodingOptions> decodeOptions,
                                                                 TranscriptionCallback callback,
                                                                 SegmentDiscoveryCallback segmentCallback) {
  // Loads the models on first use. The tokenizer is checked only afterwards, so one that becomes
  // available through loading is accepted.
  if (modelState() != brintholm::ModelState::loaded) co_await loadModels(false);
  if (!tokenizer_) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
  // Replaces the progress object rather than resetting it, under the lock because concurrent chunk
  // tasks use the same pointer.
  const auto freshProgress = [this] {
    std::lock_guard lock(stateMutex_);
    progress_ = korvello::Progress::make(0);
  };
  // The progress has to be replaced before `checkCancellation`, which throws for a cancelled task.
  // Checking here also keeps a cancelled task from attaching a child that would never complete.
  if (korvello::isTaskCancelled()) {
    freshProgress();
    korvello::checkCancellation();
  }
  auto child = korvello::Progress::make(0);
  {
    std::lock_guard lock(stateMutex_);
    // Guarantees room for this child without shrinking a total reserved by chunking: 0 becomes 1,
    // while 7 stays 7.
    progress_->setTotalUnitCount(std::max<std::int64_t>(progress_->totalUnitCount(), 1));
    progress_->addChild(child, 1);
  }
  auto task = setupTranscribeTask(currentTimings(), child, audioProcessor_, audioEncoder_, featureExtractor_,
                                  segmentSeeker_, textDecoder_, tokenizer_);
  // Must be set before `run`, or segments found early would go unreported.
  task->setSegmentDiscoveryCallback(std::move(segmentCallback));
  std::shared_ptr<TranscriptionResult> result;
  try {
    result = co_await task->run(audioArray, decodeOptions, std::move(callback));
  } catch (...) {
    // Only cancellation discards the progress; other errors leave it as it was and are passed on
    // unchanged.
    if (korvello::isCancellation(std::current_exception())) freshProgress();
    throw;
  }
  if (decodeOptions && decodeOptions->verbose) result->logTimings();
  {
    std::lock_guard lock(stateMutex_);
    // Finished children count through the fraction, not the own unit count.
    if (progress_->fractionCompleted() >= 1.0) progress_ = korvello::Progress::make(0);
  }
  co_return TranscriptionResults{result};
}

}  // namespace lomarind
