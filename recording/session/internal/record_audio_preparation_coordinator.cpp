/*
 * Brings a record's audio preparation to its end, at launch or on the user's retry, and then hands
 * the audio over to post-recording processing. Both entries meet in sharedRun, which lets one run
 * per record serve its callers. That run either hands over audio that is ready already, or starts
 * an operation of the finalization coordinator, which prepares the audio through the session
 * controller and asks the intake to admit it. The operation leaves its answer in a shared box.
 * After each suspension that matters the code checks again whether the app is terminating or the
 * operation has been replaced, before it changes the record.
 */
#include "recording/session/internal/record_audio_preparation_coordinator.h"

#include <stdlib.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/concurrency/main_actor.h"
#include "core/error.h"
#include "core/file_path.h"
#include "core/log.h"
#include "core/text/text_trimming.h"
#include "records/record.h"
#include "records/record_audio_source_snapshot.h"
#include "recording/session/internal/recording_session_controller.h"
#include "recording/session/internal/recorded_audio_intake.h"
#include "recording/session/internal/recovered_recording_audio.h"
#include "transcription/queue/post_recording_processing_coordinator_error.h"

namespace korvello {
namespace {

const Logger& logger() {
  static const Logger log("com.korvello.Recording", "RecordAudioPreparationCoordinator");
  return log;
}

RecordingSessionStopResult failureResult(std::string text) {
  return {RecordingSessionStopResult::AudioFinalizationFailed{std::move(text)}, std::nullopt, std::nullopt};
}

// The path with its links resolved, or as given when it cannot be resolved.
std::string resolvedPath(const std::string& path) {
  const std::string standardized = standardizedPath(path);
  // Given a null buffer, realpath allocates its answer with malloc, so the text is copied and then
  // released with free.
  char* resolved = ::realpath(standardized.c_str(), nullptr);
  if (!resolved) return standardized;
  std::string result(resolved);
  ::free(resolved);
  return result;
}

// The record's audio is in place for a direct hand-over: a readable file at
// an absolute stored path. Answers the record's audio source.
RecordAudioSourceSnapshot readyAudioSource(const Record& record) {
  RecordAudioSourceSnapshot source = record.audioSourceSnapshot();
  const std::optional<std::string> path = fileSystemPathOf(record.audioFilePath());
  if (!path || isBlankText(*path)) {
    throw PostRecordingJobSnapshotError::missingPath(PostRecordingJobSnapshotError::MissingField::audioFilePath);
  }
  if (!path->starts_with("/")) {
    throw PostRecordingJobSnapshotError::invalidPath(PostRecordingJobSnapshotError::PathField::audioFilePath);
  }
  // Checked last, since a relative path would be tested against the process's working directory.
  if (::access(resolvedPath(*path).c_str(), R_OK) != 0) {
    throw PostRecordingJobSnapshotError::unreadableInput(PostRecordingJobSnapshotError::PathField::audioFilePath);
  }
  return source;
}

// Compares a job snapshot with the record it was built from: the record's ID, the origin and
// engine of the audio, and the audio's path. It throws at the first difference, so a job never
// starts from another record's data.
void validateJobSnapshot(const PostRecordingJobSnapshot& snapshot, const Record& record,
                         const RecordAudioSourceSnapshot& source) {
  if (!(snapshot.recordID == record.id())) {
    throw PostRecordingProcessingCoordinatorError(PostRecordingProcessingCoordinatorError::Case::recordMismatch);
  }
  const auto mismatch = [] {
    return PostRecordingJobSnapshotError::plain(PostRecordingJobSnapshotError::Case::metadataAudioSourceMismatch);
  };
  if (snapshot.audioOrigin != source.origin() || snapshot.audioRecordingEngineID != source.audioRecordingEngineID()) {
    throw mismatch();
  }
  // The stored path is resolved before the comparison. If /a/link leads to /b, a stored
  // /a/link/x.m4a is compared as /b/x.m4a.
  if (snapshot.audioURL.fileSystemPath() != resolvedPath(fileSystemPathOf(record.audioFilePath()).value_or(""))) throw mismatch();
}

}  // namespace

// Holds what an orchestration returns; shared with its finalization operation.
class RecordAudioPreparationCoordinator::ResultBox {
public:
  // This value is what a caller gets when the operation ends without having written a result.
  RecordingSessionStopResult result = RecordingSessionStopResult::noActiveSession();
};

std::shared_ptr<RecordAudioPreparationCoordinator> RecordAudioPreparationCoordinator::make(Collaborators collaborators) {
  return std::make_shared<RecordAudioPreparationCoordinator>(std::move(collaborators));
}

RecordAudioPreparationCoordinator::RecordAudioPreparationCoordinator(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {
  if (!collaborators_.termination) throw std::invalid_argument("the audio preparation needs the termination state");
}

bool RecordAudioPreparationCoordinator::hasRecoveredAudio(const Record& record,
                                                          const std::set<Uuid>& withRecoveredAudio) const {
  // The cheap lookup in the listing comes first, so the controller is asked only about records the
  // listing names.
  return withRecoveredAudio.contains(record.id()) && collaborators_.sessionController->hasRecoveredAudio(record);
}

bool RecordAudioPreparationCoordinator::isTerminating() const {
  return collaborators_.termination->isTerminating();
}

Task<void> RecordAudioPreparationCoordinator::resumeInterruptedPreparations(std::vector<std::shared_ptr<Record>> records) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordAudioPreparationCoordinator> self = shared_from_this();
  // One listing for the whole library: only the records it names are looked at closer.
  const std::set<Uuid> withRecoveredAudio =
      recordsWithRecoveredAudio(collaborators_.sessionController->dependencies().recordingStagingRoot,
                                *collaborators_.sessionController->dependencies().fileSystem);
  // Likewise for the recovery files, which few records have.
  const std::optional<std::set<Uuid>> withRecoveryFiles =
      collaborators_.outcomes->recordsWithRecoveryFiles();
  // The records are taken one after another: each run is awaited before the next record is looked
  // at.
  for (const std::shared_ptr<Record>& record : records) {
    // Without an answer about the recovery files, no record can be ruled out, so the removal is
    // tried for each one.
    if (!withRecoveryFiles || withRecoveryFiles->contains(record->id())) {
      co_await collaborators_.outcomes->removeRecoveryFilesAfterAudioPreparation(record);
      co_await hopTo(MainActor::executor());
    }
    const std::optional<std::string> status = record->audioPreparationStatusRawValue();
    const std::optional<std::string> handoff = record->audioPreparationHandoffStateRawValue();
    const std::optional<std::string> artifactPath = fileSystemPathOf(record->audioPreparationArtifactPath());
    // Any one sign of unfinished work is enough. A record with status "ready" and a non-empty
    // artifact path still has its artifact to deal with; with an empty path, and no handoff state,
    // intent or recovered audio that counts, it is skipped.
    const bool needsPreparation = status == "preparing" || handoff == "published" || handoff == "cleanupComplete" ||
                                  (status == "ready" && artifactPath && !artifactPath->empty()) ||
                                  collaborators_.intake->holdsDurableIntent(*record) ||
                                  hasRecoveredAudio(*record, withRecoveredAudio);
    if (!needsPreparation) continue;
    // The launch keeps no result: failures are saved on the record.
    RecordingSessionStopResult dropped = co_await sharedRun(record, true);
    static_cast<void>(dropped);
    co_await hopTo(MainActor::executor());
  }
}

Task<RecordingSessionStopResult> RecordAudioPreparationCoordinator::retryPreparation(std::shared_ptr<Record> record) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordAudioPreparationCoordinator> self = shared_from_this();
  RecordingSessionStopResult result = co_await sharedRun(std::move(record), false);
  co_await hopTo(MainActor::executor());
  co_return result;
}

