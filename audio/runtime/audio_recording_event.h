// The values a recording runtime reports to the session while it runs, and
// the result of a finished recording. Plain values.
#pragma once

#include <string>
#include <variant>

#include "audio/capture/audio_recording_failure.h"
#include "audio/capture/microphone_device.h"
#include "audio/capture/system_audio_capture_health_state.h"
#include "audio/runtime/audio_recording_input_state.h"
#include "core/file_url.h"
#include "domain/settings/audio_input_source.h"

namespace korvello {

struct AudioRecordingResult {
  FileURL audioURL;  // the produced audio file
  friend bool operator==(const AudioRecordingResult&, const AudioRecordingResult&) = default;
};

// What happened to a source.
struct AudioRecordingSourceIssue {
  struct Recovered {
    AudioInputSource source;
    friend bool operator==(const Recovered&, const Recovered&) = default;
  };
  struct Unavailable {
    AudioInputSource source;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };
  // The runtime switched to this microphone after the selected one failed.
  struct MicrophoneFallback {
    MicrophoneDevice device;
    friend bool operator==(const MicrophoneFallback&, const MicrophoneFallback&) = default;
  };
  std::variant<Recovered, Unavailable, MicrophoneFallback> value;
  friend bool operator==(const AudioRecordingSourceIssue&, const AudioRecordingSourceIssue&) = default;
};

// A step of a system-audio recovery.
struct SystemAudioRecordingRecoveryEvent {
  struct Started {
    SystemAudioCaptureHealthState::RecoveryReason reason;
    friend bool operator==(const Started&, const Started&) = default;
  };
  struct Recovered {
    friend bool operator==(const Recovered&, const Recovered&) = default;
  };
  struct SignalUnconfirmed {
    friend bool operator==(const SignalUnconfirmed&, const SignalUnconfirmed&) = default;
  };
  struct Unavailable {
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };
  std::variant<Started, Recovered, SignalUnconfirmed, Unavailable> value;
  friend bool operator==(const SystemAudioRecordingRecoveryEvent&, const SystemAudioRecordingRecoveryEvent&) = default;
};

// No equality: the session reacts to events, it never compares them.
struct AudioRecordingEvent {
  struct SourceChanged {
    AudioRecordingInputState state;
    AudioRecordingSourceIssue issue;
  };
  struct SystemAudioRecovery {
    AudioRecordingInputState state;
    SystemAudioRecordingRecoveryEvent event;
  };
  struct Fatal {
    AudioRecordingFailure failure;
  };
  std::variant<SourceChanged, SystemAudioRecovery, Fatal> value;
};

}  // namespace korvello
