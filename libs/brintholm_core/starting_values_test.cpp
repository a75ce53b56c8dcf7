// The starting values of the library's types against the committed table:
// every probed owner answers each of its rows, and only those.
#include <gtest/gtest.h>

#include <iostream>

#include "core/testing/starting_values.h"

namespace brintholm {
namespace {

TEST(BrintholmStartingValues, EveryProbedOwnerAnswersEachOfItsRowsAndOnlyThose) {
  const auto report = korvello::testing::checkStartingValues(korvello::testing::readStartingValueTable(), "brintholm",
                                                             korvello::testing::registeredStartingValueProbes());
  for (const std::string& failure : report.failures) ADD_FAILURE() << failure;
  for (const std::string& reason : report.reasons) std::cout << "Not observed: " << reason << "\n";
  std::cout << report.unprobedOwners.size() << " owners without a probe:";
  for (const std::string& owner : report.unprobedOwners) std::cout << " " << owner;
  std::cout << "\n";
  EXPECT_FALSE(korvello::testing::registeredStartingValueProbes().empty());
}

}  // namespace
}  // namespace brintholm
