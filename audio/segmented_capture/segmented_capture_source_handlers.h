// `SegmentedCaptureSourceHandlers`: the switchboard between the capture's
// delivery queue and the segmented-capture runtime for one source: whether
// buffers are accepted now, and the closures that receive them and hear of
// an interrupted capture.
//
// Thread rule: guarded by `mutex_`; every member may be called from any
// thread. The closures are called after the lock is released, so a closure
// may change the handlers. A replaced closure is destroyed after the new one
// is stored, outside the lock. Ownership rule: shared between the runtime and
// the delivery path (`shared_ptr`).
#pragma once

#include <functional>
#include <mutex>

#include "platform/audio/captured_audio_buffer.h"

namespace korvello {

class SegmentedCaptureSourceHandlers {
public:
  // May be called from any thread; owns the buffer it receives.
  using BufferCaptured = std::function<void(CapturedAudioBuffer)>;
  using CaptureInterrupted = std::function<void()>;

  void setAcceptsBuffers(bool accepts);
  bool acceptsBuffers() const;
  void setOnBufferCaptured(BufferCaptured handler);
  void setOnCaptureInterrupted(CaptureInterrupted handler);
  CaptureInterrupted onCaptureInterrupted() const;

  // Passes the buffer to the installed closure while buffers are accepted;
  // otherwise drops it, handing a pooled buffer's slot back to its pool.
  void deliver(CapturedAudioBuffer buffer) const;

private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  bool acceptsBuffers_ = false;
  BufferCaptured onBufferCaptured_;
  CaptureInterrupted onCaptureInterrupted_;
};

}  // namespace korvello
