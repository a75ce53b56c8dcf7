/*
 * Recognizes speech in a live audio stream by cutting it into overlapping windows and merging
 * their tokens. Buffers given to streamAudio pass through the input stream to runRecognition,
 * which resamples them for appendSamples; every complete window goes to processWindow, which
 * decodes it, updates the transcripts and publishes an update. finish closes the input, and
 * flushRemainingAudio then decodes the tail. Shared state is used on the actor's executor without
 * locks, but other calls may run at a co_await, so generation_ tells a suspended window that reset
 * has run. Models must be loaded before startStreaming.
 */
#include "libs/sondrel/asr/streaming/sliding_window_asr_manager.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/runtime/number_text.h"
#include "core/text/text.h"

namespace sondrel {

namespace {

// The same limits that SlidingWindowAsrConfig::validate enforces through its own constants; the
// two pairs must change together, or a window that passed validation would no longer fit the model
// input.
constexpr std::int64_t kSlidingModelInputSamples = 240000;
constexpr std::int64_t kSlidingFrameSamples = 1280;

// Clamps upward only. The operands are sample positions and lengths, which are not negative once
// the configuration has passed validate.
std::int64_t slidingSaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::int64_t>::max();
  return sum;
}

// The non-empty ones of the two, joined with one space.
std::string slidingJoinNonEmpty(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + " " + second;
}

// Empty text counts as blank too, since find_first_not_of then finds nothing.
bool slidingIsBlankText(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

}  // namespace

// startStreaming and transcriptionUpdates rely on weak_from_this, which works only for an object
// owned by a shared_ptr.
std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrManager::make(SlidingWindowAsrConfig config) {
  return std::make_shared<SlidingWindowAsrManager>(std::move(config));
}

// Both ends of the input stream come from one makeStream call, so the pair is made here and split
// into members by the constructor below. The stream is unbounded: audio arriving faster than it is
// recognized waits in memory.
SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : SlidingWindowAsrManager(std::move(config), korvello::AsyncStream<korvello::AudioPCMBuffer>::makeStream(
                                                     korvello::AsyncStreamBuffering::unbounded())) {}

// The sample counts read config_, not the moved-from parameter, so config_ must stay declared
// ahead of them in the class: members are initialised in declaration order. Nothing is validated
// here; a bad configuration is reported by startStreaming.
SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config,
                                                 korvello::AsyncStream<korvello::AudioPCMBuffer>::MadeStream input)
    : config_(std::move(config)),
      chunkSamples_(slidingWindowSamples(config_.chunkSeconds)),
      leftSamples_(slidingWindowSamples(config_.leftContextSeconds)),
      rightSamples_(slidingWindowSamples(config_.rightContextSeconds)),
      inputSequence_(std::move(input.stream)),
      inputBuilder_(std::move(input.continuation)) {
  logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + shortestDoubleText(config_.chunkSeconds) +
               "s left=" + shortestDoubleText(config_.leftContextSeconds) +
               "s right=" + shortestDoubleText(config_.rightContextSeconds) + "s");
}

// Hops first, so the copy is taken on the executor where processWindow writes the text and cannot
// catch it half changed. The other getters follow the same pattern.
korvello::Task<std::string> SlidingWindowAsrManager::volatileTranscript() {
  co_await korvello::hopTo(executor());
  co_return volatileTranscript_;
}

korvello::Task<std::string> SlidingWindowAsrManager::confirmedTranscript() {
  co_await korvello::hopTo(executor());
  co_return confirmedTranscript_;
}

korvello::Task<AudioSource> SlidingWindowAsrManager::source() {
  co_await korvello::hopTo(executor());
  co_return audioSource_;
}

// Downloads the model files, loads them and passes the result to the overload below, which creates
// the manager. The version and precision are fixed and must be the same in both calls. If the
// download or the load throws, asrManager_ keeps its earlier value.
korvello::Task<void> SlidingWindowAsrManager::loadModels(std::optional<std::filesystem::path> folder,
                                                        ProgressHandler progressHandler) {
  co_await korvello::hopTo(executor());
  logger_.info("Loading ASR models...");
  // Coroutine rule: named await.
  korvello::Task<std::filesystem::path> downloading = AsrModels::download(
      std::move(folder), false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, progressHandler);
  std::filesystem::path downloaded = co_await std::move(downloading);
  korvello::Task<AsrModels> loading = AsrModels::load(downloaded, std::nullopt, AsrModelVersion::v3,
                                                      ParakeetEncoderPrecision::int8, std::nullopt, progressHandler);
  AsrModels models = co_await std::move(loading);
  korvello::Task<void> installing = loadModels(std::move(models));
  co_await std::move(installing);
}

