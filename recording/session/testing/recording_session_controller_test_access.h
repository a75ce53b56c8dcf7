// The session controller's test seam: the state setters, the observed state
// and the single steps that tests drive directly and the application never
// calls. Each forwards to the controller's private member of the same name.
//
// Main actor only, as the controller.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "recording/session/internal/recording_session_controller.h"

namespace korvello {

// Opens a session controller's inner state and steps to tests through static functions that keep
// nothing themselves; the controller passed in is the only state. The first group places sessions,
// stops, issues and samples through the controller's members with the ForTesting suffix, so a test
// can set up a situation without running a capture. The rest call unsuffixed members, the steps
// the controller itself is built from, mostly through templates that pass arguments and result on
// unchanged. A typical test places state, runs one step, then reads the slots back.
class RecordingSessionControllerTestAccess {
public:
  using AcceptedStop = RecordingSessionController::AcceptedStop;

  // Places a session as the runtime start does once capture runs: the active
  // slot, the record's latest token, a publish and a new sampling task.
  // Absent: empties the active slot.
  static void placeActiveSession(RecordingSessionController& c, std::shared_ptr<ActiveRecordingRuntime> session) {
    // The pointer is taken by value and moved on: a caller that passes a variable keeps its own
    // reference, one that moves gives it up. A null pointer is how cancelActiveRuntime and
    // setActiveSessionAside in the probe empty the slot.
    c.placeActiveSessionForTesting(std::move(session));
  }
  static void placeStartingSession(RecordingSessionController& c,
                                   std::shared_ptr<RecordingSessionLifecycleOperation> operation) {
    c.placeStartingSessionForTesting(std::move(operation));
  }
  static void placeStoppingSession(RecordingSessionController& c,
                                   std::shared_ptr<RecordingSessionLifecycleOperation> operation) {
    c.placeStoppingSessionForTesting(std::move(operation));
  }
  static void setAcceptedStop(RecordingSessionController& c, std::optional<AcceptedStop> stop) {
    // The optional travels whole, so std::nullopt reaches the controller as an absent stop rather
    // than as a stop with default fields.
    c.setAcceptedStopForTesting(std::move(stop));
  }
  // Hands over a whole map, where setIssue below names a single record. Taken by value, so a test
  // that passes its own variable can still compare against it afterwards.
  static void setIssuesByRecordID(RecordingSessionController& c, std::map<Uuid, RecordingSessionIssue> issues) {
    c.setIssuesByRecordIDForTesting(std::move(issues));
  }
  static void setIssue(RecordingSessionController& c, const Uuid& recordID,
                       std::optional<RecordingSessionIssue> issue) {
    c.setIssueForTesting(recordID, std::move(issue));
  }
  static void setTerminalCompletionRevision(RecordingSessionController& c, std::int64_t revision) {
    c.setTerminalCompletionRevisionForTesting(revision);
  }
  static void setDurationSample(RecordingSessionController& c, std::optional<RecordingSessionDurationSample> sample) {
    c.setDurationSampleForTesting(std::move(sample));
  }
  static void setSystemAudioRecoveryStatus(RecordingSessionController& c, const Uuid& recordID,
                                           std::optional<RecordingSystemAudioRecoveryStatus> status) {
    c.setSystemAudioRecoveryStatusForTesting(recordID, std::move(status));
  }
  // Takes a const controller, as runInterruptionHandledHook does; the other functions here need a
  // mutable one, even those that only read.
  static bool hasDurationSampleTask(const RecordingSessionController& c) { return c.hasDurationSampleTaskForTesting(); }
  // Goes to the unsuffixed member, so the controller's own conditions apply, unlike in
  // setAcceptedStop. The operation is a reference: a caller holding a shared pointer must know it
  // is not null before dereferencing it.
  static void clearAcceptedStop(RecordingSessionController& c, AcceptedStop::Branch branch,
                                const RecordingSessionLifecycleOperation& operation) {
    c.clearAcceptedStop(branch, operation);
  }
  static void recordAudioFinalizationFeedbackIssue(RecordingSessionController& c, const Uuid& recordID) {
    c.recordAudioFinalizationFeedbackIssue(recordID);
  }
  static void runInterruptionHandledHook(const RecordingSessionController& c, bool systemAudio) {
    c.runInterruptionHandledHook(systemAudio);
  }

