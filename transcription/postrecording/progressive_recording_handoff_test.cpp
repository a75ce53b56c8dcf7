/*
 * Tests the hand-off between a waiting job and a finished recording, then the control's wake
 * callback and the clamping of an activity's fraction. The hand-off's results are turned into
 * plain outcome values, so one comparison covers a snapshot and each kind of exception. Tests that
 * need a pending wait run it on a second thread and go on only once it is registered, which fixes
 * the order of waiting and marking.
 */
#include "transcription/postrecording/progressive_recording_handoff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/core/post_recording_processing_deferred.h"
#include "transcription/postrecording/post_recording_processing_activity.h"

namespace korvello {
namespace {

using testing::blockingWait;
using Handoff = ProgressiveRecordingHandoff;
using Control = PostRecordingProcessingControl;

// The title is what the tests recognise a snapshot by after it has passed through the hand-off.
PostRecordingJobSnapshot snapshotNamed(const std::string& title) {
  PostRecordingJobSnapshot snapshot;
  snapshot.recordID = Uuid::random();
  snapshot.title = title;
  return snapshot;
}

enum class Outcome { snapshot, deferred, cancelled, invalidState, other };

struct Result {
  Outcome outcome;
  std::string title;
};

// Blocks the calling thread until the wait ends and maps each expected exception to an outcome. An
// exception of another type passes through to the caller, or out of `get()` when run by
// `startWaiter`.
Result waitOnce(Handoff& handoff, std::shared_ptr<Control> control) {
  try {
    auto snapshot = blockingWait([&]() -> Task<PostRecordingJobSnapshot> { co_return co_await handoff.waitForReady(control); });
    return {Outcome::snapshot, snapshot.title};
  } catch (const PostRecordingProcessingDeferred&) {
    return {Outcome::deferred, {}};
  } catch (const CancellationError&) {
    return {Outcome::cancelled, {}};
  } catch (const FullAudioProgressiveRecognitionError& e) {
    return {e.errorCase() == FullAudioProgressiveRecognitionError::Case::invalidState ? Outcome::invalidState
                                                                                      : Outcome::other, {}};
  }
}

// Starts a waiter on another thread and returns once it is registered.
std::future<Result> startWaiter(const std::shared_ptr<Handoff>& handoff, std::shared_ptr<Control> control) {
  // Captures the shared pointers by value, so hand-off and control live as long as the thread uses
  // them.
  auto future = std::async(std::launch::async, [handoff, control] { return waitOnce(*handoff, control); });
  while (!blockingWait([&]() -> Task<bool> { co_return co_await handoff->hasWaiterForTesting(); })) {
    // A wait that ends without registering, such as one refused at entry, would otherwise keep
    // this loop polling forever.
    if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
  }
  return future;
}

void call(const std::function<Task<void>()>& operation) { blockingWait(operation); }

TEST(ProgressiveRecordingHandoffTest, ReadyAndFailedAreFinal) {
  auto handoff = std::make_shared<Handoff>();
  call([&] { return handoff->markReady(snapshotNamed("first")); });
  call([&] { return handoff->markFailed(); });
  // Both later marks must be ignored: a replaced snapshot would show as "second", and a failure as
  // a cancellation.
  call([&] { return handoff->markReady(snapshotNamed("second")); });
  // Reads twice because a ready hand-off gives out copies and is not used up by the first wait.
  for (int i = 0; i < 2; ++i) {
    auto result = waitOnce(*handoff, std::make_shared<Control>());
    EXPECT_EQ(result.outcome, Outcome::snapshot);
    EXPECT_EQ(result.title, "first");
  }
  auto deferred = std::make_shared<Control>();
  deferred->setDeferred(true);
  // The snapshot is ready, yet the deferral wins because the control is tested first.
  EXPECT_EQ(waitOnce(*handoff, deferred).outcome, Outcome::deferred);

  auto failed = std::make_shared<Handoff>();
  call([&] { return failed->markFailed(); });
  call([&] { return failed->markReady(snapshotNamed("late")); });
  // A null control is accepted and simply skips the deferral tests.
  EXPECT_EQ(waitOnce(*failed, nullptr).outcome, Outcome::cancelled);
  EXPECT_EQ(waitOnce(*failed, nullptr).outcome, Outcome::cancelled);
  // The deferral takes precedence over a failed state as well.
  EXPECT_EQ(waitOnce(*failed, deferred).outcome, Outcome::deferred);
}

TEST(ProgressiveRecordingHandoffTest, OneWaiterResumedOnce) {
  auto handoff = std::make_shared<Handoff>();
  auto first = startWaiter(handoff, std::make_shared<Control>());
  // The first wait is known to be registered here, so this one is refused at once instead of
  // blocking.
  EXPECT_EQ(waitOnce(*handoff, nullptr).outcome, Outcome::invalidState);
  // The refused second wait must not have disturbed the first, which still receives this snapshot.
  call([&] { return handoff->markReady(snapshotNamed("ready")); });
  auto result = first.get();
  EXPECT_EQ(result.outcome, Outcome::snapshot);
  EXPECT_EQ(result.title, "ready");

  auto failing = std::make_shared<Handoff>();
  auto waiter = startWaiter(failing, nullptr);
  call([&] { return failing->markFailed(); });
  EXPECT_EQ(waiter.get().outcome, Outcome::cancelled);
}

TEST(ProgressiveRecordingHandoffTest, DeferringWakesTheWaiterAndKeepsWaiting) {
  auto handoff = std::make_shared<Handoff>();
  call([&] { return handoff->deferWaiter(); });  // no waiter: nothing happens
  auto control = std::make_shared<Control>();
  auto waiter = startWaiter(handoff, control);
  // Setting the flag does not resume the waiter here, since no wake is installed on this control;
  // the following `deferWaiter` does.
  control->setDeferred(true);
  call([&] { return handoff->deferWaiter(); });
  EXPECT_EQ(waiter.get().outcome, Outcome::deferred);
  // Deferral belongs to the wait, not to the recording, so the hand-off can still become ready.
  EXPECT_EQ(blockingWait([&]() -> Task<Handoff::State> { co_return co_await handoff->state(); }), Handoff::State::waiting);

  // Cleared first, or the next wait would be refused at the entry check and never register.
  control->setDeferred(false);
  auto again = startWaiter(handoff, control);
  call([&] { return handoff->markReady(snapshotNamed("after")); });
  EXPECT_EQ(again.get().title, "after");
}

TEST(ProgressiveRecordingHandoffTest, DeferralBetweenCheckAndRegistrationIsSeen) {
  auto handoff = std::make_shared<Handoff>();
  auto control = std::make_shared<Control>();
  // The hook runs after the entry check has passed, so only the second reading of the flag, during
  // registration, can notice this deferral.
  handoff->setBeforeRegistrationForTesting([control] { control->setDeferred(true); });
  // Nobody calls `deferWaiter` here; if registration missed the flag, the wait would block
  // forever.
  EXPECT_EQ(waitOnce(*handoff, control).outcome, Outcome::deferred);
  EXPECT_FALSE(blockingWait([&]() -> Task<bool> { co_return co_await handoff->hasWaiterForTesting(); }));
}

TEST(PostRecordingProcessingControlTest, WakeRunsOnceOutsideTheLock) {
  auto control = std::make_shared<Control>();
  control->setDeferred(true);  // no wake installed: nothing to call
  control->setDeferred(false);
  int calls = 0;
  bool sawFlag = false;
  // False reports that the flag was clear at installation, so the caller has no earlier deferral
  // to handle.
  EXPECT_FALSE(control->installWake([&] {
    ++calls;
    sawFlag = control->isDeferred();  // takes the lock: would hang if it were held
  }));
  // Clearing a flag that is already clear must not run the wake.
  control->setDeferred(false);
  EXPECT_EQ(calls, 0);
  // The change from clear to set runs the wake once, and the callback already reads the new value.
  control->setDeferred(true);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(sawFlag);
  control->removeWake();
  // The count stays at 1 because the wake has been removed.
  control->setDeferred(true);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(control->installWake([] {}));  // an installation sees a flag set earlier
}

TEST(PostRecordingProcessingActivityTest, FractionIsClamped) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Pairs of given and expected fraction. Infinities give none instead of being clamped to an end,
  // while finite values outside the range move to the nearer end: -0.5 becomes 0 and 1.7 becomes
  // 1.
  const std::vector<std::pair<std::optional<double>, std::optional<double>>> cases = {
      {std::nullopt, std::nullopt}, {std::nan(""), std::nullopt}, {inf, std::nullopt}, {-inf, std::nullopt},
      {-0.5, 0.0},                  {1.7, 1.0},                   {0.25, 0.25},        {1.0, 1.0},
  };
  for (const auto& [given, expected] : cases) {
    auto activity = PostRecordingProcessingActivity::processing(PostRecordingProcessingStage::recognizing, given, std::nullopt);
    EXPECT_EQ(std::get<PostRecordingProcessingActivity::Processing>(activity.value).fractionCompleted, expected)
        << given.value_or(-99);
  }
  // Negative zero equals zero in a comparison, so only the sign bit can show that it was turned
  // positive.
  auto zero = PostRecordingProcessingActivity::processing(PostRecordingProcessingStage::saving, -0.0, std::nullopt);
  EXPECT_FALSE(std::signbit(*std::get<PostRecordingProcessingActivity::Processing>(zero.value).fractionCompleted));
}

}  // namespace
}  // namespace korvello
