// Installation and removal against the real Codex command-line client in a
// private CODEX_HOME. fake-codex stands in front of it: every command goes
// through to the real client except the one step a test makes fail, so
// every rollback runs against real Codex state.
#include "services/codex/codex_desktop_client.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "services/codex/codex_plugin_failure.h"
#include "services/codex/codex_plugin_rules.h"
#include "services/codex/testing/codex_package_fixture.h"
#include "services/codex/testing/fake_codex_script.h"
#include "services/local_process/local_process_runner.h"

namespace korvello {
namespace {

using korvello::testing::blockingWait;
using korvello::testing::CodexPackageFixture;
using korvello::testing::FakeCodexHome;
using korvello::testing::TemporaryDirectory;
using korvello::testing::writeTextFile;
using InstallFailure = CodexPluginFailure::Case;

// Allocated once on first use and never deleted, so the clock is still there for the runner and
// for clients whatever the order in which static objects are destroyed at exit.
MonotonicClock& installationClock() {
  static auto* clock = new SystemMonotonicClock;
  return *clock;
}

// One runner serves all tests of this program, while the client and the directories are new for
// each test. It is leaked for the same reason as the clock.
LocalProcessRunner& installationRunner() {
  static auto* runner = new LocalProcessRunner(installationClock());
  return *runner;
}

// Passed as the last argument of every installation here. It finishes at once without throwing, so
// it never holds an installation up or turns it down.
Task<void> allowEverything() { co_return; }

// Matches adding as well as removing, for plug-ins and for marketplaces. A reading such as plugin
// marketplace list --json matches neither half: its second word is no verb and its third is list.
// The size checks come first because a recorded call may be shorter than the index read.
bool isRemovingCommand(const std::vector<std::string>& call) {
  return (call.size() >= 2 && call[0] == "plugin" && (call[1] == "add" || call[1] == "remove")) ||
         (call.size() >= 3 && call[0] == "plugin" && call[1] == "marketplace" &&
          (call[2] == "add" || call[2] == "remove"));
}

// Every test works on its own root directory and its own Codex home, so what one test registers,
// damages or moves away is not seen by the next. The helpers wrap the client's coroutines in
// blockingWait, which lets the test bodies read as plain sequential steps.
class CodexInstallationTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A machine without the real client skips these tests instead of failing them. The skip leaves
    // SetUp at once and the test body does not run, so no test meets the null client_.
    if (::access(korvello::testing::nativeCodexCli(KORVELLO_CODEX_CLI_PACKAGE).c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the Codex CLI is not installed (run setup/hooks/test/codex_cli.sh)";
    }
    home_.setReal(korvello::testing::nativeCodexCli(KORVELLO_CODEX_CLI_PACKAGE));
    useResources(KORVELLO_CODEX_PACKAGE_DIRECTORY);
    std::filesystem::create_directories(root_ / "data");
    CodexDesktopClientConfiguration configuration;
    configuration.resources = FileURL::directory(root_ / "resources");
    configuration.stateDirectory = FileURL::directory(root_ / "data");
    // The client is given the fake as its tool, while home_ was told above where the real binary
    // is. Commands therefore pass the script and the call record first.
    configuration.configuredToolPath = KORVELLO_FAKE_CODEX;
    configuration.environment = home_.environment();
    client_ = std::make_unique<CodexDesktopClient>(configuration, installationRunner(), installationClock());
    // Loaded from the package directories and not from resources, so both stay valid as expected
    // values when a test puts other content into the resources directory.
    built_ = CodexMarketplacePackage::load(KORVELLO_CODEX_PACKAGE_DIRECTORY);
    update_ = CodexMarketplacePackage::load(KORVELLO_CODEX_UPDATE_PACKAGE_DIRECTORY);
  }