// An empty makeManager selects AsrManager::make; a given one supplies a different manager built
// from the same settings.
korvello::Task<void> SlidingWindowAsrManager::loadModels(AsrModels models, AsrManagerFactory makeManager) {
  co_await korvello::hopTo(executor());
  logger_.info("Loading SlidingWindowAsrManager with provided models");
  std::shared_ptr<AsrManager> manager =
      makeManager ? makeManager(config_.asrConfig()) : AsrManager::make(config_.asrConfig(), std::nullopt);
  asrManager_ = manager;
  korvello::Task<void> installing = manager->loadModels(std::move(models));
  co_await std::move(installing);
  logger_.info("SlidingWindowAsrManager loaded successfully");
}

korvello::Task<void> SlidingWindowAsrManager::startStreaming(AudioSource source) {
  co_await korvello::hopTo(executor());
  // First, so that a bad configuration is refused before any state changes.
  config_.validate();
  if (!asrManager_) throw ASRError::notInitialized();
  // One task reads the input stream; a second start would race it.
  if (recognizerTask_ || starting_) throw SlidingWindowAsrError::streamAlreadyExists(audioSource_);
  logger_.info("Starting sliding-window ASR engine for source: " + std::string(caseName(source)) + "...");
  // Covers the suspension below: recognizerTask_ is still empty while the layer count is awaited,
  // and a second call in that gap would otherwise pass the check above.
  starting_ = true;
  std::shared_ptr<AsrManager> manager = asrManager_;
  std::optional<TdtDecoderState> fresh;
  // Holds the exception until starting_ is false again; a failed start would otherwise block later
  // ones. The previous stream's results are cleared only after the decoder state has been made.
  std::exception_ptr failure;
  try {
    const std::int64_t layers = co_await manager->decoderLayerCount();
    fresh = TdtDecoderState::make(layers);
  } catch (...) {
    failure = std::current_exception();
  }
  starting_ = false;
  if (failure) std::rethrow_exception(failure);
  audioSource_ = source;
  decoderState_ = std::move(fresh);
  segmentIndex_ = 0;
  lastProcessedFrame_ = 0;
  accumulatedTokens_.clear();
  accumulatedTokenTimestamps_.clear();
  failedWindowCount_ = 0;
  lastWindowError_.reset();
  startTime_ = std::chrono::system_clock::now();
  // The task's callable lives as long as its handle, which this actor
  // holds: only the running frame holds the actor strongly.
  std::weak_ptr<SlidingWindowAsrManager> weak = weak_from_this();
  recognizerTask_ = korvello::spawn(korvello::TaskPriority::medium, executor(), [weak]() -> korvello::Task<void> {
    // Null when the manager was destroyed before the task got to run; the task then ends without
    // touching it.
    std::shared_ptr<SlidingWindowAsrManager> self = weak.lock();
    if (!self) co_return;
    korvello::Task<void> running = self->runRecognition();
    co_await std::move(running);
  });
  logger_.info("Sliding-window ASR engine started successfully");
}

// Neither hops nor waits: the buffer is queued for runRecognition. It may be called before
// startStreaming, in which case the audio stays queued until the task reads it.
void SlidingWindowAsrManager::streamAudio(korvello::AudioPCMBuffer buffer) { inputBuilder_.yield(std::move(buffer)); }

// Gives out a new stream of updates and ends the one given out before, so one consumer at a time
// is served. Updates published before the call are not replayed.
korvello::Task<korvello::AsyncStream<SlidingWindowAsrManager::Update>> SlidingWindowAsrManager::transcriptionUpdates() {
  co_await korvello::hopTo(executor());
  auto made = korvello::AsyncStream<Update>::makeStream(korvello::AsyncStreamBuffering::unbounded());
  // The replaced stream's consumer would otherwise wait for ever.
  std::optional<korvello::AsyncStream<Update>::Continuation> replaced = std::move(updateContinuation_);
  // The number identifies this stream in its termination handler, which may run after a newer
  // stream has taken its place.
  const std::uint64_t id = ++updateStreamId_;
  updateContinuation_ = made.continuation;
  std::weak_ptr<SlidingWindowAsrManager> weak = weak_from_this();
  // Captures the manager weakly, so an open update stream does not keep it alive.
  made.continuation.onTermination([weak, id](korvello::AsyncStreamTermination) {
    if (!weak.lock()) return;
    // The handler is a plain function that may run off the executor, so a task is spawned to hop
    // there before updateContinuation_ is touched.
    korvello::spawn(korvello::TaskPriority::medium, [weak, id]() -> korvello::Task<void> {
      auto manager = weak.lock();
      if (!manager) co_return;
      co_await korvello::hopTo(manager->executor());
      manager->clearUpdateContinuation(id);
    });
  });
  // Finished after the new id is in place: the old stream's handler then carries an outdated id
  // and clears nothing.
  if (replaced) replaced->finish();
  co_return std::move(made.stream);
}

