// The client against the real Codex command-line client (installed by
// setup/hooks/test/codex_cli.sh), in a private CODEX_HOME: nothing is
// written to the user's own Codex configuration.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/concurrency/testing/blocking_wait.h"
#include "services/codex/codex_app_server.h"
#include "services/codex/codex_desktop_client.h"
#include "services/codex/codex_plugin_failure.h"
#include "services/codex/testing/codex_package_fixture.h"
#include "services/codex/testing/fake_codex_script.h"
#include "services/local_process/local_process_runner.h"

namespace korvello {
namespace {

using korvello::testing::CodexPackageFixture;
using korvello::testing::readTextFile;
using korvello::testing::TemporaryDirectory;
using korvello::testing::writeTextFile;

// Created on first use and never deleted, so no destructor runs at exit while something might
// still use the clock.
MonotonicClock& realCliClock() {
  static auto* clock = new SystemMonotonicClock;
  return *clock;
}

// Built on realCliClock(), so the first call also creates the clock; like the clock, the runner
// lives until the process ends and is shared by the tests.
LocalProcessRunner& realCliRunner() {
  static auto* realCliRunner = new LocalProcessRunner(realCliClock());
  return *realCliRunner;
}

// Gives each test a new temporary directory for both Codex's home and the client's data, and wraps
// the client's coroutines in blocking helpers. SetUp installs no plug-in; a test calls installFrom
// before it asks Codex about one.
class CodexRealCliTest : public ::testing::Test {
protected:
  void SetUp() override {
    cli_ = korvello::testing::nativeCodexCli(KORVELLO_CODEX_CLI_PACKAGE);
    // access() with X_OK also fails for a missing file, so an absent and a non-executable client
    // both skip. GTEST_SKIP returns from SetUp and the test body does not run, so no test meets
    // the client_ that is still null.
    if (::access(cli_.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the Codex CLI is not installed at " << cli_ << " (run setup/hooks/test/codex_cli.sh)";
    }
    home_ = root_ / "codex-home";
    std::filesystem::create_directories(home_);
    CodexDesktopClientConfiguration configuration;
    configuration.resources = FileURL::directory(KORVELLO_CODEX_PACKAGE_DIRECTORY);
    configuration.stateDirectory = FileURL::directory(root_ / "data");
    // The client's own background fetches (its catalog, a marketplace
    // clone) go to a closed loopback port instead of the network.
    const std::string nowhere = "http://127.0.0.1:9";
    // HOME and CODEX_HOME name the same private directory. The proxy names appear in upper and
    // lower case because programs differ in which spelling they read.
    configuration.environment = {{"HOME", home_},
                                 {"CODEX_HOME", home_},
                                 {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                                 {"LANG", "en_US.UTF-8"},
                                 {"HTTPS_PROXY", nowhere},
                                 {"https_proxy", nowhere},
                                 {"HTTP_PROXY", nowhere},
                                 {"http_proxy", nowhere},
                                 {"ALL_PROXY", nowhere},
                                 {"NO_PROXY", ""}};
    client_ = std::make_unique<CodexDesktopClient>(configuration, realCliRunner(), realCliClock());
    std::filesystem::create_directories(root_ / "data");
  }

  // Blocks the test until the client's coroutine has finished and returns its output. The plain
  // client pointer holds because client_ outlives the wait.
  std::string run(std::vector<std::string> arguments) {
    CodexDesktopClient* client = client_.get();
    const FileURL cli = FileURL::file(cli_);
    return korvello::testing::blockingWait([client, cli, arguments]() -> Task<std::string> {
      Task<std::string> running = client->run(cli, arguments);
      std::string output = co_await std::move(running);
      co_return output;
    });
  }

  void installFrom(const std::string& resources) {
    // The order matters: the package is published into the marketplace directory, that directory
    // is then registered, and only then can "korvello@korvello-local" name a plug-in in it.
    client_->publishPackage(CodexMarketplacePackage::load(resources));
    run({"plugin", "marketplace", "add", client_->marketplace()});
    run({"plugin", "add", "korvello@korvello-local", "--json"});
  }

  CodexInstalledPlugins installed() {
    CodexDesktopClient* client = client_.get();
    const FileURL cli = FileURL::file(cli_);
    return korvello::testing::blockingWait([client, cli]() -> Task<CodexInstalledPlugins> {
      Task<CodexInstalledPlugins> asking = client->installedPlugins(cli);
      CodexInstalledPlugins result = co_await std::move(asking);
      co_return result;
    });
  }

  // Returns nothing when verification passes and the failure's case when it throws, so tests can
  // compare outcomes; other exceptions leave the helper. When codexHome is given, it receives the
  // home directory that the initialize answer reports.
  std::optional<CodexPluginFailure::Case> verify(const std::string& version, std::string* codexHome = nullptr) {
    CodexDesktopClient* client = client_.get();
    const FileURL cli = FileURL::file(cli_);
    try {
      korvello::testing::blockingWait([client, cli, version, codexHome]() -> Task<void> {
        Task<void> checking = CodexAppServer::verifyMeetingServer(
            cli, client->environment(), version,
            [codexHome](const CodexInitializeResult& result) {
              if (codexHome) *codexHome = result.codexHome;
            },
            realCliClock(), client->appServerTiming());
        co_await std::move(checking);
      });
      return std::nullopt;
    } catch (const CodexPluginFailure& failure) {
      return failure.value();
    }
  }

  // Sends the status request alone and decodes the answer without judging it, so a test can see
  // what the server reports apart from the verdict of verify().
  CodexMCPResult status() {
    CodexDesktopClient* client = client_.get();
    const FileURL cli = FileURL::file(cli_);
    return korvello::testing::blockingWait([client, cli]() -> Task<CodexMCPResult> {
      Task<Json> asking = CodexAppServer::request("mcpServerStatus/list", {{"serverName", "korvello"}}, cli,
                                                  client->environment(), std::nullopt, realCliClock(),
                                                  client->appServerTiming());
      Json result = co_await std::move(asking);
      co_return CodexAppServer::decodeMCPResult(result);
    });
  }

  // The path goes from marketplace to plug-in to version: for version 1.2.0 it ends in
  // korvello-local/korvello/1.2.0.
  std::string cacheDirectory(const std::string& version) const {
    return home_ + "/plugins/cache/korvello-local/korvello/" + version;
  }

  // Members are destroyed in reverse order, so client_ goes before the directory it works in is
  // removed.
  TemporaryDirectory root_{"codex-real-cli"};
  std::string home_;
  std::string cli_;
  std::unique_ptr<CodexDesktopClient> client_;
};

TEST_F(CodexRealCliTest, ListingsInventoryAndServerStatusAfterInstallation) {
  const auto package = CodexMarketplacePackage::load(KORVELLO_CODEX_PACKAGE_DIRECTORY);
  const std::string version = package.version.version;
  installFrom(KORVELLO_CODEX_PACKAGE_DIRECTORY);
  CodexDesktopClient* client = client_.get();
  const FileURL cli = FileURL::file(cli_);

  const auto list = korvello::testing::blockingWait([client, cli]() -> Task<CodexMarketplaceList> {
    Task<CodexMarketplaceList> listing = client->marketplaceList(cli);
    CodexMarketplaceList result = co_await std::move(listing);
    co_return result;
  });
  ASSERT_EQ(list.marketplaces.size(), 1u);
  EXPECT_EQ(list.marketplaces[0].name, "korvello-local");
  EXPECT_EQ(list.marketplaces[0].root, client_->marketplace());
  EXPECT_EQ(list.marketplaces[0].marketplaceSource, (CodexMarketplaceList::Source{"local", client_->marketplace()}));

  const auto servers = korvello::testing::blockingWait([client, cli]() -> Task<std::vector<CodexConfiguredMCP>> {
    Task<std::vector<CodexConfiguredMCP>> listing = client->configuredMCPServers(cli);
    std::vector<CodexConfiguredMCP> result = co_await std::move(listing);
    co_return result;
  });
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].name, "korvello");
  EXPECT_TRUE(servers[0].enabled);
  EXPECT_EQ(servers[0].transport.type, "stdio");
  EXPECT_EQ(servers[0].transport.command, "/usr/bin/env");
  EXPECT_EQ(servers[0].transport.args, std::vector<std::string>{"./bin/korvello-mcp"});
  // An absent env and an empty one both pass.
  EXPECT_FALSE(servers[0].transport.env && !servers[0].transport.env->empty());
  ASSERT_TRUE(servers[0].transport.cwd);
  // Both paths go through canonicalDirectoryURL because one directory can have two spellings, as
  // on macOS, where /var is a link to /private/var.
  EXPECT_EQ(canonicalDirectoryURL(*servers[0].transport.cwd).fileSystemPath(),
            canonicalDirectoryURL(cacheDirectory(version)).fileSystemPath());
  EXPECT_TRUE(package.matchesPluginCache(cacheDirectory(version), CodexDesktopClient::isTrustedMeetingServer));

