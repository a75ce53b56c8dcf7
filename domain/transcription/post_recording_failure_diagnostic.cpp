/*
 * Turns an exception from a post-recording step into a short cause code and passes it on, at most
 * once per attempt. Attempt::report drops cancellations, claims the attempt's single report,
 * derives the code with causeCode and hands step and code to the report_ callback. The code is
 * chosen from the exception's type and a few of its fields, not from its message. Writing to the
 * log is a separate call that takes a code already made.
 */
#include "domain/transcription/post_recording_failure_diagnostic.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/concurrency/cancellation.h"
#include "core/file_error.h"
#include "core/json.h"
#include "core/log.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "domain/transcription/full_audio_transcription_engine_error.h"
#include "domain/transcription/full_audio_transcription_engine_registry_error.h"
#include "domain/transcription/local_post_recording_processor_error.h"
#include "domain/transcription/recognition_fragment_failure.h"

#include "core/error.h"

namespace korvello {

namespace {
// Indexed by the numeric value of Step and searched in reverse by stepFromName, so a name's
// position must equal its enumerator's value, from 0 for "feedStart" to 30 for "process".
constexpr std::array<std::string_view, 31> kStepNames = {
    "feedStart", "feedAppend", "feedSeal", "feedRead", "feedCleanup", "audioFinalization", "mixAudio", "enqueue",
    "waitForReadyAudio", "prepareStableAudio", "loadCheckpoint", "exportCheckpointState",
    "preparePreliminaryPublication", "saveCheckpoint", "publishPreliminaryTranscript", "synchronizeDocument",
    "restoreCheckpoint", "normalizeAudio", "createEngine", "recognize", "recognizeTail", "readRetrySuffix",
    "finishRecognition", "mapResult", "publish", "requiredModels", "saveStatus", "saveRecordingDuration",
    "saveRecordingMetadata", "recoverJob", "process"};

// The names are picked by the numeric value of the case without a range check, so their order must
// follow the enum.
std::string_view fragmentCaseName(RecognitionFragmentFailure::Case c) {
  static constexpr std::array<std::string_view, 6> names = {
      "decodingRetriesExhausted", "decodingCompressionRatioThreshold", "decodingLogProbabilityThreshold",
      "decodingFirstTokenLogProbabilityThreshold", "emptyTranscription", "interrupted"};
  return names[static_cast<std::size_t>(c)];
}

// Gives the same strings as rawValue for the component but keeps its own copy, so renaming a
// component there does not change the cause codes.
std::string_view componentCode(FullAudioTranscriptionEngineError::Component c) {
  using C = FullAudioTranscriptionEngineError::Component;
  switch (c) {
    case C::runtime: return "runtime";
    case C::voiceActivityDetection: return "voice_activity_detection";
    case C::speechRecognition: return "speech_recognition";
    case C::speechAlignment: return "speech_alignment";
    case C::speakerDiarization: return "speaker_diarization";
  }
  return {};
}
}  // namespace

std::string_view PostRecordingFailureDiagnostic::name(Step step) { return kStepNames[static_cast<std::size_t>(step)]; }

std::optional<PostRecordingFailureDiagnostic::Step> PostRecordingFailureDiagnostic::stepFromName(std::string_view text) {
  for (std::size_t i = 0; i < kStepNames.size(); ++i) {
    if (kStepNames[i] == text) return static_cast<Step>(i);
  }
  return std::nullopt;
}

// The first matching test wins, so the order matters: specific error types come before the general
// Error and system_error tests, and a type that matches nothing ends as "unknown".
std::string PostRecordingFailureDiagnostic::causeCode(const std::exception& error) {
  if (auto* e = dynamic_cast<const RecognitionFragmentFailure*>(&error)) {
    return "recognition." + std::string(fragmentCaseName(e->errorCase()));
  }
  // Lets an error type supply its own code, ahead of all the tests below.
  if (auto* e = dynamic_cast<const PostRecordingDiagnosticCause*>(&error)) return e->postRecordingDiagnosticCause();
  if (auto* e = dynamic_cast<const FullAudioProgressiveRecognitionError*>(&error)) {
    using C = FullAudioProgressiveRecognitionError::Case;
    switch (e->errorCase()) {
      case C::unsupported: return "progressive.unsupported";
      case C::invalidState: return "progressive.invalidState";
      case C::invalidTimeRange: return "progressive.invalidTimeRange";
    }
  }
  if (auto* e = dynamic_cast<const FullAudioTranscriptionEngineError*>(&error)) {
    bool unavailable = e->errorCase() == FullAudioTranscriptionEngineError::Case::resourceUnavailable;
    // A missing resource of the speech recognizer gives
    // "engine.resourceUnavailable.speech_recognition".
    return std::string(unavailable ? "engine.resourceUnavailable." : "engine.processingFailed.") +
           std::string(componentCode(e->component()));
  }
  if (auto* e = dynamic_cast<const LocalPostRecordingProcessorError*>(&error)) {
    using C = LocalPostRecordingProcessorError::Case;
    switch (e->errorCase()) {
      case C::stableInputFailed: return "processor.stableInputFailed(" + std::to_string(e->stableInputCode()) + ")";
      case C::jobAlreadyActive: return "processor.jobAlreadyActive";
      case C::invalidTranscriptTimecodes: return "processor.invalidTranscriptTimecodes";
      case C::currentRecordMissing: return "processor.currentRecordMissing";
      case C::recognitionInterrupted: return "processor.recognitionInterrupted";
    }
  }
  // Writers refuse what JSON cannot hold before the library sees it.
  if (dynamic_cast<const JsonEncodingError*>(&error)) return "checkpoint.encodingFailed";
  // JsonError covers well-formed JSON with the wrong content, parse_error malformed text. The
  // "checkpoint." prefix follows from the type alone, whatever document was being read.
  if (dynamic_cast<const JsonError*>(&error) || dynamic_cast<const nlohmann::json::parse_error*>(&error)) {
    return "checkpoint.decodingFailed";
  }
  // The JSON library refuses to write invalid text with a type error.
  if (dynamic_cast<const nlohmann::json::type_error*>(&error)) return "checkpoint.encodingFailed";
  if (dynamic_cast<const FullAudioTranscriptionEngineRegistryError*>(&error)) return "engineRegistry.failed";
  // An Error with another domain is not settled here; it goes on to the tests below.
  if (auto* e = dynamic_cast<const Error*>(&error)) {
    // Types of areas this one cannot see, known by their stable names.
    if (e->domain() == "AudioRecordingFailure") return "recording.failed";
    if (e->domain() == "PostRecordingProcessingCoordinatorError") return "coordinator.failed";
  }
  if (auto* e = dynamic_cast<const FileError*>(&error)) return "POSIXErrorDomain(" + std::to_string(e->errnoValue()) + ")";
  // Values of the generic category are errno numbers, so ENOENT gives "POSIXErrorDomain(2)". A
  // system_error of another category falls through to "unknown", since its number would mean
  // something else.
  if (auto* e = dynamic_cast<const std::system_error*>(&error); e && e->code().category() == std::generic_category()) {
    return "POSIXErrorDomain(" + std::to_string(e->code().value()) + ")";
  }
  return "unknown";
}

// Rethrowing is the way to reach the object behind the pointer. The pointer must not be null,
// because rethrow_exception requires an exception to throw.
std::string PostRecordingFailureDiagnostic::causeCode(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return causeCode(e);
  } catch (...) {
    return "unknown";
  }
}

