/*
 * Turns one shared queue pointer into port pointers by implicit upcasts, so the faces set here
 * share ownership of the same object.
 */
#include "transcription/queue/job_queue_faces.h"

#include "transcription/queue/post_recording_processing_coordinator.h"

namespace korvello {

JobQueueFaces facesOf(const std::shared_ptr<PostRecordingProcessingCoordinator>& queue) {
  return {
      .intake = queue,
      .progressiveJobs = queue,
      .audioPreparationOutcomes = queue,
      .commands = queue,
      .readout = queue,
      .deletion = queue,
      .activity = queue,
      .outcomes = queue,
  };
}

}  // namespace korvello
