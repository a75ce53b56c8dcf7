// `PostRecordingSummaryTrigger`: the automatic summary a finished job may
// trigger, as a completion event the window hands on, and whether a summary
// of a record is being made now (a retried job's summary then waits for it).
//
// Main actor only. Ownership rule: the queue shares it.
#pragma once

#include <optional>

#include "core/uuid.h"
#include "transcription/queue/record_summary_auto_trigger_snapshot.h"

namespace korvello {

class Record;

class PostRecordingSummaryTrigger {
public:
  virtual ~PostRecordingSummaryTrigger() = default;

  // The event of a finished record, or none when no summary is to be
  // attempted. `confirmedIncompleteJobID` names the job whose journal proves
  // the transcript incomplete; none for a committed one.
  virtual std::optional<RecordSummaryAutoTriggerSnapshot> completionEvent(
      const Record& record, const std::optional<Uuid>& confirmedIncompleteJobID) = 0;
  virtual bool isSummaryGenerationActive(const Uuid& recordID) = 0;

protected:
  PostRecordingSummaryTrigger() = default;
  PostRecordingSummaryTrigger(const PostRecordingSummaryTrigger&) = default;
  PostRecordingSummaryTrigger& operator=(const PostRecordingSummaryTrigger&) = default;
};

}  // namespace korvello
