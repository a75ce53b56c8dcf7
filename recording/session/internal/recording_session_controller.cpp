/*
 * Keeps the observable state of a recording session: the starting, active and stopping slots, the
 * accepted stop, and maps of issues, tokens and completions by record. Public reads report the
 * access to the registrar and writes go through it, while the internal rules read the fields
 * directly and so create no observation. Issue writes also feed a rule that turns some issues into
 * feedback, labelled by the slot that is filled at the time. Session state is matched by record id
 * and runtime token together, so what an earlier runtime of the same record left behind is not
 * taken for the current one's.
 */
#include "recording/session/internal/recording_session_controller.h"

#include <utility>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "recording/session/internal/active_recording_runtime.h"
#include "recording/session/internal/recording_session_lifecycle_operation.h"
#include "records/record.h"

namespace korvello {

std::shared_ptr<RecordingSessionController> RecordingSessionController::make(
    RecordingSessionDependencies dependencies, FeedbackIssueRecorder feedbackIssueRecorder, RecordSaver recordSaver,
    AudioLevelMeterFactory makeAudioLevelMeter, MonotonicClock& durationNow) {
  return std::shared_ptr<RecordingSessionController>(
      new RecordingSessionController(std::move(dependencies), std::move(feedbackIssueRecorder), std::move(recordSaver),
                                     std::move(makeAudioLevelMeter), durationNow));
}

RecordingSessionController::RecordingSessionController(RecordingSessionDependencies dependencies,
                                                       FeedbackIssueRecorder feedbackIssueRecorder,
                                                       RecordSaver recordSaver,
                                                       AudioLevelMeterFactory makeAudioLevelMeter,
                                                       MonotonicClock& durationNow)
    : dependencies_(std::move(dependencies)), feedbackIssueRecorder_(std::move(feedbackIssueRecorder)),
      recordSaver_(std::move(recordSaver)), makeAudioLevelMeter_(std::move(makeAudioLevelMeter)),
      durationNow_(durationNow) {}

RecordingSessionController::~RecordingSessionController() {
  // The sampling task holds the controller weakly and would end at its next
  // tick; cancelling it lets it end now.
  if (durationSampleTask_) durationSampleTask_->cancel();
}

// ---- Observed reads --------------------------------------------------------------------

const std::map<Uuid, RecordingSessionIssue>& RecordingSessionController::issuesByRecordID() const {
  // Reported before the read, so the observer depends on this property. The result refers to the
  // live map: writes show through it, and code that may write while iterating needs a copy.
  registrar_.access(kIssuesByRecordID);
  return issuesByRecordID_;
}

const std::map<Uuid, RecordingInputControlState>& RecordingSessionController::inputControlStatesByRecordID() const {
  registrar_.access(kInputControlStatesByRecordID);
  return inputControlStatesByRecordID_;
}

const std::map<Uuid, RecordingSystemAudioRecoveryStatus>&
RecordingSessionController::systemAudioRecoveryStatusByRecordID() const {
  registrar_.access(kSystemAudioRecoveryStatusByRecordID);
  return systemAudioRecoveryStatusByRecordID_;
}

std::optional<RecordingSessionDurationSample> RecordingSessionController::durationSample() const {
  registrar_.access(kDurationSample);
  return durationSample_;
}

std::int64_t RecordingSessionController::terminalCompletionRevision() const {
  registrar_.access(kTerminalCompletionRevision);
  return terminalCompletionRevision_;
}

std::shared_ptr<RecordingSessionLifecycleOperation> RecordingSessionController::stoppingSession() const {
  // Returns an owning pointer, so the operation stays alive for the caller even if the slot is
  // cleared meanwhile.
  registrar_.access(kStoppingSession);
  return stoppingSession_;
}

const std::optional<RecordingSessionController::AcceptedStop>& RecordingSessionController::acceptedStop() const {
  // The returned reference follows the live field, so a later `setAcceptedStop` changes what the
  // caller sees through it.
  registrar_.access(kAcceptedStop);
  return acceptedStop_;
}

const std::map<Uuid, std::shared_ptr<AudioPreparationRetryOperation>>&
RecordingSessionController::audioPreparationRetryOperations() const {
  registrar_.access(kAudioPreparationRetryOperations);
  return audioPreparationRetryOperations_;
}

const std::map<Uuid, RecordingSessionTerminalCompletion>& RecordingSessionController::terminalCompletions() const {
  registrar_.access(kTerminalCompletions);
  return terminalCompletions_;
}

const std::map<Uuid, RecordingRuntimeToken>& RecordingSessionController::latestRuntimeTokensByRecordID() const {
  registrar_.access(kLatestRuntimeTokensByRecordID);
  return latestRuntimeTokensByRecordID_;
}

const std::map<Uuid, FeedbackIssue>& RecordingSessionController::feedbackIssuesByRecordID() const {
  registrar_.access(kFeedbackIssuesByRecordID);
  return feedbackIssuesByRecordID_;
}

const std::set<Uuid>& RecordingSessionController::recoverableAudioRecordIDs() const {
  registrar_.access(kRecoverableAudioRecordIDs);
  return recoverableAudioRecordIDs_;
}

std::shared_ptr<RecordingSessionLifecycleOperation> RecordingSessionController::startingSession() const {
  registrar_.access(kStartingSession);
  return startingSession_;
}

std::shared_ptr<ActiveRecordingRuntime> RecordingSessionController::activeSession() const {
  registrar_.access(kActiveSession);
  return activeSession_;
}

// ---- Notifying writes ------------------------------------------------------------------

template <class T>
void RecordingSessionController::assign(ObservedProperty property, T& field, T value) {
  // An equal value is stored without notifying, so anything that `==` leaves out is still brought
  // up to date while observers are spared a change they could not see.
  if (field == value) {
    field = std::move(value);
    return;
  }
  registrar_.withMutation(property, [&] { field = std::move(value); });
}

void RecordingSessionController::setStartingSession(std::shared_ptr<RecordingSessionLifecycleOperation> operation) {
  // Notifies even when the same pointer is set again, unlike the setters that go through `assign`.
  registrar_.withMutation(kStartingSession, [&] { startingSession_ = std::move(operation); });
}

void RecordingSessionController::setActiveSession(std::shared_ptr<ActiveRecordingRuntime> session) {
  registrar_.withMutation(kActiveSession, [&] { activeSession_ = std::move(session); });
}

void RecordingSessionController::setStoppingSession(std::shared_ptr<RecordingSessionLifecycleOperation> operation) {
  registrar_.withMutation(kStoppingSession, [&] { stoppingSession_ = std::move(operation); });
}

void RecordingSessionController::setAcceptedStop(std::optional<AcceptedStop> stop) {
  // Goes through `assign`, so clearing a stop that is already absent tells no observer.
  assign(kAcceptedStop, acceptedStop_, std::move(stop));
}

void RecordingSessionController::setDurationSample(std::optional<RecordingSessionDurationSample> sample) {
  assign(kDurationSample, durationSample_, std::move(sample));
}

void RecordingSessionController::setIssuesByRecordID(std::map<Uuid, RecordingSessionIssue> issues) {
  // Copied before the write, because the rule below finds new and changed issues by comparing the
  // map with its earlier state.
  std::map<Uuid, RecordingSessionIssue> previous = issuesByRecordID_;
  assign(kIssuesByRecordID, issuesByRecordID_, std::move(issues));
  applyIssueStoreRule(previous);
}

void RecordingSessionController::setIssue(const Uuid& recordID, std::optional<RecordingSessionIssue> issue) {
  std::map<Uuid, RecordingSessionIssue> previous = issuesByRecordID_;
  // Notifies even if the issue is unchanged or there was none to erase; the rule below then finds
  // no difference and reports nothing.
  registrar_.withMutation(kIssuesByRecordID, [&] {
    if (issue) {
      issuesByRecordID_.insert_or_assign(recordID, std::move(*issue));
    } else {
      issuesByRecordID_.erase(recordID);
    }
  });
  // Runs after the mutation has closed, so a recorder that reads back finds the new issue in the
  // map.
  applyIssueStoreRule(previous);
}

void RecordingSessionController::setRecoverableAudio(const Uuid& recordID, bool recoverable) {
  // Skips the write when membership already matches the wish, so repeated calls do not wake
  // observers.
  if (recoverableAudioRecordIDs_.contains(recordID) == recoverable) return;
  registrar_.withMutation(kRecoverableAudioRecordIDs, [&] {
    if (recoverable) {
      recoverableAudioRecordIDs_.insert(recordID);
    } else {
      recoverableAudioRecordIDs_.erase(recordID);
    }
  });
}

void RecordingSessionController::setFeedbackIssue(const Uuid& recordID, std::optional<FeedbackIssue> issue) {
  // Removing an issue the record does not have still notifies.
  registrar_.withMutation(kFeedbackIssuesByRecordID, [&] {
    if (issue) {
      feedbackIssuesByRecordID_.insert_or_assign(recordID, *issue);
    } else {
      feedbackIssuesByRecordID_.erase(recordID);
    }
  });
}

void RecordingSessionController::setInputControlState(const Uuid& recordID, RecordingInputControlState state) {
  registrar_.withMutation(kInputControlStatesByRecordID,
                          [&] { inputControlStatesByRecordID_.insert_or_assign(recordID, std::move(state)); });
}

void RecordingSessionController::setSystemAudioRecoveryStatus(
    const Uuid& recordID, std::optional<RecordingSystemAudioRecoveryStatus> status) {
  registrar_.withMutation(kSystemAudioRecoveryStatusByRecordID, [&] {
    // An absent status removes the record's entry, so the map holds only records that have a
    // status.
    if (status) {
      systemAudioRecoveryStatusByRecordID_.insert_or_assign(recordID, std::move(*status));
    } else {
      systemAudioRecoveryStatusByRecordID_.erase(recordID);
    }
  });
}

void RecordingSessionController::removeInputControlState(const Uuid& recordID) {
  registrar_.withMutation(kInputControlStatesByRecordID, [&] { inputControlStatesByRecordID_.erase(recordID); });
}

void RecordingSessionController::setLatestRuntimeToken(const Uuid& recordID, RecordingRuntimeToken token) {
  // Replaces the token of the record's earlier runtime; one token per record is kept.
  registrar_.withMutation(kLatestRuntimeTokensByRecordID,
                          [&] { latestRuntimeTokensByRecordID_.insert_or_assign(recordID, token); });
}

// ---- Issue-store rule ------------------------------------------------------------------

void RecordingSessionController::applyIssueStoreRule(const std::map<Uuid, RecordingSessionIssue>& previous) {
  using Kind = RecordingSessionIssue::Kind;
  // A copy: the recorder may reach back into the controller.
  const std::map<Uuid, RecordingSessionIssue> current = issuesByRecordID_;
  // Walks only the issues that exist now. Clearing a session issue therefore leaves the feedback
  // issue recorded for it in place.
  for (const auto& [recordID, issue] : current) {
    auto old = previous.find(recordID);
    // Reports only what is new or changed: if a map with issues for two records is set again with
    // a third added, only the third goes on.
    if (old != previous.end() && old->second == issue) continue;
    // A runtime failure met while stopping is the stop's to report.
    if (stoppingSession_ && issue.kind == Kind::audioRuntimeFailed) continue;
    // Read again for each issue, since the recorder called for the one before may have changed the
    // slots. A filled starting slot wins over a stopping one; with neither, the issue counts as a
    // runtime one.
    const FeedbackStage stage = startingSession_   ? FeedbackStage::recordingStart
                                : stoppingSession_ ? FeedbackStage::recordingFinalize
                                                   : FeedbackStage::recordingRuntime;
    // Only these three kinds become feedback; other kinds stay session issues.
    if (issue.kind != Kind::audioRecordingFailed && issue.kind != Kind::audioRuntimeFailed &&
        issue.kind != Kind::sourceResumeFailed) {
      continue;
    }
    // For example, `sourceResumeFailed` while a stop is under way gives `recordingFinalize` with
    // `audioFinalizeFailed`; with both the starting and stopping slots empty it gives
    // `recordingRuntime` with `recordingFailed`.
    const FeedbackCause cause =
        stage == FeedbackStage::recordingFinalize ? FeedbackCause::audioFinalizeFailed : FeedbackCause::recordingFailed;
    recordFeedbackIssue(recordID, FeedbackIssue{stage, cause});
  }
}

void RecordingSessionController::recordFeedbackIssue(const Uuid& recordID, const FeedbackIssue& issue) {
  // Stored before the recorder is called, so the recorder can already read it back. An empty
  // recorder is allowed and skipped.
  setFeedbackIssue(recordID, issue);
  if (feedbackIssueRecorder_) feedbackIssueRecorder_(issue);
}

void RecordingSessionController::recordAudioFinalizationFeedbackIssue(const Uuid& recordID) {
  recordFeedbackIssue(recordID, FeedbackIssue{FeedbackStage::recordingFinalize, FeedbackCause::audioFinalizeFailed});
}

// ---- Queries ---------------------------------------------------------------------------

bool RecordingSessionController::isBusy() const {
  // Stops at the first filled slot, so an observer of a true answer depends only on the slots read
  // so far. That is enough, as the answer cannot turn false without that slot changing.
  return startingSession() != nullptr || activeSession() != nullptr || stoppingSession() != nullptr;
}

bool RecordingSessionController::isStopping(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken) const {
  // A filled stopping slot decides alone: if it belongs to another record or runtime, the answer
  // is false without a look at the other slots.
  if (auto stopping = stoppingSession()) {
    return stopping->recordID == recordID && stopping->runtimeToken == runtimeToken;
  }
  // An active session hides a starting one, so when both exist only the active one is compared.
  if (auto active = activeSession()) {
    if (active->record->id() != recordID || active->runtimeToken != runtimeToken) return false;
  } else if (auto starting = startingSession()) {
    if (starting->recordID != recordID || starting->runtimeToken != runtimeToken) return false;
  } else {
    return false;
  }
  // The slot matched above only shows that the runtime is the one asked about. It counts as
  // stopping once a stop for it has been accepted, on either branch, even though the stopping slot
  // is still empty.
  const std::optional<AcceptedStop>& stop = acceptedStop();
  return stop && stop->recordID == recordID && stop->runtimeToken == runtimeToken;
}

std::optional<RecordingIndicatorSessionSnapshot> RecordingSessionController::indicatorSessionSnapshot() const {
  using Phase = RecordingIndicatorSessionSnapshot::Phase;
  RecordingIndicatorSessionSnapshot snapshot;
  // The order decides which session is shown when more than one slot is filled: stopping, then
  // active, then starting.
  if (auto stopping = stoppingSession()) {
    snapshot = {stopping->recordID, stopping->runtimeToken, Phase::stopping, std::nullopt};
  } else if (auto active = activeSession()) {
    const Uuid recordID = active->record->id();
    const auto& states = inputControlStatesByRecordID();
    auto state = states.find(recordID);
    // A record without an input control state counts as recording, not as paused.
    const bool paused = state != states.end() && state->second.pauseReason.has_value();
    snapshot = {recordID, active->runtimeToken, paused ? Phase::paused : Phase::recording, std::nullopt};
  } else if (auto starting = startingSession()) {
    snapshot = {starting->recordID, starting->runtimeToken, Phase::starting, std::nullopt};
  } else {
    return std::nullopt;
  }
  const std::optional<AcceptedStop>& stop = acceptedStop();
  // Overrides starting, recording and paused alike, so the indicator shows the stop from its
  // acceptance on. A stop accepted for another runtime changes nothing.
  if (stop && stop->recordID == snapshot.recordID && stop->runtimeToken == snapshot.runtimeToken) {
    snapshot.phase = Phase::stopping;
  }
  const std::optional<RecordingSessionDurationSample>& sample = durationSample();
  // A sample of another runtime, even of the same record, is left out, so the snapshot never shows
  // a duration that belongs to a different session.
  if (sample && sample->recordID == snapshot.recordID && sample->runtimeToken == snapshot.runtimeToken) {
    snapshot.durationSample = sample;
  }
  return snapshot;
}

namespace {

// Looks a record up and returns a copy, which stays valid when the map changes later; a missing
// record gives an empty optional.
template <class Map>
std::optional<typename Map::mapped_type> entry(const Map& map, const Uuid& recordID) {
  auto it = map.find(recordID);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<FeedbackIssue> RecordingSessionController::feedbackIssue(const Uuid& recordID) const {
  return entry(feedbackIssuesByRecordID(), recordID);
}

std::optional<RecordingSessionIssue> RecordingSessionController::sessionIssue(const Uuid& recordID) const {
  return entry(issuesByRecordID(), recordID);
}

std::optional<RecordingInputControlState> RecordingSessionController::inputControlState(const Uuid& recordID) const {
  return entry(inputControlStatesByRecordID(), recordID);
}

std::optional<RecordingSystemAudioRecoveryStatus> RecordingSessionController::systemAudioRecoveryStatus(
    const Uuid& recordID) const {
  return entry(systemAudioRecoveryStatusByRecordID(), recordID);
}

std::optional<RecordingRuntimeToken> RecordingSessionController::activeRuntimeToken(const Uuid& recordID) const {
  auto active = activeSession();
  // An active session of another record gives the same empty answer as no session at all.
  if (!active || active->record->id() != recordID) return std::nullopt;
  return active->runtimeToken;
}

std::optional<RecordingSessionTerminalCompletion> RecordingSessionController::terminalCompletion(
    const Uuid& recordID) const {
  return entry(terminalCompletions(), recordID);
}

std::optional<RecordingSessionTerminalCompletion> RecordingSessionController::removeTerminalCompletion(
    const Uuid& recordID, const std::optional<RecordingRuntimeToken>& runtimeToken) {
  // Copied out before the erase, because the value is still returned afterwards.
  std::optional<RecordingSessionTerminalCompletion> completion = terminalCompletion(recordID);
  if (!completion) return std::nullopt;
  // Without a token whichever completion is stored is removed; with one, a completion of another
  // runtime stays where it is.
  if (runtimeToken && *runtimeToken != completion->runtimeToken) return std::nullopt;
  registrar_.withMutation(kTerminalCompletions, [&] { terminalCompletions_.erase(recordID); });
  return completion;
}

// ---- Start checkpoints and accepted stops ----------------------------------------------

void RecordingSessionController::throwIfStartInterrupted(const RecordingSessionLifecycleOperation& operation) const {
  // The order of these checks decides which exception the start sees when several conditions hold;
  // a shared fatal error comes before all else.
  if (operation.sharedFatalError()) throw *operation.sharedFatalError();
  // Compares the object itself, not its ids, so an emptied slot and one taken over by another
  // operation both end this start.
  if (startingSession_.get() != &operation) throw RecordingSessionError(RecordingSessionError::Case::startCancelled);
  // Placed before the cancellation check, so a start that was both stopped and cancelled ends as
  // an interruption rather than as `startCancelled`.
  if (hasAcceptedStopBeforeCapture(operation.recordID, operation.runtimeToken)) {
    throw AudioRecordingStartInterruption();
  }
  if (operation.isCancelled()) throw RecordingSessionError(RecordingSessionError::Case::startCancelled);
}

bool RecordingSessionController::hasAcceptedStopBeforeCapture(const Uuid& recordID,
                                                              const RecordingRuntimeToken& runtimeToken) const {
  // The stop counts only while this very runtime still fills the starting slot; once the slot is
  // emptied the answer is false, even if the accepted stop is still stored.
  if (!startingSession_ || startingSession_->recordID != recordID || startingSession_->runtimeToken != runtimeToken) {
    return false;
  }
  // An absent stop compares unequal to any value, and a stop on another branch does not match
  // either.
  return acceptedStop_ == AcceptedStop{recordID, runtimeToken, AcceptedStop::Branch::beforeCapture};
}

void RecordingSessionController::clearAcceptedStop(AcceptedStop::Branch branch,
                                                   const RecordingSessionLifecycleOperation& operation) {
  // Clears the stop only if record, runtime and branch all match, so an operation that ends late
  // cannot wipe out a stop accepted for another one.
  if (acceptedStop_ == AcceptedStop{operation.recordID, operation.runtimeToken, branch}) setAcceptedStop(std::nullopt);
}

// ---- Terminal completions --------------------------------------------------------------

void RecordingSessionController::recordTerminalCompletion(const RecordingSessionTerminalCompletion& completion) {
  // The first completion stands until it is removed; a later one for the same record is dropped,
  // even from another runtime, and the revision stays as it was.
  if (terminalCompletions_.contains(completion.recordID)) return;
  registrar_.withMutation(kTerminalCompletions,
                          [&] { terminalCompletions_.insert_or_assign(completion.recordID, completion); });
  // Counts completions recorded, not those stored: with the revision at 4, recording one makes it
  // 5, removing it leaves 5, and recording again makes it 6. It rises after the map is written, so
  // an observer woken by it finds the completion there.
  assign(kTerminalCompletionRevision, terminalCompletionRevision_, terminalCompletionRevision_ + 1);
}

// ---- Tests only ------------------------------------------------------------------------

void RecordingSessionController::placeActiveSessionForTesting(std::shared_ptr<ActiveRecordingRuntime> session) {
  // Passed as a copy because the session is still needed below.
  setActiveSession(session);
  // A null session only empties the slot; the latest token and the input control state of the
  // session before it are left as they are.
  if (!session) return;
  setLatestRuntimeToken(session->record->id(), session->runtimeToken);
  publishInputControlState(session);
  restartDurationSampleTask(session);
  watchSystemDefaultMicrophone(session);
  watchSoundServer(session);
}

void RecordingSessionController::placeStartingSessionForTesting(
    std::shared_ptr<RecordingSessionLifecycleOperation> operation) {
  setStartingSession(std::move(operation));
}

void RecordingSessionController::placeStoppingSessionForTesting(
    std::shared_ptr<RecordingSessionLifecycleOperation> operation) {
  // Fills the slot alone. From then on the issue-store rule labels new issues as finalization
  // ones, unless a starting session is also set.
  setStoppingSession(std::move(operation));
}

void RecordingSessionController::setAcceptedStopForTesting(std::optional<AcceptedStop> stop) {
  setAcceptedStop(std::move(stop));
}

void RecordingSessionController::setIssuesByRecordIDForTesting(std::map<Uuid, RecordingSessionIssue> issues) {
  // Takes the same path as other issue writes, feedback included, so a test that wants a certain
  // stage must fill the starting or stopping slot first.
  setIssuesByRecordID(std::move(issues));
}

void RecordingSessionController::setIssueForTesting(const Uuid& recordID, std::optional<RecordingSessionIssue> issue) {
  setIssue(recordID, std::move(issue));
}

void RecordingSessionController::setTerminalCompletionRevisionForTesting(std::int64_t revision) {
  // May set the revision to any value, lower ones included; setting the current value again
  // notifies no one.
  assign(kTerminalCompletionRevision, terminalCompletionRevision_, revision);
}

void RecordingSessionController::setDurationSampleForTesting(std::optional<RecordingSessionDurationSample> sample) {
  setDurationSample(std::move(sample));
}

void RecordingSessionController::setSystemAudioRecoveryStatusForTesting(
    const Uuid& recordID, std::optional<RecordingSystemAudioRecoveryStatus> status) {
  // An absent status removes the record's entry instead of storing an empty one.
  setSystemAudioRecoveryStatus(recordID, std::move(status));
}

}  // namespace korvello