void SlidingWindowAsrManager::clearUpdateContinuation(std::uint64_t streamId) {
  // A replaced stream that ends late must not silence the newer one.
  if (updateStreamId_ == streamId) updateContinuation_.reset();
}

// The single reader of the input stream. Buffers are handled strictly one after another, so
// appendSamples is not entered again while a window is still being recognized.
korvello::Task<void> SlidingWindowAsrManager::runRecognition() {
  co_await korvello::hopTo(executor());
  logger_.info("Recognition task started, waiting for audio...");
  while (true) {
    // Suspends until a buffer arrives; an empty result means the input has ended and leads to the
    // flush.
    std::optional<korvello::AudioPCMBuffer> buffer = co_await inputSequence_.next();
    if (!buffer) break;
    std::vector<float> samples;
    // co_await is not allowed inside a catch handler, so the exception is carried out of it and
    // recovery is awaited below.
    std::exception_ptr failure;
    try {
      samples = audioConverter_.resampleBuffer(*buffer);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Cancellation is no buffer error: the task ends here without recovery and without flushing
      // the tail.
      if (korvello::isCancellation(failure) || korvello::isTaskCancelled()) co_return;
      const auto wrapped = SlidingWindowAsrError::audioBufferProcessingFailed(failure);
      logger_.error(std::string("Audio buffer processing error: ") + wrapped.what());
      korvello::Task<void> recovering = attemptErrorRecovery(std::make_exception_ptr(wrapped));
      co_await std::move(recovering);
      // The unreadable buffer adds no samples, and the stream goes on with the next one.
      continue;
    }
    korvello::Task<void> appending = appendSamples(std::move(samples));
    co_await std::move(appending);
  }
  co_await flushRemainingAudio();
  logger_.info("Recognition task completed");
}

// Counts all samples since the start or the last reset: those already discarded, which
// bufferStartIndex_ stands for, plus those still buffered.
double SlidingWindowAsrManager::receivedSeconds() const {
  return static_cast<double>(bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size())) / 16000.0;
}

// Drops samples in front of stream position keepFrom. bufferStartIndex_ is the stream position of
// sampleBuffer_[0] and must move by exactly the number erased. With the defaults, after the first
// window keepFrom is 176000 - 32000 = 144000, so a buffer of 208000 samples shrinks to 64000. The
// bounds keep erase inside the buffer.
void SlidingWindowAsrManager::discardBefore(std::int64_t keepFrom) {
  const std::int64_t drop = keepFrom - bufferStartIndex_;
  if (drop > 0 && drop <= static_cast<std::int64_t>(sampleBuffer_.size())) {
    sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
    bufferStartIndex_ += drop;
  }
}

