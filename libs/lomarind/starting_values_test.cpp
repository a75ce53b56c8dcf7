// The starting values of the library's types against the committed table:
// every probed owner answers each of its rows, and only those.
#include <gtest/gtest.h>

#include <iostream>

#include "core/testing/starting_values.h"
#include "libs/lomarind/audio/audio_input_options.h"
#include "libs/lomarind/facade/lomarind.h"

namespace lomarind {
namespace {

// The answer is read from the constant itself, so a changed default in the library shows up
// against the table without an edit here.
KORVELLO_STARTING_VALUE_PROBE("lomarind", "AudioInputOptions.AudioLoadingMode", answers) {
  answers.value("defaultMaxBufferedChunks", AudioInputOptions::AudioLoadingMode::defaultMaxBufferedChunks);
}

KORVELLO_STARTING_VALUE_PROBE("lomarind", "Lomarind", answers) {
  answers.value("sampleRate", Lomarind::sampleRate);
  answers.value("hopLength", Lomarind::hopLength);
}

// Takes all registered probes but checks the rows of "lomarind" only.
TEST(LomarindStartingValues, EveryProbedOwnerAnswersEachOfItsRowsAndOnlyThose) {
  const auto report = korvello::testing::checkStartingValues(korvello::testing::readStartingValueTable(), "lomarind",
                                                             korvello::testing::registeredStartingValueProbes());
  // Only these fail the test. Values not observed and owners without a probe are just printed
  // below, so a type that lacks a probe shows in the output and not as a failure.
  for (const std::string& failure : report.failures) ADD_FAILURE() << failure;
  for (const std::string& reason : report.reasons) std::cout << "Not observed: " << reason << "\n";
  std::cout << report.unprobedOwners.size() << " owners without a probe:";
  for (const std::string& owner : report.unprobedOwners) std::cout << " " << owner;
  std::cout << "\n";
}

}  // namespace
}  // namespace lomarind
