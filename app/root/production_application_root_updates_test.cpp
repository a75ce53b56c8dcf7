/*
 * Builds a ProductionApplicationRoot over temporary files and fakes and checks how update checks
 * follow launch, recording, quitting and the keyring. Apart from the first test, which calls a
 * static filter directly, each test gets its root from makeRoot() and calls start() on it; where
 * finished start-up matters, ready() then pumps the test main loop until the root reports it. The
 * root and the test share one termination storage, so a recording or terminating flag that the
 * test sets there reaches the root.
 */
#include <gtest/gtest.h>

#include "app/root/app_delegate.h"
#include "app/root/production_application_root.h"
#include "app/root/testing/startup_fixture.h"
#include "app/startup/app_termination_storage.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/base64.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/file_system.h"
#include "domain/settings/app_settings.h"
#include "platform/bundle/bundle.h"
#include "platform/http/testing/loopback_https_server.h"
#include "platform/keychain/testing/fake_keychain.h"
#include "records/testing/fake_recording_termination_stop.h"
#include "services/meeting_reminder/zoom_recording_reminder.h"
#include "services/updates/update_coordinator.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;

// A stored version is kept if it is not empty, is newer than the running build and has not been
// kept already; the order stays as stored. For build 9, "12" stays, "9" is dropped as equal, "10"
// stays and the second "12" is a repeat, which gives 12, 10. The comparison has to be numeric,
// since as text "12" sorts before "9". In the next row "3b1" does not count as newer than "3", so
// nothing is left.
TEST(RootSkippedUpdateVersions, KeepsEachNewerVersionOnceInOrder) {
  struct SkippedRow {
    std::vector<std::string> stored;
    std::string build;
    std::vector<std::string> kept;
  };
  const SkippedRow rows[] = {
      {{"", "2.0", "2.0", "1.0"}, "1.5", {"2.0"}},
      {{"12", "9", "10", "12"}, "9", {"12", "10"}},
      {{"3b1", "3"}, "3", {}},
      {{"1"}, "0", {"1"}},
  };
  for (const SkippedRow& row : rows) {
    EXPECT_EQ(ProductionApplicationRoot::keptSkippedUpdateVersions(row.stored, row.build), row.kept) << row.build;
  }
}

class RootUpdatesTest : public ::testing::Test {
protected:
  // Roots are locals of the test bodies and are gone by now; this drains what they left on the
  // loop while the storage, fixture and bundle still exist.
  void TearDown() override { loop_.runUntilIdle(); }

  // A build with an update feed (by default one nothing listens to) and the
  // public channel.
  std::unique_ptr<ProductionApplicationRoot> makeRoot(std::string feedURL = "https://127.0.0.1:9/feed.json",
                                                      std::string channel = R"({"schema_version":2,"mode":"public"})",
                                                      Keychain* keychain = nullptr,
                                                      std::optional<std::string> feedCAFile = std::nullopt) {
    // Written before the bundle and the root are made, so that both find this call's channel text
    // in the resources directory.
    writeFileContents(joinPath(fixture_.bundle.resourcesDirectory(), "UpdateChannel.json"), channel);
    // Replaces the bundle of an earlier call, to which that call's root was given a raw pointer,
    // so the earlier root must be destroyed first. Build number 5 is what stored skipped versions
    // are measured against.
    bundle_ = std::make_unique<Bundle>(
        "com.korvello.Korvello",
        std::map<std::string, BundleInfoValue, std::less<>>{{"UpdateFeedURL", std::move(feedURL)},
                                                            {"KorvelloBuildNumber", std::string("5")},
                                                            {"KorvelloDataFormatVersion", std::int64_t{3}}},
        fixture_.bundle.resourcesDirectory());
    ProductionApplicationRoot::Dependencies dependencies;
    dependencies.bundle = bundle_.get();
    dependencies.dataRoot = fixture_.dataRoot();
    dependencies.userDefaults = &fixture_.userDefaults;
    dependencies.terminationStorage = storage_.get();
    dependencies.preferredLanguages = std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"});
    dependencies.powerSource = fixture_.powerSource.get();
    dependencies.codexPluginClient = fixture_.codex;
    // No notification server: the reminder's offers are withdrawn.
    dependencies.notificationBusAddress = "unix:path=/nonexistent/korvello-test-bus";
    dependencies.soundServer = "unix:/nonexistent/korvello-test-pulse";
    dependencies.keychain = keychain;
    dependencies.updateFeedCAFile = std::move(feedCAFile);
    return std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
  }

