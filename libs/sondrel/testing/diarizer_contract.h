// Test support: the behaviour every streaming diarizer promises, as a
// value-parameterized suite. A conformer's test instantiates it:
//
//   INSTANTIATE_TEST_SUITE_P(Mine, DiarizerContractTest, ::testing::Values(myContract()));
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/sondrel/diarization/sortformer/diarizer.h"

namespace sondrel::testing {

struct DiarizerContract {
  std::string name;
  // A conformer without models.
  std::function<std::unique_ptr<Diarizer>()> make;
  std::function<void(Diarizer&)> initialize;
  // One person's speech the conformer enrols; made when a test of the suite
  // starts, not when the suite's values are (every start of the test
  // program makes those).
  std::function<std::vector<float>()> enrolmentSample;
  // The domain and code of the conformer's error for missing models.
  std::string missingModelsDomain;
  int missingModelsCode = 0;
};

class DiarizerContractTest : public ::testing::TestWithParam<DiarizerContract> {
protected:
  void SetUp() override;
  std::unique_ptr<Diarizer> made_;
  std::unique_ptr<Diarizer> ready_;
  std::vector<float> sample_;
};

// Defined beside the suite's tests: every file that includes this header
// thereby links them from the static library.
int diarizerContractAnchor();
inline const int diarizerContractLinked = diarizerContractAnchor();

}  // namespace sondrel::testing
