// `JobQueueFaces`: the job queue as the objects above it take it, one port
// each, all over the one queue. The composition root makes them once beside
// the queue and hands on the port each object needs, so that only the step
// that makes the queue names the queue itself.
//
// Plain values; the queue's ports are main actor only. Ownership rule: each
// face shares the queue.
#pragma once

#include <memory>

namespace korvello {

class AudioPreparationOutcomes;
class PostRecordingIntake;
class PostRecordingProcessingCoordinator;
class ProgressiveRecordingJobs;
class RecordJobActivity;
class RecordJobCommands;
class RecordJobDeletion;
class RecordJobOutcomes;
class RecordJobReadout;

struct JobQueueFaces {
  std::shared_ptr<PostRecordingIntake> intake;
  std::shared_ptr<ProgressiveRecordingJobs> progressiveJobs;
  std::shared_ptr<AudioPreparationOutcomes> audioPreparationOutcomes;
  std::shared_ptr<RecordJobCommands> commands;
  std::shared_ptr<RecordJobReadout> readout;
  std::shared_ptr<RecordJobDeletion> deletion;
  std::shared_ptr<RecordJobActivity> activity;
  std::shared_ptr<RecordJobOutcomes> outcomes;
};

// Every face null for a null queue.
JobQueueFaces facesOf(const std::shared_ptr<PostRecordingProcessingCoordinator>& queue);

}  // namespace korvello
