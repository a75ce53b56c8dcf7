/*
 * Checks filtering, formatting and delivery of log messages through the process-wide logger. Most
 * tests install a callback that records text in a local variable, raise the level, log, and
 * compare what was recorded. The level has to be raised because nothing passes in the initial
 * state. Delivery without a callback is observed through a capturing sink instead. Since all tests
 * share one logger, the fixture restores its settings around each of them.
 */
#include "libs/brintholm_core/logging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "core/testing/capturing_log_sink.h"
#include "platform/bundle/bundle.h"

namespace brintholm {
namespace {

using Level = Logging::LogLevel;

// The logger is process-wide: every test starts and ends with the initial
// settings (level none, no callback).
class LoggingTest : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Callbacks here capture a test's locals by reference, so one left installed would refer to dead
  // variables when a later test logs. Passing nullptr makes an empty function, which removes the
  // callback.
  static void reset() {
    Logging::updateCallback(nullptr);
    Logging::updateLogLevel(Level::none);
  }
};

TEST_F(LoggingTest, LevelsAndTypesDecideWhatPasses) {
  const OSLogType types[] = {OSLogType::debug, OSLogType::info, OSLogType::error, OSLogType::fault,
                             OSLogType::defaultType};
  struct Row {
    Level level;
    std::vector<bool> passes;  // in the order of `types`
  };
  const Row rows[] = {
      {Level::none, {false, false, false, false, false}},
      {Level::debug, {true, true, true, true, true}},
      // A fault passes as an error, a default message as info.
      {Level::info, {false, true, true, true, true}},
      {Level::error, {false, false, true, true, false}},
  };
  for (const auto& row : rows) {
    int calls = 0;
    // Installed again for each row because calls is a new variable each time round.
    Logging::updateCallback([&](const std::string&) { ++calls; });
    Logging::updateLogLevel(row.level);
    for (std::size_t t = 0; t < std::size(types); ++t) {
      // Cleared before each message so that the count belongs to one type. At level error, for
      // instance, a default message ranks as info, 2 < 3, and the count stays 0.
      calls = 0;
      Logging::shared().log(types[t], {}, "message");
      EXPECT_EQ(calls, row.passes[t] ? 1 : 0) << "level " << static_cast<int>(row.level) << ", type " << t;
    }
  }
}

TEST_F(LoggingTest, EnabledForALevel) {
  EXPECT_FALSE(Logging::sharedLoggingEnabled());
  // Including none checks that it does not count as enabled even though it equals the current
  // level.
  for (Level l : {Level::debug, Level::info, Level::error, Level::none}) {
    EXPECT_FALSE(Logging::sharedLoggingEnabled(l));
  }
  Logging::updateLogLevel(Level::error);
  EXPECT_TRUE(Logging::sharedLoggingEnabled());
  EXPECT_FALSE(Logging::sharedLoggingEnabled(Level::debug));
  EXPECT_FALSE(Logging::sharedLoggingEnabled(Level::info));
  EXPECT_TRUE(Logging::sharedLoggingEnabled(Level::error));
}

TEST_F(LoggingTest, InPlaceChanges) {
  Logging::shared().modifyLogLevel([](Level& level) { level = Level::debug; });
  EXPECT_EQ(Logging::shared().logLevel(), Level::debug);
  std::vector<std::string> seen;
  Logging::updateCallback([&](const std::string& m) { seen.push_back(m); });
  Logging::shared().modifyLoggingCallback([&](Logging::LoggingCallback& callback) {
    // The capture copies the current callback before the assignment replaces it. A reference would
    // end up calling the new function itself, through a variable that is gone once the
    // modification returns.
    callback = [&, inner = callback](const std::string& m) { inner("wrapped " + m); };
  });
  Logging::debug("line");
  EXPECT_EQ(seen, (std::vector<std::string>{"wrapped line"}));
}

TEST_F(LoggingTest, StaticHelpersUseTheirTypes) {
  std::vector<std::string> seen;
  Logging::updateCallback([&](const std::string& m) { seen.push_back(m); });
  Logging::updateLogLevel(Level::info);
  Logging::debug("dropped");
  Logging::info("kept");
  Logging::error("also kept");
  EXPECT_EQ(seen, (std::vector<std::string>{"kept", "also kept"}));
}

TEST_F(LoggingTest, WithoutACallbackLinesGoToTheSystemLog) {
  // Created before anything is logged, so a line wrongly sent to the system log while the callback
  // is installed would raise the count of three below.
  korvello::testing::CapturingLogSink sink;
  int calls = 0;
  Logging::updateCallback([&](const std::string&) { ++calls; });
  Logging::updateLogLevel(Level::info);
  Logging::info("to the callback");
  Logging::updateCallback(nullptr);
  Logging::info("loaded", "tiny");
  Logging::shared().log(OSLogType::defaultType, {}, "plain");
  Logging::shared().log(OSLogType::fault, {}, "broken");

  EXPECT_EQ(calls, 1);
  const auto lines = sink.lines();
  // An assertion that stops the test, since the checks below index the lines.
  ASSERT_EQ(lines.size(), 3u);
  // Worked out by the logger's own rule, because the bundle identifier depends on how the test
  // binary is run.
  const std::string subsystem(korvello::Bundle::main().bundleIdentifier().value_or("com.brintholm.brintholmcore"));
  EXPECT_EQ(lines[0].subsystem, subsystem);
  EXPECT_EQ(lines[0].category, "Brintholm");
  EXPECT_EQ(lines[0].message, "loaded tiny");
  EXPECT_EQ(lines[0].level, korvello::LogLevel::info);
  // The default message was filtered as info and the fault as error, yet each keeps its own label
  // in the system log.
  EXPECT_EQ(lines[1].level, korvello::LogLevel::notice);
  EXPECT_EQ(lines[2].level, korvello::LogLevel::fault);
}

TEST_F(LoggingTest, ItemsAreJoinedAsInterpolationShowsThem) {
  std::string text;
  Logging::updateCallback([&](const std::string& m) { text = m; });
  Logging::updateLogLevel(Level::debug);
  Logging::shared().log(OSLogType::info, {}, 1, "a", 2.5);
  EXPECT_EQ(text, "1 a 2.5");
  // Three items of 1, 1 and 3 characters plus two separators make 7, so no terminator was added.
  EXPECT_EQ(text.size(), 7u);
  Logging::shared().log(OSLogType::info, {" ", "\n"}, 1, "a", 2.5);
  EXPECT_EQ(text, "1 a 2.5\n");
  // The float must print from its own precision, and 1.0 must keep its fraction.
  Logging::shared().log(OSLogType::info, {", ", std::nullopt}, 1.0, 1e-05f, true, std::string("x"));
  EXPECT_EQ(text, "1.0, 1e-05, true, x");
}

TEST_F(LoggingTest, LevelsFromRawValues) {
  // 0 and 5 lie just outside the accepted range of 1 to 4.
  EXPECT_EQ(Logging::logLevel(0), std::nullopt);
  EXPECT_EQ(Logging::logLevel(3), Level::error);
  EXPECT_EQ(Logging::logLevel(5), std::nullopt);
  // Filtering compares levels by order, so the enumerators must ascend with none at the top.
  EXPECT_LT(Level::debug, Level::info);
  EXPECT_LT(Level::error, Level::none);
}

TEST_F(LoggingTest, TimingLineHasFixedWidths) {
  // 1.5 s is 1500 ms; over 3 runs that is 500 ms each, and against 3000 ms it is 50%. Shorter
  // numbers are padded on the left to their column width.
  EXPECT_EQ(Logging::formatTimeWithPercentage(1.5, 3, 3000), " 1500.00 ms /      3 runs (  500.00 ms/run) 50.00%");
  // Without runs only the per-run figure falls to 0; the share does not depend on the runs.
  EXPECT_EQ(Logging::formatTimeWithPercentage(1.5, 0, 3000), " 1500.00 ms /      0 runs (    0.00 ms/run) 50.00%");
}

TEST_F(LoggingTest, MemoryUsageLine) {
  EXPECT_GT(Logging::getMemoryUsage(), 0u);
  std::string text;
  Logging::updateCallback([&](const std::string& m) { text = m; });
  // The memory line is logged at debug, so any higher level would leave text empty.
  Logging::updateLogLevel(Level::debug);
  Logging::logCurrentMemoryUsage("After load");
  // The figure varies from run to run, so only its shape is matched.
  EXPECT_TRUE(std::regex_match(text, std::regex("After load - Memory usage: [0-9]+ MB"))) << text;
}

TEST_F(LoggingTest, ACallbackMayLogAndChangeTheLevel) {
  std::vector<std::string> seen;
  Logging::updateCallback([&](const std::string& m) {
    seen.push_back(m);
    // Only the first message logs again. The nested call finds two entries and returns, which ends
    // the recursion.
    if (seen.size() == 1) {
      Logging::info("from the callback");
      Logging::updateLogLevel(Level::error);
    }
  });
  Logging::updateLogLevel(Level::info);
  // On a thread of its own, so that a deadlock fails the test instead of hanging it.
  auto done = std::async(std::launch::async, [] {
    Logging::info("first");
    Logging::info("after the change");
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The callback raised the level to error while handling "first", so the later info message is
  // dropped. Waiting on the future also orders the worker's writes to seen before this read.
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "from the callback"}));
}

}  // namespace
}  // namespace brintholm
