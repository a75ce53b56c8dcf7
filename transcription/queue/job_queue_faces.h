// `JobQueueFaces`: the job queue as the objects above it take it, one port
// each, all over the one queue. `makeJobQueue` (job_queue_factory.h) makes
// them with the queue; the composition root keeps them and hands on the port
// each object needs, so that nothing above this area names the queue itself.
//
// Plain values; the queue's ports are main actor only. Ownership rule: each
// face shares the queue.
#pragma once

#include <memory>

namespace korvello {

class AudioPreparationOutcomes;
class JobQueueControl;
class PostRecordingIntake;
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
  // The root's own: the start-up suspension, the power-saving policy and
  // whether work remains.
  std::shared_ptr<JobQueueControl> control;
};

}  // namespace korvello