  const CodexInstalledPlugins inventory = installed();
  EXPECT_EQ(inventory.marketplaceLoadErrorCount, 0u);
  // Points into inventory, which outlives it; null after the loops means that no entry matched
  // both names, and the assertion below stops the test before a dereference.
  const CodexInstalledPlugins::Plugin* ours = nullptr;
  for (const auto& marketplace : inventory.marketplaces) {
    for (const auto& plugin : marketplace.plugins) {
      if (marketplace.name == "korvello-local" && plugin.id == "korvello@korvello-local") ours = &plugin;
    }
  }
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(ours->name, "korvello");
  EXPECT_TRUE(ours->installed);
  EXPECT_TRUE(ours->enabled);
  EXPECT_EQ(ours->localVersion, version);
  EXPECT_EQ(ours->source, (CodexInstalledPlugins::Source{"local", client_->marketplace() + "/plugins/korvello"}));

  std::string codexHome;
  EXPECT_EQ(verify(version, &codexHome), std::nullopt);
  // Shows that Codex ran in the private home set by SetUp.
  EXPECT_EQ(canonicalDirectoryURL(codexHome).fileSystemPath(), canonicalDirectoryURL(home_).fileSystemPath());
}

TEST_F(CodexRealCliTest, APackageOfAnotherVersionThanTheServerFailsVerification) {
  const auto built = CodexMarketplacePackage::load(KORVELLO_CODEX_PACKAGE_DIRECTORY);
  // The fixture puts the built server's bytes into a package that calls itself 9.8.7. The server
  // still reports KORVELLO_MCP_SERVER_VERSION, so the two disagree.
  CodexPackageFixture other("9.8.7", CodexPackageExpectations::ofBuild(), built.files.at(kCodexServerEntry));
  other.skill = built.files.at("plugins/korvello/skills/meeting-context/SKILL.md");
  other.write(root_ / "other-resources");
  installFrom(root_ / "other-resources");
  // Everything else holds: only the version the server reports differs.
  const CodexMCPResult result = status();
  ASSERT_EQ(result.data.size(), 1u);
  EXPECT_EQ(result.data[0].pluginId, "korvello@korvello-local");
  ASSERT_TRUE(result.data[0].serverInfo);
  EXPECT_EQ(result.data[0].serverInfo->version, KORVELLO_MCP_SERVER_VERSION);
  EXPECT_EQ(result.data[0].toolNames, CodexAppServer::expectedToolNames());
  EXPECT_EQ(verify("9.8.7"), CodexPluginFailure::Case::verificationFailed);
}

TEST_F(CodexRealCliTest, APluginDisabledInTheConfigurationReportsNoServer) {
  installFrom(KORVELLO_CODEX_PACKAGE_DIRECTORY);
  const std::string config = home_ + "/config.toml";
  const std::string text = readTextFile(config);
  // The group keeps the table header and "enabled = ", so only the true after them becomes false.
  const std::string disabled =
      std::regex_replace(text, std::regex(R"((\[plugins\."korvello@korvello-local"\]\s*\nenabled = )true)"), "$1false");
  // regex_replace returns the text unchanged when nothing matches; without this check, a change in
  // how Codex writes its file would leave the plug-in enabled unnoticed.
  ASSERT_NE(disabled, text) << text;
  writeTextFile(config, disabled);
  EXPECT_TRUE(status().data.empty());
  const auto package = CodexMarketplacePackage::load(KORVELLO_CODEX_PACKAGE_DIRECTORY);
  // The version asked for is the package's own, so the missing server and not a version mismatch
  // causes the failure.
  EXPECT_EQ(verify(package.version.version), CodexPluginFailure::Case::verificationFailed);
}

TEST_F(CodexRealCliTest, ABrokenMarketplaceDocumentIsOneLoadError) {
  installFrom(KORVELLO_CODEX_PACKAGE_DIRECTORY);
  // Broken only after the installation, so that Codex already has the marketplace registered and
  // meets the bad document while listing.
  writeTextFile(client_->marketplace() + "/.agents/plugins/marketplace.json", "{ broken");
  EXPECT_EQ(installed().marketplaceLoadErrorCount, 1u);
}

}  // namespace
}  // namespace korvello
