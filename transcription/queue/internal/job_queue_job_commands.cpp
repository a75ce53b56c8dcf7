// The user's job commands with their refusals as reasons: one mapping for
// every record view.
#include <optional>
#include <utility>

#include "transcription/queue/internal/job_queue.h"

namespace korvello {

namespace {

// Tasks start when awaited: the command runs inside, with the queue kept
// alive until it ends, and whatever it throws (a cancellation too) comes
// back as the reason the view shows.
Task<RecordJobCommands::Outcome> answered([[maybe_unused]] std::shared_ptr<JobQueue> queue, Task<void> command) {
  std::exception_ptr failure;
  try {
    co_await std::move(command);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return RecordJobCommands::Outcome{};
  co_return std::unexpected(PostRecordingFailureReason::fromError(failure, std::nullopt));
}

}  // namespace

Task<RecordJobCommands::Outcome> JobQueue::retryJob(std::shared_ptr<Record> record) {
  return answered(shared_from_this(), retry(std::move(record)));
}

Task<RecordJobCommands::Outcome> JobQueue::cancelJob(Uuid recordID) {
  return answered(shared_from_this(), cancel(recordID));
}

Task<RecordJobCommands::Outcome> JobQueue::processJobNow(std::shared_ptr<Record> record) {
  return answered(shared_from_this(), processNowOverridingPowerSaving(std::move(record)));
}

}  // namespace korvello
