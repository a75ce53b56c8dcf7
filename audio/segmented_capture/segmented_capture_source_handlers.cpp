/*
 * Routes captured buffers to a replaceable closure, or drops them while closed. Setters and
 * delivery meet only at the mutex.
 */
#include "audio/segmented_capture/segmented_capture_source_handlers.h"

namespace korvello {

void SegmentedCaptureSourceHandlers::setAcceptsBuffers(bool accepts) {
  std::lock_guard lock(mutex_);
  acceptsBuffers_ = accepts;
}

bool SegmentedCaptureSourceHandlers::acceptsBuffers() const {
  std::lock_guard lock(mutex_);
  return acceptsBuffers_;
}

void SegmentedCaptureSourceHandlers::setOnBufferCaptured(BufferCaptured handler) {
  {
    std::lock_guard lock(mutex_);
    std::swap(onBufferCaptured_, handler);
  }
  // `handler` now holds the previous closure and dies here, unlocked.
}

void SegmentedCaptureSourceHandlers::setOnCaptureInterrupted(CaptureInterrupted handler) {
  {
    std::lock_guard lock(mutex_);
    std::swap(onCaptureInterrupted_, handler);
  }
}

SegmentedCaptureSourceHandlers::CaptureInterrupted SegmentedCaptureSourceHandlers::onCaptureInterrupted() const {
  std::lock_guard lock(mutex_);
  // Returns a copy to call without the lock; it is empty when none was set.
  return onCaptureInterrupted_;
}

void SegmentedCaptureSourceHandlers::deliver(CapturedAudioBuffer buffer) const {
  BufferCaptured handler;
  {
    std::lock_guard lock(mutex_);
    // Flag and closure are read under one lock, then the copy is called unlocked. Closing the
    // switch or replacing the closure therefore does not stop or wait for a delivery already past
    // this point.
    if (acceptsBuffers_ && onBufferCaptured_) handler = onBufferCaptured_;
  }
  if (handler) {
    handler(std::move(buffer));
    return;
  }
  if (buffer.lease) buffer.lease->release();
}

}  // namespace korvello
