// `SummarySavedReporting`: where the summary generator reports each summary
// the service completed once it is published (the product metrics count it).
//
// Called on the main actor; the generator hops back itself. What it throws
// is ignored: counting a saved summary never decides its fate. Ownership
// rule: the generator shares it.
#pragma once

#include "core/concurrency/task.h"

namespace korvello {

class SummarySavedReporting {
public:
  virtual ~SummarySavedReporting() = default;

  virtual Task<void> summarySaved() = 0;

protected:
  SummarySavedReporting() = default;
  SummarySavedReporting(const SummarySavedReporting&) = default;
  SummarySavedReporting& operator=(const SummarySavedReporting&) = default;
};

}  // namespace korvello
