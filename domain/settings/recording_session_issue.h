// Values of the recording side that interface texts describe: the issue a
// recording session records, the stages of the screen-capture engine and the
// reasons an import fails. Plain values.
#pragma once

#include "domain/settings/microphone_selection.h"
#include "domain/settings/segmented_capture_audio_engine_stage.h"

namespace korvello {

struct RecordingSessionIssue {
  enum class Kind {
    invalidAudioRecordingEngine, audioRecordingFailed, audioRuntimeFailed, microphoneFallback, microphoneUnavailable,
    sourceResumeFailed, microphonePermissionDenied, screenRecordingPermissionDenied, systemAudioPermissionDenied,
    systemAudioUnavailable, invalidTranscriptionConfiguration, inputDeviceChanged,
  };
  Kind kind;
  AudioInputSource source = AudioInputSource::microphone;  // of `sourceResumeFailed`

  friend bool operator==(const RecordingSessionIssue&, const RecordingSessionIssue&) = default;
};

enum class RecordingImportFailureReason {
  alreadyActive, persistence, noAudio, sourceChanged, runtimeUnavailable, unreadableFile, generic,
};

}  // namespace korvello
