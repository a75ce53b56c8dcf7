// Cancellation, record deletion and termination.
#include <algorithm>

#include "core/concurrency/main_actor.h"
#include "records/record.h"
#include "transcription/queue/internal/job_queue_parts.h"

namespace korvello {

using post_recording_queue::QueueState;
using post_recording_queue::Reason;

// Stops a record's transcription work for three causes: the user's cancel, the record's deletion
// and the app's termination. Each hops to the main actor, takes waiting jobs out of the queue
// before giving up their input, and leaves a running job to cancelActiveJob, which cancels its
// task and waits for it to end. The causes meet in the shared QueueState: a tombstone or the
// terminating flag turns later user cancels away. A deletion's tombstone stands until
// endRecordDeletion lifts it.
Task<void> JobQueue::cancel(Uuid recordID) {
  co_await hopTo(MainActor::executor());
  QueueState& s = *state_;
  if (s.isTerminating || s.deletionTombstones.contains(recordID)) co_return;
  // A waiting file job is taken as a stopped progressive one is, so the
  // user's cancel never passes silently; a recording still running stays.
  auto taken = std::ranges::find_if(s.queuedJobs, [&](const Job& job) {
    if (job.record->id() != recordID) return false;
    return job.isProgressive() ? s.readySnapshotsByJobIdentity.contains(job.identity) : job.fileSnapshot.has_value();
  });
  if (taken == s.queuedJobs.end()) {
    co_await cancelActiveJob(recordID, CancellationDisposition::user);
    co_return;
  }
  // Copied because the iterator points into the vector that setQueuedJobs is about to replace.
  Job job = *taken;
  auto jobs = s.queuedJobs;
  jobs.erase(jobs.begin() + (taken - s.queuedJobs.begin()));
  s.setQueuedJobs(std::move(jobs));
  std::optional<PostRecordingJobSnapshot> snapshot;
  if (job.isProgressive()) {
    // The search accepted this job only with an entry here, and nothing has suspended since, so
    // the lookup finds it. The copy outlives the erase below.
    snapshot = s.readySnapshotsByJobIdentity.at(job.identity);
    co_await progressive_->abandonInput(job);
    s.readySnapshotsByJobIdentity.erase(job.identity);
  } else {
    snapshot = job.fileSnapshot;
  }
  s.removeActivity(recordID);
  s.progressiveFailuresAwaitingStop.erase(recordID);
  s.recordFailure(snapshot, Reason(Reason::Case::cancelledByUser), recordID);
  s.saveFailedStatus(job, false);
  if (job.isProgressive()) s.deps.progressiveContexts->releasePublicationContext(recordID);
  startNextJobIfPossible();
  s.releaseTerminationCleanupIfIdle();
}

Task<void> JobQueue::cancelActiveJob(Uuid recordID, CancellationDisposition disposition) {
  co_await hopTo(MainActor::executor());
  QueueState& s = *state_;
  if (!s.activeJob || s.activeJob->record->id() != recordID || !s.processingTask) co_return;
  Uuid identity = s.activeJob->identity;
  TaskHandle<void> task = *s.processingTask;
  // A second request for the same run joins the first and can only raise its disposition: user (0)
  // followed by termination (2) becomes termination, and a later deletion (1) leaves that as it
  // is.
  if (s.cancellationRequest && s.cancellationRequest->jobIdentity == identity) {
    auto strength = [](CancellationDisposition d) {
      switch (d) {
        case CancellationDisposition::termination: return 2;
        case CancellationDisposition::deletion: return 1;
        case CancellationDisposition::user: return 0;
      }
      return 0;
    };
    if (strength(disposition) > strength(s.cancellationRequest->disposition)) {
      s.cancellationRequest->disposition = disposition;
    }
    co_await task.value();
    co_return;
  }
  s.cancellationRequest = CancellationRequest{identity, disposition};
  // Set before the task is cancelled, so the run's end finds it and leaves starting the next job
  // to this method, which lifts it again below.
  s.advanceSuspensions.insert(identity);
  task.cancel();
  if (s.processorJobIdentity == identity && s.deps.processor) co_await s.deps.processor->cancelProgressive();
  co_await task.value();
  co_await hopTo(MainActor::executor());
  s.advanceSuspensions.erase(identity);
  // Read after the waits, since termination may have begun meanwhile; then no further job is
  // started.
  if (s.isTerminating) {
    s.releaseTerminationCleanupIfIdle();
  } else {
    startNextJobIfPossible();
  }
}

Task<void> JobQueue::beginRecordDeletion(Uuid recordID) {
  co_await hopTo(MainActor::executor());
  QueueState& s = *state_;
  // Comes before the first wait on the jobs, so a user's cancel arriving during the deletion
  // returns at once.
  s.deletionTombstones.insert(recordID);
  std::vector<Job> taken;
  std::vector<Job> kept;
  for (const Job& job : s.queuedJobs) (job.record->id() == recordID ? taken : kept).push_back(job);
  if (!taken.empty()) {
    s.setQueuedJobs(std::move(kept));
    for (const Job& job : taken) {
      co_await progressive_->abandonInput(job);
      s.readySnapshotsByJobIdentity.erase(job.identity);
    }
    s.removeActivity(recordID);
  }
  if (s.activeJob && s.activeJob->record->id() == recordID) {
    co_await cancelActiveJob(recordID, CancellationDisposition::deletion);
  }
  // Cleared only after the cancelled run has been awaited, so that what its end wrote about the
  // record goes too.
  s.removeCompletionEventsOf(recordID);
  s.failedSnapshots.erase(recordID);
  s.removeFailureReason(recordID);
  s.removeWarning(recordID);
  s.progressiveFailuresAwaitingStop.erase(recordID);
  s.deps.progressiveContexts->releasePublicationContext(recordID);
  s.releaseTerminationCleanupIfIdle();
}

void JobQueue::endRecordDeletion(const Uuid& recordID) {
  state_->deletionTombstones.erase(recordID);
}

Task<void> JobQueue::prepareForTermination() {
  co_await hopTo(MainActor::executor());
  QueueState& s = *state_;
  if (s.isTerminating) co_return;
  // Set before any job is given up, so a repeated call returns immediately, without waiting for
  // the first to finish.
  s.isTerminating = true;
  std::vector<Job> dropped = s.queuedJobs;
  s.setQueuedJobs({});
  for (const Job& job : dropped) {
    co_await progressive_->abandonInput(job);
    s.readySnapshotsByJobIdentity.erase(job.identity);
  }
  // Dropped jobs lose only their activity here; unlike a user's cancel, no failure is recorded and
  // no failed status saved.
  for (const Job& job : dropped) s.removeActivity(job.record->id());
  if (s.activeJob) co_await cancelActiveJob(s.activeJob->record->id(), CancellationDisposition::termination);
  s.releaseTerminationCleanupIfIdle();
}

}  // namespace korvello
