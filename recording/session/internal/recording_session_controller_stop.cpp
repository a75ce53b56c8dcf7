// Stopping a recording: the stop's decision over the three slots, the finish
// of a stopped session with its failure message, and the small clean-up
// operations the start, stop and audio-preparation paths share.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <utility>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/support/recording_audio_level_meter.h"
#include "core/concurrency/main_actor.h"
#include "core/durable_write.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/log.h"
#include "core/out_of_space.h"
#include "domain/paths/recording_audio_recovery.h"
#include "domain/settings/app_strings.h"
#include "records/record.h"
#include "recording/session/record_failure_sentence.h"
#include "recording/session/internal/active_recording_runtime.h"
#include "recording/session/internal/audio_preparation_failure_message.h"
#include "recording/session/internal/audio_preparation_retry_operation.h"
#include "recording/session/internal/recording_session_controller.h"
#include "recording/session/internal/recording_session_lifecycle_operation.h"
#include "recording/session/internal/recovered_recording_audio.h"
#include "transcription/audio/progressive_audio_feed.h"

namespace korvello {
namespace {

const Logger kLog("com.korvello.Recording", "RecordingSessionController");

void appendLine(std::string& message, const std::string& line) { message += "\n" + line; }

// What the failure of a stopped run says of its audio file: a failed write
// has kept the audio written before it; a full disk says so apart.
struct AudioFileFailure {
  bool writeFailed = false;
  bool outOfSpace = false;
};

AudioFileFailure audioFileFailureOf(const std::optional<AudioRecordingFailure>& fatal,
                                    const std::exception_ptr& finishError) {
  if (fatal) return {fatal->isAudioFileWriteFailure(), fatal->isOutOfSpace()};
  if (!finishError) return {};
  try {
    std::rethrow_exception(finishError);
  } catch (const AudioRecordingFailure& failure) {
    return {failure.isAudioFileWriteFailure(), failure.isOutOfSpace()};
  } catch (...) {
  }
  return {false, isOutOfSpace(finishError)};
}

// What the window says of a failure that stopped the run: a recording
// failure's own message, else the sentence of its cause. The technical
// text goes to the log.
std::string stopFailureText(const Uuid& recordID, const std::exception_ptr& error) {
  kLog.error("Recording {} failed at its stop: {}", recordID.lowercaseString(), localizedDescription(error));
  try {
    std::rethrow_exception(error);
  } catch (const AudioRecordingFailure& failure) {
    if (!failure.isAudioFileWriteFailure()) return failure.message();
  } catch (...) {
  }
  return recordFailureSentence(error, AppStrings(AppLanguage::en));
}

std::string stopFailureText(const Uuid& recordID, const AudioRecordingFailure& failure) {
  return stopFailureText(recordID, std::make_exception_ptr(failure));
}

bool isNameTaken(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ExclusiveFilePublicationError& publication) {
    return publication.errorCase() == ExclusiveFilePublicationError::Case::destinationAlreadyExists;
  } catch (...) {
  }
  return false;
}

// The record's own audio file is on disk, whatever the store knows of it.
bool hasAudioInRecordFolder(const Record& record) {
  const std::optional<std::string> path = fileSystemPathOf(record.audioFilePath());
  struct stat status {};
  return path && !path->empty() && ::stat(path->c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         status.st_size > 0;
}

}  // namespace

// ---- Stop ------------------------------------------------------------------------------

Task<std::optional<double>> RecordingSessionController::stopForDuration(Uuid recordID) {
  co_await hopTo(MainActor::executor());
  RecordingSessionStopResult result = co_await stop(recordID, true);
  co_return result.duration;
}

Task<RecordingSessionStopResult> RecordingSessionController::stop(Uuid recordID, bool requestCancellation) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();

  // The duration freezes now, not when a slow finish ends.
  if (std::shared_ptr<ActiveRecordingRuntime> active = activeSession(); active && active->record->id() == recordID) {
    (void)finishDuration(recordID, active->runtimeToken);
  }

