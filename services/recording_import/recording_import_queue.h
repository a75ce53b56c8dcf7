// `RecordingImportQueue`: what a committed import needs of the post-recording
// job queue besides its intake (a rolled-back record's failure state) and
// of the meeting-access catalog, and `ProductionRecordingImportQueue` over
// the real ones. The record itself enters the queue through its intake.
//
// Main actor only. Ownership rule: the production queue shares the job queue
// and the projection it is made with.
#pragma once

#include <memory>

#include "core/uuid.h"

namespace korvello {

class MeetingAccessProjection;
class Record;
class RecordJobOutcomes;

class RecordingImportQueue {
public:
  virtual ~RecordingImportQueue() = default;
  virtual void clearFailureState(const Uuid& recordID) = 0;
  // Notes the new record in the catalog under its access lock; a failure is
  // logged as a failed catalog update and goes no further.
  virtual void noteRecordObserved(const Uuid& recordID) = 0;
};

class ProductionRecordingImportQueue final : public RecordingImportQueue {
public:
  // `meetingAccess` may be null (no catalog).
  ProductionRecordingImportQueue(std::shared_ptr<RecordJobOutcomes> queue,
                                 std::shared_ptr<MeetingAccessProjection> meetingAccess);
  void clearFailureState(const Uuid& recordID) override;
  void noteRecordObserved(const Uuid& recordID) override;

private:
  std::shared_ptr<RecordJobOutcomes> queue_;
  std::shared_ptr<MeetingAccessProjection> meetingAccess_;
};

}  // namespace korvello
