/*
 * Passes an import's requests on to the job queue and the meeting-access catalog; the queue is
 * required, while the catalog is optional and its exceptions stop here.
 */
#include "services/recording_import/recording_import_queue.h"

#include <exception>

#include "records/meeting_access/meeting_access_projection.h"
#include "transcription/queue/record_job_outcomes.h"

namespace korvello {

ProductionRecordingImportQueue::ProductionRecordingImportQueue(
    std::shared_ptr<RecordJobOutcomes> queue, std::shared_ptr<MeetingAccessProjection> meetingAccess)
    : queue_(std::move(queue)), meetingAccess_(std::move(meetingAccess)) {}

void ProductionRecordingImportQueue::clearFailureState(const Uuid& recordID) { queue_->clearFailureState(recordID); }

void ProductionRecordingImportQueue::noteRecordObserved(const Uuid& recordID) {
  if (!meetingAccess_) return;
  try {
    // The lock call is inside the `try` too, so an exception from taking the lock is logged like
    // one from the update.
    meetingAccess_->withAccessLock([&] { meetingAccess_->noteRecordObserved(recordID); });
  } catch (...) {
    meetingAccess_->logUpdateFailure(std::current_exception());
  }
}

}  // namespace korvello