// Adds samples and recognizes each window that is now complete. With the defaults the first window
// covers samples 0 to 208000, as there is no left context yet, and the second 144000 to 384000:
// 32000 left, 176000 centre, 32000 right.
korvello::Task<void> SlidingWindowAsrManager::appendSamples(std::vector<float> samples) {
  sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
  // Loops because one large buffer can complete several windows.
  while (true) {
    const std::int64_t bufferEnd = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
    const std::int64_t centre = nextWindowCenterStart_;
    const std::int64_t windowEnd = slidingSaturatingAdd(slidingSaturatingAdd(centre, chunkSamples_), rightSamples_);
    // Waits for the whole right context, not just the centre; what is missing at the end of the
    // stream is left to flushRemainingAudio.
    if (bufferEnd < windowEnd) break;
    const std::int64_t windowStart = std::max<std::int64_t>(0, centre - leftSamples_);
    // Window bounds are stream positions; subtracting bufferStartIndex_ turns them into indexes
    // into the buffer.
    const std::int64_t from = std::max<std::int64_t>(0, windowStart - bufferStartIndex_);
    const std::int64_t to = windowEnd - bufferStartIndex_;
    if (from >= to) break;
    std::vector<float> window(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
    const std::uint64_t generation = generation_;
    korvello::Task<void> processing = processWindow(std::move(window), windowStart, false);
    co_await std::move(processing);
    // A reset during the window restarted the timeline: nothing to advance.
    if (generation != generation_) co_return;
    // Advances by the centre length, not by the window length, so centres follow each other
    // without a gap and only the contexts overlap.
    nextWindowCenterStart_ = slidingSaturatingAdd(nextWindowCenterStart_, chunkSamples_);
    // The next window's left context must survive the trimming.
    discardBefore(std::max<std::int64_t>(0, nextWindowCenterStart_ - leftSamples_));
  }
}

// Recognizes the audio left when the input ends, with left context but no right context. For
// 368000 samples under the defaults, appendSamples has handled the centre up to 176000; here
// follow window 144000 to 352000, then window 320000 to 368000, which is the last.
korvello::Task<void> SlidingWindowAsrManager::flushRemainingAudio() {
  while (true) {
    const std::int64_t bufferEnd = bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
    const std::int64_t centre = nextWindowCenterStart_;
    // Nothing is left, as with an empty stream, and no window is marked as last.
    if (centre >= bufferEnd) break;
    const std::int64_t centreLength = std::min(bufferEnd - centre, chunkSamples_);
    const std::int64_t windowStart = std::max<std::int64_t>(0, centre - leftSamples_);
    const std::int64_t windowEnd = centre + centreLength;
    const std::int64_t from = std::max<std::int64_t>(0, windowStart - bufferStartIndex_);
    const std::int64_t to = windowEnd - bufferStartIndex_;
    if (from >= to) break;
    std::vector<float> window(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
    const std::uint64_t generation = generation_;
    // Marked as last only when the window reaches the end of the buffer, so an earlier flush
    // window is treated like an ordinary one.
    korvello::Task<void> processing = processWindow(std::move(window), windowStart, windowEnd >= bufferEnd);
    co_await std::move(processing);
    if (generation != generation_) co_return;
    nextWindowCenterStart_ += centreLength;
    discardBefore(std::max<std::int64_t>(0, nextWindowCenterStart_ - leftSamples_));
  }
}

// Recognizes one window and merges it into the stream's results. The token lists and transcripts
// are written after the final co_await, so a window overtaken by reset leaves no trace in them. A
// failed inference is recorded and not thrown, and the callers move on to the next window.
korvello::Task<void> SlidingWindowAsrManager::processWindow(std::vector<float> window, std::int64_t windowStartSample,
                                                           bool isLastChunk) {
  const auto started = std::chrono::steady_clock::now();
  if (!decoderState_) {
    logger_.error("Decoder state not initialized");
    co_return;
  }
  if (!asrManager_) co_return;
  // A copy of the pointer keeps the manager alive across the suspensions, even if cleanup clears
  // asrManager_ meanwhile.
  std::shared_ptr<AsrManager> manager = asrManager_;
  const std::uint64_t generation = generation_;
  const auto sampleCount = static_cast<std::int64_t>(window.size());
  // Whole encoder frames before the window, rounded down: the second default window starts at
  // sample 144000, which is 112.5 frames and gives 112.
  const std::int64_t frameOffset = windowStartSample / kSlidingFrameSamples;

  // Coroutine rule: no bindings.
  std::pair<std::vector<float>, std::int64_t> paddedWindow =
      AsrManager::padToEncoderFrameMultiple(window, accumulatedTokens_.empty());
  std::vector<float> padded = std::move(paddedWindow.first);
  const std::int64_t validLength = paddedWindow.second;
  // Brings the input to the model's fixed length, filling a short window with silence. validLength
  // was taken before this and does not count the filling.
  padded.resize(kSlidingModelInputSamples, 0.0F);

  WindowInferenceRequest request;
  request.validLength = validLength;
  request.contextFrameAdjustment = 0;
  request.isLastChunk = isLastChunk;
  // Stays zero because the returned frames are treated as relative to the window; frameOffset is
  // added to them further down.
  request.globalFrameOffset = 0;
  request.language = config_.language;
  if (isLastChunk && !accumulatedTokens_.empty()) {
    std::int64_t latest = 0;
    if (!accumulatedTokenTimestamps_.empty()) {
      latest = *std::max_element(accumulatedTokenTimestamps_.begin(), accumulatedTokenTimestamps_.end());
    }
    // Turns the latest known frame from a stream position into a window position and steps back 5
    // frames. With latest 130 and frameOffset 112 that is 13; the clamp covers a latest frame
    // before the window.
    request.recordFromFrame = std::max<std::int64_t>(0, latest - frameOffset - 5);
    request.startFrame = 0;
  }

  // Inference works on a copy, so a failure or a reset in the meantime cannot leave decoderState_
  // half updated.
  TdtDecoderState state = *decoderState_;
  WindowInferenceResult inference;
  std::exception_ptr failure;
  try {
    korvello::Task<WindowInferenceResult> inferring = manager->runWindowInference(std::move(padded), state, request);
    inference = co_await std::move(inferring);
  } catch (...) {
    failure = std::current_exception();
  }
  // Tested before the failure, so an error from before a reset is not counted against the new
  // timeline.
  if (generation != generation_) co_return;
  if (failure) {
    if (korvello::isCancellation(failure) || korvello::isTaskCancelled()) co_return;
    // Counted and kept for finish, which throws the error if no window succeeds.
    ++failedWindowCount_;
    lastWindowError_ = SlidingWindowAsrError::modelProcessingFailed(failure);
    logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                  "): " + lastWindowError_->what());
    korvello::Task<void> recovering = attemptErrorRecovery(std::make_exception_ptr(*lastWindowError_));
    co_await std::move(recovering);
    co_return;
  }
  decoderState_ = state;

  std::vector<std::int64_t> tokens = std::move(inference.hypothesis.ySequence);
  std::vector<std::int64_t> frames = std::move(inference.hypothesis.timestamps);
  std::vector<float> confidences = std::move(inference.hypothesis.tokenConfidences);
  // Neighbouring windows share audio, so the new tokens may begin with ones already accumulated.
  // There is nothing to compare for the first tokens or for an empty result.
  if (!accumulatedTokens_.empty() && !tokens.empty()) {
    std::vector<std::int64_t> shifted;
    shifted.reserve(frames.size());
    // The accumulated timestamps are stream frames, so the new ones are shifted to the same scale
    // before the comparison.
    for (auto frame : frames) shifted.push_back(frame + frameOffset);
    std::pair<std::vector<std::int64_t>, std::int64_t> trimmedTokens =
        manager->trimRepeatedPrefix(accumulatedTokens_, tokens, 12, accumulatedTokenTimestamps_, shifted, 25);
    tokens = std::move(trimmedTokens.first);
    const std::int64_t removed = trimmedTokens.second;
    // Tokens, frames and confidences are matched by index, so the same number leaves the front of
    // each: 3 removed from 8 leaves 5. The minimum covers a list shorter than that.
    if (removed >= 1) {
      const auto k = static_cast<std::ptrdiff_t>(removed);
      frames.erase(frames.begin(), frames.begin() + std::min<std::ptrdiff_t>(k, std::ssize(frames)));
      confidences.erase(confidences.begin(), confidences.begin() + std::min<std::ptrdiff_t>(k, std::ssize(confidences)));
    }
  }
  // Built from the trimmed frames, so it lines up with the trimmed tokens.
  std::vector<std::int64_t> globalFrames;
  globalFrames.reserve(frames.size());
  for (auto frame : frames) globalFrames.push_back(frame + frameOffset);

  ASRResult result;
  result.text = manager->decodeTokenText(tokens);
  result.tokenTimings = manager->makeTokenTimings(tokens, globalFrames, confidences, {});
  result.confidence =
      manager->averageConfidence(static_cast<std::int64_t>(tokens.size()), slidingIsBlankText(result.text), confidences);
  // The length of the whole window with its contexts: 208000 samples give 13 s for the first
  // default window, although its centre is 11 s.
  result.duration = static_cast<double>(sampleCount) / static_cast<double>(manager->config().sampleRate());

  const double received = receivedSeconds();
  // Both limits are inclusive. With the defaults a confidence of 0.9 after 13 s of audio confirms,
  // while 0.8 does not. The time counts all audio received, which may reach beyond this window.
  const bool confirmed = config_.confirmationThreshold <= static_cast<double>(result.confidence) &&
                         config_.minContextForConfirmation <= received;
  if (confirmed && vocabularyRescorer_) {
    // Held locally, since the member can be replaced while the rescoring is awaited.
    auto rescorer = vocabularyRescorer_;
    // Uses window frames, not stream frames, because the rescorer gets the audio of this window
    // alone. The window is moved away here and must not be read afterwards.
    std::vector<TokenTiming> relative = manager->makeTokenTimings(tokens, frames, confidences, {});
    korvello::Task<std::optional<SlidingWindowRescoring>> rescoring =
        rescorer->rescore(result.text, std::move(relative), std::move(window));
    std::optional<SlidingWindowRescoring> output = co_await std::move(rescoring);
    if (generation != generation_) co_return;
    // No output keeps the recognizer's own text.
    if (output) {
      std::vector<std::string> detected;
      std::vector<std::string> applied;
      // Every proposed word counts as detected, but only those marked shouldReplace count as
      // applied; proposals without a word are skipped.
      for (const auto& replacement : output->replacements) {
        if (!replacement.replacementWord) continue;
        detected.push_back(*replacement.replacementWord);
        if (replacement.shouldReplace) applied.push_back(*replacement.replacementWord);
      }
      result = result.withRescoring(output->text,
                                    detected.empty() ? std::nullopt : std::optional(std::move(detected)),
                                    applied.empty() ? std::nullopt : std::optional(std::move(applied)));
    }
  }
  result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // From here to the end nothing suspends, so other calls on the executor see either none or all
  // of this window's changes. The tokens are the recognizer's own, even if the text was rescored.
  accumulatedTokens_.insert(accumulatedTokens_.end(), tokens.begin(), tokens.end());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // A token without a frame gets -1, which keeps both lists equally long.
    accumulatedTokenTimestamps_.push_back(i < globalFrames.size() ? globalFrames[i] : -1);
  }
  std::int64_t largest = 0;
  for (auto frame : globalFrames) largest = std::max(largest, frame);
  // Does not go backwards: a window without tokens leaves largest at 0 and the value as it was.
  lastProcessedFrame_ = std::max(lastProcessedFrame_, largest);
  ++segmentIndex_;
  ++processedChunks_;
  logger_.debug(fmt::format("Chunk {}: '{}', time: {:.3f}s)", processedChunks_, result.text, result.processingTime));

  updateTranscriptState(result, confirmed, received);

  if (updateContinuation_) {
    Update update;
    update.text = result.text;
    update.isConfirmed = confirmed;
    update.confidence = result.confidence;
    update.timestamp = std::chrono::system_clock::now();
    // Token ids are not rescored, so they may spell different words than update.text.
    update.tokenIds = tokens;
    update.tokenTimings = result.tokenTimings.value_or(std::vector<TokenTiming>{});
    updateContinuation_->yield(std::move(update));
  }
}

