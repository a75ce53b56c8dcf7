#include "app/root/production_application_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include <gtest/gtest.h>

#include "domain/paths/app_paths.h"
#include "app/root/testing/startup_fixture.h"
#include "domain/settings/app_settings.h"
#include "app/startup/app_termination_storage.h"
#include "app/startup/testing/test_record.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_write.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/record.h"

namespace korvello {
namespace {

class ProductionApplicationRootTest : public ::testing::Test {
protected:
  void SetUp() override { AppTerminationStorage::resetForTesting(); }
  void TearDown() override {
    loop_.runUntilIdle();
    AppTerminationStorage::resetForTesting();
  }

  std::unique_ptr<ProductionApplicationRoot> makeRoot() {
    ProductionApplicationRoot::Dependencies dependencies;
    dependencies.dataRoot = fixture_.dataRoot();
    dependencies.userDefaults = &fixture_.userDefaults;
    dependencies.readPreferredLanguages = [] { return std::vector<std::string>{"en"}; };
    dependencies.powerSource = fixture_.powerSource.get();
    return std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
  }

  std::string path(std::string_view name) const { return joinPath(fixture_.dataRoot(), name); }

  TestMainLoop loop_;
  testing::StartupFixture fixture_;
};

TEST_F(ProductionApplicationRootTest, AFreshInstallationDeletesAudioByDefaultAndCreatesItsDirectories) {
  auto root = makeRoot();
  EXPECT_TRUE(root->appSettings().deleteAudioAfterTranscription());
  EXPECT_EQ(fixture_.userDefaults.boolValue("deleteAudioAfterTranscription"), true);
  for (const char* name : {"records.store", "models", "records"}) EXPECT_TRUE(pathExists(path(name))) << name;
  EXPECT_NE(root->transactionCoordinator(), nullptr);
  EXPECT_FALSE(root->didBecomeReady());

  // With a store in place, the preference is left as it was.
  root.reset();
  fixture_.userDefaults.remove("deleteAudioAfterTranscription");
  root = makeRoot();
  EXPECT_FALSE(fixture_.userDefaults.contains("deleteAudioAfterTranscription"));
}

TEST_F(ProductionApplicationRootTest, TheBatteryReadingReachesTheSettings) {
  std::string battery = joinPath(fixture_.scratch(), "power_supply/BAT0");
  createDirectories(battery, 0700);
  writeDataAtomically("Battery\n", joinPath(battery, "type"));
  writeDataAtomically("Discharging\n", joinPath(battery, "status"));
  auto root = makeRoot();
  EXPECT_TRUE(root->appSettings().isOnBatteryPower());

  writeDataAtomically("Charging\n", joinPath(battery, "status"));
  createDirectories(joinPath(fixture_.scratch(), "power_supply/AC"), 0700);
  writeDataAtomically("Mains\n", joinPath(fixture_.scratch(), "power_supply/AC/type"));
  writeDataAtomically("1\n", joinPath(fixture_.scratch(), "power_supply/AC/online"));
  fixture_.powerSource->simulatePowerSourceChange();
  ASSERT_TRUE(loop_.runUntil([&] { return !root->appSettings().isOnBatteryPower(); }));
}

TEST_F(ProductionApplicationRootTest, AMisplacedStagingDirectoryAbortsAndReleasesTheHooks) {
  createDirectories(path("records"), 0700);
  ASSERT_EQ(::symlink(fixture_.scratch().c_str(), path("records/.post-recording-input-staging").c_str()), 0);
  EXPECT_THROW(makeRoot(), AppPaths::OwnedServiceDirectoryError);
  EXPECT_TRUE(AppTerminationStorage::updateHooksOwner().has_value()) << "installed at step 44";
  loop_.runUntilIdle();
  EXPECT_FALSE(AppTerminationStorage::updateHooksOwner().has_value()) << "removed by the failed root's release";
}

TEST_F(ProductionApplicationRootTest, StartUpMakesAnExistingDataRootPrivate) {
  createDirectories(fixture_.dataRoot(), 0700);
  ASSERT_EQ(::chmod(fixture_.dataRoot().c_str(), 0755), 0) << "as an older installation left it";
  mode_t previous = ::umask(022);
  auto root = makeRoot();
  ::umask(previous);
  EXPECT_EQ(lstatPath(fixture_.dataRoot())->st_mode & 0777, 0700u);
  EXPECT_EQ(lstatPath(path("records.store"))->st_mode & 0777, 0600u);
}

TEST_F(ProductionApplicationRootTest, LaunchCleanupKeepsStagedAudioThatHasNoPublishedCopy) {
  const Uuid published = Uuid::random(), unpublished = Uuid::random(), unknown = Uuid::random();
  const std::string audio = joinPath(fixture_.scratch(), "published-audio.m4a");
  writeDataAtomically("audio", audio);
  {
    auto root = makeRoot();
    auto withAudio = testing::makeTestRecord(published, "published");
    withAudio->setAudioFilePath(audio);
    auto missingAudio = testing::makeTestRecord(unpublished, "unpublished");
    missingAudio->setAudioFilePath(joinPath(fixture_.scratch(), "never-written.m4a"));
    root->modelContainer().mainContext().insert(withAudio);
    root->modelContainer().mainContext().insert(missingAudio);
    root->modelContainer().mainContext().save();
  }
  auto lower = [](const Uuid& id) {
    std::string text = id.uuidString();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string token = lower(Uuid::random());
  const std::string staging = path("records/.recording-staging");
  const std::vector<std::string> names{lower(published) + "-" + token + ".m4a",
                                       lower(unpublished) + "-" + token + ".m4a",
                                       lower(unknown) + "-" + token + "-segment-0000.mp4"};
  createDirectories(staging, 0700);
  for (const auto& name : names) writeDataAtomically("staged " + name, joinPath(staging, name));

  auto root = makeRoot();
  for (const auto& name : names) EXPECT_FALSE(pathExists(joinPath(staging, name))) << name;
  EXPECT_FALSE(pathExists(joinPath(staging, ".recovery/" + names[0]))) << "a published copy exists";
  EXPECT_EQ(readFileContents(joinPath(staging, ".recovery/" + names[1])), "staged " + names[1]);
  EXPECT_EQ(readFileContents(joinPath(staging, ".recovery/" + names[2])), "staged " + names[2]);
}

TEST_F(ProductionApplicationRootTest, OnlyTheOwnerOfTheUpdateHooksRemovesThem) {
  auto older = makeRoot();
  EXPECT_EQ(AppTerminationStorage::updateHooksOwner(), older->updateHooksOwner());
  auto newer = makeRoot();
  EXPECT_EQ(AppTerminationStorage::updateHooksOwner(), newer->updateHooksOwner());
  older.reset();
  loop_.runUntilIdle();
  EXPECT_EQ(AppTerminationStorage::updateHooksOwner(), newer->updateHooksOwner());
  newer.reset();
  loop_.runUntilIdle();
  EXPECT_FALSE(AppTerminationStorage::updateHooksOwner().has_value());
}

TEST_F(ProductionApplicationRootTest, ThePlugInIsOfferedOnTheFirstStartOnlyAndReadyRunsOnce) {
  auto root = makeRoot();
  root->start();
  EXPECT_TRUE(root->showsCodexPluginOffer());
  EXPECT_EQ(fixture_.userDefaults.boolValue("hasOfferedCodexPlugin"), true);
  EXPECT_EQ(AppTerminationStorage::modelContainer(), &root->modelContainer());

  bool done = false;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await root->ready();
    done = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  EXPECT_TRUE(root->didBecomeReady());

  root.reset();
  EXPECT_EQ(AppTerminationStorage::modelContainer(), nullptr) << "a released root's container is not kept";
  root = makeRoot();
  root->start();
  EXPECT_FALSE(root->showsCodexPluginOffer());
}

}  // namespace
}  // namespace korvello
