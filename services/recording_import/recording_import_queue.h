// `RecordingImportQueue`: what a committed import needs of the post-recording
// job queue and the meeting-access catalog, and
// `ProductionRecordingImportQueue` over the real ones. A committed import
// first writes the record's durable intent (status pending with a job
// identity, saved), then queues it; a record whose queueing fails keeps its
// intent for the queue's recovery.
//
// Main actor only. Ownership rule: the production queue shares the job queue
// and the projection it is made with.
#pragma once

#include <memory>

#include "core/uuid.h"
#include "transcription/core/post_recording_job_snapshot.h"

namespace korvello {

class MeetingAccessProjection;
class PostRecordingProcessingCoordinator;
class Record;

class RecordingImportQueue {
public:
  virtual ~RecordingImportQueue() = default;
  // Throws when the intent cannot be saved.
  virtual void persistDurableIntent(const std::shared_ptr<Record>& record) = 0;
  virtual void clearFailureState(const Uuid& recordID) = 0;
  // Throws when the job cannot be queued.
  virtual void enqueue(const std::shared_ptr<Record>& record, const PostRecordingJobSnapshot& snapshot,
                       bool suppressesAutomaticSummary) = 0;
  // Notes the new record in the catalog under its access lock; a failure is
  // logged as a failed catalog update and goes no further.
  virtual void noteRecordObserved(const Uuid& recordID) = 0;
};

class ProductionRecordingImportQueue final : public RecordingImportQueue {
public:
  // `meetingAccess` may be null (no catalog).
  ProductionRecordingImportQueue(std::shared_ptr<PostRecordingProcessingCoordinator> queue,
                                 std::shared_ptr<MeetingAccessProjection> meetingAccess);
  void persistDurableIntent(const std::shared_ptr<Record>& record) override;
  void clearFailureState(const Uuid& recordID) override;
  void enqueue(const std::shared_ptr<Record>& record, const PostRecordingJobSnapshot& snapshot,
               bool suppressesAutomaticSummary) override;
  void noteRecordObserved(const Uuid& recordID) override;

private:
  std::shared_ptr<PostRecordingProcessingCoordinator> queue_;
  std::shared_ptr<MeetingAccessProjection> meetingAccess_;
};

}  // namespace korvello
