/*
 * Drives a ProgressEmitter through scripted sessions and compares what a consumer reads with the
 * expected texts. Each actor call runs to completion through blockingWait before the next one
 * starts, so the order of the steps is the order of the elements. The streams are read only after
 * the sessions have ended, which relies on the emitter's buffering.
 */
#include "libs/sondrel/runtime/progress_emitter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"

namespace sondrel {
namespace {

using korvello::Task;
using korvello::testing::blockingWait;

// Reads the stream to its end; the error text, if it ended with one, comes last.
std::vector<std::string> drain(const std::shared_ptr<ProgressStream>& stream) {
  // std::to_string prints six decimals, so 0.25 becomes "0.250000" and is cut to "0.25". The loop
  // ends only on the stream's end or an error, so the session must be finished or failed before
  // the drain, or the wait would not return.
  return blockingWait([stream]() -> Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    try {
      while (auto fraction = co_await stream->next()) seen.push_back(std::to_string(*fraction).substr(0, 4));
    } catch (const std::exception& e) {
      seen.push_back(std::string("error:") + e.what());
    }
    co_return seen;
  });
}

// Runs each case on its own emitter, one step after another, then drains the first stream that
// ensureSession() handed out.
TEST(ProgressEmitter, SessionTable) {
  struct Step {
    enum Kind { ensure, report, finish, fail } kind;
    double value = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> expected;  // what a consumer of the first stream sees
  };
  // In the first case 1.7 arrives as 1.00 and -0.2 as 0.00: fractions are clamped, but they may go
  // backwards. In the last case the 0.3 is reported before a session exists, so it is dropped and
  // not queued for the later one.
  const Case cases[] = {
      {"finished", {{Step::ensure}, {Step::report, 0.25}, {Step::report, 1.7}, {Step::report, -0.2}, {Step::finish}},
       {"0.00", "0.25", "1.00", "0.00", "1.00"}},
      {"ensure twice yields 0.0 once", {{Step::ensure}, {Step::ensure}, {Step::finish}}, {"0.00", "1.00"}},
      {"failed", {{Step::ensure}, {Step::report, 0.5}, {Step::fail}}, {"0.00", "0.50", "error:download broke"}},
      {"idle finish and fail do nothing",
       {{Step::finish}, {Step::fail}, {Step::report, 0.3}, {Step::ensure}, {Step::finish}},
       {"0.00", "1.00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressEmitter emitter;
    std::shared_ptr<ProgressStream> first;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::ensure: {
          auto stream = blockingWait([&]() -> Task<std::shared_ptr<ProgressStream>> {
            co_return co_await emitter.ensureSession();
          });
          // Keeps the first stream, so a second ensure step in the same session is compared with
          // it.
          if (!first) first = stream;
          EXPECT_EQ(stream, first) << "a running session hands out its one stream";
          break;
        }
        case Step::report:
          blockingWait([&]() -> Task<void> { co_await emitter.reportProgress(step.value); });
          break;
        case Step::finish: blockingWait([&]() -> Task<void> { co_await emitter.finishSession(); }); break;
        case Step::fail:
          blockingWait([&]() -> Task<void> {
            // Coroutine rule: named await.
            Task<void> failing = emitter.failSession(std::make_exception_ptr(std::runtime_error("download broke")));
            co_await std::move(failing);
          });
          break;
      }
    }
    // Each case needs at least one ensure step; without it there is no stream to drain.
    ASSERT_TRUE(first);
    EXPECT_EQ(drain(first), c.expected);
  }
}

TEST(ProgressEmitter, NewSessionAfterTheEnd) {
  ProgressEmitter emitter;
  auto first = blockingWait([&]() -> Task<std::shared_ptr<ProgressStream>> { co_return co_await emitter.ensureSession(); });
  blockingWait([&]() -> Task<void> { co_await emitter.finishSession(); });
  auto second = blockingWait([&]() -> Task<std::shared_ptr<ProgressStream>> { co_return co_await emitter.ensureSession(); });
  // The first stream is still held here, so the second cannot reuse its address and the pointers
  // differ only if a new stream was made.
  EXPECT_NE(first, second);
  blockingWait([&]() -> Task<void> { co_await emitter.reportProgress(0.75); });
  blockingWait([&]() -> Task<void> { co_await emitter.finishSession(); });
  // The 0.75 was reported after the second session began, so it must be missing from the first
  // stream.
  EXPECT_EQ(drain(first), (std::vector<std::string>{"0.00", "1.00"}));
  EXPECT_EQ(drain(second), (std::vector<std::string>{"0.00", "0.75", "1.00"}));
}

}  // namespace
}  // namespace sondrel
