// An application whose termination the test requests by setting a flag.
#pragma once

#include "records/application_termination.h"

namespace korvello::testing {

class FakeApplicationTermination final : public ApplicationTermination {
public:
  bool isTerminating() const override { return terminating; }

  bool terminating = false;
};

}  // namespace korvello::testing
