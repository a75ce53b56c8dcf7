/*
 * Checks the text and the busy flag of all eight phases from one table, so a new phase needs a row
 * here.
 */
#include "libs/brintholm_core/model_state.h"

#include <gtest/gtest.h>

namespace brintholm {
namespace {

TEST(ModelState, TextsAndBusyPhases) {
  struct Row {
    ModelState state;
    std::string_view text;
    bool busy;
  };
  const Row rows[] = {
      {ModelState::unloading, "Unloading", true},      {ModelState::unloaded, "Unloaded", false},
      {ModelState::loading, "Loading", true},          {ModelState::loaded, "Loaded", false},
      {ModelState::prewarming, "Specializing", true},  {ModelState::prewarmed, "Specialized", false},
      {ModelState::downloading, "Downloading", true},  {ModelState::downloaded, "Downloaded", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(description(row.state), row.text);
    // The phase's text is added to the failure message to show which row broke.
    EXPECT_EQ(isBusy(row.state), row.busy) << row.text;
  }
}

}  // namespace
}  // namespace brintholm