  // The task sets a local through a reference, so this call stays in the loop until that has
  // happened. A failed ASSERT here returns from this helper only; the calling test goes on.
  void ready(ProductionApplicationRoot& root) {
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      co_await root.ready();
      done = true;
    });
    ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  }

  // The token is what endRecording() later needs to release this recording; it is empty if the
  // storage refuses to begin one.
  std::optional<AppTerminationStorage::RecordingCleanupToken> beginRecording() {
    return storage_->beginRecording(Uuid::random(), recordingStop_);
  }

  // Held weakly by the storage.
  std::shared_ptr<RecordingTerminationStop> recordingStop_ = testing::ScriptedRecordingTerminationStop::answering(1.0);

  // Members are destroyed in reverse order, so the loop, declared first, outlives everything that
  // may still refer to it.
  TestMainLoop loop_;
  std::shared_ptr<AppTerminationStorage> storage_ = AppTerminationStorage::make();
  testing::StartupFixture fixture_;
  std::unique_ptr<Bundle> bundle_;
};

// Follows one root through launch, a recording and a quit. Beginning and ending the recording each
// raise the reservation revision by one, from 0 to 1 and then to 2, so the coordinator hears of
// both changes and not just of the start.
TEST_F(RootUpdatesTest, TheHooksReachTheCoordinatorAndRecordingHoldsUpdatesAndTheReminderBack) {
  auto root = makeRoot();
  root->start();
  const std::shared_ptr<UpdateCoordinator>& updates = root->updateCoordinator();
  ASSERT_NE(updates, nullptr);
  EXPECT_FALSE(root->reminderMayOffer()) << "the job queue is still suspended";
  ready(*root);
  EXPECT_TRUE(updates->hasStarted());
  EXPECT_TRUE(root->reminderMayOffer());
  EXPECT_EQ(root->updateBusyReason(), std::nullopt);

  auto recording = beginRecording();
  ASSERT_TRUE(recording);
  EXPECT_EQ(updates->reservationRevision(), 1) << "the reservation hook";
  EXPECT_EQ(root->updateBusyReason(), UpdateCoordinator::BusyReason::recording);
  EXPECT_FALSE(root->reminderMayOffer());
  storage_->endRecording(*recording);
  EXPECT_EQ(updates->reservationRevision(), 2);

  // Makes sure that the root has installed hooks of its own; otherwise the checks below would only
  // exercise the do-nothing default.
  ASSERT_NE(storage_->updateHooks(), TerminationUpdateHooks::none());
  EXPECT_FALSE(storage_->updateHooks()->hasPendingSkipCancellation());
  // Empty until the hook answers, which keeps a refusal to quit apart from no answer yet.
  std::optional<bool> mayQuit;
  auto quitting = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    mayQuit = co_await storage_->updateHooks()->prepareForQuit();
  });
  ASSERT_TRUE(loop_.runUntil([&] { return mayQuit.has_value(); }));
  EXPECT_TRUE(*mayQuit);
}

