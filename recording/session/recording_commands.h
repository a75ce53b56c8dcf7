// `RecordingCommands`: what a window asks of the recordings: the start, the
// stop with everything after it (the finalization, the publication of the
// audio, the hand-over to the job queue), pause and resume, mute, the
// microphone choice and the system-audio retry, and the readout it shows.
// The recording area implements it (`RecordingSessionCommands`).
//
//   RecordingRuntimeToken token = commands->reserveStart(*record);
//   RecordingStartOutcome outcome = co_await commands->start(record, token, allowsStart);
//   commands->stop({record, cleanupToken, token}, [&] { forgetRecording(); });
//
// Main actor only: every member and every callback. Ownership rule: shared
// by the windows; what a stop starts keeps the commands alive until it ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/runtime/recording_runtime_token.h"
#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "domain/settings/audio_input_source.h"
#include "platform/store/observation.h"
#include "recording/session/recording_readout.h"
#include "recording/session/recording_start_outcome.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

class Record;
class RecordingTerminationStop;

// A window's recording as the window knows it when it asks for the stop.
struct RecordingStopRequest {
  std::shared_ptr<Record> record;
  // The recording's registration with the termination bookkeeping.
  Uuid cleanupToken;
  // The run the window started, once its start has told it.
  std::optional<RecordingRuntimeToken> runtimeToken;
};

class RecordingCommands {
public:
  virtual ~RecordingCommands() = default;

  // ---- The start
  // What the termination bookkeeping calls to end a recording; held weakly.
  virtual std::weak_ptr<RecordingTerminationStop> terminationStop() const = 0;
  // Claims the session for the record; throws the session's refusal.
  virtual RecordingRuntimeToken reserveStart(const Record& record) = 0;
  // Every reservation is followed by one start; throws a failed start.
  virtual Task<RecordingStartOutcome> start(std::shared_ptr<Record> record, RecordingRuntimeToken runtimeToken,
                                            bool allowsStart) = 0;

  // ---- The stop
  // `release` is the window letting go of its recording: it is called once
  // the stop has taken the recording over, before its duration is written,
  // and never when the stop leaves the recording as it is.
  //
  // The user's stop of the run the request names (it needs its runtime
  // token). Nothing happens unless the indicator shows that run and not yet
  // stopping; a start still under way takes the stop itself.
  virtual void stop(const RecordingStopRequest& request, const std::function<void()>& release) = 0;
  // The window's end of its recording: finishes whatever the record's
  // session is, without the indicator's check. Nothing happens after a stop
  // before capture was accepted for the run.
  virtual void finish(const RecordingStopRequest& request, const std::function<void()>& release) = 0;
  // The terminal completion the session stored for the request's run, if
  // any: applied to the record and finalized.
  virtual void settleTerminalCompletion(const RecordingStopRequest& request, const std::function<void()>& release) = 0;

  // ---- The running recording's commands
  // False, having done nothing, unless the record's active session is this
  // run and not stopping; throws the runtime's refusal.
  virtual Task<bool> pauseOrResume(Uuid recordID, RecordingRuntimeToken runtimeToken, bool pause) = 0;
  // Throws the runtime's refusal while the session is active.
  virtual Task<void> setMuted(Uuid recordID, bool muted, AudioInputSource input) = 0;
  // These three never throw; failures become the session's issues.
  virtual Task<void> selectMicrophone(Uuid recordID, RecordingRuntimeToken runtimeToken, std::string deviceUID) = 0;
  virtual Task<void> retrySystemAudio(Uuid recordID, RecordingRuntimeToken runtimeToken) = 0;
  virtual void dismissMicrophoneIssue(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken,
                                      const Uuid& issueID) = 0;

  // ---- The readout (observed reads)
  virtual RecordingReadout readout() const = 0;
  // The active session's run when it records this record.
  virtual std::optional<RecordingRuntimeToken> activeRuntimeToken(const Uuid& recordID) const = 0;
  virtual std::optional<RecordingInputControlState> inputControlState(const Uuid& recordID) const = 0;
  // Whether this run of the record stops.
  virtual bool isStopping(const Uuid& recordID, const RecordingRuntimeToken& runtimeToken) const = 0;
  // Whether the record's finalization runs.
  virtual bool isFinalizing(const Uuid& recordID) const = 0;
  // The record has a recording problem to report as feedback.
  virtual bool hasFeedbackIssue(const Uuid& recordID) const = 0;
  // The record's last audio preparation failed while its recorded audio is
  // kept in the recovery folder: a retry can work.
  virtual bool keepsRecordedAudio(const Uuid& recordID) const = 0;
  // `onCompletion` after each new terminal completion; `onChange` whenever
  // the readout's session slots or the finalizations change. Each runs
  // inside the writer's notification until its token is dropped.
  virtual store::ObservationToken observeTerminalCompletions(std::function<void()> onCompletion) = 0;
  virtual std::vector<store::ObservationToken> observeReadout(std::function<void()> onChange) = 0;

protected:
  RecordingCommands() = default;
  RecordingCommands(const RecordingCommands&) = default;
  RecordingCommands& operator=(const RecordingCommands&) = default;
};

}  // namespace korvello
