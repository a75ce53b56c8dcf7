// `RecordAudioPreparationCoordinator`: brings records whose recorded audio
// is not yet their finished audio file, or whose ready audio never reached
// the post-recording queue, to a queued job. It runs the session
// controller's audio preparation of a record at most once at a time (every
// further caller for the record joins that run and receives its result), as
// a finalization operation so that it never overlaps another finalization
// of the record and stops for a deletion or termination; afterwards it
// writes the durable intent, marks the audio ready and enqueues the job, in
// that order, or saves the failure on the record. At launch it also takes
// the records of interrupted direct-capture recordings whose audio waits in
// the recovery folder, whatever state they were saved in.
//
//   auto coordinator = RecordAudioPreparationCoordinator::make(collaborators);
//   co_await coordinator->resumeInterruptedPreparations(storedRecords);  // at launch
//   RecordingSessionStopResult result = co_await coordinator->retryPreparation(record);
//
// Main actor only; no locks. Ownership rule: made once by the composition
// root and shared with the window; holds its collaborators strongly, and
// its runs hold it until they end.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/uuid.h"
#include "records/application_termination.h"
#include "records/interrupted_audio_preparations.h"
#include "recording/session/audio_preparation_retry.h"
#include "recording/session/internal/recording_finalization_coordinator.h"
#include "recording/values/recording_session_values.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/queue/audio_preparation_outcomes.h"
#include "transcription/queue/post_recording_intake.h"

namespace korvello {

class Record;
class RecordingSessionController;

class RecordAudioPreparationCoordinator final
    : public InterruptedAudioPreparations,
      public AudioPreparationRetry,
      public std::enable_shared_from_this<RecordAudioPreparationCoordinator> {
public:
  struct Collaborators {
    std::shared_ptr<RecordingSessionController> sessionController;
    // The job queue, through the admission and the outcomes it is told.
    std::shared_ptr<PostRecordingIntake> intake;
    std::shared_ptr<AudioPreparationOutcomes> outcomes;
    std::shared_ptr<RecordingFinalizationCoordinator> finalizationCoordinator;
    // Where a record's job snapshot (the queue's input) resolves its files.
    FileURL recordsDirectory;
    // Required.
    std::shared_ptr<const ApplicationTermination> termination;
  };

  static std::shared_ptr<RecordAudioPreparationCoordinator> make(Collaborators collaborators);
  explicit RecordAudioPreparationCoordinator(Collaborators collaborators);

  // At launch, one record after another in list order: the queue resumes a
  // job that only waited for the audio, then every record that still needs
  // it is prepared (results dropped). Never throws.
  Task<void> resumeInterruptedPreparations(std::vector<std::shared_ptr<Record>> records) override;
  // The user's retry of one record's failed audio preparation. Never throws.
  Task<RecordingSessionStopResult> retryPreparation(std::shared_ptr<Record> record);
  // The window's retry: `retryPreparation` with its result dropped.
  bool offersRetry() const override { return true; }
  Task<void> retryAudioPreparation(std::shared_ptr<Record> record) override;

  // Whether a run of the record is under way (its callers join it).
  bool hasSharedRun(const Uuid& recordID) const { return sharedOperations_.contains(recordID); }

private:
  struct SharedOperation {
    Uuid identity;
    TaskHandle<RecordingSessionStopResult> task;
  };
  class ResultBox;

  Task<RecordingSessionStopResult> sharedRun(std::shared_ptr<Record> record, bool isLaunchRecovery);
  Task<RecordingSessionStopResult> orchestratePreparation(std::shared_ptr<Record> record, bool isLaunchRecovery);
  Task<RecordingSessionStopResult> handOverReadyAudio(std::shared_ptr<Record> record);
  Task<void> runPreparationOperation(std::shared_ptr<Record> record, std::shared_ptr<ResultBox> box,
                                     bool isLaunchRecovery, RecordingFinalizationCoordinator::OperationToken token);
  void markPostRecordingFailed(Record& record, ResultBox& box);
  // An interrupted direct-capture recording whose audio waits in the
  // recovery folder; `withRecoveredAudio` is the folder's listing.
  bool hasRecoveredAudio(const Record& record, const std::set<Uuid>& withRecoveredAudio) const;
  bool isTerminating() const;

  const Collaborators collaborators_;
  std::map<Uuid, SharedOperation> sharedOperations_;
};

}  // namespace korvello
