// The queue's intake of a finished record: intent, ready audio, then the
// progressive job's hand-over or a new job, each step's error named.
#include <utility>

#include "core/concurrency/main_actor.h"
#include "records/record.h"
#include "transcription/queue/internal/job_queue.h"

namespace korvello {

Task<std::expected<PostRecordingAdmission, PostRecordingIntakeFailure>> JobQueue::admit(
    PostRecordingIntakeRequest request) {
  using Admission = PostRecordingAdmission;
  using Step = PostRecordingIntakeFailure::Step;
  std::shared_ptr<JobQueue> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  Record& record = *request.record;
  const Uuid recordID = record.id();
  const auto wanted = [&] { return !request.stillWanted || request.stillWanted(); };
  Step step = Step::intent;
  std::exception_ptr failure;
  try {
    // A progressive job that failed while recording owns the record's end;
    // one that still runs already holds the intent.
    const bool failedProgressive =
        request.offersProgressiveJob && progressiveFailuresAwaitingStop().contains(recordID);
    const bool hasProgressiveJob = request.offersProgressiveJob && progressiveJob(recordID).has_value();
    if (request.persistsIntent && !failedProgressive && !hasProgressiveJob) {
      (void)persistDurableIntent(request.record);
    }
    step = Step::audioReady;
    if (request.markAudioReady) request.markAudioReady(record);
    if (!wanted()) co_return Admission::withdrawn;
    if (failedProgressive) co_return Admission::leftToProgressiveFailure;
    if (request.offersProgressiveJob) {
      step = Step::handOver;
      const bool handed = co_await markProgressiveRecordingReady(request.record, request.snapshot);
      co_await hopTo(MainActor::executor());
      if (handed) co_return Admission::handedToProgressiveJob;
    }
    step = Step::enqueue;
    enqueue(request.record, request.snapshot, false);
    co_return Admission::queued;
  } catch (...) {
    failure = std::current_exception();
  }
  co_return std::unexpected(PostRecordingIntakeFailure{step, failure});
}

bool JobQueue::holdsDurableIntent(const Record& record) const {
  return hasDurableIntent(record);
}

Task<void> JobQueue::failRecording(Uuid recordID, std::exception_ptr error) {
  std::shared_ptr<JobQueue> self = shared_from_this();
  co_await failProgressiveRecording(recordID, std::move(error));
}

}  // namespace korvello
