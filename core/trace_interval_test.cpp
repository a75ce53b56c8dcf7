/*
 * Captures the debug log and checks that an interval writes one begin line and one end line
 * whether it is ended by hand, moved from or left by an exception.
 */
#include "core/trace_interval.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "core/testing/capturing_log_sink.h"

namespace korvello {
namespace {

class TraceIntervalTest : public ::testing::Test {
protected:
  // The interval lines are logged at debug level, so the minimum is lowered for the test and the
  // saved level put back afterwards.
  TraceIntervalTest() : previous_(minimumLogLevel()) {
    setStandardErrorLogging(false);
    setMinimumLogLevel(LogLevel::debug);
  }
  ~TraceIntervalTest() override {
    setMinimumLogLevel(previous_);
    setStandardErrorLogging(true);
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& line : log_.lines()) {
      if (line.subsystem == "com.test.trace" && line.category == "PointsOfInterest") out.push_back(line.message);
    }
    return out;
  }

  LogLevel previous_;
  testing::CapturingLogSink log_;
  const TraceSignposter signposter_{"com.test.trace", "PointsOfInterest"};
};

TEST_F(TraceIntervalTest, EndsOnceWhetherEndedExplicitlyMovedOrUnwound) {
  {
    auto interval = signposter_.beginInterval("First");
    interval.end();
    // The interval is already closed here, so neither this call nor the destructor adds a line.
    interval.end();
  }
  {
    auto outer = signposter_.beginInterval("Second");
    // The new object is destroyed first and logs the end; outer, closed by the move, then logs
    // nothing.
    TraceInterval moved = std::move(outer);
  }
  try {
    auto interval = signposter_.beginInterval("Third");
    throw std::runtime_error("left early");
  } catch (const std::runtime_error&) {
  }

  const auto lines = messages();
  // Three spans give six lines; the assertion stops the test before a shorter list is indexed.
  ASSERT_EQ(lines.size(), 6u);
  const std::regex end("end (First|Second|Third) \\([0-9]+\\.[0-9]{3} ms\\)");
  EXPECT_EQ(lines[0], "begin First");
  EXPECT_TRUE(std::regex_match(lines[1], end)) << lines[1];
  EXPECT_EQ(lines[2], "begin Second");
  EXPECT_TRUE(std::regex_match(lines[3], end) && lines[3].starts_with("end Second")) << lines[3];
  EXPECT_EQ(lines[4], "begin Third");
  EXPECT_TRUE(lines[5].starts_with("end Third (")) << lines[5];
}

}  // namespace
}  // namespace korvello
