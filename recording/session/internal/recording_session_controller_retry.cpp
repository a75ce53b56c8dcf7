// The audio-preparation retry of a stopped record: what is left to do is
// decided from the record's saved fields, a segmented record's retry runs
// once at a time and shares its result with every caller meanwhile, and the
// outcome is saved on the record.
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "audio/segmented_capture/segmented_capture_audio_preparation_service.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/run_blocking.h"
#include "core/log.h"
#include "core/optional_text.h"
#include "recording/session/internal/audio_preparation_log.h"
#include "records/record.h"
#include "records/record_audio_source_snapshot.h"
#include "recording/session/internal/active_recording_runtime.h"
#include "recording/session/internal/audio_preparation_failure_message.h"
#include "recording/session/internal/audio_preparation_retry_operation.h"
#include "recording/session/internal/recording_session_controller.h"
#include "records/record_operation_coordinating.h"
#include "recording/session/internal/recording_session_lifecycle_operation.h"
#include "recording/session/internal/recovered_recording_audio.h"

namespace korvello {
namespace {


RecordingSessionStopResult completedResult(AudioRecordingResult audio) {
  return {RecordingSessionStopResult::Completed{}, std::move(audio), std::nullopt};
}

// The record's captured engine, or the failure a record without one gets.
struct SourceCheck {
  // Exactly one of the two is set, so the engine may be dereferenced once the failure is known to
  // be null.
  std::optional<AudioRecordingEngineID> engine;
  std::exception_ptr failure;
};

// Never throws for a bad source: an error while the snapshot is read, a record that was not
// captured and a captured one without an engine all come back as the failure.
SourceCheck checkAudioSource(const Record& record) {
  try {
    RecordAudioSourceSnapshot source = record.audioSourceSnapshot();
    if (source.origin() != RecordAudioOrigin::captured || !source.audioRecordingEngineID()) {
      return {std::nullopt, std::make_exception_ptr(RecordAudioPreparationCoordinatorError())};
    }
    return {source.audioRecordingEngineID(), nullptr};
  } catch (...) {
    return {std::nullopt, std::current_exception()};
  }
}

}  // namespace

// Covers a session while it starts, runs and stops. A record for which this is true still has
// somebody to finish its audio, so the direct-capture recovery below leaves it alone.
bool RecordingSessionController::holdsSession(const Uuid& recordID) const {
  return (startingSession_ && startingSession_->recordID == recordID) ||
         (activeSession_ && activeSession_->record && activeSession_->record->id() == recordID) ||
         (stoppingSession_ && stoppingSession_->recordID == recordID);
}

// Waits for the retry already running for this record and returns its result, or nullopt when
// there is none.
Task<std::optional<RecordingSessionStopResult>> RecordingSessionController::joinRunningAudioPreparation(
    Uuid recordID) {
  auto running = audioPreparationRetryOperations_.find(recordID);
  if (running == audioPreparationRetryOperations_.end()) co_return std::nullopt;
  // The map entry is erased before the waiters get their result, so the operation is held here by
  // its own pointer and not through the iterator.
  std::shared_ptr<AudioPreparationRetryOperation> operation = running->second;
  RecordingSessionStopResult shared = co_await operation->waitForResult();
  co_await hopTo(MainActor::executor());
  co_return shared;
}

// Decides from the saved state whether anything is left to do. The tests go from the most specific
// to the most general: a running retry, recovered direct-capture audio, a plain ready record, a
// failed or handed-off one, and an abandoned "preparing". Whatever passes them all gets
// noActiveSession, for example a segmented record saved as "preparing", which
// resumeAudioPreparation takes up.
Task<RecordingSessionStopResult> RecordingSessionController::prepareRecordedAudio(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  const Uuid recordID = record->id();
  std::optional<RecordingSessionStopResult> shared = co_await joinRunningAudioPreparation(recordID);
  if (shared) co_return *shared;
  SourceCheck source = checkAudioSource(*record);
  if (source.failure) co_return failAudioPreparation(*record, audioPreparationFailureMessage(source.failure));
  const AudioRecordingEngineID engine = *source.engine;

  // An interrupted recording whose audio never reached the record's path,
  // whatever state it was saved in ("ready" from its creation, "preparing"
  // while it recorded, "failed" by a stop cut short): its audio is waiting
  // in the recovery folder.
  if (engine == AudioRecordingEngineID::directCaptureStreamingAAC && !holdsSession(recordID) &&
      hasRecoveredAudio(*record)) {
    co_return co_await retryAudioPreparation(record);
  }
  const std::optional<std::string> status = record->audioPreparationStatusRawValue();
  const bool handedOff = record->audioPreparationHandoffState().has_value();
  // A ready record with no trace of a segmented preparation: only its audio file is left to check.
  // Direct capture returns without a check, while a segmented record has its file validated and
  // becomes failed if that does not succeed.
  if (status == "ready" && !handedOff && !isPresent(fileSystemPathOf(record->audioPreparationArtifactPath())) &&
      isPresent(fileSystemPathOf(record->audioFilePath()))) {
    if (engine == AudioRecordingEngineID::directCaptureStreamingAAC) co_return RecordingSessionStopResult::noActiveSession();
    std::exception_ptr failure;
    std::optional<AudioRecordingResult> validated;
    try {
      validated = co_await validatePublishedAudio(record);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await hopTo(MainActor::executor());
    if (failure) co_return co_await failSegmentedAudioPreparation(record, failure);
    co_return completedResult(*validated);
  }
  // A hand-off state sends even a ready record through the retry. With "cleanupComplete" that
  // means validating the published file and saving the ready mark again, without touching
  // segments.
  if (record->audioPreparationStatus() == AudioPreparationStatus::failed || handedOff) {
    co_return co_await retryAudioPreparation(record);
  }
  // A direct-capture record left "preparing" by a crash has nobody left to
  // finish it once no session holds it: the retry confirms its published
  // file or fails it, instead of leaving it "preparing" for ever.
  if (engine == AudioRecordingEngineID::directCaptureStreamingAAC && status == "preparing" && !holdsSession(recordID)) {
    co_return co_await retryAudioPreparation(record);
  }
  co_return RecordingSessionStopResult::noActiveSession();
}

// Continues a preparation that was cut off. Unlike prepareRecordedAudio it accepts every
// "preparing" record and a ready one that still has an artifact path.
Task<RecordingSessionStopResult> RecordingSessionController::resumeAudioPreparation(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  const std::optional<std::string> status = record->audioPreparationStatusRawValue();
  // Gives up only if all three reasons to continue are absent. "failed" without a hand-off state
  // ends here, "failed" with "published" goes on, and "ready" goes on only with a hand-off state
  // or an artifact path.
  if (status != "preparing" && !record->audioPreparationHandoffState() &&
      (status != "ready" || !isPresent(fileSystemPathOf(record->audioPreparationArtifactPath())))) {
    co_return RecordingSessionStopResult::noActiveSession();
  }
  if (dependencies_.recordDirectoryCoordinator) {
    std::exception_ptr failure;
    try {
      // The coordinator's failure is cleared before the retry begins a transaction. If that does
      // not work, the caller gets the error as a result and the record's fields stay unchanged.
      co_await dependencies_.recordDirectoryCoordinator->clearFailure(record);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await hopTo(MainActor::executor());
    if (failure) co_return audioPreparationFailedResult(audioPreparationFailureMessage(failure));
  }
  co_return co_await retryAudioPreparation(record);
}

// The common way into a retry. Direct capture branches off before anything is registered, so the
// sharing through the map applies only to segmented records.
Task<RecordingSessionStopResult> RecordingSessionController::retryAudioPreparation(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  const Uuid recordID = record->id();
  std::optional<RecordingSessionStopResult> shared = co_await joinRunningAudioPreparation(recordID);
  if (shared) co_return *shared;
  SourceCheck source = checkAudioSource(*record);
  if (source.failure) co_return failAudioPreparation(*record, audioPreparationFailureMessage(source.failure));
  if (*source.engine == AudioRecordingEngineID::directCaptureStreamingAAC) {
    co_return co_await retryDirectCaptureAudioPreparation(record);
  }

  // Registered before the first suspension, so a second caller finds it.
  auto operation = std::make_shared<AudioPreparationRetryOperation>();
  registrar_.withMutation(kAudioPreparationRetryOperations,
                          [&] { audioPreparationRetryOperations_[recordID] = operation; });

  RecordingSessionStopResult result = co_await runSegmentedRetry(record);
  co_await hopTo(MainActor::executor());

  // The entry goes before the waiters are woken. A waiter that asks again at once then starts a
  // new retry instead of joining one that has ended.
  registrar_.withMutation(kAudioPreparationRetryOperations, [&] { audioPreparationRetryOperations_.erase(recordID); });
  operation->finish(result);
  co_return result;
}

// Carries a segmented record from its saved state to "ready": open the input, validate or
// assemble, remove the segments, mark the cleanup, fill in the duration, mark it ready. Each mark
// is saved after the work it stands for, so a repeated run skips what is done. Errors from these
// steps are turned into a failed result.
Task<RecordingSessionStopResult> RecordingSessionController::runSegmentedRetry(std::shared_ptr<Record> record) {
  const Uuid recordID = record->id();
  std::exception_ptr failure;
  std::optional<AudioRecordingResult> finalAudio;
  try {
    PersistedAudioPreparationInput input =
        co_await openPersistedAudioPreparationInput(record, AudioRecordingEngineID::segmentedCapture);
    co_await hopTo(MainActor::executor());
    FileURL fallbackArtifactURL;
    bool toleratesMissingDirectory = false;
    if (auto* published = std::get_if<PersistedAudioPreparationInput::Published>(&input.value)) {
      // Copied before the input is moved away in the call below.
      fallbackArtifactURL = published->fallbackArtifactURL;
      // An earlier run may have removed the directory and stopped before saving "cleanupComplete",
      // so for published audio a missing directory is no error. After an assembly the flag stays
      // false, because the segments were read from there a moment ago.
      toleratesMissingDirectory = true;
      finalAudio = co_await finishPublishedInput(record, std::move(*published));
    } else {
      auto& segments = std::get<PersistedAudioPreparationInput::Segments>(input.value);
      fallbackArtifactURL = segments.fallbackArtifactURL;
      finalAudio = co_await finishSegmentsInput(record, std::move(segments));
    }
    co_await hopTo(MainActor::executor());
    // Both branches meet here. A fresh assembly has just been marked "published", so its segments
    // are removed; only a record saved as "cleanupComplete" skips this.
    if (record->audioPreparationHandoffState() != AudioPreparationHandoffState::cleanupComplete) {
      co_await removeSegmentDirectory(record, fallbackArtifactURL, toleratesMissingDirectory);
      co_await markSegmentCleanupComplete(record);
    }
    // A recording cut off before its duration was saved gets the length of
    // its audio, saved with the ready mark.
    if (record->duration() <= 0) {
      const std::string audio = finalAudio->audioURL.fileSystemPath();
      const std::optional<double> seconds = co_await runBlocking([&audio] { return decodedSeconds(audio); });
      co_await hopTo(MainActor::executor());
      // If the length cannot be determined the duration keeps its old value, and the preparation
      // still succeeds.
      if (seconds) record->setDuration(*seconds);
    }
    co_await markAudioPreparationReady(record);
    co_await hopTo(MainActor::executor());
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (!failure) {
    setFeedbackIssue(recordID, std::nullopt);
    audioPreparationLog().notice("The audio of {} is prepared", recordID.uuidString());
    co_return completedResult(*finalAudio);
  }
  RecordingSessionStopResult failed = co_await failSegmentedAudioPreparation(record, failure);
  co_await hopTo(MainActor::executor());
  recordAudioFinalizationFeedbackIssue(recordID);
  co_return failed;
}

// Validates the copy staged when the input was opened, then returns the record's own path. The
// staged copy is removed in either case before an error is passed on.
Task<AudioRecordingResult> RecordingSessionController::finishPublishedInput(
    std::shared_ptr<Record> record, PersistedAudioPreparationInput::Published input) {
  std::optional<AudioRecordingResult> result;
  std::exception_ptr failure;
  try {
    std::string validated =
        co_await dependencies_.segmentedCaptureAudioPreparationService->validatePublishedAudio(input.input.url);
    static_cast<void>(validated);
    co_await hopTo(MainActor::executor());
    result = co_await resolvePublishedAudioResult(record, input.input.destinationURL);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  input.input.removeStagedCopy();
  if (failure) std::rethrow_exception(failure);
  co_return *result;
}

// Assembles the segments, publishes the result and marks it as published, in that order.
Task<AudioRecordingResult> RecordingSessionController::finishSegmentsInput(
    std::shared_ptr<Record> record, PersistedAudioPreparationInput::Segments input) {
  std::optional<AudioRecordingResult> result;
  std::exception_ptr failure;
  try {
    AudioRecordingResult assembled = co_await dependencies_.segmentedCaptureAudioPreparationService->assemble(
        input.preparation, input.destinationURL.fileSystemPath());
    co_await hopTo(MainActor::executor());
    result = co_await publishPreparedAudio(assembled, record);
    // If this save fails, the audio is already at the record's path and stays there. The next
    // retry assembles again and recognises that file by its frame count.
    co_await markAudioPublished(record);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  // After a publication by rename nothing is left at a staged destination;
  // after a failure the staged assembly goes, never the record's own file.
  removePreparationDestination(input.removeDestination, input.destinationURL);
  if (failure) std::rethrow_exception(failure);
  co_return *result;
}

// Saves the failure in the segment manifest and on the record and returns it as a result. The
// hand-off state is not touched, so a failure after publication lets the next retry start from the
// published file.
Task<RecordingSessionStopResult> RecordingSessionController::failSegmentedAudioPreparation(
    std::shared_ptr<Record> record, std::exception_ptr error) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  const std::string message = audioPreparationFailureMessage(error);
  const bool transactions = takesRecordTransactions();
  if (transactions) {
    std::exception_ptr beginFailure;
    try {
      co_await dependencies_.beginRecordTransaction(record);
    } catch (...) {
      beginFailure = std::current_exception();
    }
    co_await hopTo(MainActor::executor());
    // Without the transaction neither the manifest nor the record is written. The caller is told
    // why the transaction could not begin, not the error that led here.
    if (beginFailure) co_return audioPreparationFailedResult(audioPreparationFailureMessage(beginFailure));
  }
  const std::optional<std::string> artifactPath = fileSystemPathOf(record->audioPreparationArtifactPath());
  if (isPresent(artifactPath) && dependencies_.segmentedCaptureAudioPreparationService) {
    try {
      std::shared_ptr<SegmentedCaptureSegmentStore> store =
          dependencies_.segmentedCaptureAudioPreparationService->makeSegmentStore(FileURL::directory(*artifactPath));
      SegmentedCaptureSegmentManifest failed =
          co_await store->updateManifest(SegmentedCaptureManifestStatus::failed, message, record->id(), *artifactPath);
      static_cast<void>(failed);
    } catch (...) {
      // The record carries the failure; a manifest that cannot be updated
      // (gone, or never written) changes nothing about that.
    }
    co_await hopTo(MainActor::executor());
  }
  record->setAudioPreparationStatusRawValue("failed");
  record->setAudioPreparationErrorMessage(message);
  std::string resultText = message;
  try {
    if (recordSaver_) recordSaver_(*record);
  } catch (...) {
    // A failed save must not skip finishing the transaction, so it only replaces the text handed
    // to the caller. The record in memory and the log keep the original message.
    resultText = audioPreparationFailureMessage(std::current_exception());
  }
  if (transactions) {
    co_await dependencies_.finishRecordTransaction(record->id());
    co_await hopTo(MainActor::executor());
  }
  audioPreparationLog().error("The audio preparation of {} failed: {}", record->id().uuidString(), message);
  co_return audioPreparationFailedResult(resultText);
}

}  // namespace korvello
