// The job queue's single steps, which only the queue's own tests drive
// directly: everything else enters through `admit` and the queue's ports.
#pragma once

#include <memory>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/queue/internal/job_queue.h"

namespace korvello {

class Record;

class PostRecordingQueueSteps {
public:
  static Uuid persistDurableIntent(JobQueue& queue, const std::shared_ptr<Record>& record) {
    return queue.persistDurableIntent(record);
  }
  static void enqueue(JobQueue& queue, const std::shared_ptr<Record>& record,
                      const PostRecordingJobSnapshot& snapshot, bool suppressesAutomaticSummary) {
    queue.enqueue(record, snapshot, suppressesAutomaticSummary);
  }
  static Task<bool> markProgressiveRecordingReady(JobQueue& queue,
                                                  std::shared_ptr<Record> record, PostRecordingJobSnapshot snapshot) {
    return queue.markProgressiveRecordingReady(std::move(record), std::move(snapshot));
  }
};

}  // namespace korvello
