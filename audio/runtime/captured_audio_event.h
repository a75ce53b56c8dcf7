// `CapturedAudioEvent`: what travels through one source's event stream from
// its `AudioCaptureEventGate` to the runtime's consumer of that source.
// Plain values; a buffer event may hold a pool lease, a boundary event a
// shared boundary.
#pragma once

#include <memory>
#include <variant>

#include "platform/audio/captured_audio_buffer.h"
#include "audio/capture/system_audio_capture_health_state.h"
#include "core/concurrency/async_stream.h"
#include "audio/runtime/captured_audio_flush_boundary.h"
#include "audio/runtime/recording_runtime_token.h"
#include "domain/transcription/post_recording_job_values.h"

namespace korvello {

struct CapturedAudioEvent {
  struct Buffer {
    CapturedAudioBuffer buffer;
  };
  struct FlushBoundary {
    std::shared_ptr<CapturedAudioFlushBoundary> boundary;
  };
  struct CaptureInterrupted {
    RecordingRuntimeToken runtimeToken;
  };
  struct MicrophoneCaptureInterrupted {
    RecordingRuntimeToken runtimeToken;
    MicrophoneCaptureToken microphoneToken;  // of the capture that was interrupted
  };
  struct SystemCaptureHealth {
    SystemAudioCaptureHealthEvent event;
    RecordingRuntimeToken runtimeToken;
  };
  std::variant<Buffer, FlushBoundary, CaptureInterrupted, MicrophoneCaptureInterrupted, SystemCaptureHealth> value;
};

using CapturedAudioEventStream = AsyncStream<CapturedAudioEvent>;

}  // namespace korvello
