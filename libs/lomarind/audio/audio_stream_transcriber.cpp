/*
 * Turns a growing capture into settled text by polling: each turn copies the processor's sample
 * history, compares its length with the length at the last pass, then either pauses or decodes.
 * Decoding leaves the executor, and its result returns through `applyResult`, which moves the
 * confirmed end that the next pass uses as its clip start. Capture buffers and decoding progress
 * arrive meanwhile as detached tasks that hop to the executor before they touch `state_`. Writes
 * to `state_` go through `setState`, which pairs each one with its report. Stopping clears
 * `isRecording`, which the loop reads between turns.
 */
#include "libs/lomarind/audio/audio_stream_transcriber.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

#include "core/concurrency/sleep.h"
#include "core/error.h"
#include "core/concurrency/task_handle.h"
#include "core/text/text.h"
#include "libs/brintholm_core/logging.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/decoding/text_utilities.h"

namespace lomarind {
namespace {

using brintholm::Logging;

// Samples per second, kept as a float so that dividing a sample count by it keeps the fraction:
// 14400 samples are 0.9 s.
constexpr float kStreamSampleRate = 16000;
constexpr auto kStreamIdlePause = std::chrono::milliseconds(100);
constexpr const char* kStreamWaitingText = "Waiting for speech...";

// True when `run` occurs in `segments` as consecutive equal elements.
bool containsRun(const std::vector<TranscriptionSegment>& segments, const std::vector<TranscriptionSegment>& run) {
  // The empty run needs its own test: on an empty `segments`, `std::search` returns `begin()`,
  // which equals `end()` and would read as not found.
  return std::search(segments.begin(), segments.end(), run.begin(), run.end()) != segments.end() || run.empty();
}

}  // namespace

std::shared_ptr<AudioStreamTranscriber> AudioStreamTranscriber::create(
    std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
    std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
    std::shared_ptr<const WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
    DecodingOptions decodingOptions, std::int64_t requiredSegmentsForConfirmation, float silenceThreshold,
    std::int64_t compressionCheckWindow, bool useVAD, StateChangeCallback stateChangeCallback,
    korvello::MonotonicClock& clock, PermissionRequest requestPermission) {
  // `audioProcessor` is copied here and moved only in the call below, because the task and the
  // transcriber share the one processor.
  auto task = std::make_unique<TranscribeTask>(TranscriptionTimings(), nullptr, audioProcessor,
                                               std::move(audioEncoder), std::move(featureExtractor),
                                               std::move(segmentSeeker), std::move(textDecoder), std::move(tokenizer));
  // The constructor is private, so `std::make_shared` cannot reach it. Handing the new object to a
  // `shared_ptr` is also what makes `weak_from_this` work later.
  return std::shared_ptr<AudioStreamTranscriber>(new AudioStreamTranscriber(
      std::move(task), std::move(audioProcessor), std::move(decodingOptions), requiredSegmentsForConfirmation,
      silenceThreshold, compressionCheckWindow, useVAD, std::move(stateChangeCallback), clock,
      std::move(requestPermission)));
}

AudioStreamTranscriber::AudioStreamTranscriber(std::unique_ptr<TranscribeTask> transcribeTask,
                                               std::shared_ptr<AudioProcessing> audioProcessor,
                                               DecodingOptions decodingOptions,
                                               std::int64_t requiredSegmentsForConfirmation, float silenceThreshold,
                                               std::int64_t compressionCheckWindow, bool useVAD,
                                               StateChangeCallback stateChangeCallback,
                                               korvello::MonotonicClock& clock, PermissionRequest requestPermission)
    : requiredSegmentsForConfirmation_(requiredSegmentsForConfirmation),
      useVAD_(useVAD),
      silenceThreshold_(silenceThreshold),
      compressionCheckWindow_(compressionCheckWindow),
      transcribeTask_(std::move(transcribeTask)),
      audioProcessor_(std::move(audioProcessor)),
      decodingOptions_(std::move(decodingOptions)),
      stateChangeCallback_(std::move(stateChangeCallback)),
      clock_(clock),
      requestPermission_(std::move(requestPermission)) {}

korvello::MonotonicClock& AudioStreamTranscriber::defaultClock() {
  // Never destroyed: sleeping passes may outlive static destruction order.
  static korvello::SystemMonotonicClock* clock = new korvello::SystemMonotonicClock();
  return *clock;
}

AudioStreamTranscriber::PermissionRequest AudioStreamTranscriber::defaultPermissionRequest() {
  return [] { return AudioProcessor::requestRecordPermission(); };
}

// Applies one change and reports it synchronously, so the callback has returned before the next
// statement of the caller runs. Callers change one field per call; a result that confirms new
// segments therefore produces five reports, not one.
template <class Change>
void AudioStreamTranscriber::setState(Change&& change) {
  assertIsolated();
  // Without a callback the copy of the old state, with all its vectors, is skipped.
  if (!stateChangeCallback_) {
    change(state_);
    return;
  }
  const State old = state_;
  change(state_);
  stateChangeCallback_(old, state_);
}

korvello::Task<AudioStreamTranscriber::State> AudioStreamTranscriber::state() {
  // The copy is taken on the executor, so it falls between two changes and never in the middle of
  // one.
  co_await korvello::hopTo(executor());
  co_return state_;
}

korvello::Task<void> AudioStreamTranscriber::startStreamTranscription() {
  co_await korvello::hopTo(executor());
  if (state_.isRecording) co_return;
  // An empty request function counts as permission granted.
  const bool granted = requestPermission_ ? co_await requestPermission_() : true;
  if (!granted) {
    Logging::error("Microphone access was not granted.");
    co_return;
  }
  // A second start that arrived during the request found isRecording false too.
  if (state_.isRecording) co_return;
  // Nothing suspends between the check above and this change, so of two starts waiting for
  // permission just one gets past this point.
  setState([](State& s) { s.isRecording = true; });

  std::weak_ptr<AudioStreamTranscriber> weak = weak_from_this();
  audioProcessor_->startRecordingLive(std::nullopt, [weak](const std::vector<float>&) {
    // Spares spawning a task for a transcriber that is already gone. The lock inside the task is
    // still needed, since the last owner may let go between the two.
    if (weak.expired()) return;
    korvello::spawnDetached(korvello::TaskPriority::medium, [weak]() -> korvello::Task<void> {
      std::shared_ptr<AudioStreamTranscriber> self = weak.lock();
      if (!self) co_return;
      co_await korvello::hopTo(self->executor());
      // Reads the processor's whole energy history on the executor instead of using the delivered
      // buffer, so refreshes that run late still show the history as it is then.
      std::vector<float> energy = self->audioProcessor_->relativeEnergy();
      self->setState([&energy](State& s) { s.bufferEnergy = std::move(energy); });
    });
  });
  Logging::info("Realtime transcription has started");

  while (state_.isRecording) {
    std::exception_ptr failure;
    try {
      co_await transcribeCurrentBuffer();
    } catch (...) {
      // The handler only stores the exception. Leaving the loop by `break` keeps `isRecording`
      // set, so a later start returns at once until a stop has cleared it.
      failure = std::current_exception();
    }
    if (failure) {
      Logging::error("Error: " + korvello::describe(failure));
      break;
    }
  }
}

korvello::Task<void> AudioStreamTranscriber::stopStreamTranscription() {
  co_await korvello::hopTo(executor());
  // The flag falls before capture stops, so the callback sees recording end while the device still
  // runs. A pause in progress is not cut short; the loop reads the flag once it wakes.
  setState([](State& s) { s.isRecording = false; });
  audioProcessor_->stopRecording();
  Logging::info("Realtime transcription has ended");
}

korvello::Task<void> AudioStreamTranscriber::transcribeCurrentBuffer() {
  std::vector<float> samples = audioProcessor_->audioSamples();
  const auto count = static_cast<std::int64_t>(samples.size());
  // Negative after a restart whose new capture is still shorter than the old one; the loop then
  // idles until the new capture is more than a second longer than the old size.
  const std::int64_t newSamples = count - state_.lastBufferSize;
  const float newSeconds = static_cast<float>(newSamples) / kStreamSampleRate;

  // Exactly one second still waits: 16000 new samples give 1.0 and pause, 16001 run a pass.
  if (newSeconds <= 1.0f) {
    if (state_.currentText.empty()) setState([](State& s) { s.currentText = kStreamWaitingText; });
    co_await korvello::sleepFor(clock_, kStreamIdlePause);
    co_return;
  }
  // Skipping leaves `lastBufferSize` alone, so the silent stretch counts as new again next time
  // and `newSeconds` keeps growing until voice is found.
  if (useVAD_ &&
      !AudioProcessor::isVoiceDetected(audioProcessor_->relativeEnergy(), newSeconds, silenceThreshold_)) {
    Logging::debug("No voice detected, skipping transcribe");
    if (state_.currentText.empty()) setState([](State& s) { s.currentText = kStreamWaitingText; });
    co_await korvello::sleepFor(clock_, kStreamIdlePause);
    co_return;
  }

  // Set before the pass and from the copied length, so audio captured during decoding counts as
  // new for the next turn. A pass that throws leaves the new size in place.
  setState([count](State& s) { s.lastBufferSize = count; });
  std::shared_ptr<TranscriptionResult> result = co_await transcribeAudioSamples(std::move(samples));
  applyResult(*result);
}

korvello::Task<std::shared_ptr<TranscriptionResult>> AudioStreamTranscriber::transcribeAudioSamples(
    std::vector<float> samples) {
  DecodingOptions options = decodingOptions_;
  // One timestamp, the start to decode from. It must be read here, while still on the executor,
  // because the hop below leaves the state's thread.
  options.clipTimestamps = {state_.lastConfirmedSegmentEndSeconds};
  const std::int64_t window = compressionCheckWindow_;
  std::weak_ptr<AudioStreamTranscriber> weak = weak_from_this();
  // Runs on the decoding side. Progress is copied into a detached task for the executor, while the
  // verdict is computed at once from captured copies, so the decoder never waits for the actor.
  TranscriptionCallback callback = [weak, options, window](const TranscriptionProgress& progress) {
    if (!weak.expired()) {
      korvello::spawnDetached(korvello::TaskPriority::medium, [weak, progress]() -> korvello::Task<void> {
        std::shared_ptr<AudioStreamTranscriber> self = weak.lock();
        if (!self) co_return;
        co_await self->handleProgress(progress);
      });
    }
    return earlyStopVerdict(progress, options, window);
  };

  // The pass decodes on the shared pool so that the actor stays free for
  // energy refreshes, progress and stop meanwhile; the await comes back here.
  TranscribeTask* task = transcribeTask_.get();
  co_await korvello::hopTo(korvello::globalExecutor());
  // `samples`, `options` and `callback` live in this coroutine's frame, which lasts until `run`
  // has finished.
  co_return co_await task->run(samples, options, callback);
}

std::optional<bool> AudioStreamTranscriber::earlyStopVerdict(const TranscriptionProgress& progress,
                                                             const DecodingOptions& options,
                                                             std::int64_t compressionCheckWindow) {
  const auto tokenCount = static_cast<std::int64_t>(progress.tokens.size());
  // Without a threshold there is nothing to compare the ratio with: every
  // ratio is positive, so treating absence as 0 would cut every window short.
  if (compressionCheckWindow >= 0 && tokenCount > compressionCheckWindow && options.compressionRatioThreshold) {
    // More tokens than the window are required, so this iterator cannot fall before `begin()`.
    // With a window of 60, 61 tokens leave out the first and measure the other 60.
    const std::vector<std::int64_t> recent(progress.tokens.end() - compressionCheckWindow, progress.tokens.end());
    if (TextUtilities::compressionRatio(recent) > *options.compressionRatioThreshold) return false;
  }
  // Both values must be present; a missing one means no verdict rather than a stop.
  if (progress.avgLogprob && options.logProbThreshold && *progress.avgLogprob < *options.logProbThreshold) {
    return false;
  }
  return std::nullopt;
}

// Taken by value because the coroutine suspends at the hop, by which time a caller's temporary
// could be gone.
korvello::Task<void> AudioStreamTranscriber::handleProgress(TranscriptionProgress progress) {
  co_await korvello::hopTo(executor());
  applyProgress(progress);
}

void AudioStreamTranscriber::applyProgress(const TranscriptionProgress& progress) {
  // The count arrives as a double. Converting NaN or a value outside the integer's range is
  // undefined behaviour, so such a report is dropped whole, its text included.
  const double reported = progress.timings.totalDecodingFallbacks;
  // The bounds are the doubles nearest the 64-bit range, the upper one
  // exclusive because 2^63 itself does not fit.
  if (!std::isfinite(reported) || reported < -9223372036854775808.0 || reported >= 9223372036854775808.0) {
    Logging::debug("Ignoring a progress report with fallback count " + std::to_string(reported));
    return;
  }
  const auto fallbacks = static_cast<std::int64_t>(reported);
  // A shorter text means the decoder has started over. With an unchanged fallback count the text
  // on show is saved to `unconfirmedText`; after a fallback it is dropped and the count logged.
  // Lengths are graphemes, not bytes, so accented letters do not distort the comparison.
  if (korvello::text::graphemeCount(progress.text) < korvello::text::graphemeCount(state_.currentText)) {
    if (fallbacks == state_.currentFallbacks) {
      const std::string shown = state_.currentText;
      setState([&shown](State& s) { s.unconfirmedText.push_back(shown); });
    } else {
      Logging::info("Fallback occured: " + std::to_string(fallbacks));
    }
  }
  setState([&progress](State& s) { s.currentText = progress.text; });
  setState([fallbacks](State& s) { s.currentFallbacks = fallbacks; });
}

korvello::Task<void> AudioStreamTranscriber::processTranscriptionResult(
    std::shared_ptr<const TranscriptionResult> result) {
  co_await korvello::hopTo(executor());
  applyResult(*result);
}

void AudioStreamTranscriber::applyResult(const TranscriptionResult& result) {
  setState([](State& s) { s.currentText.clear(); });
  setState([](State& s) { s.unconfirmedText.clear(); });
  std::vector<TranscriptionSegment> segments = result.segments();
  const std::int64_t required = requiredSegmentsForConfirmation_;
  const auto count = static_cast<std::int64_t>(segments.size());
  // Too few segments to confirm any: with 2 required, two segments both stay unconfirmed, and the
  // confirmed list and its end are untouched.
  if (count <= required) {
    setState([&segments](State& s) { s.unconfirmedSegments = std::move(segments); });
    return;
  }
  // A negative requirement confirms every segment and keeps none back.
  const std::int64_t kept = std::max<std::int64_t>(required, 0);
  // Here `count` exceeds `required`, so `kept` never exceeds `count`. Five segments with 2
  // required split into three confirmed and two remaining.
  std::vector<TranscriptionSegment> confirmed(segments.begin(), segments.end() - kept);
  std::vector<TranscriptionSegment> remaining(segments.end() - kept, segments.end());
  // The confirmed end only moves forward. Segments ending at or before it add nothing, which also
  // covers a result applied twice. `confirmed` can be empty when the requirement is negative and
  // the result has no segments.
  if (!confirmed.empty() && confirmed.back().end > state_.lastConfirmedSegmentEndSeconds) {
    const float end = confirmed.back().end;
    setState([end](State& s) { s.lastConfirmedSegmentEndSeconds = end; });
    if (!containsRun(state_.confirmedSegments, confirmed)) {
      setState([&confirmed](State& s) {
        s.confirmedSegments.insert(s.confirmedSegments.end(), confirmed.begin(), confirmed.end());
      });
    }
  }
  // Done whether or not anything was confirmed, so the unconfirmed list always belongs to the
  // latest result.
  setState([&remaining](State& s) { s.unconfirmedSegments = std::move(remaining); });
}

}  // namespace lomarind
