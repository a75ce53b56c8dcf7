// `SegmentedCaptureSharedStreamFailureLatch`: keeps the first failure the
// capture stream reports during one start of a segmented recording; later
// reports give back that first failure, not their own.
//
// Thread rule: guarded by `mutex_`; every member may be called from any
// thread (stream failures arrive off the main actor). Ownership rule: owned
// by the runtime; shared with nothing.
#pragma once

#include <exception>
#include <mutex>
#include <optional>

#include "audio/segmented_capture/segmented_capture_audio_engine_error.h"

namespace korvello {

class SegmentedCaptureSharedStreamFailureLatch {
public:
  // Stores `error` as an engine error unless a failure is stored already;
  // returns the stored (first) failure. A foreign error becomes stage
  // `streamStopped`, no source, with its domain and code as diagnostic.
  SegmentedCaptureAudioEngineError record(const std::exception_ptr& error);
  std::optional<SegmentedCaptureAudioEngineError> storedFailure() const;
  void clear();

private:
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::optional<SegmentedCaptureAudioEngineError> storedFailure_;
};

}  // namespace korvello