// Confirming a window promotes the text before it, not its own. With "a" volatile, a confirmed "b"
// gives confirmed "a" and volatile "b"; an unconfirmed "c" makes the volatile text "b c"; a
// confirmed "d" then gives confirmed "a b c" and volatile "d". The full transcript is therefore
// both parts joined.
void SlidingWindowAsrManager::updateTranscriptState(const ASRResult& result, bool isConfirmed, double receivedSeconds) {
  const std::string confidence = shortestFloatText(result.confidence);
  if (isConfirmed) {
    if (!volatileTranscript_.empty()) confirmedTranscript_ = slidingJoinNonEmpty(confirmedTranscript_, volatileTranscript_);
    volatileTranscript_ = result.text;
    logger_.debug(fmt::format("CONFIRMED ({}, {:.1f}s context): promoted to confirmed; new volatile '{}'", confidence,
                              receivedSeconds, result.text));
    return;
  }
  // Centre chunks tile the stream, so every window's text is new: it joins
  // the volatile text rather than replacing it.
  volatileTranscript_ = slidingJoinNonEmpty(volatileTranscript_, result.text);
  // Both conditions may have failed; missing context is then the reason logged.
  const std::string reason = receivedSeconds < config_.minContextForConfirmation
                                 ? fmt::format("insufficient context ({:.1f}s)", receivedSeconds)
                                 : std::string("low confidence");
  logger_.debug(fmt::format("VOLATILE ({}): {} - updated volatile '{}'", confidence, reason, result.text));
}

