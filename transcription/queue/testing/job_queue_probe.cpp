/*
 * Turns the port faces back into the concrete queue and forwards each question to it, so that
 * callers need not include the queue's internal header.
 */
#include "transcription/queue/testing/job_queue_probe.h"

#include <stdexcept>

#include "transcription/queue/internal/job_queue.h"

namespace korvello::testing {

namespace {

JobQueue& queueOf(const JobQueueFaces& faces) {
  // A null control face ends in the throw as well, since a dynamic_cast of a null pointer yields
  // null.
  auto* queue = dynamic_cast<JobQueue*>(faces.control.get());
  if (queue == nullptr) throw std::logic_error("the faces are not a job queue's");
  return *queue;
}

}  // namespace

bool hasProgressiveJob(const JobQueueFaces& queue, const Uuid& recordID) {
  return queueOf(queue).progressiveJob(recordID).has_value();
}

std::optional<ProgressiveRecordingActivity> progressiveActivity(const JobQueueFaces& queue, const Uuid& recordID) {
  return queueOf(queue).progressiveActivity(recordID);
}

bool registerTerminationCleanupIfNeeded(const JobQueueFaces& queue) {
  return queueOf(queue).registerTerminationCleanupIfNeeded();
}

}  // namespace korvello::testing
