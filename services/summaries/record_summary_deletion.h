// `RecordSummaryDeletion`: the summary generator's part in a record's
// deletion. Not offered: no cancel is awaited (nor the hop back after it).
// `RecordSummaryGenerator` implements it.
//
// Main actor only.
#pragma once

#include "core/concurrency/task.h"
#include "core/uuid.h"

namespace korvello {

class RecordSummaryDeletion {
public:
  virtual ~RecordSummaryDeletion() = default;
  virtual bool isOffered() const = 0;
  // A running generation stops, its text settled, before the files go.
  virtual Task<void> cancelGeneration(Uuid recordID) = 0;
  // A deleted record's state is dropped.
  virtual void discardState(const Uuid& recordID) = 0;
};

}  // namespace korvello
