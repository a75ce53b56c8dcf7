/*
 * Runs registrations against a real termination storage on a test main loop. Cleanups note their
 * names in `ran_`, so a test can tell which ones termination still held. The cases cover refusal
 * during termination and during an update, release by token, a storage that is gone, and the
 * neutral registration.
 */
#include "app/startup/app_termination_cleanup_registrations.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"

namespace korvello {
namespace {

using Storage = AppTerminationStorage;
using StorageKind = Storage::CleanupToken::Kind;
using Registration = AppTerminationCleanupRegistration;
using Attempt = Registration::Attempt;

class AppTerminationCleanupRegistrationsTest : public ::testing::Test {
protected:
  // Runs the whole cleanup sequence to its end. `done` is captured by reference, which holds
  // because the loop is driven here until the task has set it.
  void terminate() {
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      co_await storage_->runTerminationCleanup();
      done = true;
    });
    ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  }

  // A cleanup that notes its name when termination runs it.
  Registration::Cleanup noting(std::string name) {
    // The name is copied into the closure, since the cleanup may run long after `noting` has
    // returned.
    return [this, name]() -> Task<void> {
      ran_.push_back(name);
      co_return;
    };
  }

  // Declared first, so it is built before the storage and destroyed after it.
  TestMainLoop loop_;
  std::shared_ptr<Storage> storage_ = Storage::make();
  std::vector<std::string> ran_;
};

// Setting the flag alone, without running the sequence, is enough to close registration for the
// kinds listed.
TEST_F(AppTerminationCleanupRegistrationsTest, EveryKindIsRefusedOnceTerminationBegan) {
  storage_->setTerminating(true);
  for (StorageKind kind : {StorageKind::recordingImport, StorageKind::postRecording, StorageKind::summary,
                           StorageKind::documentSync, StorageKind::codexPlugin, StorageKind::modelInstallation}) {
    std::shared_ptr<Registration> registration = appTerminationCleanupRegistration(*storage_, kind);
    EXPECT_FALSE(registration->allowsStart());
    EXPECT_EQ(registration->registerCleanup(noting("late")), Attempt::rejected());
  }
  EXPECT_FALSE(storage_->hasPendingTerminationWork()) << "a refused cleanup is not kept";
}

TEST_F(AppTerminationCleanupRegistrationsTest, AnUpdateInstallationRefusesUntilItsTokenIsReleased) {
  std::shared_ptr<Registration> registration = appTerminationCleanupRegistration(*storage_, StorageKind::summary);
  // Succeeds because nothing is registered yet; a held cleanup would make the storage refuse the
  // reservation.
  auto update = storage_->acquireUpdateInstallation();
  ASSERT_TRUE(update);
  EXPECT_FALSE(registration->allowsStart());
  EXPECT_EQ(registration->registerCleanup(noting("during update")), Attempt::rejected());
  storage_->releaseUpdateInstallation(*update);
  EXPECT_TRUE(registration->allowsStart());
  Attempt attempt = registration->registerCleanup(noting("after update"));
  ASSERT_EQ(attempt.attemptCase, Attempt::Case::accepted);
  ASSERT_TRUE(attempt.token);
  // The kind has passed through the conversion from storage token to registration token, so this
  // also checks that the numbers agree.
  EXPECT_EQ(attempt.token->kind, Registration::CleanupToken::Kind::summary);
}

// Two cleanups of one kind are told apart by token identifier. The summary registration ignores
// the second token and the first is completed, so only "second" is left for termination to run.
TEST_F(AppTerminationCleanupRegistrationsTest, CompletingOneTokenLeavesTheOtherHeld) {
  std::shared_ptr<Registration> registration = appTerminationCleanupRegistration(*storage_, StorageKind::documentSync);
  Attempt first = registration->registerCleanup(noting("first"));
  Attempt second = registration->registerCleanup(noting("second"));
  ASSERT_TRUE(first.token && second.token);
  EXPECT_NE(first.token->id, second.token->id);

  // A registration of another kind cannot complete this kind's token.
  appTerminationCleanupRegistration(*storage_, StorageKind::summary)->completeCleanup(*second.token);
  registration->completeCleanup(*first.token);
  EXPECT_TRUE(storage_->hasPendingTerminationWork());
  terminate();
  EXPECT_EQ(ran_, std::vector<std::string>{"second"});
}

TEST_F(AppTerminationCleanupRegistrationsTest, ARegistrationThatOutlivesItsStorageRefusesAndCompletesNothing) {
  std::shared_ptr<Registration> registration = appTerminationCleanupRegistration(*storage_, StorageKind::postRecording);
  Attempt held = registration->registerCleanup(noting("held"));
  ASSERT_TRUE(held.token);
  // Drops the only owner; the registration's weak reference does not keep the storage alive.
  storage_.reset();
  EXPECT_FALSE(registration->allowsStart());
  EXPECT_EQ(registration->registerCleanup(noting("late")), Attempt::rejected());
  registration->completeCleanup(*held.token);  // reaches nothing: no storage is left to release it from
}

TEST_F(AppTerminationCleanupRegistrationsTest, TheNeutralRegistrationAcceptsWithoutHoldingAnything) {
  std::shared_ptr<Registration> neutral = Registration::neutral();
  EXPECT_TRUE(neutral->allowsStart());
  // Accepted, yet with no token: there is nothing to complete later.
  EXPECT_EQ(neutral->registerCleanup(noting("neutral")), Attempt::accepted(std::nullopt));
  EXPECT_FALSE(storage_->hasPendingTerminationWork());
  terminate();
  EXPECT_TRUE(ran_.empty()) << "termination does not wait for neutral work";
}

}  // namespace
}  // namespace korvello