Task<void> RecordAudioPreparationCoordinator::retryAudioPreparation(std::shared_ptr<Record> record) {
  // Keeps the coordinator alive while the retry is suspended, even if the caller drops its own
  // reference.
  std::shared_ptr<RecordAudioPreparationCoordinator> self = shared_from_this();
  (void)co_await retryPreparation(std::move(record));
}

Task<RecordingSessionStopResult> RecordAudioPreparationCoordinator::sharedRun(std::shared_ptr<Record> record,
                                                                             bool isLaunchRecovery) {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<RecordAudioPreparationCoordinator> self = shared_from_this();
  const Uuid recordID = record->id();
  // A later caller joins the running task and gets its result. Its own isLaunchRecovery has no
  // effect then: a user's retry that meets a launch run is answered by the launch run.
  if (auto running = sharedOperations_.find(recordID); running != sharedOperations_.end()) {
    TaskHandle<RecordingSessionStopResult> task = running->second.task;
    RecordingSessionStopResult joined = co_await task.value();
    co_await hopTo(MainActor::executor());
    co_return joined;
  }
  // The identity marks this run's map entry, so that the clean-up below can tell it from a later
  // run of the same record.
  const Uuid identity = Uuid::random();
  TaskHandle<RecordingSessionStopResult> task =
      spawn(TaskPriority::medium, MainActor::executor(), [self, record, isLaunchRecovery]() -> Task<RecordingSessionStopResult> {
        co_return co_await self->orchestratePreparation(record, isLaunchRecovery);
      });
  // Nothing suspends between the lookup above and this insertion, so on the main actor two callers
  // cannot both find the map empty and start a run.
  sharedOperations_.insert_or_assign(recordID, SharedOperation{identity, task});
  RecordingSessionStopResult result = co_await task.value();
  co_await hopTo(MainActor::executor());
  // The map may have changed during the await, so the entry is looked up again and erased only if
  // it is still this run's.
  if (auto entry = sharedOperations_.find(record->id());
      entry != sharedOperations_.end() && entry->second.identity == identity) {
    sharedOperations_.erase(entry);
  }
  co_return result;
}