  if (std::shared_ptr<RecordingSessionLifecycleOperation> starting = startingSession();
      starting && starting->recordID == recordID) {
    // A stop accepted before capture lets the start end itself; any other
    // stop cancels it.
    if (!hasAcceptedStopBeforeCapture(recordID, starting->runtimeToken)) starting->cancel();
    co_await starting->waitForCompletion();
    co_await hopTo(MainActor::executor());
  }

  // From here to the registration of a new stop nothing suspends, so two
  // stops of one record share one finish.
  if (std::shared_ptr<RecordingSessionLifecycleOperation> stopping = stoppingSession()) {
    if (stopping->recordID != recordID) co_return RecordingSessionStopResult::noActiveSession();
    if (requestCancellation) stopping->cancel();
    co_await stopping->waitForCompletion();
    co_return stopping->stopResult().value_or(RecordingSessionStopResult::noActiveSession());
  }

  if (std::shared_ptr<ActiveRecordingRuntime> active = activeSession(); active && active->record->id() == recordID) {
    auto operation = std::make_shared<RecordingSessionLifecycleOperation>(recordID, active->runtimeToken);
    if (requestCancellation) operation->cancel();
    setStoppingSession(operation);
    clearAcceptedStop(AcceptedStop::Branch::finish, *operation);
    co_return co_await finishStoppedSession(active, operation);
  }

  if (std::optional<RecordingSessionTerminalCompletion> completion = terminalCompletion(recordID)) {
    co_return completion->result;
  }
  co_return RecordingSessionStopResult::noActiveSession();
}

// ---- Finish ----------------------------------------------------------------------------

