// The results a recording session keeps for the interface: how a stop ended
// (`RecordingSessionStopResult`), the final result of one record's session
// (`RecordingSessionTerminalCompletion`), the last system-audio recovery step
// of a run (`RecordingSystemAudioRecoveryStatus`), why a recording is paused
// (`RecordingPauseReason`), what the indicator and the recording controls
// draw (`RecordingIndicatorSessionSnapshot` with the run it shows,
// `RecordingIndicatorIdentity`, and `RecordingInputControlState`)
// and a microphone problem shown while recording (`RecordingMicrophoneIssue`).
// Plain values.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "audio/runtime/audio_recording_event.h"
#include "core/uuid.h"
#include "domain/settings/microphone_selection.h"
#include "domain/settings/recording_session_issue.h"
#include "audio/runtime/recording_runtime_token.h"
#include "recording/values/recording_pause_reason.h"
#include "feedback/feedback_issue.h"

namespace korvello {

class Record;

struct RecordingSessionStopResult {
  struct AudioFinalizationFailed {
    std::string message;
    friend bool operator==(const AudioFinalizationFailed&, const AudioFinalizationFailed&) = default;
  };
  struct NoActiveSession {
    friend bool operator==(const NoActiveSession&, const NoActiveSession&) = default;
  };
  struct Completed {
    friend bool operator==(const Completed&, const Completed&) = default;
  };
  using Outcome = std::variant<AudioFinalizationFailed, NoActiveSession, Completed>;

  Outcome outcome;
  std::optional<AudioRecordingResult> audioRecordingResult;
  std::optional<double> duration;  // seconds

  // Returned by a stop with nothing to stop.
  static RecordingSessionStopResult noActiveSession() { return {NoActiveSession{}, std::nullopt, std::nullopt}; }
  // What a finish reports unless it learns more.
  static RecordingSessionStopResult completed() { return {Completed{}, std::nullopt, std::nullopt}; }

  // The outcome alone decides: the file and the duration are details.
  friend bool operator==(const RecordingSessionStopResult& a, const RecordingSessionStopResult& b) {
    return a.outcome == b.outcome;
  }
};

struct RecordingSessionTerminalCompletion {
  Uuid recordID;
  RecordingRuntimeToken runtimeToken;
  RecordingSessionStopResult result;

  // Writes the result to its own record: the duration when the result has
  // one, status "failed" unless the outcome is `completed`, then `save`.
  // Another record is left alone and `willApply` not called. A throwing
  // `save` restores both fields and rethrows; `willApply` is not undone.
  // Main actor only, like the record.
  void apply(Record& record, const std::function<void()>& willApply,
             const std::function<void(Record&)>& save) const;

  friend bool operator==(const RecordingSessionTerminalCompletion&, const RecordingSessionTerminalCompletion&) = default;
};

struct RecordingSystemAudioRecoveryStatus {
  RecordingRuntimeToken runtimeToken;
  SystemAudioRecordingRecoveryEvent event;
  friend bool operator==(const RecordingSystemAudioRecoveryStatus&, const RecordingSystemAudioRecoveryStatus&) = default;
};

// The latest measured duration of a session.
struct RecordingSessionDurationSample {
  Uuid recordID;
  RecordingRuntimeToken runtimeToken;
  double duration = 0;  // seconds
  friend bool operator==(const RecordingSessionDurationSample&, const RecordingSessionDurationSample&) = default;
};

// One run of one recording, as the indicator stands for it: a new run of
// the same record (a new runtime token) is another identity.
struct RecordingIndicatorIdentity {
  Uuid recordID;
  RecordingRuntimeToken runtimeToken;
  friend bool operator==(const RecordingIndicatorIdentity&, const RecordingIndicatorIdentity&) = default;
};

struct RecordingIndicatorSessionSnapshot {
  enum class Phase { starting, recording, paused, stopping };

  Uuid recordID;
  RecordingRuntimeToken runtimeToken;
  Phase phase = Phase::starting;
  std::optional<RecordingSessionDurationSample> durationSample;

  RecordingIndicatorIdentity identity() const { return {recordID, runtimeToken}; }
  friend bool operator==(const RecordingIndicatorSessionSnapshot&, const RecordingIndicatorSessionSnapshot&) = default;
};

// Identified by `id`, new for every problem; `sourceGeneration` is the
// runtime's microphone generation it belongs to.
struct RecordingMicrophoneIssue {
  Uuid id;
  RecordingSessionIssue issue;
  std::uint64_t sourceGeneration = 0;
  std::optional<FeedbackIssue> feedbackIssue;
  bool isDismissed = false;
  friend bool operator==(const RecordingMicrophoneIssue&, const RecordingMicrophoneIssue&) = default;
};

struct RecordingInputControlState {
  RecordingInputMode inputMode = RecordingInputMode::none;  // what the session wants
  bool microphoneMuted = false;
  bool systemAudioMuted = false;
  bool isSystemAudioAvailable = false;
  bool isMicrophoneAvailable = false;
  std::optional<std::string> activeMicrophoneUID;
  MicrophoneSelection microphoneSelection = MicrophoneSelection::systemDefault();
  std::optional<std::string> requestedMicrophoneName;
  std::optional<std::string> activeMicrophoneName;
  std::optional<RecordingPauseReason> pauseReason;  // absent while recording
  bool isTransitioning = false;                     // an input change runs; controls disabled
  std::optional<std::string> pendingMicrophoneUID;
  std::optional<RecordingMicrophoneIssue> microphoneIssue;
  friend bool operator==(const RecordingInputControlState&, const RecordingInputControlState&) = default;
};

}  // namespace korvello