Task<RecordingSessionStopResult> RecordAudioPreparationCoordinator::orchestratePreparation(
    std::shared_ptr<Record> record, bool isLaunchRecovery) {
  co_await hopTo(MainActor::executor());
  // Audio that is ready and has its intent on disk needs no new preparation at launch. A user's
  // retry does not take this way and goes through the full operation below.
  if (isLaunchRecovery && record->audioPreparationStatus() == AudioPreparationStatus::ready &&
      collaborators_.intake->holdsDurableIntent(*record)) {
    co_return co_await handOverReadyAudio(record);
  }
  auto box = std::make_shared<ResultBox>();
  const Uuid recordID = record->id();
  std::shared_ptr<RecordingFinalizationCoordinator> finalization = collaborators_.finalizationCoordinator;
  std::shared_ptr<RecordAudioPreparationCoordinator> self = shared_from_this();
  // The operation's function returns no result, so the box carries it out. Box, record and
  // coordinator are captured as shared pointers, because the operation may outlast this
  // coroutine's interest in it.
  finalization->beginOperation(
      recordID, [self, record, box, isLaunchRecovery](RecordingFinalizationCoordinator::OperationToken token) {
        return self->runPreparationOperation(record, box, isLaunchRecovery, token);
      });
  // Waits by record ID, not by token, and then reads whatever the operation has left in the box.
  co_await finalization->waitForActiveOperation(recordID);
  co_await hopTo(MainActor::executor());
  co_return box->result;
}

Task<RecordingSessionStopResult> RecordAudioPreparationCoordinator::handOverReadyAudio(std::shared_ptr<Record> record) {
  PostRecordingIntake& intake = *collaborators_.intake;
  AudioPreparationOutcomes& outcomes = *collaborators_.outcomes;
  // Filled inside the try block but used after it, once the snapshot has passed validation.
  std::optional<PostRecordingJobSnapshot> snapshot;
  try {
    RecordAudioSourceSnapshot source = readyAudioSource(*record);
    snapshot = PostRecordingJobSnapshot::fromRecord(*record, collaborators_.recordsDirectory);
    validateJobSnapshot(*snapshot, *record, source);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // The reason is set before the status is saved. If that save fails too, the answer tells the
    // save's error in place of the first one.
    outcomes.setFailureReason(record->id(), error);
    try {
      outcomes.saveStatus(PostRecordingStatus::failed, record->postRecordingJobIdentity(), *record);
    } catch (...) {
      co_return failureResult(describe(std::current_exception()));
    }
    co_return failureResult(describe(error));
  }
  // During termination the run ends without a failure, so the record keeps its intent and no
  // failed status is written here.
  if (isTerminating()) co_return RecordingSessionStopResult::noActiveSession();
  // The intent is already on disk: this is the hand-over of a pending record.
  std::shared_ptr<RecordingSessionController> controller = collaborators_.sessionController;
  // Named first: g++ 12 destroys a braced temporary of a co_await twice.
  PostRecordingIntakeRequest request{
      .record = record,
      .snapshot = *snapshot,
      .persistsIntent = false,
      .markAudioReady =
          [controller](Record& ready) {
            // Only captured audio whose clean-up is complete is marked ready through the
            // controller. For other records this step changes nothing.
            const bool captured = ready.audioSourceSnapshot().origin() == RecordAudioOrigin::captured;
            if (captured && ready.audioPreparationHandoffState() == AudioPreparationHandoffState::cleanupComplete) {
              controller->markAudioReady(ready);
            }
          },
      .stillWanted = [this] { return !isTerminating(); },
  };
  const std::expected<PostRecordingAdmission, PostRecordingIntakeFailure> admitted =
      co_await intake.admit(std::move(request));
  // A refused admission sets the failure reason and returns its error. This method itself saves no
  // failed status here, unlike after a failed validation.
  if (!admitted) {
    outcomes.setFailureReason(record->id(), admitted.error().error);
    co_return failureResult(describe(admitted.error().error));
  }
  // A withdrawn admission is reported as no active session, not as a failure.
  if (*admitted == PostRecordingAdmission::withdrawn) co_return RecordingSessionStopResult::noActiveSession();
  co_return RecordingSessionStopResult{RecordingSessionStopResult::Completed{},
                                       AudioRecordingResult{snapshot->audioURL}, std::nullopt};
}

