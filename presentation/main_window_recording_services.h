// What the main window needs to record: the recording area's commands (a
// new recording's run, which the window holds and stops, and the readout),
// the job queue as the window's rows and live poll read it, the import's
// activity and the audio retry. Plus the window's launch pass and its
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
#include "core/uuid.h"
#include "platform/store/observation.h"
#include "presentation/window_ready_work.h"
#include "recording/session/audio_preparation_retry.h"
#include "recording/session/recording_commands.h"
#include "services/recording_import/recording_import_activity.h"
#include "transcription/queue/record_job_activity.h"

namespace korvello {

class Record;

// Never null: each port starts as the one of a window that records nothing
// (no recording, no job, no import, no retry), which the composition root
// replaces.
struct MainWindowRecordingServices {
  std::shared_ptr<RecordingCommands> commands{std::shared_ptr<void>(), &RecordingCommands::none()};
  std::shared_ptr<RecordJobActivity> postRecordingQueue = RecordJobActivity::none();
  std::shared_ptr<RecordingImportActivity> importActivity = RecordingImportActivity::none();
  // The clock the live-progress poll sleeps on; must outlive the window's
  // tasks. The process's continuous clock unless the root gives its own.
  MonotonicClock* pollClock = &processPollClock();
  std::shared_ptr<AudioPreparationRetry> audioPreparationRetry = AudioPreparationRetry::none();

  static MonotonicClock& processPollClock();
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
