// Building and starting a reserved recording's runtime: the record's
// snapshot, where the runtime writes, the progressive feed, the microphone,
// the runtime's context, the session as its sink; then the started runtime's first
// state taken over by the session, which becomes the active one.
#include <exception>
#include <optional>
#include <utility>

#include "audio/capture/microphone_device_catalog.h"
#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "audio/support/recording_audio_level_meter.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/reserved_names.h"
#include "domain/paths/app_paths.h"
#include "domain/paths/recording_audio_recovery.h"
#include "records/record.h"
#include "records/record_audio_source_snapshot.h"
#include "recording/session/internal/active_recording_runtime.h"
#include "recording/session/internal/recording_record_snapshot_reading.h"
#include "recording/session/internal/recording_session_controller.h"
#include "records/record_operation_coordinating.h"
#include "recording/session/internal/recording_session_lifecycle_operation.h"
#include "recording/session/internal/segmented_capture_recording_hooks.h"
#include "transcription/audio/progressive_audio_feed.h"

namespace korvello {
namespace {

// Carries one start attempt from the record's settings to a live session, as a coroutine on the
// main actor. startRuntime settles the paths, feed and microphone, builds the engine from them,
// hands a session to the operation, starts the engine and only then makes the session active. Each
// wait lets other work in, so it hops back to the main actor and asks at several points whether
// the start was interrupted. Record id and runtime token together name the attempt; a feed failure
// travels through passFeedFailure to reportProgressiveFeedFailure, which drops it when neither the
// active nor the starting session matches.
Task<void> passFeedFailure(std::weak_ptr<RecordingSessionController> controller, Uuid recordID,
                           RecordingRuntimeToken runtimeToken, ProgressiveAudioFeedError error) {
  // Spares the hop when the controller is already gone. The lock after the hop still decides,
  // because the controller can go away in between.
  if (controller.expired()) co_return;
  co_await hopTo(MainActor::executor());
  // The strong pointer lives in the coroutine frame across the wait, so the controller stays alive
  // until the report is done.
  if (std::shared_ptr<RecordingSessionController> strong = controller.lock()) {
    co_await strong->reportProgressiveFeedFailure(std::move(error), recordID, runtimeToken);
  }
}

// The token keeps two attempts at the same record from writing to one staging file: record A1 with
// token B2 gives "a1-b2.m4a", and a second attempt with token C3 gives "a1-c3.m4a".
std::string stagingAudioFileName(const Uuid& recordID, const RecordingRuntimeToken& token) {
  return recordID.lowercaseString() + "-" + token.value.lowercaseString() + ".m4a";
}

std::optional<MicrophoneDevice> deviceOf(const MicrophoneResolution& resolution) {
  if (const auto* selected = std::get_if<MicrophoneSelected>(&resolution)) return selected->device;
  if (const auto* fallback = std::get_if<MicrophoneFallback>(&resolution)) return fallback->actual;
  return std::nullopt;
}

}  // namespace

// The arguments are taken by value because the coroutine suspends and references could outlive
// their owners. Neither record nor operation may be null. A normal return means that the session
// is active; every refusal or failure leaves as an exception.
Task<void> RecordingSessionController::startRuntime(std::shared_ptr<Record> record,
                                                    std::shared_ptr<RecordingSessionLifecycleOperation> operation,
                                                    RecordingRuntimeToken runtimeToken) {
  co_await hopTo(MainActor::executor());
  // Keeps the controller alive across the waits below, which a bare this would not. The controller
  // must therefore be owned by a shared_ptr.
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  const Uuid recordID = record->id();

  // 1. A directory failure of an earlier operation no longer holds for a new recording.
  if (dependencies_.recordDirectoryCoordinator) {
    co_await dependencies_.recordDirectoryCoordinator->clearFailure(record);
    co_await hopTo(MainActor::executor());
  }
  // Asked before any folder, feed or runtime exists, so an interruption here leaves nothing to
  // undo.
  throwIfStartInterrupted(*operation);

  // 3. The record's settings, refused when they do not allow a recording.
  RecordingRecordSnapshot snapshot;
  try {
    snapshot = recordingRecordSnapshot(*record);
  } catch (const RecordAudioSourceSnapshotError& error) {
    // Only an unknown engine gets an issue of its own, carrying the offending text. Other snapshot
    // errors, and anything else thrown while reading, end as the transcription configuration
    // issue, so the caller sees RecordingSessionError in each case.
    if (error.errorCase() == RecordAudioSourceSnapshotError::Case::invalidAudioRecordingEngine) {
      const std::string text = error.text().value_or("");
      setIssue(recordID, RecordingSessionIssue::invalidAudioRecordingEngine(text));
      throw RecordingSessionError(RecordingSessionError::Case::invalidAudioRecordingEngine, text);
    }
    setIssue(recordID, RecordingSessionIssue(RecordingSessionIssue::Kind::invalidTranscriptionConfiguration));
    throw RecordingSessionError(RecordingSessionError::Case::invalidTranscriptionConfiguration);
  } catch (...) {
    setIssue(recordID, RecordingSessionIssue(RecordingSessionIssue::Kind::invalidTranscriptionConfiguration));
    throw RecordingSessionError(RecordingSessionError::Case::invalidTranscriptionConfiguration);
  }
  // Refused before a parent folder is derived from the path and before anything is created on
  // disk. This refusal throws without setting an issue.
  if (!snapshot.audioFilePath || snapshot.audioFilePath->empty()) {
    throw RecordingSessionError(RecordingSessionError::Case::missingRequiredAudioFilePath);
  }
  const std::string audioURL = *snapshot.audioFilePath;
  const AudioRecordingEngineID engineID = snapshot.audioRecordingEngineID;
  const std::string& stagingRoot = dependencies_.recordingStagingRoot.fileSystemPath();
  const bool transactions = dependencies_.recordDirectoryCoordinator != nullptr;

  // 5. With record transactions the runtime writes into the staging area
  //    and the finish publishes the file; without, it writes the record's
  //    audio file itself.
  std::string stagingAudioURL = audioURL;
  if (transactions) {
    AppPaths::prepareOwnedDirectory(stagingRoot, parentPath(standardizedPath(stagingRoot)), true);
    // Direct capture writes into the recovery folder under the staging root; the other engines
    // write into the staging root itself.
    const FileURL folder = engineID == AudioRecordingEngineID::directCaptureStreamingAAC
                               ? RecordingAudioRecovery::recoveryDirectory(dependencies_.recordingStagingRoot, true)
                               : FileURL::directory(stagingRoot);
    stagingAudioURL = folder.appending(stagingAudioFileName(recordID, runtimeToken), false).fileSystemPath();
  }

  // 6. Segments lie beside the record's file while transactions guard them.
  const std::optional<std::string> recordFile = fileSystemPathOf(record->recordFilePath());
  // The folder of the record file wins, and the audio file's folder stands in when that path is
  // missing or empty. A record file in /r/a puts the segments below /r/a. The result is used only
  // with transactions.
  const std::string recordFolder = parentPath(recordFile && !recordFile->empty() ? *recordFile : audioURL);
  const FileURL segmentsRoot =
      transactions ? FileURL::directory(recordFolder).appending(reserved_names::segmentedCaptureSegments, true)
                   : dependencies_.segmentedCaptureSegmentsRoot;

  // 7. The progressive feed, for a direct capture transcribed after the
  //    recording. A feed that cannot be made does not stop the recording;
  //    the job queue hears of it once capture runs.
  std::shared_ptr<ProgressiveAudioFeed> feed;
  // At most one of feed and this failure is set. Both stay empty when the engine or transcription
  // mode calls for no feed, and then the job queue is told nothing at the end.
  std::optional<ProgressiveAudioFeedError> progressiveStartFailure;
  if (engineID == AudioRecordingEngineID::directCaptureStreamingAAC &&
      snapshot.recordTranscriptionMode == RecordTranscriptionMode::postRecordingLocal) {
    try {
      const std::string recovery =
          RecordingAudioRecovery::recoveryDirectory(dependencies_.recordingStagingRoot, true).fileSystemPath();
      // The feed's callback holds the controller weakly, since a strong pointer would let the feed
      // keep the controller alive.
      std::weak_ptr<RecordingSessionController> weakSelf = self;
      feed = std::make_shared<ProgressiveAudioFeed>(
          recordID, runtimeToken.value, recovery, FileURL::directory(standardizedPath(stagingRoot)),
          [weakSelf, recordID, runtimeToken](ProgressiveAudioFeedError error) {
            return passFeedFailure(weakSelf, recordID, runtimeToken, std::move(error));
          });
    } catch (const ProgressiveAudioFeedError& error) {
      progressiveStartFailure = error;
    } catch (...) {
      // Other exceptions are folded into the feed's own error type with their description, so that
      // the job queue can be told of them in the same way.
      progressiveStartFailure =
          ProgressiveAudioFeedError::conversionFailed(localizedDescription(std::current_exception()));
    }
    if (feed) {
      // Kept if the process ends while recording, for the recovery at launch.
      co_await feed->setRetainsSpoolForRecovery(true);
      co_await hopTo(MainActor::executor());
    }
  }

  // 8. The microphone.
  const MicrophoneSelection selection = dependencies_.microphoneSelection->microphoneSelection();
  // Without a device catalog the selection counts as unavailable, which leads to a recording of
  // system audio only. The resolution is kept, as the device the engine really opens is compared
  // with it after the start.
  const MicrophoneResolution resolution = dependencies_.microphoneDevices
                                              ? resolveMicrophoneSelection(selection, *dependencies_.microphoneDevices)
                                              : MicrophoneResolution{MicrophoneUnavailable{selection}};
  const std::optional<MicrophoneDevice> resolvedDevice = deviceOf(resolution);

  // 9. The runtime's context.
  AudioEngineRuntimeContext context;
  context.recordID = recordID;
  context.microphoneDevice = resolvedDevice;
  // The staging path, or the record's own audio path when there are no transactions.
  context.audioURL = FileURL::file(stagingAudioURL);
  context.segmentedCaptureSegmentsRoot = segmentsRoot;
  context.segmentedCaptureSegmentsRootProvider = segmentedCaptureSegmentsRootProvider(record, segmentsRoot);
  context.recordingStagingRoot = dependencies_.recordingStagingRoot;
  context.recordingAttemptID = runtimeToken.value;
  context.progressiveAudioFeed = feed;
  if (transactions) {
    context.segmentedCaptureSegmentTransactions = segmentedCaptureSegmentTransactions(
        record, dependencies_.recordDirectoryCoordinator, runtimeToken, dependencies_.recordingStagingRoot);
  }

  // 10. The runtime. A failed creation leaves no feed and no empty recovery folder.
  std::shared_ptr<AudioRecordingRuntime> engine;
  // The exception is parked here because C++ does not allow co_await inside a catch handler, and
  // discarding the feed has to be awaited.
  std::exception_ptr creationError;
  try {
    engine = dependencies_.audioRuntimes->makeRuntime(engineID, context);
  } catch (...) {
    creationError = std::current_exception();
  }
  if (creationError) {
    if (feed) {
      // The feed goes before the recovery folder is tried, since its spool was placed there and
      // the folder could not be empty before. A failure to detach comes back as a value, so both
      // messages can be joined and the first cause is not lost.
      Task<std::exception_ptr> detaching = detachDiscardingSpool(feed);
      const std::exception_ptr detachError = co_await std::move(detaching);
      co_await hopTo(MainActor::executor());
      if (detachError) {
        throw AudioRecordingFailure(localizedDescription(creationError) + "\n" + localizedDescription(detachError));
      }
    }
    if (!stagingRoot.empty()) {
      try {
        RecordingAudioRecovery::removeRecoveryDirectoryIfEmpty(dependencies_.recordingStagingRoot);
      } catch (...) {
        throw AudioRecordingFailure(localizedDescription(creationError) + "\n" +
                                    localizedDescription(std::current_exception()));
      }
    }
    // With the cleanup done, the original exception goes on with its own type.
    std::rethrow_exception(creationError);
  }

  // 11. The session; from here on a failure leaves it to the start to tear down.
  std::shared_ptr<RecordingAudioLevelMeter> meter = makeAudioLevelMeter_ ? makeAudioLevelMeter_() : nullptr;
  // The session gets the controller as a weak pointer, so it does not keep the controller alive.
  auto session = std::make_shared<ActiveRecordingRuntime>(record, runtimeToken, engineID, engine, selection, meter,
                                                          FileURL::file(stagingAudioURL), feed, weak_from_this(),
                                                          operation);
  // Has to come before the next check and the engine start: if either throws, the operation still
  // holds the session with its runtime and feed.
  operation->startingRuntime = session;

  // What an earlier recording of the record left.
  setIssue(recordID, std::nullopt);
  setFeedbackIssue(recordID, std::nullopt);
  setSystemAudioRecoveryStatus(recordID, std::nullopt);
  // Checked before the record is touched, so a start interrupted by now leaves the preparation
  // fields as they were.
  throwIfStartInterrupted(*operation);

  // The record is "preparing" from the first captured sample on, for either engine.
  record->setAudioPreparationStatusRawValue("preparing");
  record->setAudioPreparationHandoffStateRawValue(std::nullopt);
  record->setAudioPreparationArtifactPath(optionalFileURL(engine->segmentDirectoryURL()));
  record->setAudioPreparationErrorMessage(std::nullopt);
  // Saved before the engine starts, so the stored record already says "preparing" when the first
  // samples arrive.
  if (recordSaver_) recordSaver_(*record);

  AudioRecordingInputConfiguration configuration;
  configuration.inputMode =
      resolvedDevice ? RecordingInputMode::microphoneAndSystemAudio : RecordingInputMode::systemAudioOnly;
  configuration.microphone = AudioRecordingInputConfiguration::Replace{resolvedDevice};
  // The session is the runtime's sink; the runtime holds it weakly.
  const AudioRecordingInputState state = co_await engine->start(configuration, session);
  co_await hopTo(MainActor::executor());
  // A start can return normally and still have left a fatal error in the engine. It is looked at
  // before the interruption, so a capture failure is reported ahead of a stop.
  if (std::optional<AudioRecordingFailure> fatal = engine->currentFatalError()) throw *fatal;
  throwIfStartInterrupted(*operation);
  session->audioState = state;
  session->inputMode = state.inputMode;

  // The first state's issues.
  if (!state.isSystemAudioAvailable) {
    // Remembers the mode that was asked for, because the mode in the returned state may lack the
    // system audio.
    session->systemAudioRetryInputMode = configuration.inputMode;
    setIssue(recordID, RecordingSessionIssue(RecordingSessionIssue::Kind::systemAudioUnavailable));
    setSystemAudioRecoveryStatus(
        recordID, RecordingSystemAudioRecoveryStatus{runtimeToken, {SystemAudioRecordingRecoveryEvent::Unavailable{}}});
  }
  const auto* selected = std::get_if<MicrophoneSelected>(&resolution);
  // Compares what was opened with what was chosen: chosen "usb" but opened "builtin" gives the
  // fallback issue. When the resolution was not a plain selection, any opened device counts as a
  // fallback.
  if (state.microphoneDevice && (!selected || state.microphoneDevice->uid != selected->device.uid)) {
    session->microphoneIssue = RecordingMicrophoneIssue{
        Uuid::random(), RecordingSessionIssue::microphoneFallback(selection, state.microphoneDevice->name),
        state.microphoneGeneration, std::nullopt, false};
  } else if (!state.isMicrophoneAvailable) {
    // Kept on the session and not set through setIssue, so it can stand beside the system audio
    // issue.
    session->microphoneIssue =
        RecordingMicrophoneIssue{Uuid::random(), RecordingSessionIssue::microphoneUnavailable(selection, std::nullopt),
                                 state.microphoneGeneration, std::nullopt, false};
  }
  if (state.inputMode == RecordingInputMode::none) {
    throwIfStartInterrupted(*operation);
    // Must be set before the duration is created below, which reads it to decide whether to begin
    // paused.
    session->pauseReason = RecordingPauseReason::noActiveInputs;
  }
  // An input-less start begins paused, its duration standing still.
  session->duration = RecordingSessionDuration::started(durationNow_.now(), session->pauseReason.has_value());

  // The session already has its state, issues and duration when it becomes active. The sample task
  // and the watchers follow, since the sound server's handler ignores a session that is not the
  // active one.
  setActiveSession(session);
  setLatestRuntimeToken(recordID, runtimeToken);
  removeTerminalCompletionEntry(recordID);
  publishInputControlState(session);
  restartDurationSampleTask(session);
  watchSystemDefaultMicrophone(session);
  watchSoundServer(session);

  // The job queue learns of the feed (or its failure) once capture runs.
  if (feed) {
    // Told after the session became active, so a feed failure that arrives during this wait is
    // matched against the active session.
    co_await dependencies_.progressiveJobs->recordingStarted(record, snapshot, runtimeToken.value, feed);
    co_await hopTo(MainActor::executor());
  } else if (progressiveStartFailure) {
    co_await dependencies_.progressiveJobs->feedStartFailed(record, runtimeToken.value, *progressiveStartFailure);
    co_await hopTo(MainActor::executor());
  }
}

void RecordingSessionController::removeTerminalCompletionEntry(const Uuid& recordID) {
  // The erase runs inside the registrar's mutation for this key; a record without an entry is no
  // error.
  registrar_.withMutation(kTerminalCompletions, [&] { terminalCompletions_.erase(recordID); });
}

// ---- What the session reports -----------------------------------------------------------

void RecordingSessionController::advanceAudioLevelBoundary(const Uuid& recordID,
                                                           const RecordingRuntimeToken& runtimeToken) {
  // Both id and token must match, so a late call from an earlier attempt at the same record does
  // not move the revision of the current one.
  if (activeSession_ && activeSession_->record->id() == recordID && activeSession_->runtimeToken == runtimeToken) {
    ++activeSession_->audioLevelBoundaryRevision;
  }
}

Task<void> RecordingSessionController::reportProgressiveFeedFailure(ProgressiveAudioFeedError error, Uuid recordID,
                                                                    RecordingRuntimeToken runtimeToken) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  const bool activeCurrent =
      activeSession_ && activeSession_->record->id() == recordID && activeSession_->runtimeToken == runtimeToken;
  // The feed exists before the session is active, so it can fail while the start is still running;
  // the starting session is matched for that case.
  const bool startingCurrent =
      startingSession_ && startingSession_->recordID == recordID && startingSession_->runtimeToken == runtimeToken;
  // An active session's failure is passed on. A starting one's is passed on only while no stop
  // before capture has been accepted, and a report for any other attempt ends here.
  if (!activeCurrent && !(startingCurrent && !hasAcceptedStopBeforeCapture(recordID, runtimeToken))) co_return;
  co_await dependencies_.progressiveJobs->feedFailed(recordID, runtimeToken.value, std::move(error));
  co_await hopTo(MainActor::executor());
}

}  // namespace korvello