Task<void> RecordAudioPreparationCoordinator::runPreparationOperation(
    std::shared_ptr<Record> record, std::shared_ptr<ResultBox> box, bool isLaunchRecovery,
    RecordingFinalizationCoordinator::OperationToken token) {
  co_await hopTo(MainActor::executor());
  RecordingSessionController& controller = *collaborators_.sessionController;
  PostRecordingIntake& intake = *collaborators_.intake;
  RecordingFinalizationCoordinator& finalization = *collaborators_.finalizationCoordinator;

  RecordingSessionStopResult prepared = RecordingSessionStopResult::noActiveSession();
  // A launch merely resumes the preparation when the record has neither a durable intent nor
  // recovered audio. With either of them, or on a user's retry, the recorded audio is prepared in
  // full.
  if (isLaunchRecovery && !collaborators_.intake->holdsDurableIntent(*record) &&
      !controller.hasRecoveredAudio(*record)) {
    prepared = co_await controller.resumeAudioPreparation(record);
  } else {
    prepared = co_await controller.prepareRecordedAudio(record);
  }
  co_await hopTo(MainActor::executor());
  // Stored before the token is checked, so the waiting caller learns the outcome even when this
  // operation has been replaced. From then on a replaced operation leaves the record alone.
  box->result = prepared;
  if (!finalization.isCurrent(token)) co_return;

  // With no active session there is nothing to blame on the record, so it is not marked failed.
  // Outcomes other than this one and completion are.
  if (std::holds_alternative<RecordingSessionStopResult::NoActiveSession>(prepared.outcome)) co_return;
  if (!std::holds_alternative<RecordingSessionStopResult::Completed>(prepared.outcome)) {
    markPostRecordingFailed(*record, *box);
    co_return;
  }
  // Asked again after each wait. It captures by reference, so whatever keeps a copy of it must not
  // call it after this coroutine has ended.
  const auto stillOurs = [&] { return !isTerminating() && finalization.isCurrent(token); };
  if (!stillOurs()) co_return;
  // These records get no intake request: marking the audio as ready is all that is left. If that
  // throws, the error becomes the result, but the post-recording status is not changed here.
  if (record->transcriptionMode() == RecordTranscriptionMode::cloud ||
      record->postRecordingStatus() == PostRecordingStatus::completed) {
    try {
      controller.markAudioReady(*record);
    } catch (...) {
      box->result = failureResult(describe(std::current_exception()));
    }
    co_return;
  }
  // Building the request and admitting it can both fail. Either error is put here, so that one
  // place below handles them.
  std::exception_ptr failure;
  std::optional<PostRecordingIntakeRequest> request;
  try {
    request = recordedAudioIntake(record, collaborators_.recordsDirectory, collaborators_.sessionController, stillOurs);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    if (!stillOurs()) co_return;
    const std::expected<PostRecordingAdmission, PostRecordingIntakeFailure> admitted =
        co_await intake.admit(std::move(*request));
    // An admission that did not fail ends the operation, whichever value it has, and the box keeps
    // the completed result.
    if (admitted) co_return;
    failure = admitted.error().error;
  }
  // A record that already has its durable intent keeps it: the next
  // launch finds it again. The error itself is not the result.
  logger().error("The prepared audio of {} was not handed over: {}", record->id().uuidString(), describe(failure));
  // The admission suspended, so the token is checked again. Even when the record is marked failed,
  // the box still says that the preparation completed, unless saving that status fails.
  if (finalization.isCurrent(token) && !collaborators_.intake->holdsDurableIntent(*record)) {
    markPostRecordingFailed(*record, *box);
  }
}

// Saves the failed status under the record's present job identity. An error of that save replaces
// the result in the box, so the caller hears of the save and not of the earlier failure.
void RecordAudioPreparationCoordinator::markPostRecordingFailed(Record& record, ResultBox& box) {
  try {
    collaborators_.outcomes->saveStatus(PostRecordingStatus::failed, record.postRecordingJobIdentity(), record);
  } catch (...) {
    box.result = failureResult(describe(std::current_exception()));
  }
}

}  // namespace korvello
