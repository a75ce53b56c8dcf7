#include "audio/capture/direct_capture_handlers.h"

#include <mutex>

namespace korvello {

void DirectCaptureHandlers::setBufferCaptured(BufferCaptured handler) {
  auto shared = handler ? std::make_shared<const BufferCaptured>(std::move(handler)) : nullptr;
  std::lock_guard lock(lock_);
  bufferCaptured_.swap(shared);
  // The old handler is released after the lock, with `shared`.
}

void DirectCaptureHandlers::setCaptureInterrupted(CaptureInterrupted handler) {
  auto shared = handler ? std::make_shared<const CaptureInterrupted>(std::move(handler)) : nullptr;
  std::lock_guard lock(lock_);
  captureInterrupted_.swap(shared);
}

std::shared_ptr<const DirectCaptureHandlers::BufferCaptured> DirectCaptureHandlers::bufferCaptured() const {
  std::lock_guard lock(lock_);
  return bufferCaptured_;
}

std::shared_ptr<const DirectCaptureHandlers::CaptureInterrupted> DirectCaptureHandlers::captureInterrupted() const {
  std::lock_guard lock(lock_);
  return captureInterrupted_;
}

}  // namespace korvello
