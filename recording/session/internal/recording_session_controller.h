// `RecordingSessionController`: the one owner of the application's
// recordings. It holds at most one session in each of three slots (starting,
// active, stopping), the per-record state the interface shows about
// recordings (issues, input controls, system-audio recovery, the measured
// duration, terminal completions, feedback issues) and the collaborators a
// recording needs.
//
//   auto controller = RecordingSessionController::make(dependencies, recordFeedback, saveRecord,
//                                                      makeMeter, monotonicClock);
//   RecordingRuntimeToken token = controller->reserveStart(*record);
//   RecordingStartOutcome outcome = co_await controller->start(record, token, allowsStart);
//   RecordingSessionStopResult result = co_await controller->stop(recordID, false);
//
// A window reaches the rest through the `RecordingRun` it holds, which
// sequences the steps below for its own run (its stop and what follows it,
// the input controls, the microphone); tests reach single steps through
// testing/recording_session_controller_test_access.h.
//
// Observation: every observed field has a property number; reading it
// through the controller registers the reader with `observationRegistrar()`.
// Assigning an equal whole value to a value field is stored silently; a
// slot assignment and a change of one map entry always notify.
//
// Main actor only: every member runs there and no lock is used; long
// operations re-read the slots after each suspension. Ownership rule: made
// with `make` and held in a `shared_ptr` by the composition root for the
// life of the process; tasks that may outlive a session hold it and the
// session weakly. The duration clock must outlive the controller and its
// tasks. The controller owns its sessions and operations; it refers to
// records without owning them.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "audio/capture/audio_recording_failure.h"
#include "audio/runtime/audio_recording_event.h"
#include "audio/runtime/recording_runtime_token.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/uuid.h"
#include "domain/settings/recording_session_issue.h"
#include "feedback/feedback_issue.h"
#include "platform/store/observation.h"
#include "recording/session/internal/persisted_audio_preparation_input.h"
#include "recording/session/internal/published_audio_staging.h"
#include "recording/session/recording_duration_source.h"
#include "recording/session/recording_indicator_session.h"
#include "recording/session/recording_input_control.h"
#include "recording/session/recording_session_activity.h"
#include "recording/session/recording_session_dependencies.h"
#include "recording/session/recording_start_outcome.h"
#include "recording/values/recording_session_values.h"
#include "records/recording_termination_stop.h"

