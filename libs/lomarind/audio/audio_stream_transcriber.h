// `AudioStreamTranscriber`: live transcription of the microphone while it
// records. It starts the audio processor's capture and, whenever more than a
// second of new audio has arrived (and, with `useVAD`, that audio holds
// voice), transcribes everything captured so far from the end of the last
// confirmed segment. Of each pass's segments all but the last
// `requiredSegmentsForConfirmation` are confirmed; the rest are decoded again
// by the next pass. Every assignment to a field of the state is reported to
// the state callback with the state before and after.
//
//   auto transcriber = AudioStreamTranscriber::create(encoder, extractor, seeker, decoder, tokenizer,
//                                                     processor, DecodingOptions(), 2, 0.3f, 60, true,
//                                                     [](const auto& from, const auto& to) { ... });
//   auto running = spawn(TaskPriority::medium, [=] { return transcriber->startStreamTranscription(); });
//   ... co_await transcriber->stopStreamTranscription();
//
// Thread rule: actor: the state, its callback and the passes' bookkeeping run
// on the transcriber's executor; the state callback is called synchronously
// there and must not wait on the transcriber. While a pass decodes, the
// executor is free for energy refreshes, progress and stop. Ownership rule:
// made only by `create` into a `std::shared_ptr`; the capture callback and
// the progress tasks hold it weakly, so a released transcriber makes them do
// nothing. The clock must outlive the transcriber.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "libs/lomarind/audio/audio_processing.h"
#include "libs/lomarind/models/decoding_options.h"
#include "libs/lomarind/models/transcription_result.h"
#include "libs/lomarind/pipeline/transcribe_task.h"

namespace lomarind {

class AudioStreamTranscriber : public korvello::Actor, public std::enable_shared_from_this<AudioStreamTranscriber> {
public:
  struct State {
    bool isRecording = false;
    std::int64_t currentFallbacks = 0;
    std::int64_t lastBufferSize = 0;
    float lastConfirmedSegmentEndSeconds = 0;
    std::vector<float> bufferEnergy;
    std::string currentText;
    std::vector<TranscriptionSegment> confirmedSegments;
    std::vector<TranscriptionSegment> unconfirmedSegments;
    std::vector<std::string> unconfirmedText;

    friend bool operator==(const State&, const State&) = default;
  };
  // (old state, new state), on the transcriber's executor.
  using StateChangeCallback = std::function<void(const State&, const State&)>;
  // Asks for the microphone; true when granted.
  using PermissionRequest = std::function<korvello::Task<bool>()>;

  // The transcription task is built from the five stages and `audioProcessor`
  // with fresh timings and progress. `clock` times the 100 ms pauses between
  // idle passes.
  static std::shared_ptr<AudioStreamTranscriber> create(
      std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
      std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
      std::shared_ptr<const WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
      DecodingOptions decodingOptions, std::int64_t requiredSegmentsForConfirmation, float silenceThreshold,
      std::int64_t compressionCheckWindow, bool useVAD, StateChangeCallback stateChangeCallback,
      korvello::MonotonicClock& clock = defaultClock(),
      PermissionRequest requestPermission = defaultPermissionRequest());

  // The real clock of the pauses, made on first use.
  static korvello::MonotonicClock& defaultClock();
  // The audio processor's own request.
  static PermissionRequest defaultPermissionRequest();

  korvello::Task<State> state();
  std::int64_t requiredSegmentsForConfirmation() const { return requiredSegmentsForConfirmation_; }
  bool useVAD() const { return useVAD_; }
  float silenceThreshold() const { return silenceThreshold_; }
  std::int64_t compressionCheckWindow() const { return compressionCheckWindow_; }
  const DecodingOptions& decodingOptions() const { return decodingOptions_; }

  // Returns once the loop has ended: after a stop, or after a failed pass
  // (logged as "Error: <description>"; recording stays on until a stop).
  // Returns at once while recording, and without error when permission is
  // refused. A failing capture start fails it, with `isRecording` set.
  korvello::Task<void> startStreamTranscription();
  // Ends capture; the loop ends after the pass or pause in progress.
  korvello::Task<void> stopStreamTranscription();

  // The loop's steps, for callers that feed a pass's progress or result
  // themselves.
  korvello::Task<void> handleProgress(TranscriptionProgress progress);
  korvello::Task<void> processTranscriptionResult(std::shared_ptr<const TranscriptionResult> result);

  // Whether the decoder should stop the window early: false when the last
  // `compressionCheckWindow` tokens compress above the options' threshold
  // (no ratio test without one) or the average log probability is below
  // the options' threshold; otherwise no answer. Never true.
  static std::optional<bool> earlyStopVerdict(const TranscriptionProgress& progress, const DecodingOptions& options,
                                              std::int64_t compressionCheckWindow);

private:
  AudioStreamTranscriber(std::unique_ptr<TranscribeTask> transcribeTask,
                         std::shared_ptr<AudioProcessing> audioProcessor, DecodingOptions decodingOptions,
                         std::int64_t requiredSegmentsForConfirmation, float silenceThreshold,
                         std::int64_t compressionCheckWindow, bool useVAD, StateChangeCallback stateChangeCallback,
                         korvello::MonotonicClock& clock, PermissionRequest requestPermission);

  // Assigns through `change` and reports (old, new). On the executor.
  template <class Change>
  void setState(Change&& change);
  korvello::Task<void> transcribeCurrentBuffer();
  korvello::Task<std::shared_ptr<TranscriptionResult>> transcribeAudioSamples(std::vector<float> samples);
  void applyProgress(const TranscriptionProgress& progress);
  void applyResult(const TranscriptionResult& result);

  // Constant after construction.
  const std::int64_t requiredSegmentsForConfirmation_;
  const bool useVAD_;
  const float silenceThreshold_;
  const std::int64_t compressionCheckWindow_;
  const std::unique_ptr<TranscribeTask> transcribeTask_;
  const std::shared_ptr<AudioProcessing> audioProcessor_;
  const DecodingOptions decodingOptions_;
  const StateChangeCallback stateChangeCallback_;
  korvello::MonotonicClock& clock_;
  const PermissionRequest requestPermission_;

  State state_;  // actor: touched only on executor()
};

}  // namespace lomarind
