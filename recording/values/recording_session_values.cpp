/*
 * Writes a finished session's result into its record and puts the old values back if saving fails.
 */
#include "recording/values/recording_session_values.h"

#include "records/record.h"

namespace korvello {

void RecordingSessionTerminalCompletion::apply(Record& record, const std::function<void()>& willApply,
                                               const std::function<void(Record&)>& save) const {
  if (record.id() != recordID) return;
  if (willApply) willApply();
  // Read after willApply, so a change it makes to these fields survives a rollback: a duration it
  // sets to 5 returns to 5.
  const double previousDuration = record.duration();
  const PostRecordingStatus previousStatus = record.postRecordingStatus();
  if (result.duration) record.setDuration(*result.duration);
  if (!std::holds_alternative<RecordingSessionStopResult::Completed>(result.outcome)) {
    record.setPostRecordingStatusRawValue(std::string(rawValue(PostRecordingStatus::failed)));
  }
  try {
    save(record);
  } catch (...) {
    record.setDuration(previousDuration);
    record.setPostRecordingStatus(previousStatus);
    throw;
  }
}

}  // namespace korvello
