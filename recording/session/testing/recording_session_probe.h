// What tests outside the recording area read and do of a session and of the
// finalizations they cannot see, beyond what the recording commands, the
// runs and their readouts offer: a few reads of the session's state, the
// begin of a run of a record the test made, a finalization of its own, and
// a session over scripted runtimes for the window's tests. The area's own
// tests drive the controller itself.
//
// Main actor only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "audio/runtime/recording_runtime_token.h"
#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "recording/session/recording_run.h"
#include "recording/session/recording_session_dependencies.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

class Record;
class RecordingFinalizationCoordinator;
class RecordingSessionController;
class TestMainLoop;

namespace testing {

// ---- A session as the composition root made it

// The dependencies the session was made with.
const RecordingSessionDependencies& recordingSessionDependencies(const RecordingSessionController& session);
// Whether the session's start has come as far as starting its runtime.
bool startsRecordingRuntime(RecordingSessionController& session);

// A run of `record`, which the test made and inserted, begun as
// `RecordingCommands::begin` begins one: registered, the session reserved
// for it, then started. Null when the registration refuses; throws the
// reservation's refusal after ending the registration.
std::shared_ptr<RecordingRun> beginRecordingRun(std::shared_ptr<const RecordingRun::Parts> parts,
                                                std::shared_ptr<Record> record);

// ---- The finalizations

// Starts a finalization of `recordID` that runs `body`; false when refused.
bool beginFinalization(RecordingFinalizationCoordinator& finalizations, Uuid recordID,
                       std::function<Task<void>()> body);

// ---- A session over scripted runtimes

// The session made over `dependencies` with a manual clock; its runtimes'
// sessions are placed as the runtime start places them. Made, driven and
// destroyed on the test's thread with its loop alive; `shutDown()` (also run
// by the destructor) ends its sampling before the clock goes.
class ScriptedRecordingSession {
public:
  ScriptedRecordingSession(TestMainLoop& loop, RecordingSessionDependencies dependencies);
  ~ScriptedRecordingSession();
  ScriptedRecordingSession(const ScriptedRecordingSession&) = delete;
  ScriptedRecordingSession& operator=(const ScriptedRecordingSession&) = delete;

  // For the recording commands' parts.
  const std::shared_ptr<RecordingSessionController>& session() const;
  // What the session's record saver runs; nothing until set.
  void setRecordSaver(std::function<void(Record&)> saver);
  // Advances the durations' clock by whole seconds, running the loop after each.
  void advanceSeconds(int seconds);
  void shutDown();

  // ---- Reads
  bool isStarting() const;
  // Whether a start, the active slot or a stop holds the record's session.
  bool holdsSession(const Uuid& recordID) const;
  std::optional<RecordingRuntimeToken> activeRuntimeToken(const Uuid& recordID) const;
  // The runtime whose stop the session accepted, if any.
  std::optional<RecordingRuntimeToken> acceptedStopToken() const;
  std::optional<RecordingIndicatorSessionSnapshot> indicatorSessionSnapshot() const;
  std::optional<RecordingInputControlState> inputControlState(const Uuid& recordID) const;

  // ---- Steps
  // Reserves the session for `record`, as another window's start does.
  RecordingRuntimeToken reserveStart(Record& record);
  // Ends the start attempt that holds the starting slot for `token`.
  void endStartAttempt(const RecordingRuntimeToken& token);
  // Accepts a stop of the record's runtime: the indicator shows it stopping.
  void acceptStop(const Uuid& recordID, const RecordingRuntimeToken& token);
  // The completion a session that ended by itself leaves.
  void recordTerminalCompletion(const RecordingSessionTerminalCompletion& completion);
  // Cancels the active session's runtime; with `emptySlot` the active slot
  // is emptied too, so that another start can run.
  void cancelActiveRuntime(bool emptySlot);
  // Empties the active slot, as a session that ended by itself leaves it,
  // and puts the session back.
  void setActiveSessionAside();
  void putActiveSessionBack();

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace testing
}  // namespace korvello
