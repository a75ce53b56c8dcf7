// `RecordDetailSummaries`: the summary generator as the record detail's
// summary tab uses it: the record's generation state and whether it
// generates (observed reads), the manual start, the stop of the running
// generation and forgetting a record's state. The composition root
// implements it over the generator and its manual start; tests use
// `FakeRecordDetailSummaries`.
//
// Main actor only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "services/summaries/record_summary_generation_state.h"

namespace korvello {

class Record;

class RecordDetailSummaries {
public:
  virtual ~RecordDetailSummaries() = default;
  virtual std::optional<RecordSummaryGenerationState> state(const Uuid& recordID) const = 0;
  virtual bool isGenerating(const Uuid& recordID) const = 0;
  // Whether the build names a summary service: without one no summary can
  // be made, and nothing offers to make one.
  virtual bool isServiceSetUp() const = 0;
  // Starts a generation from the shown summary, the transcript and the notes.
  virtual void start(const std::shared_ptr<Record>& record, std::string shownSummary, std::string transcript,
                     std::string notes) = 0;
  virtual Task<void> cancelActiveGeneration() = 0;
  virtual void discardState(const Uuid& recordID) = 0;
};

}  // namespace korvello
