/*
 * Keeps the first failure of a stream as an engine error and hands that same one back for later
 * reports until it is cleared. A report passes through the conversion helper first and reaches the
 * shared slot only under the mutex, so when two threads report at once, whichever locks first
 * decides the stored failure.
 */
#include "audio/segmented_capture/segmented_capture_shared_stream_failure_latch.h"

namespace korvello {

namespace {

// An `exception_ptr` can only be inspected by rethrowing it, so `error` must not be null.
SegmentedCaptureAudioEngineError asEngineError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SegmentedCaptureAudioEngineError& engineError) {
    return engineError;
  } catch (...) {
    return SegmentedCaptureAudioEngineError(SegmentedCaptureAudioEngineStage::streamStopped, std::nullopt,
                                            segmentedCaptureSegmentErrorDescription(error));
  }
}

}  // namespace

SegmentedCaptureAudioEngineError SegmentedCaptureSharedStreamFailureLatch::record(const std::exception_ptr& error) {
  // Converted before the lock: the conversion allocates and rethrows.
  SegmentedCaptureAudioEngineError converted = asEngineError(error);
  std::lock_guard lock(mutex_);
  // A later failure is converted too, then discarded here.
  if (!storedFailure_) storedFailure_ = std::move(converted);
  return *storedFailure_;
}

std::optional<SegmentedCaptureAudioEngineError> SegmentedCaptureSharedStreamFailureLatch::storedFailure() const {
  std::lock_guard lock(mutex_);
  return storedFailure_;
}

void SegmentedCaptureSharedStreamFailureLatch::clear() {
  std::lock_guard lock(mutex_);
  storedFailure_.reset();
}

}  // namespace korvello
