// Progressive jobs: registered when a recording starts, mirrored from the
// recording's feed while it runs, handed the finished recording at its stop,
// failed when the recording fails.
#include <algorithm>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "records/record.h"
#include "transcription/audio/progressive_audio_feed.h"
#include "transcription/audio/progressive_audio_feed_activity_snapshot.h"
#include "transcription/audio/progressive_audio_feed_error.h"
#include "transcription/postrecording/progressive_recording_handoff.h"
#include "transcription/queue/internal/job_queue_parts.h"

namespace korvello {

using post_recording_queue::Activity;
using post_recording_queue::CoordinatorError;
using post_recording_queue::detachFeed;
using post_recording_queue::feedError;
using post_recording_queue::QueueState;
using post_recording_queue::Reason;
using post_recording_queue::Step;

namespace {

// What a stopped job's file job resumes from: the checkpoint its deferral
// carried, else a new one for the job's own cycle and configuration.
ProgressiveTranscriptionCheckpoint carriedCheckpoint(const JobQueue::Job& job) {
  // A carried checkpoint is returned unchanged, so the progress it records is kept; the fields
  // below are filled only for a job that has none.
  if (job.progressiveCheckpoint) return *job.progressiveCheckpoint;
  // Dereferenced without a check, so the job must be progressive. convertToFileJob turns other
  // jobs away before it gets here.
  const auto& progressive = *job.progressiveSnapshot;
  ProgressiveTranscriptionCheckpoint checkpoint;
  // retryWithinOperation gives a new cycle only to checkpoints of version 2, so this number
  // decides how a later retry treats the record.
  checkpoint.version = 2;
  checkpoint.recordID = progressive.recordID;
  checkpoint.language = progressive.language.rawValue();
  checkpoint.engineID = std::string(rawValue(progressive.fullAudioTranscriptionEngineID));
  if (progressive.fullAudioWhisperCppModel) {
    checkpoint.whisperCppModel = std::string(rawValue(*progressive.fullAudioWhisperCppModel));
  }
  if (progressive.fullAudioLomarindModel) {
    checkpoint.lomarindModel = std::string(rawValue(*progressive.fullAudioLomarindModel));
  }
  // The cycle has to equal the identity stored on the record: confirmedIncompleteRanges returns no
  // ranges when the two differ.
  checkpoint.cycleID = job.identity;
  checkpoint.preparationPolicyVersion = 1;
  return checkpoint;
}

}  // namespace

// --- The queue's progressive operations -------------------------------------------

Task<void> JobQueue::startProgressiveJob(std::shared_ptr<Record> record,
                                         RecordingRecordSnapshot snapshot,
                                         Uuid recordingAttemptID,
                                         std::shared_ptr<ProgressiveAudioFeed> feed) {
  // Registration checks that the recording qualifies, stores the job's identity on the record,
  // asks the feed how it stands and only then queues the job. A refusal after the first check goes
  // through failRegistration, except when the same job is already queued or running, which ends
  // quietly.
  co_await hopTo(MainActor::executor());
  QueueState& s = *state_;
  const Uuid recordID = record->id();
  if (snapshot.id != recordID || snapshot.recordTranscriptionMode != RecordTranscriptionMode::postRecordingLocal ||
      snapshot.audioRecordingEngineID != AudioRecordingEngineID::directCaptureStreamingAAC) {
    // A recording of another mode or engine is no failure: the feed is let go, and neither a
    // failure reason nor a status is written.
    co_await detachFeed(feed);
    co_return;
  }
  std::optional<Uuid> persisted;
  // The exception is kept and handled after the try block, because C++ does not allow co_await
  // inside a catch handler. The other methods here do the same.
  std::exception_ptr failure;
  try {
    persisted = persistDurableIntent(record);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await progressive_->failRegistration(record, feed, failure, Step::saveStatus);
    co_return;
  }
  const Uuid identity = *persisted;
  // The settings are taken from the recording's snapshot, so the job keeps the language, engine
  // and models given at the start. The attempt ID is what handleProgressiveFeedFailure later
  // compares to sort out late reports.
  ProgressivePostRecordingJobSnapshot progressive{snapshot.id,
                                                  identity,
                                                  recordingAttemptID,
                                                  snapshot.recordLanguage,
                                                  snapshot.fullAudioTranscriptionEngineID,
                                                  snapshot.fullAudioWhisperCppModel,
                                                  snapshot.fullAudioLomarindModel,
                                                  snapshot.transcriptFormat};

  ProgressiveAudioFeedActivitySnapshot feedSnapshot = co_await feed->activitySnapshot();
  // Awaiting the feed may resume on another executor, so the main actor is regained before any
  // queue state is read.
  co_await hopTo(MainActor::executor());
  // The feed can have failed before its job exists. The step it names is reported, or feedCleanup
  // when it names none.
  if (auto error = feedError(feedSnapshot)) {
    Task<void> failing = progressive_->failRegistration(record, feed, std::make_exception_ptr(*error),
                                                        feedSnapshot.terminalFailureStep.value_or(Step::feedCleanup));
    co_await std::move(failing);
    co_return;
  }
  // From here to the end nothing suspends, so no one sees a half-registered job.
  if (s.isActive(identity) || s.isQueued(identity)) co_return;
  // A queued or running job of this same identity has returned just above, so an activity found
  // here stands for other work on the record, and the new job is refused.
  if (s.activities.contains(recordID)) {
    Task<void> failing = progressive_->failRegistration(
        record, feed, std::make_exception_ptr(CoordinatorError(CoordinatorError::Case::jobAlreadyPending)),
        Step::feedStart);
    co_await std::move(failing);
    co_return;
  }
  s.deps.progressiveContexts->registerProgressiveContext(
      PostRecordingJobContext{snapshot.id, identity, recordingAttemptID});
  // Remembered so that the last line of this method gives back only a registration made by this
  // very call, not one that earlier jobs rely on.
  const bool wasRegistered = s.terminationCleanupRegistered;
  if (!registerTerminationCleanupIfNeeded()) {
    Task<void> failing = progressive_->failRegistration(
        record, feed, std::make_exception_ptr(CoordinatorError(CoordinatorError::Case::applicationTerminating)),
        Step::feedStart);
    co_await std::move(failing);
    co_return;
  }
  // Traces of an earlier failure are cleared only after the last refusal, because failRegistration
  // writes into the same sets and its entries must survive.
  s.failedSnapshots.erase(recordID);
  s.removeFailureReason(recordID);
  s.removeWarning(recordID);
  s.progressiveFailuresAwaitingStop.erase(recordID);

  Job job;
  job.identity = identity;
  job.record = record;
  job.progressiveSnapshot = progressive;
  job.progressiveFeed = feed;
  // The hand-off is shared, so each copy of the job points to the same one: markReady or
  // markFailed called through one copy reaches the processor waiting on another.
  job.progressiveHandoff = std::make_shared<ProgressiveRecordingHandoff>();
  job.failureAttempt = s.makeAttempt();
  job.control = std::make_shared<PostRecordingProcessingControl>();
  // The queue is changed as a copy and put back through setQueuedJobs rather than edited in place;
  // convertToFileJob follows the same pattern.
  auto jobs = s.queuedJobs;
  jobs.push_back(std::move(job));
  s.setQueuedJobs(std::move(jobs));
  // The first activity shows only what the feed knew: its queued ranges and frame count. With no
  // range in work, no published ordinal and revision 0, it claims no transcription progress yet.
  s.setActivity(recordID, Activity{Activity::Queued{ProgressiveRecordingActivity{
                              feedSnapshot.queuedRanges, std::nullopt, std::nullopt, 0,
                              feedSnapshot.publishedFrameCount}}});
  startNextJobIfPossible();
  // If the record has no activity left once the queue has had its chance to start, the
  // registration made by this call is released when nothing else needs it.
  if (!wasRegistered && !s.activities.contains(recordID)) s.releaseTerminationCleanupIfIdle();
}

// Records the failure of a feed that never started, so there is no job to remove. The reason is
// set before the status is saved, so it stands even if saving throws.
void JobQueue::recordProgressiveStartFailure(const std::shared_ptr<Record>& record,
                                             const ProgressiveAudioFeedError& error) {
  // This method is not a coroutine and cannot hop by itself; the caller must already be on the
  // main actor, as feedStartFailed is.
  MainActor::assertIsolated();
  QueueState& s = *state_;
  const Uuid recordID = record->id();
  s.progressiveFailuresAwaitingStop.insert(recordID);
  s.setFailureReason(recordID, Reason::fromError(error, std::nullopt));
  try {
    // The identity already stored on the record is written back unchanged, so only the status
    // moves to failed.
    s.saveStatus(PostRecordingStatus::failed, record->postRecordingJobIdentity(), *record);
  } catch (...) {
    // The failure reason already tells the user; the stored status stays.
  }
  s.deps.problemReporting->reportDiagnostic(
      PostRecordingFailureDiagnostic{Step::feedStart, PostRecordingFailureDiagnostic::causeCode(error)});
}

bool JobQueue::takesOverFeeds() const { return true; }

Task<void> JobQueue::recordingStarted(std::shared_ptr<Record> record,
                                      RecordingRecordSnapshot snapshot,
                                      Uuid recordingAttemptID,
                                      std::shared_ptr<ProgressiveAudioFeed> feed) {
  // The strong reference keeps the queue alive while the coroutine is suspended, since the caller
  // may drop its own in the meantime. The feed callbacks below hold one for the same reason.
  std::shared_ptr<JobQueue> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  co_await startProgressiveJob(std::move(record), std::move(snapshot), recordingAttemptID, std::move(feed));
}

Task<void> JobQueue::feedStartFailed(std::shared_ptr<Record> record, Uuid, ProgressiveAudioFeedError error) {
  std::shared_ptr<JobQueue> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  recordProgressiveStartFailure(record, error);
}

Task<void> JobQueue::feedFailed(Uuid recordID, Uuid recordingAttemptID, ProgressiveAudioFeedError error) {
  std::shared_ptr<JobQueue> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  co_await handleProgressiveFeedFailure(recordID, recordingAttemptID, std::move(error));
}

// Finds the record's current progressive job, checks that the report belongs to its recording
// attempt, and lets the feed name the step that broke. If attempt A reports after attempt B has
// registered, the IDs differ and B's job is left alone.
Task<void> JobQueue::handleProgressiveFeedFailure(Uuid recordID, Uuid recordingAttemptID,
                                                  ProgressiveAudioFeedError error) {
  co_await hopTo(MainActor::executor());
  auto job = state_->progressiveJob(recordID);
  // A late report of an earlier recording attempt concerns no job of now.
  if (!job || job->progressiveSnapshot->recordingAttemptID != recordingAttemptID) co_return;
  // Used when the job has no feed or the feed names no step: a reported feed failure counts as a
  // read failure unless something more exact is known.
  Step step = Step::feedRead;
  if (job->progressiveFeed) {
    ProgressiveAudioFeedActivitySnapshot feedSnapshot = co_await job->progressiveFeed->activitySnapshot();
    co_await hopTo(MainActor::executor());
    step = feedSnapshot.terminalFailureStep.value_or(Step::feedRead);
  }
  // The job may have been replaced while the feed was asked; fail looks it up again and ignores an
  // identity that is no longer current.
  Task<void> failing = progressive_->fail(*job, std::make_exception_ptr(error), step);
  co_await std::move(failing);
}

// Pulls the feed's present state into the record's activity, or fails the job if that state holds
// an error.
Task<void> JobQueue::syncProgressiveFeedState(Uuid recordID) {
  co_await hopTo(MainActor::executor());
  auto job = state_->progressiveJob(recordID);
  if (!job || !job->progressiveFeed) co_return;
  ProgressiveAudioFeedActivitySnapshot feedSnapshot = co_await job->progressiveFeed->activitySnapshot();
  co_await hopTo(MainActor::executor());
  // Looked up a second time because the job may have ended or been replaced during the wait.
  // Without the identity check, the old feed's numbers would land in the new job's activity.
  auto current = state_->progressiveJob(recordID);
  if (!current || current->identity != job->identity) co_return;
  if (auto error = feedError(feedSnapshot)) {
    Task<void> failing = progressive_->fail(*current, std::make_exception_ptr(*error),
                                            feedSnapshot.terminalFailureStep.value_or(Step::feedCleanup));
    co_await std::move(failing);
    co_return;
  }
  progressive_->refreshActivity(feedSnapshot, *current);
}

// Hands the finished recording to its job. True means the job has accepted the snapshot; false
// means it was refused or the feed had failed. The result says nothing about the transcription
// itself.
Task<bool> JobQueue::markProgressiveRecordingReady(std::shared_ptr<Record> record, PostRecordingJobSnapshot snapshot) {
  co_await hopTo(MainActor::executor());
  QueueState& s = *state_;
  const Uuid recordID = record->id();
  auto stored = record->postRecordingJobIdentity();
  // The identity on the record, the job in the queue and the record named by the snapshot must all
  // agree. A refusal up to this point changes nothing.
  if (!stored) co_return false;
  auto job = s.progressiveJob(recordID);
  if (!job || job->identity != *stored) co_return false;
  if (snapshot.recordID != recordID) co_return false;
  if (!job->progressiveFeed || !job->progressiveHandoff) co_return false;
  // A second hand-off of the same job is refused.
  if (s.readySnapshotsByJobIdentity.contains(job->identity)) co_return false;

  ProgressiveAudioFeedActivitySnapshot feedSnapshot = co_await job->progressiveFeed->activitySnapshot();
  co_await hopTo(MainActor::executor());
  // All of the earlier conditions that can change are tested again after the wait, including the
  // one against a second hand-off: two calls could both have passed the first test before either
  // stored its snapshot.
  auto current = s.progressiveJob(recordID);
  if (!current || current->identity != job->identity || record->postRecordingJobIdentity() != job->identity ||
      s.readySnapshotsByJobIdentity.contains(job->identity)) {
    co_return false;
  }
  if (auto error = feedError(feedSnapshot)) {
    Task<void> failing = progressive_->fail(*current, std::make_exception_ptr(*error),
                                            feedSnapshot.terminalFailureStep.value_or(Step::feedCleanup));
    co_await std::move(failing);
    co_return false;
  }
  progressive_->refreshActivity(feedSnapshot, *current);
  // Stored before markReady is awaited, so a second call arriving during that wait is refused, and
  // convertToFileJob, which needs this entry, finds it.
  s.readySnapshotsByJobIdentity.insert_or_assign(current->identity, snapshot);
  co_await current->progressiveHandoff->markReady(std::move(snapshot));
  co_await hopTo(MainActor::executor());
  // A running job receives the snapshot through its hand-off, so nothing is left to do here.
  if (s.isActive(current->identity)) co_return true;
  // A job that is still waiting and should be deferred no longer needs the live feed and becomes a
  // file job. The answer stays true even if that conversion fails, since the snapshot was
  // accepted.
  if (s.shouldDefer(*current)) co_await progressive_->convertToFileJob(*current);
  co_return true;
}

// No attempt ID is compared here, so the failure applies to whichever progressive job the record
// has now.
Task<void> JobQueue::failProgressiveRecording(Uuid recordID, std::exception_ptr error) {
  co_await hopTo(MainActor::executor());
  auto job = state_->progressiveJob(recordID);
  if (!job) co_return;
  co_await progressive_->fail(*job, error, Step::audioFinalization);
}

namespace post_recording_queue {

// --- What every section does to a progressive job ----------------------------------

Task<void> ProgressiveJobs::fail(Job job, std::exception_ptr error, Step step) {
  co_await hopTo(MainActor::executor());
  const Uuid recordID = job.record->id();
  // A job that was replaced or has ended must not fail its successor, so nothing is touched unless
  // the identity still matches.
  auto current = state_.progressiveJob(recordID);
  if (!current || current->identity != job.identity) co_return;
  job.failureAttempt->report(step, error);
  Reason reason = Reason::fromError(error, std::nullopt);
  state_.progressiveFailuresAwaitingStop.insert(recordID);
  state_.setFailureReason(recordID, reason);
  // Failing the hand-off or the feed wakes the processor at once, so its run
  // may end before the waits below do: the reason must already be there.
  const bool wasActive = state_.isActive(job.identity);
  // While the job runs, this entry gives its identity the real reason, so that the end of the run
  // need not look like a plain cancellation.
  if (wasActive) state_.forcedFailureReasons.insert_or_assign(job.identity, reason);
  if (job.progressiveHandoff) co_await job.progressiveHandoff->markFailed();
  if (job.progressiveFeed) co_await detachFeed(job.progressiveFeed);
  co_await hopTo(MainActor::executor());
  // A job still running is only told to stop; its queue entry, activity and status are left for
  // the end of the run to settle.
  if (state_.isActive(job.identity)) {
    // Written again because a job that was merely queued before the waits may have started during
    // them, in which case the first write was skipped.
    state_.forcedFailureReasons.insert_or_assign(job.identity, reason);
    if (state_.processingTask) state_.processingTask->cancel();
    // The processor is cancelled only when it works on this job; otherwise the call would stop
    // somebody else's run.
    if (state_.processorJobIdentity == job.identity && state_.deps.processor) {
      co_await state_.deps.processor->cancelProgressive();
    }
    co_return;
  }
  // The run ended meanwhile; a deferral put the job back in the queue, any
  // other end already settled the record.
  state_.forcedFailureReasons.erase(job.identity);
  // Three cases meet here. Ran and is not queued: already settled, so return. Ran and is queued
  // again: deferred, so it is failed below. Never ran: nobody else will settle it, so it is failed
  // below too.
  if (wasActive && !state_.isQueued(job.identity)) co_return;
  // The job leaves the queue before the next one is started, otherwise the failed job could itself
  // be picked.
  state_.removeQueuedJob(job.identity);
  state_.removeActivity(recordID);
  state_.saveFailedStatus(job, false);
  state_.deps.progressiveContexts->releasePublicationContext(recordID);
  queue_.startNextJobIfPossible();
  state_.releaseTerminationCleanupIfIdle();
}

// Marks the record as failed when no job could be registered. There is no hop at the start, so it
// has to be called on the main actor; reason and status are written before the first suspension,
// and only then is the feed let go.
Task<void> ProgressiveJobs::failRegistration(std::shared_ptr<Record> record, std::shared_ptr<ProgressiveAudioFeed> feed,
                                             std::exception_ptr error, Step step) {
  const Uuid recordID = record->id();
  state_.progressiveFailuresAwaitingStop.insert(recordID);
  state_.setFailureReason(recordID, Reason::fromError(error, std::nullopt));
  try {
    state_.saveStatus(PostRecordingStatus::failed, record->postRecordingJobIdentity(), *record);
  } catch (...) {
    // The failure reason already tells the user; the stored status stays.
  }
  co_await detachFeed(feed);
  co_await hopTo(MainActor::executor());
  // A cancellation still leaves the reason and the failed status, but is not reported as a
  // problem.
  if (!isCancellation(error)) {
    state_.deps.problemReporting->reportDiagnostic(
        PostRecordingFailureDiagnostic{step, PostRecordingFailureDiagnostic::causeCode(error)});
  }
}

// Merges a feed snapshot into the activity of the same job and does nothing if the job or its
// activity is gone. With revision 3 published and the feed moving from 48000 to 96000 frames, the
// result shows revision 3 and 96000 frames.
void ProgressiveJobs::refreshActivity(const ProgressiveAudioFeedActivitySnapshot& feedSnapshot, const Job& job) {
  const Uuid recordID = job.record->id();
  auto current = state_.progressiveJob(recordID);
  if (!current || current->identity != job.identity) return;
  auto entry = state_.activities.find(recordID);
  if (entry == state_.activities.end()) return;
  // The processor's progress stays; only what the feed knows is renewed.
  auto previous = state_.progressiveActivity(recordID);
  ProgressiveRecordingActivity fresh{feedSnapshot.queuedRanges, previous ? previous->currentRange : std::nullopt,
                                     previous ? previous->publishedThroughOrdinal : std::nullopt,
                                     previous ? previous->publishedTranscriptRevision : 0,
                                     feedSnapshot.publishedFrameCount};
  Activity updated = entry->second;
  // The visit replaces the progressive part of whichever state the activity is in, so a queued job
  // stays queued and a running one stays running.
  std::visit([&](auto& value) { value.progressive = std::move(fresh); }, updated.value);
  state_.setActivity(recordID, std::move(updated));
}

// Turns a waiting progressive job whose recording has finished into an ordinary file job. Inside
// the record's operation bracket it saves a checkpoint and swaps the queue entry; after the
// bracket it lets go of the feed.
Task<void> ProgressiveJobs::convertToFileJob(Job job) {
  co_await hopTo(MainActor::executor());
  // A task started for an earlier copy of the job finds it converted already.
  auto queuedAsFileJob = [&] {
    return std::ranges::any_of(state_.queuedJobs, [&](const Job& queued) {
      return queued.identity == job.identity && !queued.isProgressive();
    });
  };
  // Without a ready snapshot the recording has not been handed over and there is no file to work
  // from. The other conditions keep two conversions of one job from overlapping.
  auto readyEntry = state_.readySnapshotsByJobIdentity.find(job.identity);
  if (readyEntry == state_.readySnapshotsByJobIdentity.end() || !job.isProgressive() ||
      state_.handoffConversions.contains(job.identity) || queuedAsFileJob()) {
    co_return;
  }
  // Copied out of the map, because the entry may be removed while the coroutine waits below.
  PostRecordingJobSnapshot ready = readyEntry->second;
  Uuid recordID = job.record->id();
  state_.handoffConversions.insert(job.identity);

  std::exception_ptr failure;
  try {
    co_await operations_.begin(job.record);
  } catch (...) {
    failure = std::current_exception();
  }
  // Waiting for the bracket may have taken a while: the job may have started or been converted,
  // the record may have been deleted, or the application may be closing. Then only the bracket is
  // closed and the queue entry stays as it is.
  if (!failure) {
    if (!state_.isQueued(job.identity) || queuedAsFileJob() || job.record->modelContext() == nullptr ||
        state_.deletionTombstones.contains(recordID) || state_.isTerminating) {
      co_await operations_.end(recordID);
    } else {
      std::optional<PostRecordingJobSnapshot> snapshot;
      try {
        snapshot = PostRecordingJobSnapshot::rebuilt(*job.record, ready, state_.deps.allowedRecordsRoot);
        ProgressiveTranscriptionCheckpoint checkpoint = carriedCheckpoint(job);
        // The checkpoint is on disk before the queue changes. If saving throws, the queue still
        // holds the progressive job and fail can settle it.
        state_.deps.recordFiles->saveCheckpoint(checkpoint, snapshot->transcriptURL,
                                                operations_.folderLease(*job.record));
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        co_await operations_.end(recordID);
      } else {
        // The file job keeps the identity, so the record's stored identity and the checkpoint's
        // cycle stay valid. The failure attempt is carried over as well.
        Job file = state_.makeFileJob(job.identity, job.record, *snapshot, job.suppressesAutomaticSummary);
        file.failureAttempt = job.failureAttempt;
        file.control->setDeferred(state_.shouldDefer(file));
        auto jobs = state_.queuedJobs;
        // The entry is sure to be found, as nothing has suspended since the isQueued test. It is
        // replaced in place, so the job keeps its turn: in a queue of A, B, C a converted B stays
        // second.
        auto at = std::ranges::find_if(jobs, [&](const Job& queued) { return queued.identity == job.identity; });
        *at = file;
        state_.setQueuedJobs(std::move(jobs));
        state_.failedSnapshots.erase(recordID);
        co_await operations_.end(recordID);
        if (job.progressiveFeed) {
          bool detachFailed = false;
          try {
            // Retention is switched off before detaching, as the finished recording has taken the
            // place of the spooled audio. Failing to clean up gives a warning only; the conversion
            // stands.
            co_await job.progressiveFeed->setRetainsSpoolForRecovery(false);
            co_await job.progressiveFeed->detach();
          } catch (...) {
            detachFailed = true;
          }
          co_await hopTo(MainActor::executor());
          if (detachFailed) state_.setWarning(recordID, Reason::Case::temporaryAudioCleanupWarning);
        }
      }
    }
  }
  // Reached with the bracket closed, or never opened if begin itself threw.
  if (failure) co_await fail(job, failure, Step::saveCheckpoint);
  // The mark is removed on success and failure alike, and before the queue is started, so the job
  // no longer counts as being converted when the next one is chosen.
  state_.handoffConversions.erase(job.identity);
  queue_.startNextJobIfPossible();
}

// Gives up a job's hand-off and feed without touching its queue entry or status. An error while
// detaching is reported to the failure attempt and at most leaves a warning.
Task<void> ProgressiveJobs::abandonInput(Job job) {
  co_await hopTo(MainActor::executor());
  if (job.progressiveHandoff) {
    co_await job.progressiveHandoff->markFailed();
    co_await hopTo(MainActor::executor());
  }
  if (!job.progressiveFeed) co_return;
  bool hasReadySnapshot = state_.readySnapshotsByJobIdentity.contains(job.identity);
  std::exception_ptr failure;
  try {
    // Only once the finished recording has been handed over may the spool go; before that, its
    // retention setting is left alone.
    if (hasReadySnapshot) co_await job.progressiveFeed->setRetainsSpoolForRecovery(false);
    co_await job.progressiveFeed->detach();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  if (!failure) co_return;
  job.failureAttempt->report(Step::feedCleanup, failure);
  const Record& record = *job.record;
  // The warning is for the record as it is now, so it is dropped if the record has moved to
  // another job, is detached or is being deleted.
  if (record.postRecordingJobIdentity() == job.identity && record.modelContext() != nullptr &&
      !state_.deletionTombstones.contains(record.id())) {
    state_.setWarning(record.id(), Reason::Case::temporaryAudioCleanupWarning);
  }
}

// Defers whoever waits on the feed or on the hand-off. Unlike abandonInput it neither fails the
// hand-off nor detaches the feed, so the job can go on later.
Task<void> ProgressiveJobs::deferWaiters(Job job) {
  co_await hopTo(MainActor::executor());
  if (job.progressiveFeed) co_await job.progressiveFeed->deferWaitingReader();
  if (job.progressiveHandoff) co_await job.progressiveHandoff->deferWaiter();
}

}  // namespace post_recording_queue
}  // namespace korvello
