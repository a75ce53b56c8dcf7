// Test support: counts the saved summaries the generator reports.
#pragma once

#include "services/summaries/summary_saved_reporting.h"

namespace korvello::testing {

class CountedSummarySavedReporting final : public SummarySavedReporting {
public:
  int saved = 0;

  Task<void> summarySaved() override {
    ++saved;
    co_return;
  }
};

}  // namespace korvello::testing