namespace korvello {

class ActiveRecordingRuntime;
class AudioPreparationRetryOperation;
class ProgressiveAudioFeed;
class ProgressiveAudioFeedError;
class Record;
class RecordingAudioLevelMeter;
class RecordingSessionLifecycleOperation;
class RecordingSessionCommands;
class RecordingSessionControllerTestAccess;
class SegmentedCaptureSegmentStore;

class RecordingSessionController final : public RecordingTerminationStop,
                                         public RecordingDurationSource,
                                         public RecordingIndicatorSession,
                                         public RecordingSessionActivity,
                                         public std::enable_shared_from_this<RecordingSessionController> {
public:
  // The one stop request accepted for the starting or active session.
  struct AcceptedStop {
    enum class Branch {
      beforeCapture,  // the session was only starting: the start ends without a recording
      finish,         // the session records: the stop finishes it
    };
    Uuid recordID;
    RecordingRuntimeToken runtimeToken;
    Branch branch = Branch::beforeCapture;
    friend bool operator==(const AcceptedStop&, const AcceptedStop&) = default;
  };

  // The observed fields, as the registrar numbers them.
  enum ObservedProperty : std::size_t {
    kIssuesByRecordID, kInputControlStatesByRecordID, kSystemAudioRecoveryStatusByRecordID, kDurationSample,
    kTerminalCompletionRevision, kStoppingSession, kAcceptedStop, kAudioPreparationRetryOperations,
    kTerminalCompletions, kLatestRuntimeTokensByRecordID, kFeedbackIssuesByRecordID, kStartingSession,
    kActiveSession, kRecoverableAudioRecordIDs
  };

  using FeedbackIssueRecorder = std::function<void(const FeedbackIssue&)>;
  // Persists a record; may throw.
  using RecordSaver = std::function<void(Record&)>;
  using AudioLevelMeterFactory = std::function<std::shared_ptr<RecordingAudioLevelMeter>()>;

  // `durationNow`: the monotonic clock that times recordings and the
  // one-second sampling; it must outlive the controller and its tasks.
  static std::shared_ptr<RecordingSessionController> make(RecordingSessionDependencies dependencies,
                                                          FeedbackIssueRecorder feedbackIssueRecorder,
                                                          RecordSaver recordSaver,
                                                          AudioLevelMeterFactory makeAudioLevelMeter,
                                                          MonotonicClock& durationNow);
  ~RecordingSessionController();
  RecordingSessionController(const RecordingSessionController&) = delete;
  RecordingSessionController& operator=(const RecordingSessionController&) = delete;

  store::ObservationRegistrar& observationRegistrar() const { return registrar_; }
  const RecordingSessionDependencies& dependencies() const { return dependencies_; }

  // ---- Observed state (each read registers the reader) ------------------------------

  std::optional<RecordingSessionDurationSample> durationSample() const override;
  std::shared_ptr<RecordingSessionLifecycleOperation> stoppingSession() const;
  bool hasStoppingSession() const override { return stoppingSession() != nullptr; }

  // ---- Queries ----------------------------------------------------------------------

  bool isBusy() const override;
  bool isStopping(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken) const;
  std::optional<RecordingIndicatorSessionSnapshot> indicatorSessionSnapshot() const override;
  std::optional<FeedbackIssue> feedbackIssue(const Uuid& recordID) const;
  std::optional<RecordingSessionIssue> sessionIssue(const Uuid& recordID) const;
  std::optional<RecordingInputControlState> inputControlState(const Uuid& recordID) const override;
  std::optional<RecordingSystemAudioRecoveryStatus> systemAudioRecoveryStatus(const Uuid& recordID) const;
  // The active session's token when it records this record.
  std::optional<RecordingRuntimeToken> activeRuntimeToken(const Uuid& recordID) const;
  std::optional<RecordingSessionTerminalCompletion> terminalCompletion(const Uuid& recordID) const;
  // Takes the record's completion when `runtimeToken` is absent or its own;
  // a completion of another session stays.
  std::optional<RecordingSessionTerminalCompletion> removeTerminalCompletion(
      const Uuid& recordID, const std::optional<RecordingRuntimeToken>& runtimeToken);

  // ---- Audio preparation ------------------------------------------------------------

  // After a segmented preparation's clean-up ("cleanupComplete"): clears the
  // hand-off, artifact path and failure, marks "ready" and saves (its error
  // propagates). Any other hand-off state changes nothing.
  void markAudioReady(Record& record);
  // A captured direct-capture record that has no audio file of its own
  // while its recording's audio lies in the recovery folder.
  bool hasRecoveredAudio(const Record& record) const;

  // What is left of a stopped record's audio preparation, decided from its
  // saved fields: a ready segmented record without segments is validated, a
  // failed or handed-off one retried, a direct-capture record left
  // "preparing" by a crash retried when no session holds it; otherwise
  // nothing to do. Never throws.
  Task<RecordingSessionStopResult> prepareRecordedAudio(std::shared_ptr<Record> record);
  // The launch's resumption: a record "preparing", handed off, or "ready"
  // with segments left is retried (after its directory failure is cleared);
  // any other gets nothing to do. Never throws.
  Task<RecordingSessionStopResult> resumeAudioPreparation(std::shared_ptr<Record> record);
  // One retry per record at a time: a segmented record resumes from its
  // saved hand-off state, and every caller meanwhile receives the running
  // retry's result. Never throws.
  Task<RecordingSessionStopResult> retryAudioPreparation(std::shared_ptr<Record> record);

  // ---- Starting a recording ---------------------------------------------------------

  // Claims the starting slot for the record and hands out the token of its
  // session. Throws `sessionAlreadyActive` while any slot is held, then
  // `unsupportedTranscriptionMode` for a cloud record; a refusal changes
  // nothing. Every reservation must be followed by `start`.
  RecordingRuntimeToken reserveStart(const Record& record);
  // Builds and starts the reserved session's runtime. A reservation that is
  // gone, of another record or token, or already started throws
  // `startCancelled` and changes nothing; otherwise the slot is released
  // before the start returns or throws. A failure after the runtime was
  // built is saved on the record ("failed" with its text) and becomes the
  // record's issue; a failing save throws the save's error instead.
  Task<RecordingStartOutcome> start(std::shared_ptr<Record> record, RecordingRuntimeToken runtimeToken,
                                    bool allowsStart);

  // ---- What a session reports ---------------------------------------------------------
  // (The session is its runtime's sink and calls these for its own run.)

  // A level boundary of the capture: raises the active session's revision
  // when it is this run.
  void advanceAudioLevelBoundary(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken);

  // A terminal failure of the run's progressive feed, passed to the job
  // queue while the run is active, or starting without a stop before capture.
  Task<void> reportProgressiveFeedFailure(ProgressiveAudioFeedError error, Uuid recordID,
                                          RecordingRuntimeToken runtimeToken);

  // ---- Start checkpoints ------------------------------------------------------------

  // Throws the shared fatal error, `RecordingSessionError::startCancelled`
  // (no longer the starting session, or cancelled) or
  // `AudioRecordingStartInterruption` (a stop before capture was accepted),
  // in that order of precedence.
  void throwIfStartInterrupted(const RecordingSessionLifecycleOperation& operation) const;

  // ---- The live level ---------------------------------------------------------------

  // The live input level of the record's active session, or 0 when a
  // boundary, an input switch or the session's end came while the meter was
  // read. The read keeps the controller alive.
  Task<double> audioLevel(Uuid recordID) override;

  // ---- Input controls ---------------------------------------------------------------

  // Ends the session's input transition: waiters resume in order, then the
  // state is published again.
  void endTransition(const std::shared_ptr<ActiveRecordingRuntime>& session);

  // ---- Stopping and finishing -------------------------------------------------------

  // Stops whatever session the record has: waits for a start under way
  // (cancelling it unless a stop before capture was accepted), joins a stop
  // of the record under way, or finishes the active session. Another
  // record's stop under way, or nothing to stop, answers at once: the
  // record's stored terminal completion, else the no-session result. Never
  // throws; the duration answered is the one frozen when the stop began.
  Task<RecordingSessionStopResult> stop(Uuid recordID, bool requestCancellation);
  // The stop that termination asks for, cancelling: its duration.
  Task<std::optional<double>> stopForDuration(Uuid recordID) override;

  // ---- Runtime events ---------------------------------------------------------------

  // What the runtime's event callback awaits for each event of the run
  // `runtimeToken` of the record. Never throws.
  Task<void> handleRuntimeEvent(AudioRecordingEvent event, Uuid recordID, RecordingRuntimeToken runtimeToken);

  // ---- The steps a recording run takes (recording_run.h) ------------------------------

  const std::map<Uuid, FeedbackIssue>& feedbackIssuesByRecordID() const;
  // The direct-capture records whose last audio preparation failed while
  // their recorded audio is kept in the recovery folder: a retry can work.
  const std::set<Uuid>& recoverableAudioRecordIDs() const;
  // Whether the starting session's start takes care of a stop (true) or the
  // caller goes on with `acceptStop` and `stop` (false). While the session
  // only starts, the first call records a stop before capture.
  bool requestStop(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken);
  // Records the stop of the session the indicator shows, unless it already
  // shows it stopping.
  void acceptStop(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken);
  bool hasAcceptedStopBeforeCapture(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken) const;
  // Freezes the active session's duration and answers it; for a stopping
  // session, the last sample of its token. An absent token never matches.
  std::optional<double> finishDuration(const Uuid& recordID, const std::optional<RecordingRuntimeToken>& runtimeToken);
  // Applies a command to the record's active session. Returns without doing
  // anything for another record, no session, a running transition or a
  // source that is unavailable; throws the runtime's refusal while the
  // session is still active.
  Task<void> applyInputControl(RecordingInputControl control, Uuid recordID);
  // The user's choice of the catalog's device with this UID: the active
  // session switches to it and keeps it; failures become the session's
  // microphone issue. Never throws.
  Task<void> selectMicrophone(std::string uid, Uuid recordID, RecordingRuntimeToken runtimeToken);
  // Asks a direct-capture runtime to capture system audio again; a refusal
  // keeps the offer and the issue. Never throws.
  Task<void> retrySystemAudio(Uuid recordID, RecordingRuntimeToken runtimeToken);
  void dismissMicrophoneIssue(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken, const Uuid& issueID);

private:
  // Tests reach the steps and the state setters below through
  // testing/recording_session_controller_test_access.h.
  friend class RecordingSessionControllerTestAccess;

  // ---- Single steps and observed state that only tests drive directly ----

  const std::map<Uuid, RecordingInputControlState>& inputControlStatesByRecordID() const;
  std::int64_t terminalCompletionRevision() const;
  const std::optional<AcceptedStop>& acceptedStop() const;
  const std::map<Uuid, std::shared_ptr<AudioPreparationRetryOperation>>& audioPreparationRetryOperations() const;
  const std::map<Uuid, RecordingRuntimeToken>& latestRuntimeTokensByRecordID() const;
  std::shared_ptr<RecordingSessionLifecycleOperation> startingSession() const;
  std::shared_ptr<ActiveRecordingRuntime> activeSession() const;
  // Marks the record "failed" with `message` and saves; a failing save
  // leaves the save error's text on the record and in the result.
  RecordingSessionStopResult failAudioPreparation(Record& record, const std::string& message);
  // The retry of a direct-capture record, whose file was written while it
  // recorded and is never rebuilt: a published file that decodes makes the
  // record "ready" (completed). Without one, the recording an interruption
  // left in the recovery folder (the largest file that decodes) is
  // published create-only as the record's audio, and a record without a
  // duration gets the audio's. Otherwise the record fails with a text that
  // says what is kept and what to do. Nothing is deleted either way.
  Task<RecordingSessionStopResult> retryDirectCaptureAudioPreparation(std::shared_ptr<Record> record);
  // Whether a starting, active or stopping session records the record.
  bool holdsSession(const Uuid& recordID) const;
  // The end of a start attempt: releases the starting slot while it holds
  // the operation, drops its stops that no longer have a session, completes it.
  void finishStartAttempt(const std::shared_ptr<RecordingSessionLifecycleOperation>& operation,
                          const RecordingRuntimeToken& runtimeToken);
  // Keeps the first completion of a record until it is taken.
  void recordTerminalCompletion(const RecordingSessionTerminalCompletion& completion);
  // Brings the active session's duration up to date and stores its input
  // state for the interface; a session that is not the active one changes
  // nothing.
  void publishInputControlState(const std::shared_ptr<ActiveRecordingRuntime>& session);
  // Ends the runtime, publishes its audio as the record's audio, removes
  // what the recording left in the staging area and completes the stop
  // operation with the result. Failures are recorded on the record and in
  // the issue map. Never throws.
  Task<RecordingSessionStopResult> finishStoppedSession(std::shared_ptr<ActiveRecordingRuntime> session,
                                                        std::shared_ptr<RecordingSessionLifecycleOperation> operation);
  // The feed ends with its spool, for a recording that keeps none of it.
  // Answers the error rather than throwing it, so that the caller can go
  // on with its own clean-up first.
  static Task<std::exception_ptr> detachDiscardingSpool(std::shared_ptr<ProgressiveAudioFeed> feed);
  // Clears the stopping slot when it still holds this operation, then
  // completes the operation with the result.
  void finishStopOperation(const std::shared_ptr<RecordingSessionLifecycleOperation>& operation,
                           const RecordingSessionStopResult& result);
  // Removes the session's staging audio when it lies in the staging root or
  // its recovery folder and carries the record's prefix. Best effort.
  void removeStagingAudio(const ActiveRecordingRuntime& session) const;
  // The runtime's file when it exists, else the record's audio path, else none.
  std::optional<FileURL> diagnosticAudioURL(const FileURL& audioURL, const ActiveRecordingRuntime& session) const;
  // Marks a record whose recording captured nothing and saves it; a failing
  // save puts every field back and throws.
  void markRecordNotCaptured(Record& record);
  bool canRetrySystemAudio(const ActiveRecordingRuntime& session) const;

  // ---- Tests only -------------------------------------------------------------------

  // Places a session as the runtime start does once capture runs: the active
  // slot, the record's latest token, a publish and a new sampling task.
  // Absent: empties the active slot.
  void placeActiveSessionForTesting(std::shared_ptr<ActiveRecordingRuntime> session);
  void placeStartingSessionForTesting(std::shared_ptr<RecordingSessionLifecycleOperation> operation);
  void placeStoppingSessionForTesting(std::shared_ptr<RecordingSessionLifecycleOperation> operation);
  void setAcceptedStopForTesting(std::optional<AcceptedStop> stop);
  void setIssueForTesting(const Uuid& recordID, std::optional<RecordingSessionIssue> issue);
  void setDurationSampleForTesting(std::optional<RecordingSessionDurationSample> sample);
  void setSystemAudioRecoveryStatusForTesting(const Uuid& recordID,
                                              std::optional<RecordingSystemAudioRecoveryStatus> status);
  bool hasDurationSampleTaskForTesting() const { return durationSampleTask_.has_value(); }
  // ---- The steps of the public operations (the controller's own files call them) ----

  const std::map<Uuid, RecordingSessionIssue>& issuesByRecordID() const;
  const std::map<Uuid, RecordingSystemAudioRecoveryStatus>& systemAudioRecoveryStatusByRecordID() const;
  const std::map<Uuid, RecordingSessionTerminalCompletion>& terminalCompletions() const;
  // Pins the record's published audio with a staged link in the recording
  // staging root; see `stagePublishedAudio` of published_audio_staging.h.
  StablePublishedAudioInput stagePublishedAudio(const FileURL& publishedPath, const Uuid& recordID) const;
  // Marks a segmented record and its manifest "failed" with the error's
  // text, inside the record's transaction. Never throws.
  Task<RecordingSessionStopResult> failSegmentedAudioPreparation(std::shared_ptr<Record> record,
                                                                 std::exception_ptr error);
  // The first step of a segmented retry: pins the published audio, or opens
  // the segments (after adopting live segments a crash left in the recovery
  // folder) with a destination for their assembly; marks the record
  // "preparing" and saves. Undoes its own work before it throws.
  Task<PersistedAudioPreparationInput> openPersistedAudioPreparationInput(std::shared_ptr<Record> record,
                                                                          AudioRecordingEngineID engine);
  // The single steps of a segmented preparation; each persists its effect
  // before the next begins, inside a record transaction of its own.
  // Validates the record's published audio through a staged link and
  // answers the record's own audio path.
  Task<AudioRecordingResult> validatePublishedAudio(std::shared_ptr<Record> record);
  // The record's audio path as it is now (without transactions, `fallbackURL`).
  Task<AudioRecordingResult> resolvePublishedAudioResult(std::shared_ptr<Record> record, FileURL fallbackURL);
  // Removes a staged assembly destination; never the record's audio file.
  void removePreparationDestination(bool removeDestination, const FileURL& destinationURL) const;
  // Moves the assembled file to the record's audio path without replacing
  // anything. A file already there that decodes to exactly the assembly's
  // frames is this recording's earlier publication and is kept as the result.
  Task<AudioRecordingResult> publishPreparedAudio(AudioRecordingResult assembled, std::shared_ptr<Record> record);
  Task<void> markAudioPublished(std::shared_ptr<Record> record);
  Task<void> markSegmentCleanupComplete(std::shared_ptr<Record> record);
  Task<void> markAudioPreparationReady(std::shared_ptr<Record> record);
  Task<void> removeSegmentDirectory(std::shared_ptr<Record> record, FileURL fallbackArtifactURL,
                                    bool toleratesMissingDirectory);
  // A failed assembly of a segmented recording during an audio-preparation retry.
  void recordAudioFinalizationFeedbackIssue(const Uuid& recordID);
  // Turns a reservation into the active session: checks the record, stages
  // where the runtime writes, makes the progressive feed, resolves the
  // microphone, builds and starts the runtime. Every failure is thrown, the
  // built session left in the operation's `startingRuntime`.
  Task<void> startRuntime(std::shared_ptr<Record> record, std::shared_ptr<RecordingSessionLifecycleOperation> operation,
                          RecordingRuntimeToken runtimeToken);
  // A stop accepted before capture: abandons the runtime (when one was
  // built), removes what it staged, and marks the record not captured in
  // its transaction. Errors travel unchanged.
  Task<void> finishStopBeforeCapture(std::shared_ptr<Record> record,
                                     std::shared_ptr<ActiveRecordingRuntime> startingRuntime);
  // A start that failed after its runtime was built: discards the capture,
  // the feed and the staged audio, and the record's input-control state.
  // Throws the feed's or the recovery folder's error.
  Task<void> tearDownFailedStartRuntime(std::shared_ptr<ActiveRecordingRuntime> session);
  // Clears the accepted stop only when it is `branch` of the operation's session.
  void clearAcceptedStop(AcceptedStop::Branch branch, const RecordingSessionLifecycleOperation& operation);
  // The session's duration at `now` as the sample, for the active session only.
  void publishDurationSample(const std::shared_ptr<ActiveRecordingRuntime>& session, MonotonicClock::time_point now);
  // Every few seconds of a direct-capture recording: the room left on the
  // disk at the rate its own files grow (the AAC and the live feed's spool);
  // under ten minutes the recording tells so once, and goes on.
  void checkDiskSpace(const std::shared_ptr<ActiveRecordingRuntime>& session, double recordedSeconds);
  void runInterruptionHandledHook(bool systemAudio) const;
  // Replaces the sampling task by one that publishes the session's duration
  // every second while it is the active session.
  void restartDurationSampleTask(const std::shared_ptr<ActiveRecordingRuntime>& session);
  // Makes the finished file the record's audio file (create-only, inside
  // the record's transaction) and marks the record's audio ready; a
  // segmented recording's segment directory goes once the audio is
  // published. Answers where the audio now is.
  Task<AudioRecordingResult> publishFinishedAudio(AudioRecordingResult finished,
                                                  std::shared_ptr<ActiveRecordingRuntime> session);
  void setIssuesByRecordIDForTesting(std::map<Uuid, RecordingSessionIssue> issues);
  void setTerminalCompletionRevisionForTesting(std::int64_t revision);

  // The result of the preparation retry already running for the record, once
  // it ends; nothing when none runs. Main actor.
  Task<std::optional<RecordingSessionStopResult>> joinRunningAudioPreparation(Uuid recordID);
  RecordingSessionController(RecordingSessionDependencies dependencies, FeedbackIssueRecorder feedbackIssueRecorder,
                             RecordSaver recordSaver, AudioLevelMeterFactory makeAudioLevelMeter,
                             MonotonicClock& durationNow);

  // Notifying writes. A whole value is stored silently when it equals the
  // old one; slots and single map entries always notify.
  template <class T>
  void assign(ObservedProperty property, T& field, T value);
  void setStartingSession(std::shared_ptr<RecordingSessionLifecycleOperation> operation);
  void setActiveSession(std::shared_ptr<ActiveRecordingRuntime> session);
  void setStoppingSession(std::shared_ptr<RecordingSessionLifecycleOperation> operation);
  void setAcceptedStop(std::optional<AcceptedStop> stop);
  void setDurationSample(std::optional<RecordingSessionDurationSample> sample);
  // Both run the issue-store rule afterwards.
  void setIssuesByRecordID(std::map<Uuid, RecordingSessionIssue> issues);
  void setIssue(const Uuid& recordID, std::optional<RecordingSessionIssue> issue);
  void setFeedbackIssue(const Uuid& recordID, std::optional<FeedbackIssue> issue);
  void setInputControlState(const Uuid& recordID, RecordingInputControlState state);
  void setSystemAudioRecoveryStatus(const Uuid& recordID, std::optional<RecordingSystemAudioRecoveryStatus> status);
  void removeInputControlState(const Uuid& recordID);
  void setLatestRuntimeToken(const Uuid& recordID, RecordingRuntimeToken token);

  // Turns new issues of three cases into feedback issues; `previous` is the
  // map before the change.
  void applyIssueStoreRule(const std::map<Uuid, RecordingSessionIssue>& previous);
  void recordFeedbackIssue(const Uuid& recordID, const FeedbackIssue& issue);
  void cancelDurationSampleTask();
  // Switches the active session to the catalog's device with this UID, for
  // the user or for the default input. Never throws.
  Task<void> switchMicrophone(std::string uid, Uuid recordID, RecordingRuntimeToken runtimeToken);
  // Ends a microphone switch: no pending UID, no transition, waiters resumed.
  void finishMicrophoneSwitch(const std::shared_ptr<ActiveRecordingRuntime>& session);
  // "System Default" follows the system's default input while the session
  // records: each change of the catalog (its list or its default) is looked
  // at once the change is written, and capture moves to the default when it
  // is not the one recorded.
  void watchSystemDefaultMicrophone(const std::shared_ptr<ActiveRecordingRuntime>& session);
  Task<void> followSystemDefaultMicrophone(std::shared_ptr<ActiveRecordingRuntime> session);
  // Arms one look at the microphone catalog: what `read` reads is watched,
  // and its next change has `react` look at `session` on the main actor's
  // next turn, once the catalog's write is in place. Neither the controller
  // nor the session is kept alive by the look.
  using SessionReaction = Task<void> (RecordingSessionController::*)(std::shared_ptr<ActiveRecordingRuntime>);
  void lookOnCatalogChange(const std::shared_ptr<ActiveRecordingRuntime>& session, const std::function<void()>& read,
                           SessionReaction react);
  // Each return of the sound server the catalog counts (a daemon that
  // crashed or restarted) is looked at once the catalog has the new
  // server's devices: the inputs it took away are taken again, and the
  // issue of their loss becomes "soundSystemReturned". Until every input is
  // back, each change of the catalog's devices is another try.
  void watchSoundServer(const std::shared_ptr<ActiveRecordingRuntime>& session);
  Task<void> soundServerReturned(std::shared_ptr<ActiveRecordingRuntime> session);
  void watchDevicesForSoundServerInputs(const std::shared_ptr<ActiveRecordingRuntime>& session);
  Task<void> takeInputsBackFromSoundServer(std::shared_ptr<ActiveRecordingRuntime> session);
  Task<void> handleFatalEvent(AudioRecordingFailure failure, Uuid recordID, RecordingRuntimeToken runtimeToken);
  void handleSystemAudioRecoveryEvent(const AudioRecordingEvent::SystemAudioRecovery& event, const Uuid& recordID,
                                      const RecordingRuntimeToken& runtimeToken);
  Task<void> handleSourceChangedEvent(AudioRecordingEvent::SourceChanged event, Uuid recordID,
                                      RecordingRuntimeToken runtimeToken);
  Task<AudioRecordingResult> publishInRecordTransaction(AudioRecordingResult finished,
                                                        std::shared_ptr<ActiveRecordingRuntime> session);
  // The segments through the preparation service's store, back on the main
  // actor; a failure there is a cleanup error of the segmented capture.
  Task<void> removeSegmentDirectory(std::string directory, Uuid recordID, bool toleratesMissingDirectory);
  // The failure path of `start` after the reservation was taken: returns
  // `stoppedBeforeCapture` or throws what the caller sees.
  Task<RecordingStartOutcome> failStart(std::shared_ptr<Record> record,
                                        std::shared_ptr<RecordingSessionLifecycleOperation> operation,
                                        RecordingRuntimeToken runtimeToken, std::exception_ptr error);
  // Saves the record "failed", stores the issue and ends the attempt;
  // always throws.
  [[noreturn]] void recordFailedStart(Record& record, const std::shared_ptr<RecordingSessionLifecycleOperation>& operation,
                                      const std::optional<AudioRecordingFailure>& fatal, std::exception_ptr error,
                                      std::optional<RecordingSessionIssue> issue);
  void removeTerminalCompletionEntry(const Uuid& recordID);
  // Whether record transactions are taken: with a transaction coordinator or
  // a record directory coordinator (which always brings one).
  bool takesRecordTransactions() const;
  // Runs `step` inside the record's transaction when transactions are taken
  // (otherwise bare); the transaction is ended before the step's error
  // travels on, and an error of beginning it is thrown with nothing done.
  Task<void> inRecordTransaction(std::shared_ptr<Record> record, std::function<Task<void>()> step);
  Task<RecordingSessionStopResult> runSegmentedRetry(std::shared_ptr<Record> record);
  Task<AudioRecordingResult> finishPublishedInput(std::shared_ptr<Record> record,
                                                  PersistedAudioPreparationInput::Published input);
  Task<AudioRecordingResult> finishSegmentsInput(std::shared_ptr<Record> record,
                                                 PersistedAudioPreparationInput::Segments input);
  // Moves a recovered recording to the record's audio path (read inside
  // its transaction) without replacing anything; answers that path.
  Task<std::string> publishRecoveredAudio(std::shared_ptr<Record> record, std::string source);
  // The first of `recovered` (largest first) that decodes, published as the
  // record's audio: where to and how long it is; no `source` when none
  // decodes, a `publicationFailure` when the move failed. The record is
  // left unsaved.
  struct RecoveredPublication {
    std::optional<std::string> source;
    std::optional<double> duration;
    std::optional<std::string> destination;
    std::exception_ptr publicationFailure;
  };
  Task<RecoveredPublication> publishLargestRecoveredAudio(std::shared_ptr<Record> record,
                                                          std::vector<std::string> recovered);
  // Marks the record "ready" (with `duration` when it has none, or when
  // `replacesDuration`) and saves; the failure text of a failed save, else none.
  std::optional<std::string> saveRecoveredAudioReady(Record& record, double duration, bool replacesDuration = false);
  void setRecoverableAudio(const Uuid& recordID, bool recoverable);
  Task<void> adoptRecoveredLiveSegments(std::shared_ptr<Record> record,
                                        std::shared_ptr<SegmentedCaptureSegmentStore> store, std::string directory);

  // Constant after construction.
  const RecordingSessionDependencies dependencies_;
  const FeedbackIssueRecorder feedbackIssueRecorder_;
  const RecordSaver recordSaver_;
  const AudioLevelMeterFactory makeAudioLevelMeter_;
  MonotonicClock& durationNow_;
  mutable store::ObservationRegistrar registrar_;

  // Main actor only; observed fields in declaration order.
  std::map<Uuid, RecordingSessionIssue> issuesByRecordID_;
  std::map<Uuid, RecordingInputControlState> inputControlStatesByRecordID_;
  std::map<Uuid, RecordingSystemAudioRecoveryStatus> systemAudioRecoveryStatusByRecordID_;
  std::optional<RecordingSessionDurationSample> durationSample_;
  std::optional<TaskHandle<void>> durationSampleTask_;  // not observed
  std::int64_t terminalCompletionRevision_ = 0;
  std::shared_ptr<RecordingSessionLifecycleOperation> stoppingSession_;
  std::optional<AcceptedStop> acceptedStop_;
  std::map<Uuid, std::shared_ptr<AudioPreparationRetryOperation>> audioPreparationRetryOperations_;
  std::map<Uuid, RecordingSessionTerminalCompletion> terminalCompletions_;
  std::map<Uuid, RecordingRuntimeToken> latestRuntimeTokensByRecordID_;
  std::map<Uuid, FeedbackIssue> feedbackIssuesByRecordID_;
  std::shared_ptr<RecordingSessionLifecycleOperation> startingSession_;
  std::shared_ptr<ActiveRecordingRuntime> activeSession_;
  std::set<Uuid> recoverableAudioRecordIDs_;
};

}  // namespace korvello
