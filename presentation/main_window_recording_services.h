// What the main window needs to record: the recording area's commands (the
// start, the stop with everything after it, the running recording's
// commands and the readout), and small seams the composition root fills:
// the termination bookkeeping (`WindowRecordingTermination`, whose owner
// sits above the window), and the ports of the store's saves, the
// meeting-access notes, the new records' clock and the audio retry. The job
// queue (as the window's rows and live poll read it) and the import's
// activity are the areas' own ports. Plus the window's launch pass and its
// hand-off to the automatic summaries.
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
#include "platform/store/model_saving.h"
#include "platform/store/observation.h"
#include "presentation/new_work_gate.h"
#include "recording/session/recording_commands.h"
#include "recording/session/recording_registration.h"
#include "records/recording_termination_stop.h"
#include "services/recording_import/recording_import_activity.h"
#include "transcription/queue/record_job_activity.h"

namespace korvello {

class Record;
class RecordFolder;

namespace store {
class ModelContext;
}

// The process-wide bookkeeping of the running recording. A recording
// registered here is named by its cleanup token's identifier.
class WindowRecordingTermination : public NewWorkGate, public RecordingRegistration {
public:
  virtual ~WindowRecordingTermination() = default;
  // Whether any recording is registered now.
  virtual bool hasActiveRecording() const = 0;
  // None while the application terminates or an update is installed.
  // `stop` ends the recording at termination for its duration; held weakly.
  virtual std::optional<Uuid> beginRecording(Uuid recordID, std::weak_ptr<RecordingTerminationStop> stop) = 0;
  virtual bool isActiveRecording(const Uuid& token) const = 0;
};

// The meeting-access catalog as the start of a new record notes it (under
// its lock, logging its own failures); a build without a catalog notes nothing.
class WindowRecordObservation {
public:
  virtual ~WindowRecordObservation() = default;
  virtual void noteRecordObserved(const Uuid& recordID) = 0;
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
  std::shared_ptr<RecordingCommands> commands;
  std::shared_ptr<RecordJobActivity> postRecordingQueue;
  std::shared_ptr<WindowRecordingTermination> termination;
  // Where new records are inserted; must outlive the window's tasks.
  store::ModelContext* modelContext = nullptr;
  std::shared_ptr<store::ModelSaving> modelSaving;
  std::shared_ptr<WindowRecordObservation> recordObservation;
  std::shared_ptr<RecordingImportActivity> importActivity;
  // The library's "records" directory.
  FileURL recordsDirectory;
  // The clock the live-progress poll sleeps on; must outlive the window's tasks.
  MonotonicClock* pollClock = nullptr;
  std::shared_ptr<NewRecordClock> clock;
  std::shared_ptr<AudioPreparationRetry> audioPreparationRetry;
};

// The application's ready work, which the window's launch pass awaits
// after the library's settlement.
class WindowReadyWork {
public:
  virtual ~WindowReadyWork() = default;
  // Awaited once per process.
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
