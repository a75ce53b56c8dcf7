/*
 * Drives TranscriptionModelLoad::run with a load whose start and end the test controls, and checks
 * who receives the value or error when the caller is cancelled before, during or at the end of the
 * load. A test creates a ControlledLoad and an Outcome, starts a detached caller on them and
 * steers it through events: the load reports that it runs, waits for its release, and the caller
 * reports when it is done. The tasks share ownership of both objects, because a load can outlive
 * its cancelled caller. A load that has started stays blocked until its release is set.
 */
#include "transcription/core/transcription_model_load.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"

namespace korvello {
namespace {

using testing::Event;

// A load that blocks its task until the test releases it, then delivers a
// value or fails; it counts how often it started.
struct ControlledLoad : std::enable_shared_from_this<ControlledLoad> {
  Event started;
  Event release;
  std::atomic<int> starts{0};
  std::atomic<bool> fails{false};
  std::atomic<int> discarded{0};
  std::atomic<int> discardedValue{0};
  // Set just before the load returns or throws, so delivery of the result may still be under way
  // when a test sees it.
  Event loadEnded;

  std::function<Task<int>()> load(int value) {
    // Shared ownership: the load may outlive the caller and the test's checks.
    return [self = shared_from_this(), value]() -> Task<int> {
      ++self->starts;
      self->started.set();
      self->release.wait();
      // Read only after the release, so a test may choose failure at any time before that.
      bool fails = self->fails;
      self->loadEnded.set();
      if (fails) throw std::runtime_error("model file is broken");
      co_return value;
    };
  }
  std::function<void(int)> discarding() {
    return [self = shared_from_this()](int value) {
      // The value is stored before the count goes up, so a test that sees a count above zero also
      // sees the value.
      self->discardedValue = value;
      ++self->discarded;
    };
  }
};

// 1: value, 2: the load's error, 3: CancellationError.
struct Outcome {
  std::atomic<int> kind{0};
  std::atomic<int> value{0};
  Event done;
};

// Runs the caller as a task of its own, so the test thread stays free to cancel it. The optional
// event holds the task back before it enters run.
TaskHandle<void> startCaller(const std::shared_ptr<ControlledLoad>& control, const std::shared_ptr<Outcome>& outcome,
                             int value, std::shared_ptr<Event> waitBeforeRun = nullptr) {
  return spawnDetached(TaskPriority::medium, [control, outcome, value, waitBeforeRun]() -> Task<void> {
    if (waitBeforeRun) waitBeforeRun->wait();
    try {
      outcome->value = co_await TranscriptionModelLoad::run<int>(control->discarding(), control->load(value));
      outcome->kind = 1;
    } catch (const CancellationError&) {
      outcome->kind = 3;
    } catch (const std::runtime_error&) {
      outcome->kind = 2;
    }
    // Set last, after value and kind, so both are final once a test has waited for it.
    outcome->done.set();
  });
}

// Polls for about five seconds at least before giving up. Discarding sets no event, so there is
// nothing to wait on.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

TEST(TranscriptionModelLoad, WithoutCancellationDeliversTheValueOrTheError) {
  auto control = std::make_shared<ControlledLoad>();
  auto outcome = std::make_shared<Outcome>();
  control->release.set();
  startCaller(control, outcome, 42);
  ASSERT_TRUE(outcome->done.wait());
  EXPECT_EQ(outcome->kind.load(), 1);
  EXPECT_EQ(outcome->value.load(), 42);

  auto failing = std::make_shared<ControlledLoad>();
  auto failed = std::make_shared<Outcome>();
  failing->fails = true;
  failing->release.set();
  startCaller(failing, failed, 1);
  ASSERT_TRUE(failed->done.wait());
  EXPECT_EQ(failed->kind.load(), 2);
  EXPECT_EQ(control->discarded.load() + failing->discarded.load(), 0);
}

TEST(TranscriptionModelLoad, AlreadyCancelledCallerNeverStartsTheLoad) {
  auto control = std::make_shared<ControlledLoad>();
  control->release.set();
  auto outcome = std::make_shared<Outcome>();
  auto go = std::make_shared<Event>();
  auto caller = startCaller(control, outcome, 7, go);
  // Cancelling before the gate opens means run begins in a cancelled task. The waiter has then
  // left its starting phase, so the load is not spawned.
  caller.cancel();
  go->set();
  ASSERT_TRUE(outcome->done.wait());
  EXPECT_EQ(outcome->kind.load(), 3);
  EXPECT_EQ(control->starts.load(), 0);
  EXPECT_EQ(control->discarded.load(), 0);
}

TEST(TranscriptionModelLoad, CancelledCallerLeavesAtOnceAndALateValueIsDiscarded) {
  auto control = std::make_shared<ControlledLoad>();
  auto outcome = std::make_shared<Outcome>();
  auto caller = startCaller(control, outcome, 99);
  // Without this wait the cancellation could come before the load starts; no value would then
  // exist and the later discard check would fail.
  ASSERT_TRUE(control->started.wait());
  caller.cancel();
  // The caller leaves while the load is still blocked.
  ASSERT_TRUE(outcome->done.wait());
  EXPECT_EQ(outcome->kind.load(), 3);
  EXPECT_EQ(control->discarded.load(), 0);

  control->release.set();
  EXPECT_TRUE(eventually([&] { return control->discarded.load() > 0; }));
  EXPECT_EQ(control->discarded.load(), 1);
  EXPECT_EQ(control->discardedValue.load(), 99);
  EXPECT_EQ(control->starts.load(), 1);
}

TEST(TranscriptionModelLoad, CancelledCallerDropsALateError) {
  auto control = std::make_shared<ControlledLoad>();
  control->fails = true;
  auto outcome = std::make_shared<Outcome>();
  auto caller = startCaller(control, outcome, 5);
  ASSERT_TRUE(control->started.wait());
  caller.cancel();
  ASSERT_TRUE(outcome->done.wait());
  EXPECT_EQ(outcome->kind.load(), 3);
  control->release.set();
  // The event precedes the throw, so the short sleep below gives the load's task time to pass the
  // error on if it wrongly did so.
  ASSERT_TRUE(control->loadEnded.wait());
  // Nothing more is delivered: not to the caller, not to `discarding`.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(control->discarded.load(), 0);
  EXPECT_EQ(outcome->kind.load(), 3);
}

// Cancellation and completion raced many times: the caller ends exactly once,
// and the value is either returned or discarded, never both, never neither.
TEST(TranscriptionModelLoad, CancellationRacingCompletionResolvesOnce) {
  // One run would show only one interleaving; many rounds make it likelier that both winners
  // occur. The round number doubles as the value, which ties each result to its own load.
  for (int round = 0; round < 200; ++round) {
    auto control = std::make_shared<ControlledLoad>();
    auto outcome = std::make_shared<Outcome>();
    auto caller = startCaller(control, outcome, round);
    ASSERT_TRUE(control->started.wait());
    std::thread canceller([&] { caller.cancel(); });
    control->release.set();
    canceller.join();
    ASSERT_TRUE(outcome->done.wait());
    int kind = outcome->kind.load();
    // Kind 2 is impossible here because this load does not fail.
    ASSERT_TRUE(kind == 1 || kind == 3) << kind;
    if (kind == 1) {
      EXPECT_EQ(outcome->value.load(), round);
      EXPECT_EQ(control->discarded.load(), 0);
    } else {
      // The discard may run on the load's task after the caller has finished, so it has to be
      // polled for.
      EXPECT_TRUE(eventually([&] { return control->discarded.load() > 0; })) << "round " << round;
      EXPECT_EQ(control->discarded.load(), 1) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace korvello
