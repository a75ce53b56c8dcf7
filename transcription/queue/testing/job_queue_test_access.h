// The job queue's test seam: its invariants and the state its own tests
// read or set the way later operations will, which the application never
// touches. Each forwards to the queue's private member of the same name.
//
// Main actor only, as the queue.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/queue/internal/job_queue.h"

namespace korvello {

class JobQueueTestAccess {
public:
  // The broken queue invariants, one line each; none when sound.
  static std::vector<std::string> invariantViolations(const JobQueue& q) { return q.invariantViolationsForTesting(); }
  static bool terminationCleanupRegistered(const JobQueue& q) { return q.terminationCleanupRegisteredForTesting(); }
  static const std::map<Uuid, PostRecordingJobSnapshot>& failedSnapshots(const JobQueue& q) {
    return q.failedSnapshotsForTesting();
  }
  static void insertDeletionTombstone(JobQueue& q, const Uuid& recordID) {
    q.insertDeletionTombstoneForTesting(recordID);
  }
  static void insertReadySnapshot(JobQueue& q, const Uuid& jobIdentity, PostRecordingJobSnapshot snapshot) {
    q.insertReadySnapshotForTesting(jobIdentity, std::move(snapshot));
  }
  // Queues a progressive job without a feed or a hand-off.
  static void appendProgressiveJob(JobQueue& q, JobQueue::Job job) { q.appendProgressiveJobForTesting(std::move(job)); }
  static std::optional<Uuid> processorJobIdentity(const JobQueue& q) { return q.processorJobIdentityForTesting(); }
  static bool hasProcessingTask(const JobQueue& q) { return q.hasProcessingTaskForTesting(); }
  // The processor call of a run of `job`, and a progress report of it.
  static Task<PostRecordingCommitResult> runProcessor(JobQueue& q, JobQueue::Job job) {
    return q.runProcessorForTesting(std::move(job));
  }
  static void applyProcessingProgress(JobQueue& q, const PostRecordingProcessingProgress& progress,
                                      const JobQueue::Job& job) {
    q.applyProcessingProgressForTesting(progress, job);
  }
};

}  // namespace korvello
