// `RecordSummaryAutoTriggerBridge`: turns the job queue's pending completion
// events into automatic summaries. The main window calls
// `handlePendingCompletions` when the first pending event changes and
// whenever the generator stops being busy; it takes the events one by one,
// checks each against the record as it is now, and starts one generation,
// records a failure on the record, or drops the event. An event the
// generator refuses for now (`busy`, `deferred`) stays pending for the next
// call; the events stay pending while the application terminates.
//
//   bridge.handlePendingCompletions(records, *queue, *generator);
//
// Main actor only. Ownership rule: holds nothing but the termination state,
// which must outlive it; the events belong to the queue.
#pragma once

#include <memory>
#include <vector>

#include "records/application_termination.h"
#include "services/summaries/record_summary_generator.h"
#include "transcription/queue/record_summary_auto_trigger_snapshot.h"

namespace korvello {

class Record;
class RecordJobOutcomes;

class RecordSummaryAutoTriggerBridge {
public:
  explicit RecordSummaryAutoTriggerBridge(const ApplicationTermination& termination);

  // Returns what the last decided event gave; `idle` when there was nothing to do.
  RecordSummaryStartResult handlePendingCompletions(const std::vector<std::shared_ptr<Record>>& records,
                                                    RecordJobOutcomes& events, RecordSummaryGenerator& generator);

private:
  const ApplicationTermination& termination_;
};

}  // namespace korvello
