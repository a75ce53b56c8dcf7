// `RecordJobOutcomes`: what the job queue keeps of a record's ended jobs for
// those that follow them: the completions that may start an automatic
// summary, until each is consumed, and a failed job's state, which an import
// that rolled its record back clears. Whether the record has a job still
// under way says whether more is to come. The job queue implements it.
//
// Main actor only.
#pragma once

#include <functional>
#include <vector>

#include "core/uuid.h"
#include "platform/store/observation.h"
#include "transcription/queue/record_summary_auto_trigger_snapshot.h"

namespace korvello {

class RecordJobOutcomes {
public:
  virtual ~RecordJobOutcomes() = default;
  virtual const std::vector<RecordSummaryAutoTriggerSnapshot>& pendingCompletionEvents() const = 0;
  // `onChange` whenever the pending events change, inside the writer's
  // notification, until the token is dropped.
  [[nodiscard]] virtual store::ObservationToken observePendingCompletionEvents(std::function<void()> onChange) = 0;
  // Removes every pending event with that identity.
  virtual void consumeCompletionEvent(const Uuid& eventID) = 0;
  // Forgets the record's failed job, its failure reason and its completion
  // events; nothing while a job of the record is under way.
  virtual void clearFailureState(const Uuid& recordID) = 0;
  // The record's job is queued, waiting or running.
  virtual bool hasActivity(const Uuid& recordID) const = 0;

protected:
  RecordJobOutcomes() = default;
  RecordJobOutcomes(const RecordJobOutcomes&) = default;
  RecordJobOutcomes& operator=(const RecordJobOutcomes&) = default;
};

}  // namespace korvello