// Resets the decoder state for model errors and for errors of other types; the remaining cases are
// just logged. The error must not be null, as it is rethrown to find its type.
korvello::Task<void> SlidingWindowAsrManager::attemptErrorRecovery(std::exception_ptr error) {
  logger_.warning("Attempting error recovery for: " + korvello::describe(error));
  // Carried out of the handler, because the reset below needs a co_await.
  std::optional<SlidingWindowAsrError::Case> windowCase;
  try {
    std::rethrow_exception(error);
  } catch (const SlidingWindowAsrError& e) {
    windowCase = e.errorCase();
  } catch (...) {
  }
  if (!windowCase) {
    co_await resetDecoderStateForRecovery();
    co_return;
  }
  using Case = SlidingWindowAsrError::Case;
  switch (*windowCase) {
    case Case::streamAlreadyExists: logger_.error("Stream already exists - cannot recover automatically"); break;
    case Case::audioBufferProcessingFailed: logger_.info("Recovering from audio buffer error"); break;
    case Case::audioConversionFailed: logger_.info("Recovering from audio conversion error"); break;
    case Case::modelProcessingFailed:
      logger_.info("Recovering from model processing error - resetting decoder state");
      co_await resetDecoderStateForRecovery();
      break;
    case Case::invalidConfiguration: logger_.error("Configuration error cannot be recovered automatically"); break;
    case Case::modelsNotLoaded: logger_.error("Models not loaded - cannot recover automatically"); break;
    case Case::bufferOverflow: logger_.info("Buffer overflow handled automatically"); break;
  }
}

// Replaces the decoder state alone. Accumulated tokens and transcripts stay, so later windows are
// still trimmed against the earlier ones.
korvello::Task<void> SlidingWindowAsrManager::resetDecoderStateForRecovery() {
  if (!asrManager_) co_return;
  std::shared_ptr<AsrManager> manager = asrManager_;
  std::exception_ptr failure;
  try {
    const std::int64_t layers = co_await manager->decoderLayerCount();
    decoderState_ = TdtDecoderState::make(layers);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The old state stays; the next window may still succeed with it.
    logger_.error("Failed to reset decoder state during error recovery: " + korvello::describe(failure));
    co_return;
  }
  logger_.info("Successfully reset decoder state during error recovery");
}

