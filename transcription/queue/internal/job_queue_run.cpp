// Running and finishing the active job.
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/file_system.h"
#include "core/reserved_names.h"
#include "records/record.h"
#include "transcription/audio/progressive_audio_feed.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/core/post_recording_processing_deferred.h"
#include "transcription/postrecording/progressive_recording_handoff.h"
#include "transcription/queue/internal/job_queue_parts.h"

namespace korvello::post_recording_queue {

namespace {

using Checkpoint = ProgressiveTranscriptionCheckpoint;

// Sorts the stored error by type, which takes a rethrow because an exception_ptr can't be
// inspected directly. The pointer must not be null; finish calls this only in the branch where
// outcome.error is set. A true answer makes the failed status drop the job identity.
bool isTerminalProofWriteError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PostRecordingTerminalProofWriteError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// A progress report applied on the main actor. The queue is held weakly so
// a late report keeps nothing alive; the state lives as long as the queue.
Task<void> deliverProgress(std::weak_ptr<JobQueue> weak, QueueState* state, Job job,
                           PostRecordingProcessingProgress progress) {
  // A cheap early exit that spares the hop. It doesn't replace the lock below, since the queue can
  // still go away while this coroutine waits for the main actor.
  if (weak.expired()) co_return;
  co_await hopTo(MainActor::executor());
  if (auto queue = weak.lock()) state->applyProcessingProgress(progress, job);
}

// Shared between the wait and its cancellation handler, so that either can end it. Finishing the
// wake stream makes the pending next() return empty, which waitForModelsLoop turns into a
// CancellationError.
struct ModelWaitState {
  std::optional<TaskHandle<void>> relay;
  std::optional<AsyncStream<std::uint64_t>::Continuation> wake;
  // Runs a second time when the wait was cancelled: once from the cancellation handler and once
  // from the clean-up in waitForRequiredModels.
  void stop() {
    if (relay) relay->cancel();
    if (wake) wake->finish();
  }
};

}  // namespace

// Throws unless the job is still the active one and its record still waits for it. Callers repeat
// it after a suspension, because a cancel, a deletion or a new job can come in between. isActive
// is tested before activeJob is dereferenced, as it is false when there is no active job.
void JobRun::ensureCurrent() const {
  const Record& record = *job_.record;
  if (isTaskCancelled() || !state_.isActive(job_.identity) || state_.activeJob->record->id() != record.id() ||
      record.modelContext() == nullptr || record.postRecordingStatus() != PostRecordingStatus::pending ||
      record.postRecordingJobIdentity() != job_.identity || state_.deletionTombstones.contains(record.id()) ||
      state_.isTerminating) {
    throw CancellationError();
  }
}

Task<void> JobRun::run() {
  co_await hopTo(MainActor::executor());
  Uuid recordID = job_.record->id();
  std::optional<PostRecordingCommitResult> shortcut;
  // Two levels of empty: no outer value means the job was not deferred, while an outer value
  // holding a null pointer means it was deferred without a checkpoint to resume from.
  std::optional<std::shared_ptr<const Checkpoint>> deferral;
  // Errors are carried out of the try blocks in locals, because C++ allows no co_await inside a
  // catch handler and the endings below all suspend.
  std::exception_ptr failure;
  try {
    shortcut = co_await confirmedIncompleteResult();
    if (!shortcut) {
      if (job_.control->isDeferred()) throw PostRecordingProcessingDeferred();
      co_await waitForRequiredModels();
      ensureCurrent();
      // Catches a deferral that came in while the last readiness check was finishing, before the
      // processor is called for nothing.
      if (job_.control->isDeferred()) throw PostRecordingProcessingDeferred();
    }
  } catch (const PostRecordingProcessingDeferred& deferred) {
    deferral = deferred.checkpoint();
  } catch (...) {
    failure = std::current_exception();
  }
  // The awaits above may have resumed on another executor, so the run returns to the main actor
  // before it touches queue state again.
  co_await hopTo(MainActor::executor());
  if (shortcut) {
    Outcome early{shortcut, nullptr};
    co_await finish(std::move(early));
    co_return;
  }
  if (deferral) {
    co_await requeueDeferred(*deferral);
    co_return;
  }
  if (failure) {
    // Whatever failed before the processor started is reported under this step, including an error
    // from the proof lookup or a cancelled wait. The progressive input is abandoned before finish,
    // as the processor will not consume it.
    job_.failureAttempt->report(Step::requiredModels, failure);
    co_await progressive_.abandonInput(job_);
    Outcome failed{std::nullopt, failure};
    co_await finish(std::move(failed));
    co_return;
  }

  state_.processorJobIdentity = job_.identity;
  // Read before setActivity replaces the whole activity; otherwise the ranges and frame count
  // gathered during recording would be lost from the display.
  auto carried = state_.progressiveActivity(recordID);
  state_.setActivity(recordID, processingActivity(job_.isProgressive(), std::move(carried)));
  Outcome outcome;
  try {
    Task<PostRecordingCommitResult> call = PostRecordingFailureDiagnostic::Attempt::current().withValue(
        job_.failureAttempt, [this]() { return callProcessor(); });
    outcome.result = co_await std::move(call);
  } catch (const PostRecordingProcessingDeferred& deferred) {
    deferral = deferred.checkpoint();
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  // A deferral is no failure: it skips both the report and finish, and the job goes back to the
  // queue with the checkpoint the processor threw.
  if (deferral) {
    co_await requeueDeferred(*deferral);
    co_return;
  }
  if (outcome.error) job_.failureAttempt->report(Step::process, outcome.error);
  co_await finish(std::move(outcome));
}

// Whether the record's journal may prove the job's own cycle incomplete.
// Read without the record's lease: almost every job has no such proof, and
// its record is then left alone until the processor pins its audio. A proof
// found, or a look that failed, is read again under the lease.
bool JobRun::mayProveOwnCycleIncomplete() const {
  try {
    ensureCurrent();
    auto snapshot = PostRecordingJobSnapshot::rebuilt(*job_.record, *job_.fileSnapshot, state_.deps.allowedRecordsRoot);
    auto checkpoint = Checkpoint::load(snapshot);
    // The cycle must be the job's own. A confirmed incomplete checkpoint left by another cycle
    // proves nothing about this one, and the job then goes on to the models and the processor.
    return checkpoint && checkpoint->isConfirmedIncomplete() && checkpoint->cycleID == job_.identity;
  } catch (...) {
    // The error is dropped here because the caller repeats the same steps under the lease. If they
    // fail again, that error is the one which ends the run.
    return true;
  }
}

// A file job whose journal already proves its own cycle incomplete ends
// without models or processor.
Task<std::optional<PostRecordingCommitResult>> JobRun::confirmedIncompleteResult() {
  if (!job_.fileSnapshot) co_return std::nullopt;
  if (!mayProveOwnCycleIncomplete()) co_return std::nullopt;
  // From here an edit is held for the record, so both ways out below must either hand it on or end
  // it.
  co_await operations_.begin(job_.record);
  std::optional<PostRecordingCommitResult> result;
  std::exception_ptr failure;
  try {
    // Waiting for the edit suspends, and the job may have been cancelled or its record deleted
    // meanwhile, so the earlier check no longer counts.
    ensureCurrent();
    auto snapshot = PostRecordingJobSnapshot::rebuilt(*job_.record, *job_.fileSnapshot, state_.deps.allowedRecordsRoot);
    auto checkpoint = Checkpoint::load(snapshot);
    if (checkpoint && checkpoint->isConfirmedIncomplete() && checkpoint->cycleID == job_.identity) {
      result = PostRecordingCommitResult::incomplete(checkpoint->unresolvedRanges(), checkpoint->revision,
                                                     job_.identity, false);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A proof found: the job's end, which follows at once, records it in the
  // same edit.
  if (result) {
    // Parks the open edit under the job's identity. commitConfirmedIncomplete picks it up through
    // continueJobEnd, and if finish takes another branch, finishJobEnd gives it back.
    co_await operations_.handToJobEnd(job_);
  } else {
    co_await operations_.end(job_.record->id());
  }
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

// --- The model wait ---------------------------------------------------------------

Task<void> JobRun::waitForRequiredModels() {
  // Merges two sources of wakes into one stream: readiness changes, passed on by a relay task, and
  // the wake installed on the job's control. The loop then asks for the current readiness after
  // each wake, so a wake only says that it is time to look again.
  std::optional<ModelResourceConfiguration> required = state_.requiredConfiguration(job_);
  if (!required) throw FullAudioProgressiveRecognitionError::invalidState();
  ModelResourceConfiguration configuration = *required;

  // The subscription is made before the loop's first readiness check. The other way round, a
  // change between the check and the subscription would be missed and the job could wait on.
  Task<AsyncStream<std::uint64_t>> changesCall = state_.deps.modelReadiness->readinessChanges();
  auto changes = std::make_shared<AsyncStream<std::uint64_t>>(co_await std::move(changesCall));
  co_await hopTo(MainActor::executor());
  // One buffered wake is enough, since each pass reads the present state. If three changes arrive
  // during one check, the newest stays buffered and causes one more pass, not three.
  auto made = AsyncStream<std::uint64_t>::makeStream(AsyncStreamBuffering::bufferingNewest(1));
  auto wakes = std::make_shared<AsyncStream<std::uint64_t>>(std::move(made.stream));
  auto state = std::make_shared<ModelWaitState>();
  state->wake = made.continuation;
  AsyncStream<std::uint64_t>::Continuation relayWake = made.continuation;
  state->relay = spawn(TaskPriority::medium, MainActor::executor(), [changes, relayWake]() -> Task<void> {
    for (;;) {
      auto value = co_await changes->next();
      if (!value) break;
      relayWake.yield(*value);
    }
    // When the source of changes ends, the wake stream ends too, so the loop stops with a
    // CancellationError instead of waiting for a wake that can't come.
    relayWake.finish();
  });

  AsyncStream<std::uint64_t>::Continuation wakeAction = made.continuation;
  // A true return from installWake is answered with a wake at once. The 0 has no meaning of its
  // own: the loop tests only whether a value came.
  if (job_.control->installWake([wakeAction] { wakeAction.yield(0); })) made.continuation.yield(0);

  std::exception_ptr failure;
  try {
    Task<void> loop = withCancellationHandler([state] { state->stop(); }, [this, configuration, wakes]() -> Task<void> {
      return waitForModelsLoop(configuration, *wakes);
    });
    co_await std::move(loop);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  // The relay never outlives the wait, whichever way it ended.
  state->stop();
  // Waits for the cancelled relay to end before the wake is removed and any stored error goes on,
  // so the task is gone when this method returns.
  co_await state->relay->value();
  co_await hopTo(MainActor::executor());
  job_.control->removeWake();
  if (failure) std::rethrow_exception(failure);
}

Task<void> JobRun::waitForModelsLoop(ModelResourceConfiguration configuration, AsyncStream<std::uint64_t>& wakes) {
  Uuid recordID = job_.record->id();
  for (;;) {
    // Deferral is tested ahead of cancellation. If the job was also cancelled, requeueDeferred
    // notices the request and ends the job instead of queueing it again.
    if (job_.control->isDeferred()) throw PostRecordingProcessingDeferred();
    ensureCurrent();
    Task<ModelResourceAvailability::RequiredReadiness> check =
        state_.deps.modelReadiness->requiredReadiness(configuration);
    auto readiness = co_await std::move(check);
    co_await hopTo(MainActor::executor());
    // The readiness answer came after a suspension, so it is used only if the job is still
    // current.
    ensureCurrent();
    if (std::holds_alternative<ModelResourceAvailability::RequiredReadiness::Ready>(readiness.value)) {
      co_return;
    }
    // Waiting can't cure an invalid configuration, so the job fails with the named problem instead
    // of staying in the loop.
    if (auto* invalid = std::get_if<ModelResourceAvailability::RequiredReadiness::Invalid>(&readiness.value)) {
      throw PostRecordingModelResourceError(invalid->problem);
    }
    // Setting the active job's activity also refreshes the queued jobs: those that need the same
    // configuration are then shown as waiting for models too.
    state_.setActivity(recordID,
                       Activity{Activity::WaitingForModels{configuration, state_.progressiveActivity(recordID)}});
    auto next = co_await wakes.next();
    co_await hopTo(MainActor::executor());
    if (!next) throw CancellationError();
  }
}

// --- The processor call -------------------------------------------------------------

Task<PostRecordingCommitResult> JobRun::callProcessor() {
  co_await hopTo(MainActor::executor());
  // The handler copies the job instead of capturing this, so a report that arrives after the run
  // has ended can still be matched. applyProcessingProgress drops it once another job, or none, is
  // active.
  PostRecordingProgressHandler handler = [weak = std::weak_ptr<JobQueue>(queue_), state = &state_,
                                          job = job_](PostRecordingProcessingProgress progress) {
    return deliverProgress(weak, state, job, std::move(progress));
  };
  std::optional<PostRecordingCommitResult> result;
  // The progressive path needs snapshot, feed and handoff together. With one of them missing, the
  // job falls through to its file snapshot, and without that it fails as an invalid state.
  if (job_.progressiveSnapshot && job_.progressiveFeed && job_.progressiveHandoff) {
    const auto& progressive = *job_.progressiveSnapshot;
    PostRecordingJobContext context{progressive.recordID, progressive.jobIdentity, progressive.recordingAttemptID};
    Task<PostRecordingCommitResult> call =
        state_.deps.processor->processProgressive(progressive, context, job_.progressiveFeed, job_.progressiveHandoff,
                                                  job_.progressiveCheckpoint, job_.control, handler);
    result = co_await std::move(call);
  } else if (job_.fileSnapshot) {
    PostRecordingJobContext context{job_.record->id(), job_.identity, std::nullopt};
    Task<PostRecordingCommitResult> call =
        state_.deps.processor->process(*job_.fileSnapshot, context, job_.control, handler);
    result = co_await std::move(call);
  } else {
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  co_await hopTo(MainActor::executor());
  co_return std::move(*result);
}

// --- Finishing -------------------------------------------------------------------------

Task<void> JobRun::finish(Outcome outcome) {
  // Ends the run in three steps: find out whether something overrides the outcome, write the
  // outcome to the record, then clear the active job and start the next. Errors from the commits
  // are kept and turned into a recorded failure, so that the common end is still reached.
  co_await hopTo(MainActor::executor());
  const Job& job = job_;
  Uuid recordID = job.record->id();
  // The queue has already moved on from this job. Only an edit parked under its identity is given
  // back; state that may belong to another job stays untouched.
  if (!state_.isActive(job.identity) || state_.activeJob->record->id() != recordID) {
    co_await operations_.finishJobEnd(job.identity);
    co_return;
  }
  // Taken now because the activity that holds the stage is removed at the end of this method, and
  // fromError uses the stage to pick a reason.
  auto stage = state_.currentStage(recordID);
  const Record& record = *job.record;
  std::optional<CancellationDisposition> disposition;
  // The order is the priority: termination first, then deletion, then the user's own cancel. A
  // record that is detached, no longer pending or owned by another job counts as deleted, so
  // nothing is written to it.
  if (state_.isTerminating) {
    disposition = CancellationDisposition::termination;
  } else if (record.modelContext() == nullptr || record.postRecordingStatus() != PostRecordingStatus::pending ||
             record.postRecordingJobIdentity() != job.identity || state_.deletionTombstones.contains(recordID)) {
    disposition = CancellationDisposition::deletion;
  } else if (state_.cancellationRequest && state_.cancellationRequest->jobIdentity == job.identity) {
    disposition = state_.cancellationRequest->disposition;
  }
  std::optional<Reason> forced;
  if (auto it = state_.forcedFailureReasons.find(job.identity); it != state_.forcedFailureReasons.end()) {
    forced = it->second;
    // Taken out of the map whatever the outcome, although just the error branch uses it.
    state_.forcedFailureReasons.erase(it);
  }
  // The one snapshot of the run's end; the commits below get it.
  auto snapshot = state_.snapshotOf(job);
  bool committed = false;
  // The processor published the transcript file, whatever happens to the
  // record's status after it.
  bool published = false;
  bool incomplete = false;
  bool countsAsCancelled = false;
  std::exception_ptr commitFailure;

  // No status is saved here, even if the processor committed a result. On termination the record
  // therefore keeps its pending status.
  if (disposition == CancellationDisposition::termination || disposition == CancellationDisposition::deletion) {
    state_.failedSnapshots.erase(recordID);
    state_.removeFailureReason(recordID);
  } else if (outcome.error) {
    // A forced reason outranks the user's cancel, which outranks the error itself. So a job
    // cancelled by the user with a forced reason on file shows the forced one, and without it
    // shows cancelledByUser.
    Reason reason = forced ? *forced
                    : disposition == CancellationDisposition::user ? Reason(Reason::Case::cancelledByUser)
                                                                   : Reason::fromError(outcome.error, stage);
    if (job.isProgressive()) state_.progressiveFailuresAwaitingStop.insert(recordID);
    state_.recordFailure(snapshot, reason, recordID);
    state_.saveFailedStatus(job, isTerminalProofWriteError(outcome.error));
    // Looked up again rather than taken from reason above, because saveFailedStatus replaces the
    // entry when the save itself fails. A disk that filled up during that save thus also leads to
    // a retry.
    auto told = state_.failureReasons.find(recordID);
    if (!job.isProgressive() && told != state_.failureReasons.end() &&
        told->second.reasonCase() == Reason::Case::diskFull) {
      queue_->retryOnceThereIsRoom(job.record);
    }
  } else if (auto* result = std::get_if<PostRecordingCommitResult::Incomplete>(&outcome.result->value)) {
    try {
      co_await commitConfirmedIncomplete(snapshot, result->ranges, result->revision, result->cycleID);
    } catch (...) {
      commitFailure = std::current_exception();
    }
    co_await hopTo(MainActor::executor());
    if (!commitFailure) {
      if (snapshot) {
        // An incomplete result is saved as a failed status, so its snapshot is kept with the
        // failed ones, though no failure reason is shown.
        state_.failedSnapshots.insert_or_assign(recordID, *snapshot);
      } else {
        state_.failedSnapshots.erase(recordID);
      }
      state_.removeFailureReason(recordID);
      state_.progressiveFailuresAwaitingStop.erase(recordID);
      if (result->temporaryAudioCleanupWarning) {
        state_.setWarning(recordID, Reason::Case::temporaryAudioCleanupWarning);
      }
      // The request is read again because a cancel may have arrived while the commit was
      // suspended, after disposition was worked out.
      countsAsCancelled = disposition == CancellationDisposition::user ||
                          (state_.cancellationRequest && state_.cancellationRequest->jobIdentity == job.identity);
      incomplete = true;
    }
  } else {
    const auto& done = std::get<PostRecordingCommitResult::Committed>(outcome.result->value);
    // Set before the commit is tried, so views learn of the transcript even when saving the
    // record's status then fails.
    published = true;
    if (!snapshot) {
      commitFailure = std::make_exception_ptr(FullAudioProgressiveRecognitionError::invalidState());
    } else {
      try {
        co_await completeCommitted(*snapshot, done.audioDeletionEligible, disposition);
      } catch (...) {
        commitFailure = std::current_exception();
      }
      co_await hopTo(MainActor::executor());
    }
    if (!commitFailure) {
      state_.failedSnapshots.erase(recordID);
      state_.removeFailureReason(recordID);
      state_.progressiveFailuresAwaitingStop.erase(recordID);
      if (done.temporaryAudioCleanupWarning) state_.setWarning(recordID, Reason::Case::temporaryAudioCleanupWarning);
      committed = true;
    }
  }
  if (commitFailure) {
    // Both commit paths meet here. The processor's work stands, but the record could not be
    // updated, so the failure is shown as a status save and not as a processing error.
    state_.recordFailure(snapshot, Reason(Reason::Case::statusSave), recordID);
    job.failureAttempt->report(Step::saveStatus, commitFailure);
  }

  // The common end of every run. An edit handed over by a publication whose
  // end wrote nothing into it is given back here.
  co_await operations_.finishJobEnd(job.identity);
  state_.setActiveJob(std::nullopt);
  state_.processorJobIdentity.reset();
  state_.processingTask.reset();
  state_.eraseOverride(recordID);
  state_.removeActivity(recordID);
  // Now that the job holds the record no longer, views may read the file.
  if (published) state_.announceTranscriptWritten(recordID);
  // A request aimed at another job stays in place for that job.
  if (state_.cancellationRequest && state_.cancellationRequest->jobIdentity == job.identity) {
    state_.cancellationRequest.reset();
  }
  state_.readySnapshotsByJobIdentity.erase(job.identity);
  const Dependencies& deps = state_.deps;
  // A summary event follows a full or an incomplete result, unless it was suppressed, the app is
  // terminating or the record is being deleted. An incomplete result that the user cancelled gets
  // none, and otherwise needs to be eligible or to carry an invalid reason.
  if ((committed || incomplete) && !job.suppressesAutomaticSummary && !state_.isTerminating &&
      !state_.deletionTombstones.contains(recordID)) {
    if (committed) {
      if (auto event = deps.summaryTrigger->completionEvent(record, std::nullopt)) state_.appendCompletionEvent(*event);
    } else if (!countsAsCancelled) {
      auto event = deps.summaryTrigger->completionEvent(record, job.identity);
      if (event && (event->isEligibleAtCompletion || event->invalidReason)) state_.appendCompletionEvent(*event);
    }
  }
  if (committed) {
    deps.transcriptFollowUp->transcriptionCompleted(job.record);
    co_await deps.transcriptFollowUp->transcriptSaved(job.record);
    co_await hopTo(MainActor::executor());
  }
  deps.progressiveContexts->releasePublicationContext(recordID);
  // The next job starts before the termination cleanup is considered: a job that is active or
  // still queued keeps the registration.
  if (!state_.isTerminating && !state_.advanceSuspensions.contains(job.identity)) queue_->startNextJobIfPossible();
  state_.releaseTerminationCleanupIfIdle();
}

Task<void> JobRun::completeCommitted(PostRecordingJobSnapshot snapshot, bool audioDeletionEligible,
                                     std::optional<CancellationDisposition> disposition) {
  // Takes over the edit handed on by the publication, or opens one. Every way out below must end
  // it.
  co_await operations_.continueJobEnd(job_);
  Record& record = *job_.record;
  Uuid recordID = record.id();
  const Dependencies& deps = state_.deps;
  std::exception_ptr failure;
  try {
    // The status is saved before any file is removed, so a failed save leaves checkpoint and audio
    // in place. A completed record carries no job identity.
    state_.saveStatus(PostRecordingStatus::completed, std::nullopt, record);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await operations_.end(recordID);
    std::rethrow_exception(failure);
  }
  if (auto transcript = record.transcriptFilePath()) {
    try {
      // Still inside the edit the job's end continued.
      deps.recordFiles->removeCheckpoint(FileURL::file(transcript->fileSystemPath()), operations_.folderLease(record));
    } catch (...) {
      state_.setWarning(recordID, Reason::Case::temporaryAudioCleanupWarning);
    }
  }
  bool deletionFailed = false;
  // Any disposition keeps the audio. If the user cancels just as the processor commits, the record
  // still becomes completed but its recording is not deleted.
  if (!disposition && audioDeletionEligible && deps.recordFiles->shouldDeleteAudio()) {
    try {
      // Against the record's files now: it may have been renamed or moved while the job ran.
      auto rebuilt = PostRecordingJobSnapshot::rebuilt(record, snapshot, deps.allowedRecordsRoot);
      deps.recordFiles->deleteAudio(recordID, fileSystemPathOf(record.audioFilePath()), rebuilt,
                                    deps.allowedRecordsRoot);
    } catch (...) {
      // A clean-up error becomes a warning and the record stays completed. There is one warning
      // per record, so this one replaces a checkpoint warning set above.
      state_.setWarning(recordID, Reason::Case::audioDeletionWarning);
      deletionFailed = true;
    }
  }
  // Skipped when the audio deletion failed, but not when deletion was simply not called for; the
  // staging of a kept recording goes too.
  if (snapshot.audioOrigin == RecordAudioOrigin::captured &&
      snapshot.audioRecordingEngineID == AudioRecordingEngineID::directCaptureStreamingAAC && !deletionFailed) {
    try {
      deps.recordFiles->removeRecordingStaging(
          recordID, deps.allowedRecordsRoot.appending(reserved_names::recordingStaging, true));
    } catch (...) {
      state_.setWarning(recordID, Reason::Case::temporaryAudioCleanupWarning);
    }
  }
  co_await operations_.end(recordID);
}

Task<void> JobRun::commitConfirmedIncomplete(std::optional<PostRecordingJobSnapshot> snapshot,
                                             std::vector<RecognitionAudioRange> ranges, std::int64_t revision,
                                             Uuid cycleID) {
  co_await operations_.continueJobEnd(job_);
  std::exception_ptr failure;
  try {
    checkConfirmedIncomplete(snapshot, ranges, revision, cycleID);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await operations_.end(job_.record->id());
  if (failure) std::rethrow_exception(failure);
}

void JobRun::checkConfirmedIncomplete(const std::optional<PostRecordingJobSnapshot>& snapshot,
                                      const std::vector<RecognitionAudioRange>& ranges, std::int64_t revision,
                                      const Uuid& cycleID) {
  Record& record = *job_.record;
  // Tested anew because getting the edit may have suspended. The identity is compared twice: the
  // record must still belong to this job, and the reported cycle must be this job's.
  if (record.modelContext() == nullptr || record.postRecordingStatus() != PostRecordingStatus::pending ||
      record.postRecordingJobIdentity() != job_.identity || cycleID != job_.identity ||
      state_.deletionTombstones.contains(record.id()) || !snapshot) {
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  // Against the record's files now: it may have been renamed or moved while the job ran.
  auto rebuilt = PostRecordingJobSnapshot::rebuilt(record, *snapshot, state_.deps.allowedRecordsRoot);
  auto checkpoint = Checkpoint::load(rebuilt);
  // The journal must prove exactly what the run reported.
  if (!checkpoint || !checkpoint->isConfirmedIncomplete() || checkpoint->cycleID != cycleID ||
      checkpoint->revision != revision || checkpoint->unresolvedRanges() != ranges) {
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  // The job identity stays on the record, unlike in a completed save, so it still matches the
  // cycleID of the journal's checkpoint.
  state_.saveStatus(PostRecordingStatus::failed, job_.identity, record);
}

Task<void> JobRun::requeueDeferred(std::shared_ptr<const Checkpoint> checkpoint) {
  co_await hopTo(MainActor::executor());
  if (!state_.isActive(job_.identity)) co_return;
  Uuid recordID = job_.record->id();
  const bool cancelled = state_.cancellationRequest && state_.cancellationRequest->jobIdentity == job_.identity;
  // A job that was to end anyway is not queued again. It goes through finish with a
  // CancellationError, which does the usual clean-up and chooses the reason.
  if (state_.isTerminating || cancelled || state_.deletionTombstones.contains(recordID)) {
    co_await progressive_.abandonInput(job_);
    Outcome cancelled{std::nullopt, std::make_exception_ptr(CancellationError())};
    co_await finish(std::move(cancelled));
    co_return;
  }
  Job copy = job_;
  // Without a new checkpoint the copy keeps the one it already had, so earlier progress is not
  // thrown away.
  if (checkpoint) copy.progressiveCheckpoint = *checkpoint;
  state_.setActiveJob(std::nullopt);
  state_.processorJobIdentity.reset();
  state_.processingTask.reset();
  auto carried = state_.progressiveActivity(recordID);
  // While the job is queued no range is being recognized, so the current one is cleared and the
  // rest of the progress is kept.
  if (carried) carried->currentRange.reset();
  state_.setActivity(recordID, Activity{Activity::Queued{carried}});
  auto jobs = state_.queuedJobs;
  // The deferred job goes to the front and keeps its turn: with B and C queued, deferring A gives
  // A, B, C.
  jobs.insert(jobs.begin(), copy);
  state_.setQueuedJobs(std::move(jobs));
  // The conversion is awaited before the next start, so the queue doesn't start this job in its
  // progressive form while its file snapshot is already there.
  if (state_.readySnapshotsByJobIdentity.contains(copy.identity)) co_await progressive_.convertToFileJob(copy);
  queue_->startNextJobIfPossible();
}

}  // namespace korvello::post_recording_queue
