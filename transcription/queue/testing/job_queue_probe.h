// What tests above this area (and the recording-memory benchmark) read of
// the job queue through the faces the root holds, where no port offers it
// because the application never asks: a record's progressive job, its
// progressive activity, and the queue joining the termination sequence.
//
// Main actor only. The faces must be `makeJobQueue`'s; others throw.
#pragma once

#include <optional>

#include "core/uuid.h"
#include "transcription/postrecording/post_recording_processing_activity.h"
#include "transcription/queue/job_queue_faces.h"

namespace korvello::testing {

// A progressive job of the record is queued or running.
bool hasProgressiveJob(const JobQueueFaces& queue, const Uuid& recordID);
// The progressive side of the record's activity; none without an activity.
std::optional<ProgressiveRecordingActivity> progressiveActivity(const JobQueueFaces& queue, const Uuid& recordID);
// Joins the termination sequence, or finds it joined: true; false once no
// new work may start.
bool registerTerminationCleanupIfNeeded(const JobQueueFaces& queue);

}  // namespace korvello::testing
