// A termination state the test sets.
#pragma once

#include "records/application_termination_state.h"

namespace korvello::testing {

class FakeApplicationTerminationState final : public ApplicationTerminationState {
public:
  bool isTerminating() const override { return terminating; }

  bool terminating = false;
};

}  // namespace korvello::testing
