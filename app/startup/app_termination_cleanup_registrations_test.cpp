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
  void SetUp() override { Storage::resetForTesting(); }
  void TearDown() override { Storage::resetForTesting(); }

  void terminate() {
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      co_await Storage::runTerminationCleanup();
      done = true;
    });
    ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  }

  // A cleanup that notes its name when termination runs it.
  Registration::Cleanup noting(std::string name) {
    return [this, name]() -> Task<void> {
      ran_.push_back(name);
      co_return;
    };
  }

  TestMainLoop loop_;
  std::vector<std::string> ran_;
};

TEST_F(AppTerminationCleanupRegistrationsTest, EveryKindIsRefusedOnceTerminationBegan) {
  Storage::setTerminating(true);
  for (StorageKind kind : {StorageKind::recordingImport, StorageKind::postRecording, StorageKind::summary,
                           StorageKind::documentSync, StorageKind::codexPlugin, StorageKind::modelInstallation}) {
    Registration registration = appTerminationCleanupRegistration(kind);
    EXPECT_FALSE(registration.allowsStart());
    EXPECT_EQ(registration.registerCleanup(noting("late")), Attempt::rejected());
  }
  EXPECT_FALSE(Storage::hasPendingTerminationWork()) << "a refused cleanup is not kept";
}

TEST_F(AppTerminationCleanupRegistrationsTest, AnUpdateInstallationRefusesUntilItsTokenIsReleased) {
  Registration registration = appTerminationCleanupRegistration(StorageKind::summary);
  auto update = Storage::acquireUpdateInstallation();
  ASSERT_TRUE(update);
  EXPECT_FALSE(registration.allowsStart());
  EXPECT_EQ(registration.registerCleanup(noting("during update")), Attempt::rejected());
  Storage::releaseUpdateInstallation(*update);
  EXPECT_TRUE(registration.allowsStart());
  Attempt attempt = registration.registerCleanup(noting("after update"));
  ASSERT_EQ(attempt.attemptCase, Attempt::Case::accepted);
  ASSERT_TRUE(attempt.token);
  EXPECT_EQ(attempt.token->kind, Registration::CleanupToken::Kind::summary);
}

TEST_F(AppTerminationCleanupRegistrationsTest, CompletingOneTokenLeavesTheOtherHeld) {
  Registration registration = appTerminationCleanupRegistration(StorageKind::documentSync);
  Attempt first = registration.registerCleanup(noting("first"));
  Attempt second = registration.registerCleanup(noting("second"));
  ASSERT_TRUE(first.token && second.token);
  EXPECT_NE(first.token->id, second.token->id);

  // A registration of another kind cannot complete this kind's token.
  appTerminationCleanupRegistration(StorageKind::summary).completeCleanup(*second.token);
  registration.completeCleanup(*first.token);
  EXPECT_TRUE(Storage::hasPendingTerminationWork());
  terminate();
  EXPECT_EQ(ran_, std::vector<std::string>{"second"});
}

TEST_F(AppTerminationCleanupRegistrationsTest, TheNeutralRegistrationAcceptsWithoutHoldingAnything) {
  Registration neutral = Registration::neutral();
  EXPECT_TRUE(neutral.allowsStart());
  EXPECT_EQ(neutral.registerCleanup(noting("neutral")), Attempt::accepted(std::nullopt));
  EXPECT_FALSE(Storage::hasPendingTerminationWork());
  terminate();
  EXPECT_TRUE(ran_.empty()) << "termination does not wait for neutral work";
}

}  // namespace
}  // namespace korvello
