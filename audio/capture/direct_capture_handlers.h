// `DirectCaptureHandlers`: the consumer's handlers of one microphone
// capture, shared between the service (which sets them) and its delivery
// pump (which calls them). Setting swaps under the lock; reading copies a
// reference under it; callers run a handler only after the lock is released.
//
// Thread rule: guarded by `lock_`; any thread. Ownership rule: shared by
// the service and its pump.
#pragma once

#include <memory>

#include "audio/capture/audio_capture_controlling.h"
#include "core/concurrency/unfair_lock.h"

namespace korvello {

class DirectCaptureHandlers {
public:
  using BufferCaptured = AudioCaptureControlling::BufferCapturedHandler;
  using CaptureInterrupted = AudioCaptureControlling::CaptureInterruptedHandler;

  void setBufferCaptured(BufferCaptured handler);
  void setCaptureInterrupted(CaptureInterrupted handler);
  // Null when none is set. Copying the reference never allocates.
  std::shared_ptr<const BufferCaptured> bufferCaptured() const;
  std::shared_ptr<const CaptureInterrupted> captureInterrupted() const;

private:
  mutable UnfairLock lock_;
  // Guarded by lock_.
  std::shared_ptr<const BufferCaptured> bufferCaptured_;
  std::shared_ptr<const CaptureInterrupted> captureInterrupted_;
};

}  // namespace korvello
