// `RecordingRun`: one recording of a new record, from the moment
// `RecordingCommands::begin` claimed the session for it until it ends: its
// stop takes it over, the session's own completion is settled, or its start
// ends without a recording. The window keeps the run while it is the
// window's recording, renders its readout and learns of its end by
// observing it; the run's identity is that lifetime.
//
//   std::shared_ptr<RecordingRun> run = commands.begin(newRecording);
//   ObserverRegistration observed = run->observe([&] { if (run->end()) forget(run); });
//   co_await run->pauseOrResume(true);
//   run->stop();
//
// The run runs its own protocol: the start and its outcomes, the stop (the
// user's, which the indicator must show, and the window's close, which
// finishes whatever the session is), the settlement of a completion the
// session stored for it, and the finalization with the hand-over to the
// job queue.
//
// Main actor only: every member and every callback. Ownership rule: held in
// a `shared_ptr`; its start and its finalization hold it until they end,
// every other continuation holds it weakly. The collaborators are shared.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "audio/runtime/recording_runtime_token.h"
#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "core/observer_list.h"
#include "core/uuid.h"
#include "domain/settings/audio_input_source.h"
#include "platform/store/observation.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

class PostRecordingIntake;
class Record;
class RecordingFinalizationCoordinator;
class RecordingRegistration;
class RecordingSessionController;

namespace store {
class ModelSaving;
}

class RecordingRun final : public std::enable_shared_from_this<RecordingRun> {
public:
  // What a run works with, shared by every run of the commands that made it.
  struct Parts {
    std::shared_ptr<RecordingSessionController> session;
    std::shared_ptr<RecordingFinalizationCoordinator> finalization;
    std::shared_ptr<PostRecordingIntake> intake;
    std::shared_ptr<RecordingRegistration> registration;
    std::shared_ptr<store::ModelSaving> saving;
    // The library's "records" directory, for the job's snapshot.
    FileURL recordsDirectory;
  };

  enum class End {
    stopped,               // a stop took the recording over
    completed,             // the session's own completion was settled
    stoppedBeforeCapture,  // a stop came while it only started
    startNotAllowed,       // the termination began before the start
    startFailed,           // the start failed: the record is marked failed
  };
  enum class StopCause {
    user,          // the indicator must show this run, not yet stopping
    windowClosed,  // finishes whatever the session is
  };

  // Made by `reserve` once the session is reserved
  // for `runtimeToken` and the recording registered as `registration` (and
  // by tests over a session they placed). From here on the run settles a
  // completion the session stores for it; `start` runs its start.
  static std::shared_ptr<RecordingRun> make(std::shared_ptr<const Parts> parts, std::shared_ptr<Record> record,
                                            Uuid registration, RecordingRuntimeToken runtimeToken);
  // Registers the recording of `record` and reserves the session for it,
  // then makes its run: null when the registration refuses; the
  // reservation's refusal is thrown after the registration ends.
  static std::shared_ptr<RecordingRun> reserve(std::shared_ptr<const Parts> parts, std::shared_ptr<Record> record);
  RecordingRun(std::shared_ptr<const Parts> parts, std::shared_ptr<Record> record, Uuid registration,
               RecordingRuntimeToken runtimeToken);
  RecordingRun(const RecordingRun&) = delete;
  RecordingRun& operator=(const RecordingRun&) = delete;

  // Starts the reserved session in a task of its own, which holds the run;
  // whether the bookkeeping still allows the start is asked there.
  void start();

  const std::shared_ptr<Record>& record() const { return record_; }
  // The run as the floating indicator names it.
  RecordingIndicatorIdentity identity() const;

  // ---- Its end and its changes
  // Set once; the holder lets go of the run.
  const std::optional<End>& end() const { return end_; }
  // `onChange` when the start has captured (the input controls may show
  // something new) and when the run ends; not after the end.
  [[nodiscard]] ObserverRegistration observe(std::function<void()> onChange);

  // ---- The one stop
  // Nothing once the run has ended. A stop of the user does nothing unless
  // the indicator shows this run, not yet stopping; a start still under way
  // takes it and ends the run itself. Otherwise the run ends now, its
  // duration is saved and its finalization begins.
  void stop(StopCause cause = StopCause::user);

  // ---- The running recording's commands
  // False, having done nothing, unless the session records this run and is
  // not stopping; throws the runtime's refusal.
  Task<bool> pauseOrResume(bool pause);
  // Throws the runtime's refusal while the session is active.
  Task<void> setMuted(bool muted, AudioInputSource input);
  // These three do nothing unless the session records this run; they never
  // throw: failures become the session's issues.
  Task<void> selectMicrophone(std::string deviceUID);
  Task<void> retrySystemAudio();
  void dismissMicrophoneIssue(const Uuid& issueID);

  // ---- Its readout (observed reads)
  std::optional<RecordingInputControlState> inputControlState() const;
  // The session records this run (it may be stopping).
  bool isActive() const;
  // The floating indicator shows this run.
  bool isShownByIndicator() const;
  // The session stops this run.
  bool isStopping() const;

private:
  void observeCompletions();
  static Task<void> runStart(std::shared_ptr<RecordingRun> self);
  // The start has told its outcome.
  void started();
  void endWith(End end);
  // The end by the window's close, or by a user's stop the start did not take.
  void finish();
  // Takes and applies a completion the session stored for this run; false
  // when there is none.
  bool settleCompletion();
  // The finalization of the stopped recording, fenced by its operation token.
  Task<void> finalize(Uuid operationRecordID, Uuid operationID, std::optional<RecordingSessionStopResult> stopResult);
  void saveModel() const;

  const std::shared_ptr<const Parts> parts_;
  const std::shared_ptr<Record> record_;
  // The termination bookkeeping's name of the recording, and the session's.
  const Uuid registration_;
  const RecordingRuntimeToken runtimeToken_;
  std::optional<End> end_;
  ObserverList<> observers_;
  // The session's completions, until the run ends.
  store::ObservationToken completions_;
};

}  // namespace korvello
