// `PostRecordingModelReadiness`: what the job queue asks of the model
// resources while a job waits for its models: whether a configuration's
// required resources are ready, and a stream that wakes the wait whenever
// their readiness may have changed.
//
// Both may be called from any executor; the queue hops back itself.
// Ownership rule: the queue shares it; a check in flight keeps what it reads.
#pragma once

#include <cstdint>

#include "core/concurrency/async_stream.h"
#include "core/concurrency/task.h"
#include "model_resources/model_resource_availability.h"

namespace korvello {

class PostRecordingModelReadiness {
public:
  virtual ~PostRecordingModelReadiness() = default;

  // The availability's readiness of one configuration.
  virtual Task<ModelResourceAvailability::RequiredReadiness> requiredReadiness(
      ModelResourceConfiguration configuration) = 0;
  // Readiness revisions, keeping only the newest; the queue checks again on each.
  virtual Task<AsyncStream<std::uint64_t>> readinessChanges() = 0;

protected:
  PostRecordingModelReadiness() = default;
  PostRecordingModelReadiness(const PostRecordingModelReadiness&) = default;
  PostRecordingModelReadiness& operator=(const PostRecordingModelReadiness&) = default;
};

}  // namespace korvello