Task<RecordingSessionStopResult> RecordingSessionController::finishStoppedSession(
    std::shared_ptr<ActiveRecordingRuntime> session, std::shared_ptr<RecordingSessionLifecycleOperation> operation) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordingSessionController> self = shared_from_this();
  std::shared_ptr<Record> record = session->record;
  const Uuid recordID = record->id();
  const std::string& stagingRoot = dependencies_.recordingStagingRoot.fileSystemPath();

  // Tear-down of the live state.
  const std::optional<double> frozenDuration = finishDuration(recordID, session->runtimeToken);
  setActiveSession(nullptr);
  removeInputControlState(recordID);
  setSystemAudioRecoveryStatus(recordID, std::nullopt);
  setIssue(recordID, std::nullopt);
  operation->enableCancellation();
  const std::optional<AudioRecordingFailure> keptFatalError = session->fatalError;

  std::optional<std::string> failure;
  std::optional<std::string> runtimeAudioURL;
  std::optional<AudioRecordingResult> published;

  std::optional<AudioRecordingResult> finished;
  std::exception_ptr finishError;
  try {
    finished = co_await session->engine->finish();
  } catch (...) {
    finishError = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (finishError) {
    failure = keptFatalError ? stopFailureText(recordID, *keptFatalError) : stopFailureText(recordID, finishError);
  } else {
    runtimeAudioURL = finished->audioURL.fileSystemPath();
    if (keptFatalError) failure = stopFailureText(recordID, *keptFatalError);
  }

  std::exception_ptr publishError;
  if (!failure) {
    try {
      published = co_await publishFinishedAudio(*finished, session);
    } catch (...) {
      publishError = std::current_exception();
    }
    co_await hopTo(MainActor::executor());
    if (publishError) failure = stopFailureText(recordID, publishError);
  }

  // A failed write kept the audio written before it, cut at its last whole
  // part as a killed recording's is: it becomes the record's audio now, as
  // the next launch would make it, and the record is as long as that audio.
  const AudioFileFailure fileFailure =
      failure ? audioFileFailureOf(keptFatalError, finishError ? finishError : publishError) : AudioFileFailure{};
  const bool directCapture = session->engineID == AudioRecordingEngineID::directCaptureStreamingAAC;
  std::optional<double> keptAudioDuration;
  bool keptAudioUnsaved = false;
  if (fileFailure.writeFailed && directCapture) {
    kLog.notice("Recording {} stopped at a failed write: {}", recordID.lowercaseString(), *failure);
    const RecoveredPublication kept = co_await publishLargestRecoveredAudio(
        record, recoveredAudioFiles(recordID, dependencies_.recordingStagingRoot, *dependencies_.fileSystem));
    co_await hopTo(MainActor::executor());
    if (kept.destination) {
      published = AudioRecordingResult{FileURL::file(*kept.destination)};
      keptAudioDuration = kept.duration;
      // A full disk leaves no room to save the record. The live feed's
      // spool makes way: the failed write stopped that feed, and the record
      // now has its audio.
      if (fileFailure.outOfSpace && session->progressiveAudioFeed) {
        Task<std::exception_ptr> detaching = detachDiscardingSpool(session->progressiveAudioFeed);
        const std::exception_ptr spoolError = co_await std::move(detaching);
        co_await hopTo(MainActor::executor());
        if (spoolError) {
          kLog.notice("The spool of {} was not removed: {}", recordID.lowercaseString(), localizedDescription(spoolError));
        }
      }
      std::optional<std::string> saveFailure = saveRecoveredAudioReady(*record, *kept.duration, true);
      if (saveFailure) {
        keptAudioUnsaved = true;
        failure = *saveFailure;
      } else {
        failure.reset();
      }
    }
  }
  // A publication whose save was refused (a full disk) has put the audio in
  // the record's folder: a retry confirms it there. A file that was there
  // before is somebody's.
  const bool audioInRecordFolder = failure && directCapture && publishError && !isNameTaken(publishError) &&
                                   hasAudioInRecordFolder(*record);
  const bool keepsAudioOfFullDisk =
      fileFailure.outOfSpace && failure && directCapture &&
      (keptAudioUnsaved || audioInRecordFolder ||
       !recoveredAudioFiles(recordID, dependencies_.recordingStagingRoot, *dependencies_.fileSystem).empty());
  if (fileFailure.outOfSpace && failure) {
    // The one text of a full disk, never the writer's status: stored on the
    // record, which keeps English texts.
    failure = AppStrings(AppLanguage::en)
                  .diskFull(keepsAudioOfFullDisk ? DiskFullOutcome::recordingKept : DiskFullOutcome::nothingRecorded);
  }

  if (!failure) {
    // The audio is published and the record saved "ready": what is left is
    // tidying up. A failure here leaves a stray file, not a lost recording,
    // and no later preparation could turn a "failed" mark back, so it is
    // logged and the recording counts as completed.
    if (!dependencies_.progressiveJobs->takesOverFeeds() && session->progressiveAudioFeed) {
      Task<std::exception_ptr> detaching = detachDiscardingSpool(session->progressiveAudioFeed);
      const std::exception_ptr detachError = co_await std::move(detaching);
      co_await hopTo(MainActor::executor());
      if (detachError) {
        kLog.notice("Recording {} is published, but its progressive spool was not removed: {}",
                    recordID.lowercaseString(), localizedDescription(detachError));
      }
    }
    removeStagingAudio(*session);
    if (!stagingRoot.empty()) {
      try {
        RecordingAudioRecovery::removeRecoveryDirectoryIfEmpty(dependencies_.recordingStagingRoot);
      } catch (...) {
        kLog.notice("Recording {} is published, but the empty recovery folder was not removed: {}",
                    recordID.lowercaseString(), localizedDescription(std::current_exception()));
      }
    }
  } else {
    std::string message = *failure;
    // A later step's failure adds its cause, unless the message says it
    // already (a full disk does); a failed save goes in front, since nothing
    // of the message was kept.
    const auto addCause = [&](std::string& text, const std::exception_ptr& error, bool inFront) {
      const std::string cause = stopFailureText(recordID, error);
      if ((isOutOfSpace(error) && fileFailure.outOfSpace) || text.find(cause) != std::string::npos) return;
      if (inFront) {
        text = cause + "\n" + text;
      } else {
        appendLine(text, cause);
      }
    };
    bool skipsRecoveryFolder = false;
    if (std::shared_ptr<ProgressiveAudioFeed> feed = session->progressiveAudioFeed) {
      // An empty spool holds nothing to recover; one with content stays.
      std::exception_ptr detachError;
      try {
        if (RecordingAudioRecovery::isEmptyOwnedRegularFile(feed->spoolPath())) {
          co_await feed->setRetainsSpoolForRecovery(false);
        }
        co_await feed->detach();
      } catch (...) {
        detachError = std::current_exception();
      }
      co_await hopTo(MainActor::executor());
      if (detachError) {
        addCause(message, detachError, false);
        skipsRecoveryFolder = true;
      }
    }
    if (!skipsRecoveryFolder && !stagingRoot.empty()) {
      try {
        RecordingAudioRecovery::removeRecoveryDirectoryIfEmpty(dependencies_.recordingStagingRoot);
      } catch (...) {
        addCause(message, std::current_exception(), false);
      }
    }
    if (session->engineID == AudioRecordingEngineID::directCaptureStreamingAAC) {
      std::optional<FileURL> location;
      if (runtimeAudioURL) location = diagnosticAudioURL(FileURL::file(*runtimeAudioURL), *session);
      // The files lie in a hidden folder of the application: the log names
      // them, the message says whether the recording is kept.
      if (std::optional<std::string> files =
              RecordingAudioRecovery::describeOwnedFiles(recordID, dependencies_.recordingStagingRoot, location)) {
        kLog.notice("The stopped recording of {} left:\n{}", recordID.lowercaseString(), *files);
      }
      // Audio published but not yet saved with the record counts as kept:
      // a retry confirms it.
      const bool kept = keptAudioUnsaved || audioInRecordFolder ||
                        !recoveredAudioFiles(recordID, dependencies_.recordingStagingRoot, *dependencies_.fileSystem).empty();
      // The text of a full disk already says what is kept and what to do.
      if (kept && !fileFailure.outOfSpace) appendLine(message, std::string(recovered_audio_text::keptAfterStop));
      setRecoverableAudio(recordID, kept);
    }
    record->setAudioPreparationStatusRawValue("failed");
    record->setAudioPreparationErrorMessage(message);
    try {
      if (recordSaver_) recordSaver_(*record);
    } catch (...) {
      // The window keeps the message in memory and the log the store's own
      // words.
      addCause(message, std::current_exception(), true);
      record->setAudioPreparationErrorMessage(message);
    }
    failure = message;
  }

  // Closing.
  if (std::shared_ptr<RecordingAudioLevelMeter> meter = session->audioLevelMeter) {
    co_await meter->close();
    co_await hopTo(MainActor::executor());
  }
  co_await session->waitForTransitionCompletion();
  co_await hopTo(MainActor::executor());

  RecordingSessionStopResult result = RecordingSessionStopResult::completed();
  if (failure) {
    if (fileFailure.outOfSpace) {
      setIssue(recordID, RecordingSessionIssue::diskFull(keepsAudioOfFullDisk ? DiskFullOutcome::recordingKept
                                                                              : DiskFullOutcome::nothingRecorded));
    } else {
      setIssue(recordID, session->fatalError ? RecordingSessionIssue::audioRuntimeFailed(*failure)
                                             : RecordingSessionIssue::audioRecordingFailed(*failure));
    }
    result = {RecordingSessionStopResult::AudioFinalizationFailed{*failure}, std::nullopt, std::nullopt};
  } else {
    result.audioRecordingResult = published;
    if (keptAudioDuration) {
      setIssue(recordID, fileFailure.outOfSpace
                             ? RecordingSessionIssue::diskFull(DiskFullOutcome::recordingSaved)
                             : RecordingSessionIssue(RecordingSessionIssue::Kind::audioFileWriteFailed));
    }
  }
  // A recording cut short is as long as the audio it kept.
  result.duration = keptAudioDuration ? keptAudioDuration : frozenDuration;
  if (durationSample_ && durationSample_->runtimeToken == session->runtimeToken) setDurationSample(std::nullopt);
  if (session->fatalError) {
    auto latest = latestRuntimeTokensByRecordID_.find(recordID);
    if (latest != latestRuntimeTokensByRecordID_.end() && latest->second == session->runtimeToken) {
      recordTerminalCompletion(RecordingSessionTerminalCompletion{recordID, session->runtimeToken, result});
    }
  }
  finishStopOperation(operation, result);
  co_return result;
}

