// What the direct-capture runtime uses of its mixer (`StereoAudioMixing`),
// and the optional operation it calls after restarting system-audio capture
// under a new generation (`SystemAudioClockDiscontinuityHandling`).
//
// Thread rule: async members, callable from any task; a buffer passed to
// `append` must stay alive until the returned task completes.
#pragma once

#include <optional>

#include "audio/capture/microphone_device.h"
#include "core/concurrency/task.h"
#include "domain/settings/audio_input_source.h"
#include "platform/media/audio_pcm_buffer.h"
#include "platform/media/audio_time_stamp.h"

namespace korvello {

class StereoAudioMixing {
public:
  virtual ~StereoAudioMixing() = default;
  // These three throw `AudioRecordingFailure`.
  virtual Task<void> setInputMode(RecordingInputMode mode) = 0;
  virtual Task<void> append(const AudioPCMBuffer& buffer, AudioInputSource source, std::optional<AudioTime> time) = 0;
  virtual Task<void> finish() = 0;
  // Never fail.
  virtual Task<void> detachMixedOutputSink() = 0;
  virtual Task<void> resetMicrophoneInput() = 0;
};

class SystemAudioClockDiscontinuityHandling {
public:
  virtual ~SystemAudioClockDiscontinuityHandling() = default;
  virtual Task<void> handleSystemAudioClockDiscontinuity() = 0;
};

}  // namespace korvello