  // The package the program carries, as its resources directory holds it.
  void useResources(const std::string& package) {
    std::filesystem::create_directories(root_ / "resources");
    // Overwriting is needed because SetUp has already copied one package here. Without it the
    // second call in an upgrade test would throw on the existing lock file.
    for (const char* name : {kCodexLockFileName, kCodexArchiveFileName}) {
      std::filesystem::copy_file(package + "/" + name, root_ / "resources/" + name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  // The client receives just the version, not the package itself. Whoever installs something other
  // than the built package must first call useResources with the same directory, or the version
  // asked for and the package carried differ.
  CodexPluginReceipt install(const CodexMarketplacePackage& package, bool repairing = false) {
    CodexDesktopClient* client = client_.get();
    const CodexPluginPackage version = package.version;
    return blockingWait([client, version, repairing]() -> Task<CodexPluginReceipt> {
      Task<CodexPluginReceipt> installing = client->install(version, repairing, allowEverything);
      CodexPluginReceipt receipt = co_await std::move(installing);
      co_return receipt;
    });
  }

  // Gives nothing when the operation succeeds, so comparing the result with a case also fails for
  // an operation that should have thrown and did not. An exception that is not a
  // CodexPluginFailure, such as a cancellation, passes through and fails the test.
  template <class Operation>
  std::optional<InstallFailure> failureOf(Operation operation) {
    try {
      operation();
      return std::nullopt;
    } catch (const CodexPluginFailure& failure) {
      return failure.value();
    }
  }

  // Goes through verifyConnection, which first compares the published package with this version
  // and then checks Codex's listing, the files and the server. A different published version ends
  // in packageInvalid before the installed plug-in is looked at.
  CodexPluginReceipt verify(const CodexMarketplacePackage& package) {
    CodexDesktopClient* client = client_.get();
    const CodexPluginPackage version = package.version;
    return blockingWait([client, version]() -> Task<CodexPluginReceipt> {
      Task<CodexPluginReceipt> verifying = client->verifyConnection(version);
      CodexPluginReceipt receipt = co_await std::move(verifying);
      co_return receipt;
    });
  }

  void remove(CodexPluginIdentity identity) {
    CodexDesktopClient* client = client_.get();
    blockingWait([client, identity]() -> Task<void> {
      Task<void> removing = client->remove(identity);
      co_await std::move(removing);
    });
  }

  // Reads through the fake, so an active script applies here too. Its commands are readings that
  // changingCalls leaves out, but a test that counts readings has to clear the calls first.
  CodexPluginInventory inventory() {
    CodexDesktopClient* client = client_.get();
    return blockingWait([client]() -> Task<CodexPluginInventory> {
      Task<CodexPluginInventory> reading = client->pluginInventory(FileURL::file(KORVELLO_FAKE_CODEX));
      CodexPluginInventory result = co_await std::move(reading);
      co_return result;
    });
  }

  // Changes Codex's state without the client's installation or removal logic, which is how a test
  // makes Codex forget a marketplace whose files are still published. The output is dropped; a
  // failure still throws out of blockingWait.
  void runCodex(std::vector<std::string> arguments) {
    CodexDesktopClient* client = client_.get();
    blockingWait([client, arguments]() -> Task<void> {
      Task<std::string> running = client->run(FileURL::file(KORVELLO_FAKE_CODEX), arguments);
      co_await std::move(running);
    });
  }

  // A result of exactly "marketplace" proves that no staging directory was left beside the
  // published one. The iterator throws when the integration directory does not exist, so this is
  // for use after an installation.
  std::set<std::string> integrationEntries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(client_->integration())) {
      names.insert(entry.path().filename());
    }
    return names;
  }

  // Codex keeps one directory per version under the plug-in's cache, so the names are the versions
  // it holds.
  std::set<std::string> cachedVersions() const {
    std::set<std::string> versions;
    const std::string cache = home_.path() + "/plugins/cache/korvello-local/korvello";
    // Before the first installation there is no such directory, and iterating over it would throw
    // instead of giving an empty set.
    if (!std::filesystem::exists(cache)) return versions;
    for (const auto& entry : std::filesystem::directory_iterator(cache)) versions.insert(entry.path().filename());
    return versions;
  }

  // Keeps the order in which the commands ran, so a comparison checks the sequence and
  // repetitions, not merely which commands occurred.
  std::vector<std::vector<std::string>> changingCalls() const {
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : home_.calls()) {
      if (isRemovingCommand(call)) calls.push_back(call);
    }
    return calls;
  }