// ---- Shared clean-up -------------------------------------------------------------------

void RecordingSessionController::finishStopOperation(
    const std::shared_ptr<RecordingSessionLifecycleOperation>& operation, const RecordingSessionStopResult& result) {
  if (stoppingSession_ == operation) setStoppingSession(nullptr);
  operation->complete(result);
}

void RecordingSessionController::removeStagingAudio(const ActiveRecordingRuntime& session) const {
  if (dependencies_.recordingStagingRoot.fileSystemPath().empty() || session.stagingAudioURL.fileSystemPath().empty()) return;
  const std::string root = standardizedPath(dependencies_.recordingStagingRoot.fileSystemPath());
  const std::string staged = standardizedPath(session.stagingAudioURL.fileSystemPath());
  const std::string folder = parentPath(staged);
  // Only a file of this record in the staging area: the record's audio
  // file itself, or another record's staging file, is never touched.
  const std::string recovery =
      FileURL::directory(root).appending(RecordingAudioRecovery::directoryName, true).fileSystemPath();
  if (folder != root && folder != recovery) return;
  if (!lastPathComponent(staged).starts_with(session.record->id().lowercaseString() + "-")) return;
  if (::unlink(staged.c_str()) != 0 && errno != ENOENT) {
    kLog.debug("Staging audio {} was not removed: errno {}", staged, errno);
  }
}