TEST_F(RootUpdatesTest, StartUpKeepsOnlyNewerSkippedVersionsAndTheDelegateStopsBothAtTermination) {
  {
    AppSettings settings(fixture_.userDefaults,
                         std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"}));
    // Stored through a separate settings object before any root exists, as an earlier launch would
    // have left it. Of these, "" is empty, "4" and "5" are not newer than build 5, and the second
    // "6" is a repeat, so one "6" remains. The filter runs while the root is constructed: the
    // result is checked before start().
    settings.setSkippedUpdateVersionStrings({"", "4", "5", "6", "6"});
  }
  auto delegate = AppDelegate::create(AppLaunchMode::production, fixture_.dataRoot(), *storage_, [](bool) {});
  delegate->applicationShouldHandleReopen(false);
  EXPECT_TRUE(delegate->pendingUpdateOpening()) << "remembered until a coordinator is attached";
  auto root = makeRoot();
  EXPECT_EQ(root->appSettings().skippedUpdateVersionStrings(), std::vector<std::string>{"6"}) << "build 5 runs";
  root->start();
  EXPECT_FALSE(delegate->pendingUpdateOpening());
  EXPECT_TRUE(root->zoomRecordingReminder()->running());

  // Stops the running checks and the reminder without writing to the settings, so the user's
  // choice is not lost by quitting.
  delegate->applicationWillTerminate();
  EXPECT_FALSE(root->updateCoordinator()->automaticChecksEnabled());
  EXPECT_TRUE(root->appSettings().automaticUpdatesEnabled()) << "the preference stays";
  EXPECT_FALSE(root->zoomRecordingReminder()->running());
}

TEST_F(RootUpdatesTest, TerminationBeforeReadyStartsNoUpdateChecks) {
  auto root = makeRoot();
  root->start();
  // Set between start() and ready(), because the coordinator starts its checks only once the root
  // is ready. Start-up still completes, but that last step is skipped.
  storage_->setTerminating(true);
  ready(*root);
  storage_->setTerminating(false);
  EXPECT_FALSE(root->updateCoordinator()->hasStarted());
}

// Each row gives what the keyring holds, whether reading it fails, and the Authorization header
// the feed should receive. A stored value is sent unchanged or not at all: the second row is well
// formed but carries another user name, so no header goes out.
TEST_F(RootUpdatesTest, ABetaFeedGetsTheTestersOwnCredentialFromTheKeyringOnlyWhenItIsValid) {
  struct CredentialRow {
    std::optional<std::string> stored;
    bool fails;
    std::optional<std::string> sent;
  };
  const std::string valid = "Basic " + base64Encode("korvello-updates:tester-secret");
  const CredentialRow rows[] = {
      {valid, false, valid},
      {"Basic " + base64Encode("someone-else:tester-secret"), false, std::nullopt},
      {std::nullopt, false, std::nullopt},
      {valid, true, std::nullopt},  // an unreadable keyring: checks go on without it
  };
  for (const CredentialRow& row : rows) {
    // Declared before the server that is given its path, so the directory outlives it. A new
    // server for each row also starts the request count at zero.
    PrivateScratchDirectory scratch = PrivateScratchDirectory::create("root-update-feed");
    testing::LoopbackHttpsServer feed(scratch.path());
    feed.route("/feed.json", {.body = R"({"releases": []})"});
    testing::FakeKeychain keychain;
    if (row.stored) keychain.setSecret("com.korvello.Korvello.update-feed", "tester", *row.stored);
    if (row.fails) keychain.failWhen([](testing::FakeKeychain::Operation, const std::string&) { return true; });
    auto root = makeRoot(feed.url("/feed.json"), R"({"schema_version":1})", &keychain, feed.certificatePath());
    root->start();
    ready(*root);
    // The launch's opening check asks the feed once.
    ASSERT_TRUE(loop_.runUntil([&] { return feed.requestCount("/feed.json") == 1; }, 20s));
    // An empty optional on both sides means that the header is absent, not that it was sent blank.
    EXPECT_EQ(feed.requests().at(0).header("Authorization"), row.sent) << row.stored.value_or("none");
    // The root goes first and the loop is drained while the keychain and the server, which its
    // remaining work may still use, are alive.
    root.reset();
    loop_.runUntilIdle();
  }
}

}  // namespace
}  // namespace korvello
