// The results a recording session keeps for the interface: how a stop ended
// (`RecordingSessionStopResult`), the final result of one record's session
// (`RecordingSessionTerminalCompletion`), the last system-audio recovery step
// of a run (`RecordingSystemAudioRecoveryStatus`) and why a recording is
// paused (`RecordingPauseReason`). Plain values.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "audio/runtime/audio_recording_event.h"
#include "core/uuid.h"
#include "recording/session/recording_runtime_token.h"

namespace korvello {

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
  friend bool operator==(const RecordingSessionTerminalCompletion&, const RecordingSessionTerminalCompletion&) = default;
};

struct RecordingSystemAudioRecoveryStatus {
  RecordingRuntimeToken runtimeToken;
  SystemAudioRecordingRecoveryEvent event;
  friend bool operator==(const RecordingSystemAudioRecoveryStatus&, const RecordingSystemAudioRecoveryStatus&) = default;
};

enum class RecordingPauseReason {
  manual,          // the user paused
  noActiveInputs,  // every source became unavailable
};

}  // namespace korvello