std::optional<FileURL> RecordingSessionController::diagnosticAudioURL(const FileURL& audioURL,
                                                                      const ActiveRecordingRuntime& session) const {
  if (pathExists(audioURL.fileSystemPath())) return audioURL;
  if (std::optional<std::string> path = fileSystemPathOf(session.record->audioFilePath())) return FileURL::file(standardizedPath(*path));
  return std::nullopt;
}

void RecordingSessionController::markRecordNotCaptured(Record& record) {
  const double duration = record.duration();
  const std::optional<std::string> status = record.audioPreparationStatusRawValue();
  const std::optional<std::string> handoff = record.audioPreparationHandoffStateRawValue();
  const std::optional<std::string> artifact = fileSystemPathOf(record.audioPreparationArtifactPath());
  const std::optional<std::string> errorMessage = record.audioPreparationErrorMessage();
  const std::optional<std::string> postRecordingStatus = record.postRecordingStatusRawValue();
  const std::optional<std::string> jobIdentity = record.postRecordingJobIdentityRawValue();

  record.setDuration(0);
  record.setAudioPreparationStatusRawValue("notCaptured");
  record.setAudioPreparationHandoffStateRawValue(std::nullopt);
  record.setAudioPreparationArtifactPath(std::nullopt);
  record.setAudioPreparationErrorMessage(std::nullopt);
  record.setPostRecordingStatusRawValue("notRequired");
  record.setPostRecordingJobIdentity(std::nullopt);
  try {
    if (recordSaver_) recordSaver_(record);
  } catch (...) {
    record.setDuration(duration);
    record.setAudioPreparationStatusRawValue(status);
    record.setAudioPreparationHandoffStateRawValue(handoff);
    record.setAudioPreparationArtifactPath(optionalFileURL(artifact));
    record.setAudioPreparationErrorMessage(errorMessage);
    record.setPostRecordingStatusRawValue(postRecordingStatus);
    record.setPostRecordingJobIdentityRawValue(jobIdentity);
    throw;
  }
}

}  // namespace korvello
