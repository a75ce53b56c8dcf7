// Thrown to stop post-recording processing at a fragment boundary when it is
// deferred for power saving, optionally carrying the checkpoint reached.
// Not a failure. Immutable value.
#pragma once

#include <memory>

#include "core/error.h"

namespace korvello {

struct ProgressiveTranscriptionCheckpoint;

class PostRecordingProcessingDeferred : public Error {
public:
  explicit PostRecordingProcessingDeferred(std::shared_ptr<const ProgressiveTranscriptionCheckpoint> checkpoint = nullptr)
      : Error("PostRecordingProcessingDeferred", 0, "Post-recording processing was deferred."),
        checkpoint_(std::move(checkpoint)) {}

  // None when the thrower had no checkpoint to hand over.
  const std::shared_ptr<const ProgressiveTranscriptionCheckpoint>& checkpoint() const { return checkpoint_; }

private:
  std::shared_ptr<const ProgressiveTranscriptionCheckpoint> checkpoint_;
};

}  // namespace korvello
