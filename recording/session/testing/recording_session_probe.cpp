/*
 * Gives tests a narrow way to read and drive a recording session without handling the controller's
 * internals. The free functions work on a session or coordinator made elsewhere, while
 * ScriptedRecordingSession owns a harness with its own controller. Its calls go either directly to
 * the controller or through the test access class, and both act on the same starting, active and
 * stop slots. Cancelling pumps the test's main loop, so that loop must outlive the object.
 */
#include "recording/session/testing/recording_session_probe.h"

#include <utility>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "records/record.h"
#include "recording/session/internal/active_recording_runtime.h"
#include "recording/session/internal/recording_finalization_coordinator.h"
#include "recording/session/internal/recording_session_controller.h"
#include "recording/session/internal/recording_session_lifecycle_operation.h"
#include "recording/session/recording_registration.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"

namespace korvello::testing {

using Access = RecordingSessionControllerTestAccess;

const RecordingSessionDependencies& recordingSessionDependencies(const RecordingSessionController& session) {
  return session.dependencies();
}

bool startsRecordingRuntime(RecordingSessionController& session) {
  // The local copy keeps the operation alive while its flag is read. An empty starting slot gives
  // false.
  std::shared_ptr<RecordingSessionLifecycleOperation> starting = Access::startingSession(session);
  return starting && starting->startingRuntime;
}

std::shared_ptr<RecordingRun> beginRecordingRun(std::shared_ptr<const RecordingRun::Parts> parts,
                                                std::shared_ptr<Record> record) {
  std::shared_ptr<RecordingRun> run = RecordingRun::reserve(std::move(parts), std::move(record));
  // A refused registration leaves the pointer null, and there is then nothing to start.
  if (run) run->start();
  return run;
}

bool beginFinalization(RecordingFinalizationCoordinator& finalizations, Uuid recordID,
                       std::function<Task<void>()> body) {
  // The coordinator passes a token that the test's body has no use for, so the wrapper drops it.
  // The body is moved into the closure because this call returns before a finalization need have
  // ended.
  return finalizations.beginOperation(
      recordID, [body = std::move(body)](RecordingFinalizationCoordinator::OperationToken) { return body(); });
}

struct ScriptedRecordingSession::State {
  State(TestMainLoop& loop, RecordingSessionDependencies dependencies) : harness(loop, std::move(dependencies)) {}
  RecordingSessionControllerHarness harness;
  // Declared after the harness and therefore destroyed before it, so a session still set aside is
  // released while the controller's harness exists.
  std::shared_ptr<ActiveRecordingRuntime> aside;
};

ScriptedRecordingSession::ScriptedRecordingSession(TestMainLoop& loop, RecordingSessionDependencies dependencies)
    : state_(std::make_unique<State>(loop, std::move(dependencies))) {}

// Defaulted here, where State is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
ScriptedRecordingSession::~ScriptedRecordingSession() = default;

const std::shared_ptr<RecordingSessionController>& ScriptedRecordingSession::session() const {
  return state_->harness.controller;
}

void ScriptedRecordingSession::setRecordSaver(std::function<void(Record&)> saver) {
  state_->harness.recordSaver = std::move(saver);
}

void ScriptedRecordingSession::advanceSeconds(int seconds) { state_->harness.advanceSeconds(seconds); }

void ScriptedRecordingSession::shutDown() { state_->harness.shutDown(); }

// Works in a const method because constness of the shared pointer does not extend to the
// controller it points to.
bool ScriptedRecordingSession::isStarting() const { return Access::startingSession(*session()) != nullptr; }

bool ScriptedRecordingSession::holdsSession(const Uuid& recordID) const { return Access::holdsSession(*session(), recordID); }

std::optional<RecordingRuntimeToken> ScriptedRecordingSession::activeRuntimeToken(const Uuid& recordID) const {
  return session()->activeRuntimeToken(recordID);
}

std::optional<RecordingRuntimeToken> ScriptedRecordingSession::acceptedStopToken() const {
  const auto& stop = Access::acceptedStop(*session());
  if (!stop) return std::nullopt;
  return stop->runtimeToken;
}

std::optional<RecordingIndicatorSessionSnapshot> ScriptedRecordingSession::indicatorSessionSnapshot() const {
  return session()->indicatorSessionSnapshot();
}

std::optional<RecordingInputControlState> ScriptedRecordingSession::inputControlState(const Uuid& recordID) const {
  return session()->inputControlState(recordID);
}

RecordingRuntimeToken ScriptedRecordingSession::reserveStart(Record& record) {
  return session()->reserveStart(record);
}

void ScriptedRecordingSession::endStartAttempt(const RecordingRuntimeToken& token) {
  // Reads the starting slot itself, so a test needs to keep only the token from reserveStart.
  Access::finishStartAttempt(*session(), Access::startingSession(*session()), token);
}

void ScriptedRecordingSession::acceptStop(const Uuid& recordID, const RecordingRuntimeToken& token) {
  session()->acceptStop(recordID, token);
}

void ScriptedRecordingSession::recordTerminalCompletion(const RecordingSessionTerminalCompletion& completion) {
  Access::recordTerminalCompletion(*session(), completion);
}

void ScriptedRecordingSession::cancelActiveRuntime(bool emptySlot) {
  if (std::shared_ptr<ActiveRecordingRuntime> active = Access::activeSession(*session())) {
    std::shared_ptr<AudioRecordingRuntime> engine = active->engine;
    TestMainLoop& loop = state_->harness.loop;
    bool done = false;
    // The coroutine holds its own reference to the engine, and done may be captured by reference
    // because the loop below runs until it is set.
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [engine, &done]() -> Task<void> {
      try {
        // An error from cancel is swallowed so that done is set either way; otherwise runUntil
        // would keep waiting.
        co_await engine->cancel();
      } catch (...) {
      }
      done = true;
    });
    loop.runUntil([&] { return done; });
    // The slot is emptied only after the cancel has ended, so during it the controller still holds
    // the session.
    if (emptySlot) Access::placeActiveSession(*session(), nullptr);
  }
  state_->harness.loop.runUntilIdle();
}

void ScriptedRecordingSession::setActiveSessionAside() {
  // The pointer must be copied before the slot is emptied, or the slot's reference could be the
  // last one.
  state_->aside = Access::activeSession(*session());
  Access::placeActiveSession(*session(), nullptr);
}

void ScriptedRecordingSession::putActiveSessionBack() {
  // The move leaves aside null, so a second call without setting a session aside again empties the
  // slot.
  Access::placeActiveSession(*session(), std::move(state_->aside));
}

}  // namespace korvello::testing
