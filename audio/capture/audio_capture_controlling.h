// `AudioCaptureControlling`: the control surface of one capture source, as
// the recording runtimes hold the microphone and the system-audio captures.
//
// The handlers may be replaced at any time, also while capturing; they are
// kept behind a lock of the service and always called outside it, on the
// service's delivery queue (the microphone's device-loss report comes on the
// main actor), so a handler must be callable from any thread.
//
// Thread rule: `requestAuthorization` on the main actor; `start`, `pause`,
// `resume` and `stop` on the owner's thread (`pause` also from a buffer
// handler). Ownership rule: the owner keeps the service; handlers must not
// keep it alive.
#pragma once

#include <functional>
#include <memory>

#include "platform/audio/captured_audio_buffer.h"
#include "core/concurrency/task.h"
#include "domain/settings/audio_input_source.h"

namespace korvello {

class AudioCaptureControlling {
public:
  using BufferCapturedHandler = std::function<void(const CapturedAudioBuffer&)>;
  // Capture stopped producing audio on its own: device failure, lost device, overload.
  using CaptureInterruptedHandler = std::function<void()>;

  virtual ~AudioCaptureControlling() = default;

  virtual AudioInputSource source() const = 0;
  virtual BufferCapturedHandler onBufferCaptured() const = 0;
  virtual void setOnBufferCaptured(BufferCapturedHandler handler) = 0;
  virtual CaptureInterruptedHandler onCaptureInterrupted() const = 0;
  virtual void setOnCaptureInterrupted(CaptureInterruptedHandler handler) = 0;

  // Whether the process may capture this source.
  virtual Task<bool> requestAuthorization() = 0;
  // Begins capture; nothing while running. Throws the service's error.
  virtual void start() = 0;
  // Stops taking new audio; audio arriving while paused is dropped.
  virtual void pause() = 0;
  // Takes audio again; throws when capture was interrupted meanwhile.
  virtual void resume() = 0;
  // Ends capture and releases every platform resource; safe to repeat.
  virtual void stop() = 0;
};

}  // namespace korvello