// Ends the input, waits until the queued audio and the tail are recognized, and returns the whole
// text. An exception that ended the recognizer task is logged and passed on.
korvello::Task<std::string> SlidingWindowAsrManager::finish() {
  co_await korvello::hopTo(executor());
  logger_.info("Finishing sliding-window ASR...");
  // Must come before the wait: runRecognition leaves its loop only when the input ends.
  inputBuilder_.finish();
  if (recognizerTask_) {
    korvello::TaskHandle<void> task = *recognizerTask_;
    try {
      co_await task.value();
    } catch (...) {
      logger_.error("Recognition task failed: " + korvello::describe(std::current_exception()));
      throw;
    }
  }
  // processedChunks_ counts successful windows only, so a single success is enough to return text
  // instead of throwing.
  if (processedChunks_ == 0 && lastWindowError_) {
    logger_.error("All " + std::to_string(failedWindowCount_) +
                  " window(s) failed to process; throwing last error instead of returning an empty transcript");
    throw *lastWindowError_;
  }
  if (failedWindowCount_ > 0) {
    logger_.warning(std::to_string(failedWindowCount_) +
                    " window(s) failed during streaming; transcript may be missing segments");
  }
  std::string text;
  // Without a rescorer the text is decoded from all tokens at once. With one, the tokens still
  // spell the words from before rescoring, so the transcripts are joined instead.
  if (!vocabularyRescorer_ && !accumulatedTokens_.empty() && asrManager_) {
    text = asrManager_->decodeTokenText(accumulatedTokens_);
  } else {
    text = slidingJoinNonEmpty(confirmedTranscript_, volatileTranscript_);
  }
  logger_.info("Final transcription: " + std::to_string(korvello::text::graphemeCount(text)) + " characters");
  co_return text;
}

// Clears the results and restarts the timeline at sample 0. The recognizer task and the input
// stream are left running, so audio still queued is recognized as the start of the new timeline.
korvello::Task<void> SlidingWindowAsrManager::reset() {
  co_await korvello::hopTo(executor());
  // Raised before anything else changes; a window suspended in processWindow compares it on
  // resuming and drops its result.
  ++generation_;
  volatileTranscript_.clear();
  confirmedTranscript_.clear();
  processedChunks_ = 0;
  failedWindowCount_ = 0;
  lastWindowError_.reset();
  startTime_ = std::chrono::system_clock::now();
  sampleBuffer_.clear();
  bufferStartIndex_ = 0;
  nextWindowCenterStart_ = 0;
  segmentIndex_ = 0;
  lastProcessedFrame_ = 0;
  accumulatedTokens_.clear();
  accumulatedTokenTimestamps_.clear();
  if (asrManager_) {
    std::shared_ptr<AsrManager> manager = asrManager_;
    // Cleared first: a failed allocation leaves no state of the old stream.
    decoderState_.reset();
    const std::int64_t layers = co_await manager->decoderLayerCount();
    decoderState_ = TdtDecoderState::make(layers);
  }
  logger_.info("SlidingWindowAsrManager reset for source: " + std::string(caseName(audioSource_)));
}

// Ends the input and the updates and asks the task to stop, but does not wait until it has.
korvello::Task<void> SlidingWindowAsrManager::cancel() {
  co_await korvello::hopTo(executor());
  inputBuilder_.finish();
  if (recognizerTask_) recognizerTask_->cancel();
  if (updateContinuation_) updateContinuation_->finish();
  logger_.info("SlidingWindowAsrManager cancelled");
}

// Cancels first, so the input is closed before the models are released. Streaming afterwards needs
// loadModels again, as startStreaming refuses a null asrManager_.
korvello::Task<void> SlidingWindowAsrManager::cleanup() {
  co_await korvello::hopTo(executor());
  co_await cancel();
  if (asrManager_) {
    std::shared_ptr<AsrManager> manager = asrManager_;
    co_await manager->cleanup();
  }
  asrManager_ = nullptr;
  logger_.info("SlidingWindowAsrManager resources cleaned up");
}

namespace {

// Adapts a VocabularyBoostingSession to the interface processWindow calls, passing on the text
// and, per replacement, the word and its shouldReplace flag.
class SlidingBoostingRescorer final : public SlidingWindowRescorer {
public:
  explicit SlidingBoostingRescorer(VocabularyBoostingSession session) : session_(std::move(session)) {}