  // The members of the same name: observed state, the steps of the stop and
  // the start, and what the recording commands call.
  template <class... Args>
  static decltype(auto) inputControlStatesByRecordID(RecordingSessionController& c, Args&&... args) {
    // decltype(auto) returns exactly what the member returns. Where that is a reference, the
    // result is a view into the controller that later steps can change, so a test comparing before
    // and after must copy it first; plain auto would have copied silently.
    return c.inputControlStatesByRecordID(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) terminalCompletionRevision(RecordingSessionController& c, Args&&... args) {
    // With no further arguments the pack is empty and this is a plain call without arguments.
    // Default arguments of the member also keep working, because an argument left out here is left
    // out there.
    return c.terminalCompletionRevision(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) acceptedStop(RecordingSessionController& c, Args&&... args) {
    // ScriptedRecordingSession::acceptedStopToken binds the result to a const reference, which is
    // valid both for a returned reference and for a returned value, whose lifetime the binding
    // extends.
    return c.acceptedStop(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) audioPreparationRetryOperations(RecordingSessionController& c, Args&&... args) {
    return c.audioPreparationRetryOperations(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) latestRuntimeTokensByRecordID(RecordingSessionController& c, Args&&... args) {
    return c.latestRuntimeTokensByRecordID(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) startingSession(RecordingSessionController& c, Args&&... args) {
    // The probe uses the result in two ways: compared with null it tells whether a start is under
    // way, and its pointer is what endStartAttempt passes back to finishStartAttempt.
    return c.startingSession(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) activeSession(RecordingSessionController& c, Args&&... args) {
    // Copy the result into a shared pointer before emptying the slot if the session is needed
    // later, as setActiveSessionAside does; that copy keeps the runtime alive.
    return c.activeSession(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) failAudioPreparation(RecordingSessionController& c, Args&&... args) {
    // Args are deduced, so a bare braced list such as {} does not compile here, although a direct
    // call might accept it. Name the type at the call instead.
    return c.failAudioPreparation(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) retryDirectCaptureAudioPreparation(RecordingSessionController& c, Args&&... args) {
    return c.retryDirectCaptureAudioPreparation(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) holdsSession(RecordingSessionController& c, Args&&... args) {
    return c.holdsSession(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) finishStartAttempt(RecordingSessionController& c, Args&&... args) {
    // Expects the starting operation first and the runtime token second, the order in which
    // endStartAttempt passes them.
    return c.finishStartAttempt(std::forward<Args>(args)...);
  }
  static void recordTerminalCompletion(RecordingSessionController& c,
                                       const RecordingSessionTerminalCompletion& completion) {
    // A concrete parameter instead of a pack, so a test may write the completion as a braced list
    // in the call.
    c.recordTerminalCompletion(completion);
  }
  template <class... Args>
  static decltype(auto) publishInputControlState(RecordingSessionController& c, Args&&... args) {
    return c.publishInputControlState(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) finishStoppedSession(RecordingSessionController& c, Args&&... args) {
    return c.finishStoppedSession(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) finishStopOperation(RecordingSessionController& c, Args&&... args) {
    // Value categories survive the forwarding: a variable arrives as an lvalue, while std::move on
    // an argument lets the member take it over.
    return c.finishStopOperation(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) removeStagingAudio(RecordingSessionController& c, Args&&... args) {
    return c.removeStagingAudio(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) diagnosticAudioURL(RecordingSessionController& c, Args&&... args) {
    return c.diagnosticAudioURL(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) markRecordNotCaptured(RecordingSessionController& c, Args&&... args) {
    return c.markRecordNotCaptured(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) canRetrySystemAudio(RecordingSessionController& c, Args&&... args) {
    return c.canRetrySystemAudio(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) requestStop(RecordingSessionController& c, Args&&... args) {
    // Nothing is awaited or caught here: whatever the member returns or throws goes straight to
    // the caller.
    return c.requestStop(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) acceptStop(RecordingSessionController& c, Args&&... args) {
    return c.acceptStop(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) hasAcceptedStopBeforeCapture(RecordingSessionController& c, Args&&... args) {
    return c.hasAcceptedStopBeforeCapture(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) finishDuration(RecordingSessionController& c, Args&&... args) {
    return c.finishDuration(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) applyInputControl(RecordingSessionController& c, Args&&... args) {
    return c.applyInputControl(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) selectMicrophone(RecordingSessionController& c, Args&&... args) {
    return c.selectMicrophone(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) retrySystemAudio(RecordingSessionController& c, Args&&... args) {
    return c.retrySystemAudio(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) dismissMicrophoneIssue(RecordingSessionController& c, Args&&... args) {
    return c.dismissMicrophoneIssue(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) feedbackIssuesByRecordID(RecordingSessionController& c, Args&&... args) {
    return c.feedbackIssuesByRecordID(std::forward<Args>(args)...);
  }
  template <class... Args>
  static decltype(auto) recoverableAudioRecordIDs(RecordingSessionController& c, Args&&... args) {
    // The call depends on Args, so a change to the member's parameters shows up as a compile error
    // only where some test uses this template.
    return c.recoverableAudioRecordIDs(std::forward<Args>(args)...);
  }
};

}  // namespace korvello