  // Adds one character to a file in Codex's cache and leaves the published marketplace alone.
  // Verification then gets past the marketplace's files and stops at the cache with cacheInvalid.
  void damageCache(const std::string& version) {
    const std::string skill = home_.path() + "/plugins/cache/korvello-local/korvello/" + version +
                              "/skills/meeting-context/SKILL.md";
    writeTextFile(skill, korvello::testing::readTextFile(skill) + "x", 0600);
  }

  // Members are destroyed in reverse order, so the client goes before the home and the root
  // directory whose paths it was configured with.
  TemporaryDirectory root_{"codex-installation"};
  FakeCodexHome home_;
  std::unique_ptr<CodexDesktopClient> client_;
  CodexMarketplacePackage built_;
  CodexMarketplacePackage update_;
};

// These lists serve twice, as the arguments a script entry matches and as the expected record of
// calls. They must equal the client's command lines word for word.
const std::vector<std::string> kAddPlugin = {"plugin", "add", "korvello@korvello-local", "--json"};
const std::vector<std::string> kRemovePlugin = {"plugin", "remove", "korvello@korvello-local", "--json"};
const std::vector<std::string> kRemoveMarketplace = {"plugin", "marketplace", "remove", "korvello-local"};

TEST_F(CodexInstallationTest, AFirstInstallationAVerifiedOneAndAnUpgrade) {
  const CodexPluginReceipt first = install(built_);
  EXPECT_EQ(first, (CodexPluginReceipt{{kCodexPluginID, client_->marketplace(), "1.0.0"}, built_.version}));
  // The marketplace has to be known to Codex before a plug-in can be added from it, hence the
  // order of the two commands.
  EXPECT_EQ(changingCalls(), (std::vector<std::vector<std::string>>{
                                 {"plugin", "marketplace", "add", client_->marketplace()}, kAddPlugin}));
  EXPECT_EQ(integrationEntries(), (std::set<std::string>{"marketplace"}));

  // Everything in place: verified, nothing written, no command that changes Codex.
  home_.clearCalls();
  // This is the time of the directory itself. Replacing the marketplace or adding and removing
  // entries directly in it would show here.
  const auto before = std::filesystem::last_write_time(client_->marketplace());
  EXPECT_EQ(install(built_), first);
  EXPECT_TRUE(changingCalls().empty());
  EXPECT_EQ(std::filesystem::last_write_time(client_->marketplace()), before);

  // The same version with other content: refused before anything is written.
  CodexPackageFixture impostor("1.0.0", CodexPackageExpectations::ofBuild(), "#!/bin/sh\necho other\n");
  impostor.write(root_ / "impostor");
  useResources(root_ / "impostor");
  // The impostor carries version 1.0.0 like the installed package, so the version number cannot
  // tell them apart and the refusal has to come from the content.
  EXPECT_EQ(failureOf([&] { install(CodexMarketplacePackage::load(root_ / "impostor")); }),
            InstallFailure::packageInvalid);
  // The calls were last cleared before the verified reinstallation, so this covers that one and
  // the refused one together.
  EXPECT_TRUE(changingCalls().empty());
  EXPECT_EQ(integrationEntries(), (std::set<std::string>{"marketplace"}));
  EXPECT_EQ(client_->stagedPackage(), built_);

  home_.clearCalls();
  useResources(KORVELLO_CODEX_UPDATE_PACKAGE_DIRECTORY);
  const CodexPluginReceipt upgraded = install(update_);
  EXPECT_EQ(upgraded.identity.version, "1.0.1");
  EXPECT_EQ(upgraded.package, update_.version);
  // Already registered: only the plug-in is added again.
  EXPECT_EQ(changingCalls(), (std::vector<std::vector<std::string>>{kAddPlugin}));
  // The set holds nothing but 1.0.1, so the upgrade also left no 1.0.0 behind in Codex's cache.
  EXPECT_EQ(cachedVersions(), (std::set<std::string>{"1.0.1"}));
  EXPECT_EQ(client_->stagedPackage(), update_);
  EXPECT_EQ(integrationEntries(), (std::set<std::string>{"marketplace"}));
}

TEST_F(CodexInstallationTest, AnUpgradeWhoseVerificationFailsSwapsBackAndAddsThePreviousVersionAgain) {
  install(built_);
  useResources(KORVELLO_CODEX_UPDATE_PACKAGE_DIRECTORY);
  // The entry has no limit on how often it applies, so this listing fails until clearScript. The
  // add itself still works, which puts the failure after the new version has been published and
  // added.
  home_.script({{"args", {"mcp", "list", "--json"}}, {"exit", 1}});
  home_.clearCalls();
  EXPECT_EQ(failureOf([&] { install(update_); }), InstallFailure::operationFailed);
  // Both adds read the same because the command names no version. The first took 1.0.1 from the
  // new marketplace, the second 1.0.0 after the swap back, as the cached versions below show.
  EXPECT_EQ(changingCalls(), (std::vector<std::vector<std::string>>{kAddPlugin, kAddPlugin}));
  EXPECT_EQ(client_->stagedPackage(), built_);
  EXPECT_EQ(cachedVersions(), (std::set<std::string>{"1.0.0"}));
  EXPECT_EQ(integrationEntries(), (std::set<std::string>{"marketplace"}));
  home_.clearScript();
  EXPECT_EQ(verify(built_), (CodexPluginReceipt{{kCodexPluginID, client_->marketplace(), "1.0.0"}, built_.version}));
}

TEST_F(CodexInstallationTest, ARepairAddsThePluginItRemovedBackAndSaysSoWhenThatFailsToo) {
  install(built_);
  damageCache("1.0.0");
  EXPECT_EQ(failureOf([&] { verify(built_); }), InstallFailure::cacheInvalid);
  home_.clearCalls();
  // Without the repairing flag a damaged cache is reported and left as it is: no command that
  // changes Codex may run on the user's behalf.
  EXPECT_EQ(failureOf([&] { install(built_, false); }), InstallFailure::cacheInvalid);
  EXPECT_TRUE(changingCalls().empty());

  // The repair's add fails once: the repair fails, the plug-in is back intact.
  home_.script({{"args", kAddPlugin}, {"times", 1}, {"exit", 1}});
  try {
    install(built_, true);
    ADD_FAILURE() << "the repair succeeded";
  } catch (const CodexPluginLostInRepair&) {
    ADD_FAILURE() << "the plug-in was reported lost";
  } catch (const CodexPluginFailure& failure) {
    EXPECT_EQ(failure.value(), InstallFailure::operationFailed);
  }
  // The removal works, the first add is the one made to fail, and the second add restores the
  // plug-in because the script entry is used up after one match.
  EXPECT_EQ(changingCalls(), (std::vector<std::vector<std::string>>{kRemovePlugin, kAddPlugin, kAddPlugin}));
  EXPECT_EQ(verify(built_).package, built_.version);

  // Every add fails: Codex holds nothing any more, and the failure says so.
  home_.clearScript();
  // The restoring add brought an intact cache back, so it has to be damaged again for there to be
  // something to repair.
  damageCache("1.0.0");
  home_.script({{"args", kAddPlugin}, {"exit", 1}});
  // With no limit on the entry the restoring add fails like the first one, after the removal has
  // already happened.
  EXPECT_THROW(install(built_, true), CodexPluginLostInRepair);
  EXPECT_TRUE(inventory().plugins.empty());
  EXPECT_EQ(integrationEntries(), (std::set<std::string>{"marketplace"}));
}

TEST_F(CodexInstallationTest, AFailedSwapBackKeepsTheStagingWithThePreviousMarketplace) {
  install(built_);
  useResources(KORVELLO_CODEX_UPDATE_PACKAGE_DIRECTORY);
  const std::string marketplace = client_->marketplace();
  // The add fails after something took the published marketplace away.
  home_.script({{"args", kAddPlugin}, {"exit", 1}, {"shell", "mv '" + marketplace + "' '" + marketplace + ".moved'"}});
  // The swap back cannot exchange the directories any more, since nothing stands at the published
  // path. The caller still sees the add's own failure.
  EXPECT_EQ(failureOf([&] { install(update_); }), InstallFailure::operationFailed);
  std::vector<std::string> staging;
  for (const std::string& name : integrationEntries()) {
    if (name.starts_with(".marketplace-")) staging.push_back(name);
  }
  // An assertion that stops the test, because the next line reads the first element.
  ASSERT_EQ(staging.size(), 1u);
  // The staging holds 1.0.0 and the directory moved away holds 1.0.1: the exchange came before the
  // add, and the staging now has the user's sole published copy of the previous version.
  EXPECT_EQ(CodexMarketplacePackage::load(client_->integration() + "/" + staging[0] + "/.korvello-package"), built_);
  EXPECT_EQ(CodexMarketplacePackage::load(marketplace + ".moved/.korvello-package"), update_);
}

TEST_F(CodexInstallationTest, CancellingDuringTheRegistrationStopsTheCommandAndRestoresTheMarketplace) {
  install(built_);
  // Published but no longer known to Codex: the next installation registers it.
  runCodex(kRemovePlugin);
  runCodex({"plugin", "marketplace", "remove", "korvello-local"});
  // If Codex still knew the marketplace, the installation would skip the registration and the wait
  // for the sleeping command below would have nothing to wait for.
  ASSERT_FALSE(inventory().marketplaceRegistered);
  useResources(KORVELLO_CODEX_UPDATE_PACKAGE_DIRECTORY);
  home_.script({{"args", {"plugin", "marketplace", "add", client_->marketplace()}}, {"sleep", true}});
  CodexDesktopClient* client = client_.get();
  // Runs beside the test, because the installation stays inside the sleeping command and the test
  // needs its own thread to cancel it.
  TaskHandle<CodexPluginReceipt> installing =
      spawnDetached(TaskPriority::medium, [client, version = update_.version]() -> Task<CodexPluginReceipt> {
        Task<CodexPluginReceipt> running = client->install(version, false, allowEverything);
        CodexPluginReceipt receipt = co_await std::move(running);
        co_return receipt;
      });
  // Waits until the scripted command is running. Cancelling earlier could end the installation
  // before it published anything, and there would be no marketplace to restore.
  const pid_t registration = home_.waitForPid();
  installing.cancel();
  EXPECT_THROW(blockingWait([installing]() -> Task<CodexPluginReceipt> {
                 CodexPluginReceipt receipt = co_await installing.value();
                 co_return receipt;
               }),
               CancellationError);
  // The cancellation has to end the child process as well, not merely stop waiting for it; a
  // registration left running could still change Codex afterwards.
  EXPECT_TRUE(korvello::testing::waitForProcessEnd(registration));
  EXPECT_EQ(client_->stagedPackage(), built_);
  EXPECT_EQ(integrationEntries(), (std::set<std::string>{"marketplace"}));
}

TEST_F(CodexInstallationTest, TheUserChangingThePluginBetweenTheReadingsIsAConflictAndNothingIsPublished) {
  install(built_);
  useResources(KORVELLO_CODEX_UPDATE_PACKAGE_DIRECTORY);
  // The second reading of the installation begins after the user removed it.
  home_.script({{"args", {"plugin", "marketplace", "list", "--json"}},
                {"skip", 1},
                {"times", 1},
                {"passThrough", true},
                {"shell", "\"$CODEX_REAL\" plugin remove korvello@korvello-local --json >/dev/null 2>&1"}});
  EXPECT_EQ(failureOf([&] { install(update_); }), InstallFailure::sourceConflict);
  EXPECT_EQ(client_->stagedPackage(), built_);
  EXPECT_EQ(integrationEntries(), (std::set<std::string>{"marketplace"}));
}

TEST_F(CodexInstallationTest, ARemovalGoesOnAfterACommandThatFailedHavingDoneItsWork) {
  const CodexPluginReceipt receipt = install(built_);
  // The real client removes the plug-in, yet the command reports failure. The removal must
  // therefore go by what Codex holds afterwards and not by the exit code.
  home_.script({{"args", kRemovePlugin}, {"passThrough", true}, {"exit", 1}});
  home_.clearCalls();
  remove(receipt.identity);
  EXPECT_EQ(changingCalls(),
            (std::vector<std::vector<std::string>>{kRemovePlugin, {"plugin", "marketplace", "remove", "korvello-local"}}));
  const CodexPluginInventory after = inventory();
  EXPECT_TRUE(after.plugins.empty());
  EXPECT_FALSE(after.marketplaceRegistered);
  EXPECT_FALSE(std::filesystem::exists(client_->marketplace()));

  // Nothing left: three readings and no command.
  home_.clearCalls();
  // Removing what is already gone succeeds quietly, so a removal can be repeated after an
  // interruption.
  remove(receipt.identity);
  EXPECT_TRUE(changingCalls().empty());
  // One such listing is made for each inventory, which is why counting it counts the readings.
  EXPECT_EQ(std::ranges::count(home_.calls(), std::vector<std::string>{"plugin", "marketplace", "list", "--json"}), 3);
}

TEST_F(CodexInstallationTest, ARemovalStopsAtACommandThatFailedWithoutDoingItsWorkAndGoesOnLater) {
  const CodexPluginReceipt receipt = install(built_);
  using Calls = std::vector<std::vector<std::string>>;
  // The uninstalling fails and changes nothing: no later step is tried.
  home_.script({{"args", kRemovePlugin}, {"exit", 1}});
  home_.clearCalls();
  EXPECT_EQ(failureOf([&] { remove(receipt.identity); }), InstallFailure::operationFailed);
  EXPECT_EQ(changingCalls(), (Calls{kRemovePlugin}));
  EXPECT_EQ(inventory().plugins.size(), 1u);

  // The same for the unregistering, after the plug-in went.
  home_.clearScript();
  home_.script({{"args", kRemoveMarketplace}, {"exit", 1}});
  home_.clearCalls();
  EXPECT_EQ(failureOf([&] { remove(receipt.identity); }), InstallFailure::operationFailed);
  // The new script lets the uninstalling through, so the repeated removal gets one step further
  // than the one before.
  EXPECT_EQ(changingCalls(), (Calls{kRemovePlugin, kRemoveMarketplace}));
  const CodexPluginInventory stopped = inventory();
  EXPECT_TRUE(stopped.plugins.empty());
  EXPECT_TRUE(stopped.marketplaceRegistered);
  // The files must outlast a failed unregistering: a registration whose directory is gone makes
  // Codex refuse its listing altogether.
  EXPECT_TRUE(std::filesystem::exists(client_->marketplace()));

  // An unregistering that fails having done its work counts as done.
  home_.clearScript();
  home_.script({{"args", kRemoveMarketplace}, {"passThrough", true}, {"exit", 1}});
  home_.clearCalls();
  remove(receipt.identity);
  // The plug-in went in the previous attempt, so its command is not repeated and the removal
  // resumes at the unregistering.
  EXPECT_EQ(changingCalls(), (Calls{kRemoveMarketplace}));
  EXPECT_FALSE(inventory().marketplaceRegistered);
  EXPECT_FALSE(std::filesystem::exists(client_->marketplace()));
}

TEST_F(CodexInstallationTest, ARemovalTakesNothingThatIsNotExactlyOurs) {
  EXPECT_EQ(failureOf([&] { remove({kCodexPluginID, "/elsewhere/marketplace", "1.0.0"}); }),
            InstallFailure::sourceConflict);
  // The given source differs from this client's marketplace, which is settled by comparing paths
  // before Codex is asked anything, even for a reading.
  EXPECT_TRUE(home_.calls().empty());

  const CodexPluginReceipt receipt = install(built_);
  const std::string skill = client_->marketplace() + "/plugins/korvello/skills/meeting-context/SKILL.md";
  writeTextFile(skill, "changed by hand\n", 0600);
  // The plug-in and the registration are taken out first and the directory is checked for deletion
  // last. The edited file no longer matches the package, so the directory stays and the failure
  // reports it.
  EXPECT_EQ(failureOf([&] { remove(receipt.identity); }), InstallFailure::packageInvalid);
  const CodexPluginInventory after = inventory();
  EXPECT_TRUE(after.plugins.empty());
  EXPECT_FALSE(after.marketplaceRegistered);
  EXPECT_TRUE(std::filesystem::exists(skill));
}

}  // namespace
}  // namespace korvello
