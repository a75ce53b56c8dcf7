// `AudioPreparationRetryOperation`: one retry of a record's segmented-capture
// audio preparation, shared by every caller that asks for it while it runs.
//
// Main actor only. Ownership rule: the controller keeps it in its map while
// the retry runs; each waiter is resumed exactly once, in arrival order.
#pragma once

#include <optional>
#include <vector>

#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

class AudioPreparationRetryOperation final {
public:
  AudioPreparationRetryOperation() = default;
  AudioPreparationRetryOperation(const AudioPreparationRetryOperation&) = delete;
  AudioPreparationRetryOperation& operator=(const AudioPreparationRetryOperation&) = delete;

  const std::optional<RecordingSessionStopResult>& result() const { return result_; }

  // The result at once when the retry ended, otherwise when it ends.
  Task<RecordingSessionStopResult> waitForResult();
  // Stores the retry's result and resumes every waiter with it; a second
  // result is ignored.
  void finish(const RecordingSessionStopResult& result);

private:
  std::optional<RecordingSessionStopResult> result_;
  std::vector<CheckedContinuation<RecordingSessionStopResult>> waiters_;
};

}  // namespace korvello
