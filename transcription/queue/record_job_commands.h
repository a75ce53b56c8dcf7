// `RecordJobCommands`: the user's commands on a record's post-recording job
// (retry it, cancel it, process it now despite power saving), each answering
// its refusal as the reason a record view shows. The job queue implements
// it.
//
//   auto done = co_await jobs->retryJob(record);
//   if (!done) show(done.error().localizedMessage(strings));
//
// Main actor only. Ownership rule: shared by its callers; each command keeps
// the queue alive until it ends.
#pragma once

#include <expected>
#include <memory>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "transcription/postrecording/post_recording_failure_reason.h"

namespace korvello {

class Record;

class RecordJobCommands {
public:
  virtual ~RecordJobCommands() = default;

  using Outcome = std::expected<void, PostRecordingFailureReason>;

  // Each command's failure (cancellation too) is answered as its reason,
  // as `PostRecordingFailureReason::fromError` names it; none throws.
  [[nodiscard]] virtual Task<Outcome> retryJob(std::shared_ptr<Record> record) = 0;
  [[nodiscard]] virtual Task<Outcome> cancelJob(Uuid recordID) = 0;
  [[nodiscard]] virtual Task<Outcome> processJobNow(std::shared_ptr<Record> record) = 0;

protected:
  RecordJobCommands() = default;
  RecordJobCommands(const RecordJobCommands&) = default;
  RecordJobCommands& operator=(const RecordJobCommands&) = default;
};

}  // namespace korvello