void PostRecordingFailureDiagnostic::log(Step step, std::string_view cause) {
  static const Logger logger("com.korvello.Transcription", "PostRecordingProcessingCoordinator");
  logger.error("Post-recording operation failed: step={} cause={}", name(step), cause);
}

// Test and set happen under one lock, so when two threads report at once exactly one gets true.
// The flag is not reset here, so later failures of the same attempt are dropped.
bool PostRecordingFailureDiagnostic::Attempt::claim() {
  std::lock_guard lock(mutex_);
  if (reported_) return false;
  reported_ = true;
  return true;
}

// Both filters return before claim, so a cancellation does not use up the attempt's one report and
// a real failure after it still gets through.
void PostRecordingFailureDiagnostic::Attempt::report(Step step, const std::exception& error) {
  if (dynamic_cast<const CancellationError*>(&error)) return;
  if (isTaskCancelled()) {
    // A feed detached by the cancellation itself is no failure.
    auto* e = dynamic_cast<const Error*>(&error);
    // Matched by domain and code, and only while the task is cancelled; in a running task the same
    // error is reported like any other.
    if (e && e->domain() == "ProgressiveAudioFeedError" && e->code() == 4) return;
  }
  if (!claim()) return;
  // Runs after claim has released the mutex, so the callback is not called under the lock. If it
  // throws, the attempt still counts as reported.
  report_(PostRecordingFailureDiagnostic{step, causeCode(error)});
}

void PostRecordingFailureDiagnostic::Attempt::report(Step step, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    report(step, e);
  } catch (...) {
    // A thrown value that is not a std::exception has no type to examine, so it skips the
    // cancellation filters but still obeys the one-report rule.
    if (claim()) report_(PostRecordingFailureDiagnostic{step, "unknown"});
  }
}

// A single task-local slot shared by all callers. Its default is a null pointer, so code that
// finds no attempt set must check before calling report.
const TaskLocal<std::shared_ptr<PostRecordingFailureDiagnostic::Attempt>>&
PostRecordingFailureDiagnostic::Attempt::current() {
  static const TaskLocal<std::shared_ptr<Attempt>> attempt{nullptr};
  return attempt;
}

}  // namespace korvello
