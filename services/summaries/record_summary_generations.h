// `RecordSummaryGenerations`: what a record view reads and asks of the
// summary generator: a record's generation state and whether it generates
// (observed reads through the generator's registrar), the stop of the
// running generation and forgetting a record's state. The generator
// implements it.
//
// Main actor only.
#pragma once

#include <optional>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "services/summaries/record_summary_generation_state.h"

namespace korvello {

class RecordSummaryGenerations {
public:
  virtual ~RecordSummaryGenerations() = default;
  virtual std::optional<RecordSummaryGenerationState> state(const Uuid& recordID) const = 0;
  virtual bool isGenerating(const Uuid& recordID) const = 0;
  virtual Task<void> cancelActiveGeneration() = 0;
  // Forgets the record's state unless it is generating.
  virtual void discardState(const Uuid& recordID) = 0;

protected:
  RecordSummaryGenerations() = default;
  RecordSummaryGenerations(const RecordSummaryGenerations&) = default;
  RecordSummaryGenerations& operator=(const RecordSummaryGenerations&) = default;
};

}  // namespace korvello