  korvello::Task<std::optional<SlidingWindowRescoring>> rescore(std::string text, std::vector<TokenTiming> tokenTimings,
                                                                std::vector<float> audioSamples) override {
    korvello::Task<std::optional<VocabularyRescorer::RescoreOutput>> rescoring =
        session_.rescore(std::move(text), std::move(tokenTimings), std::move(audioSamples));
    std::optional<VocabularyRescorer::RescoreOutput> output = co_await std::move(rescoring);
    // Passed through as "no change"; processWindow then keeps its text.
    if (!output) co_return std::nullopt;
    SlidingWindowRescoring rescored;
    rescored.text = std::move(output->text);
    rescored.replacements.reserve(output->replacements.size());
    for (auto& replacement : output->replacements) {
      rescored.replacements.push_back({std::move(replacement.replacementWord), replacement.shouldReplace});
    }
    co_return rescored;
  }

private:
  const VocabularyBoostingSession session_;
};

}  // namespace

std::shared_ptr<SlidingWindowRescorer> makeBoostingRescorer(VocabularyBoostingSession session) {
  return std::make_shared<SlidingBoostingRescorer>(std::move(session));
}

// Installs the rescorer once the session has been created; if creation throws, the earlier one
// stays. Confirmed windows from then on are rescored, and finish switches to the joined
// transcripts.
korvello::Task<void> SlidingWindowAsrManager::configureVocabularyBoosting(
    CustomVocabularyContext vocabulary, CtcModels ctcModels, std::optional<VocabularyRescorer::Config> config) {
  co_await korvello::hopTo(executor());
  // Read now, because the vocabulary is moved away in the next statement.
  const std::size_t terms = vocabulary.terms.size();
  korvello::Task<VocabularyBoostingSession> creating =
      VocabularyBoostingSession::create(std::move(vocabulary), std::move(ctcModels), std::move(config));
  VocabularyBoostingSession session = co_await std::move(creating);
  // Makes sure of being on the executor again after the wait, before the shared member is written.
  co_await korvello::hopTo(executor());
  vocabularyRescorer_ = makeBoostingRescorer(std::move(session));
  logger_.info("Vocabulary boosting configured with " + std::to_string(terms) +
               " terms (isLargeVocab: " + (terms > 10 ? "true" : "false") + ")");
}

// A null rescorer turns rescoring off.
korvello::Task<void> SlidingWindowAsrManager::TEST_setVocabularyRescorer(std::shared_ptr<SlidingWindowRescorer> rescorer) {
  co_await korvello::hopTo(executor());
  vocabularyRescorer_ = std::move(rescorer);
}

korvello::Task<std::int64_t> SlidingWindowAsrManager::TEST_bufferStartIndex() {
  co_await korvello::hopTo(executor());
  co_return bufferStartIndex_;
}

korvello::Task<std::int64_t> SlidingWindowAsrManager::TEST_bufferedSampleCount() {
  co_await korvello::hopTo(executor());
  co_return static_cast<std::int64_t>(sampleBuffer_.size());
}

korvello::Task<std::int64_t> SlidingWindowAsrManager::TEST_nextWindowCenterStart() {
  co_await korvello::hopTo(executor());
  co_return nextWindowCenterStart_;
}

korvello::Task<std::vector<std::int64_t>> SlidingWindowAsrManager::TEST_accumulatedTokens() {
  co_await korvello::hopTo(executor());
  co_return accumulatedTokens_;
}

korvello::Task<std::vector<std::int64_t>> SlidingWindowAsrManager::TEST_accumulatedTokenTimestamps() {
  co_await korvello::hopTo(executor());
  co_return accumulatedTokenTimestamps_;
}

korvello::Task<std::int64_t> SlidingWindowAsrManager::TEST_failedWindowCount() {
  co_await korvello::hopTo(executor());
  co_return failedWindowCount_;
}

korvello::Task<std::int64_t> SlidingWindowAsrManager::TEST_processedChunks() {
  co_await korvello::hopTo(executor());
  co_return processedChunks_;
}

korvello::Task<std::optional<TdtDecoderState>> SlidingWindowAsrManager::TEST_decoderState() {
  co_await korvello::hopTo(executor());
  co_return decoderState_;
}

// Reads everything after a single hop, so the values belong to the same moment. They are matched
// by position, and swapping two of the same type would still compile, so the order must follow
// StartingSnapshot.
korvello::Task<SlidingWindowAsrManager::StartingSnapshot> SlidingWindowAsrManager::TEST_startingSnapshot() {
  co_await korvello::hopTo(executor());
  co_return StartingSnapshot{asrManager_ != nullptr,
                             decoderState_.has_value(),
                             lastWindowError_.has_value(),
                             recognizerTask_.has_value(),
                             startTime_.has_value(),
                             updateContinuation_.has_value(),
                             bufferStartIndex_,
                             failedWindowCount_,
                             lastProcessedFrame_,
                             nextWindowCenterStart_,
                             processedChunks_,
                             segmentIndex_,
                             accumulatedTokenTimestamps_.size(),
                             accumulatedTokens_.size(),
                             sampleBuffer_.size()};
}

}  // namespace sondrel
