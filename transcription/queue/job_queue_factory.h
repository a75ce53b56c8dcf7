// The job queue's one factory: the composition root hands it the queue's
// dependencies and gets back the queue's faces, the only names of the queue
// above this area; the queue itself stays this area's own.
//
//   JobQueueFaces queue = makeJobQueue(std::move(dependencies), /*isStartupSuspended=*/true, deferred);
//   recordingSession.progressiveJobs = queue.progressiveJobs;
//
// Main actor only. Ownership rule: every face shares the one queue.
#pragma once

#include <memory>

#include "core/concurrency/monotonic_clock.h"
#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "records/app_termination_cleanup_registration.h"
#include "records/post_recording_job_records.h"
#include "transcription/postrecording/post_recording_processing.h"
#include "transcription/queue/job_queue_faces.h"
#include "transcription/queue/post_recording_model_readiness.h"
#include "transcription/queue/post_recording_problem_reporting.h"
#include "transcription/processor/post_recording_progressive_contexts.h"
#include "transcription/queue/post_recording_record_files.h"
#include "transcription/queue/post_recording_summary_trigger.h"
#include "transcription/queue/post_recording_transcript_follow_up.h"

namespace korvello {

// What the composition root injects. Every port is required (never null);
// what a build does not offer is a port that does nothing. The queue and
// its running jobs share them.
struct JobQueueDependencies {
  std::shared_ptr<PostRecordingProcessing> processor;
  std::shared_ptr<PostRecordingModelReadiness> modelReadiness;
  std::shared_ptr<PostRecordingProblemReporting> problemReporting;
  std::shared_ptr<PostRecordingRecordFiles> recordFiles;
  std::shared_ptr<PostRecordingSummaryTrigger> summaryTrigger;
  std::shared_ptr<PostRecordingTranscriptFollowUp> transcriptFollowUp;
  std::shared_ptr<PostRecordingProgressiveContexts> progressiveContexts;
  FileURL allowedRecordsRoot;
  std::shared_ptr<AppTerminationCleanupRegistration> terminationCleanupRegistration =
      AppTerminationCleanupRegistration::neutral();
  // The record edits the queue makes (its status saves among them), and the
  // edit a job's publication hands to the job's end.
  std::shared_ptr<PostRecordingJobRecords> jobRecords;
  // Paces the look for room after a job the full disk stopped.
  std::shared_ptr<MonotonicClock> roomClock = std::make_shared<SystemMonotonicClock>();
  // What the queue itself reads of a record's published files.
  std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production();
};

// A queue that starts suspended (until its control lifts it) and deferring
// for power saving as asked.
JobQueueFaces makeJobQueue(JobQueueDependencies dependencies, bool isStartupSuspended = true,
                           bool transcriptionDeferredForPowerSaving = false);

}  // namespace korvello
