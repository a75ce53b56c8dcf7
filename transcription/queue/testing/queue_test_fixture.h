// Test fixture of the post-recording job queue: a temporary record library
// on a real store, a scripted processor, model readiness the test decides, a
// recording termination storage and ports that record every call. `settle()`
// drives the main loop until idle and checks the queue's invariants, so a
// test calls it after every step.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "records/post_recording_job_records.h"
#include "records/record.h"
#include "records/testing/temporary_record_library.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/queue/internal/job_queue.h"
#include "transcription/queue/post_recording_processing_coordinator_error.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"
#include "transcription/queue/testing/scripted_post_recording_processor.h"

namespace korvello::testing {

class QueueTest : public ::testing::Test {
protected:
  using Readiness = ModelResourceAvailability::RequiredReadiness;
  using ErrorCase = PostRecordingProcessingCoordinatorError::Case;
  using ReasonCase = PostRecordingFailureReason::Case;

  QueueTest();
  ~QueueTest() override;

  // Ends what the test left running, as termination would, so that no task
  // outlives the test.
  void TearDown() override;

  // A queue over the fixture's recorders; `configure` changes its
  // dependencies first.
  std::shared_ptr<JobQueue> make(bool suspended = true, bool deferred = false);

  void settle();
  // Runs the queue's ready handler as the root will.
  void release();

  // A saved record of the library with its durable intent written.
  std::shared_ptr<Record> pendingRecord(std::string_view title = "Weekly");
  PostRecordingJobSnapshot snapshotOf(const Record& record);
  std::shared_ptr<Record> queuedRecord(std::string_view title = "Weekly");

  // Runs an async operation of the queue as a main-actor task to its end.
  std::exception_ptr run(std::function<Task<void>()> action);

  static std::optional<ErrorCase> coordinatorError(const std::function<void()>& body);

  std::optional<ReasonCase> reasonOf(const Record& record) const;
  std::optional<ReasonCase> warningOf(const Record& record) const;
  std::optional<PostRecordingProcessingActivity> activityOf(const Record& record) const;
  bool isActive(const Record& record) const;

  // How a job run on random weights may end: completed, or failed with a
  // journal of its own cycle that proves the incomplete end, keeping its
  // identity for a retry.
  void expectCompletedOrConfirmedIncomplete(const Record& record, const PostRecordingJobSnapshot& snapshot,
                                            const Uuid& identity) const;

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  std::shared_ptr<ScriptedPostRecordingProcessor> processor = std::make_shared<ScriptedPostRecordingProcessor>();
  std::function<void(JobQueue::Dependencies&)> configure;
  std::shared_ptr<JobQueue> queue;

  Readiness readiness{Readiness::Ready{}};
  std::uint64_t revision = 1;
  std::optional<AsyncStream<std::uint64_t>::Continuation> revisions;
  std::vector<ModelResourceConfiguration> checkedConfigurations;
  std::function<void()> onReadinessCheck;

  std::vector<FeedbackIssue> feedbackIssues;
  std::vector<PostRecordingFailureDiagnostic> diagnostics;
  // The record edits the queue holds now, and how many it began.
  std::vector<PostRecordingJobRecords::Lease> openEdits;
  int editsBegun = 0;
  std::map<Uuid, PostRecordingJobRecords::Lease> heldForJobEnd;
  // The job records the last queue made was given unless `configure` replaced them.
  std::shared_ptr<PostRecordingJobRecords> jobRecords;
  // Answers the job records' lookups.
  std::shared_ptr<PostRecordingJobRecords> storedRecords;
  int statusSaves = 0;
  bool failStatusSaves = false;
  bool statusSavesMeetAFullDisk = false;  // they fail with ENOSPC
  std::function<void()> onStatusSaved;
  std::vector<std::string> checkpointSaves;
  std::function<void()> onCheckpointSaved;
  bool deleteAudio = true;
  bool failAudioDeletion = false;
  std::vector<Uuid> deletedAudio;
  bool failStagingClean = false;
  std::vector<Uuid> stagingCleans;
  bool eventEligible = true;
  std::optional<Uuid> summarizing;  // the record whose summary is being made
  std::vector<Uuid> completed;
  std::vector<Uuid> saved;
  std::vector<PostRecordingJobContext> registeredContexts;
  std::vector<Uuid> releasedContexts;
  int registrations = 0;
  int completions = 0;
  bool allowsStart = true;
  AppTerminationCleanupRegistration::Cleanup terminationCleanup;

private:
  class Ports;

  Task<Readiness> checkReadiness(ModelResourceConfiguration configuration);
  Task<AsyncStream<std::uint64_t>> makeReadinessStream();
};

}  // namespace korvello::testing
