// What the main window needs to record: the recording session and the
// finalization coordinator themselves, and two small seams the composition
// root fills: the termination bookkeeping (`WindowRecordingTermination`,
// whose owner sits above the window) and the post-recording job queue as the
// window calls it (`WindowPostRecordingQueue`, with
// `ProductionWindowPostRecordingQueue` over the real queue), and the ports
// of the store's saves, the meeting-access notes, the import's activity, the
// new records' clock and the audio retry. Plus the window's launch pass and
// its hand-off to the automatic summaries.
//
// Main actor only: every member and every function. Ownership rule: values
// of shared pointers; the window's tasks keep what they use alive until they
// end.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/date.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "platform/store/observation.h"
#include "presentation/model_saving.h"
#include "presentation/new_work_gate.h"
#include "records/application_termination.h"
#include "records/recording_termination_stop.h"
#include "transcription/core/post_recording_job_snapshot.h"

namespace korvello {

class PostRecordingProcessingCoordinator;
class Record;
class RecordFolder;
class RecordingFinalizationCoordinator;
class RecordingSessionController;

namespace store {
class ModelContext;
}

// The process-wide bookkeeping of the running recording. A recording
// registered here is named by its cleanup token's identifier.
class WindowRecordingTermination : public NewWorkGate, public ApplicationTermination {
public:
  virtual ~WindowRecordingTermination() = default;
  // Whether any recording is registered now.
  virtual bool hasActiveRecording() const = 0;
  // None while the application terminates or an update is installed.
  // `stop` ends the recording at termination for its duration; held weakly.
  virtual std::optional<Uuid> beginRecording(Uuid recordID, std::weak_ptr<RecordingTerminationStop> stop) = 0;
  virtual bool isActiveRecording(const Uuid& token) const = 0;
  // Ends the registration only while it is this token's.
  virtual void endRecording(const Uuid& token) = 0;
};

// The job queue as the window's finalization and live poll call it.
class WindowPostRecordingQueue {
public:
  virtual ~WindowPostRecordingQueue() = default;
  virtual bool hasActivity(const Uuid& recordID) const = 0;
  // The record's job waits for models to be installed and does no work.
  virtual bool isWaitingForModels(const Uuid& recordID) const = 0;
  virtual bool hasProgressiveJob(const Uuid& recordID) const = 0;
  // A progressive job of the record failed while it recorded.
  virtual bool hasProgressiveFailureAwaitingStop(const Uuid& recordID) const = 0;
  // Status pending with a job identity.
  virtual bool hasDurableIntent(const Record& record) const = 0;
  // Throws when the intent cannot be saved.
  virtual void persistDurableIntent(const std::shared_ptr<Record>& record) = 0;
  // True when the record's progressive job took the snapshot.
  virtual Task<bool> markProgressiveRecordingReady(std::shared_ptr<Record> record,
                                                   PostRecordingJobSnapshot snapshot) = 0;
  // Throws when the job cannot be queued.
  virtual void enqueue(const std::shared_ptr<Record>& record, const PostRecordingJobSnapshot& snapshot,
                       bool suppressesAutomaticSummary) = 0;
  virtual Task<void> failProgressiveRecording(Uuid recordID, std::exception_ptr error) = 0;
  virtual Task<void> syncProgressiveFeedState(Uuid recordID) = 0;
};

class ProductionWindowPostRecordingQueue final : public WindowPostRecordingQueue {
public:
  explicit ProductionWindowPostRecordingQueue(std::shared_ptr<PostRecordingProcessingCoordinator> queue);
  bool hasActivity(const Uuid& recordID) const override;
  bool isWaitingForModels(const Uuid& recordID) const override;
  bool hasProgressiveJob(const Uuid& recordID) const override;
  bool hasProgressiveFailureAwaitingStop(const Uuid& recordID) const override;
  bool hasDurableIntent(const Record& record) const override;
  void persistDurableIntent(const std::shared_ptr<Record>& record) override;
  Task<bool> markProgressiveRecordingReady(std::shared_ptr<Record> record, PostRecordingJobSnapshot snapshot) override;
  void enqueue(const std::shared_ptr<Record>& record, const PostRecordingJobSnapshot& snapshot,
               bool suppressesAutomaticSummary) override;
  Task<void> failProgressiveRecording(Uuid recordID, std::exception_ptr error) override;
  Task<void> syncProgressiveFeedState(Uuid recordID) override;

private:
  std::shared_ptr<PostRecordingProcessingCoordinator> queue_;
};

// The meeting-access catalog as the start of a new record notes it (under
// its lock, logging its own failures); a build without a catalog notes nothing.
class WindowRecordObservation {
public:
  virtual ~WindowRecordObservation() = default;
  virtual void noteRecordObserved(const Uuid& recordID) = 0;
};

// Whether the import controller is idle; a build without import: always.
class WindowImportActivity {
public:
  virtual ~WindowImportActivity() = default;
  virtual bool isImportIdle() const = 0;
};

// The wall clock of new records.
class NewRecordClock {
public:
  virtual ~NewRecordClock() = default;
  virtual Date now() const = 0;
};

// Prepares a record's audio again (a preparation running for it is joined);
// never throws. Not offered: the window offers no retry.
class AudioPreparationRetry {
public:
  virtual ~AudioPreparationRetry() = default;
  virtual bool offersRetry() const = 0;
  virtual Task<void> retryAudioPreparation(std::shared_ptr<Record> record) = 0;
};

// The ports below are never null.
struct MainWindowRecordingServices {
  std::shared_ptr<RecordingSessionController> sessionController;
  std::shared_ptr<RecordingFinalizationCoordinator> finalizationCoordinator;
  std::shared_ptr<WindowPostRecordingQueue> postRecordingQueue;
  std::shared_ptr<WindowRecordingTermination> termination;
  // Where new records are inserted; must outlive the window's tasks.
  store::ModelContext* modelContext = nullptr;
  std::shared_ptr<ModelSaving> modelSaving;
  std::shared_ptr<WindowRecordObservation> recordObservation;
  std::shared_ptr<WindowImportActivity> importActivity;
  // The library's "records" directory.
  FileURL recordsDirectory;
  // The clock the live-progress poll sleeps on; must outlive the window's tasks.
  MonotonicClock* pollClock = nullptr;
  std::shared_ptr<NewRecordClock> clock;
  std::shared_ptr<AudioPreparationRetry> audioPreparationRetry;
};

// The steps of the window's launch pass. Not offered: the pass runs none of
// them (nor the hops after them).
class WindowLaunchPass {
public:
  virtual ~WindowLaunchPass() = default;
  virtual bool isOffered() const = 0;
  // Finishes directory operations a crash cut short; may throw.
  virtual Task<void> settleCommittedDeletions() = 0;
  // The records whose placement could not be settled.
  virtual Task<std::set<Uuid>> reconcilePlacements(std::vector<std::shared_ptr<Record>> records,
                                                   std::vector<std::shared_ptr<RecordFolder>> folders) = 0;
  virtual void refreshMeetingAccess(const std::set<Uuid>& unsettled) = 0;
  virtual Task<void> resumeInterruptedPreparations(std::vector<std::shared_ptr<Record>> records) = 0;
  // The application's ready work; awaited once per process.
  virtual Task<void> onReady() = 0;
};

// The two moments the window offers finished jobs to the automatic
// summaries: each new first pending completion event of the job queue, and
// the summary generator becoming idle. Not offered: no summaries, and none
// of the others is called.
class WindowSummaryHandOff {
public:
  virtual ~WindowSummaryHandOff() = default;
  virtual bool isOffered() const = 0;
  // The first pending completion event's identifier; absent when none waits.
  virtual std::optional<Uuid> firstPendingCompletionID() const = 0;
  virtual bool isGeneratorBusy() const = 0;
  // Each registers `onChange` until the token is dropped.
  virtual store::ObservationToken observePendingCompletions(std::function<void()> onChange) = 0;
  virtual store::ObservationToken observeGenerator(std::function<void()> onChange) = 0;
  // The trigger bridge over the given records; its result is not the window's.
  virtual void handlePendingCompletions(const std::vector<std::shared_ptr<Record>>& records) = 0;
};

}  // namespace korvello
