/*
 * Builds a single JobQueue and converts the same shared_ptr to each face of the result, so a call
 * through one face acts on the state the others see.
 */
#include "transcription/queue/job_queue_factory.h"

#include <utility>

#include "transcription/queue/internal/job_queue.h"

namespace korvello {

JobQueueFaces makeJobQueue(JobQueueDependencies dependencies, bool isStartupSuspended,
                           bool transcriptionDeferredForPowerSaving) {
  // The dependencies arrive by value and are moved on, so the queue takes over this copy.
  std::shared_ptr<JobQueue> queue =
      JobQueue::make(std::move(dependencies), isStartupSuspended, transcriptionDeferredForPowerSaving);
  return {
      .intake = queue,
      .progressiveJobs = queue,
      .audioPreparationOutcomes = queue,
      .commands = queue,
      .readout = queue,
      .deletion = queue,
      .activity = queue,
      .outcomes = queue,
      .control = queue,
  };
}

}  // namespace korvello
