// The rules by which the client reads Codex's state: which registration of
// "korvello-local" is ours, which installed plug-ins concern us and which
// one is our own, and what an intact cache and server registration are.
#include "services/codex/codex_desktop_client.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "services/codex/codex_plugin_failure.h"
#include "services/codex/testing/codex_package_fixture.h"
#include "services/local_process/local_process_runner.h"

namespace korvello {
namespace {

using korvello::testing::CodexPackageFixture;
using korvello::testing::TemporaryDirectory;
using korvello::testing::writeTextFile;
using InventoryFailure = CodexPluginFailure::Case;

// Allocated on the first call and never deleted, so a client or runner that was given this clock
// cannot outlive it while the process exits.
MonotonicClock& inventoryClock() {
  static auto* clock = new SystemMonotonicClock;
  return *clock;
}

// The clock is built inside this initialiser, so it exists before the runner that takes it. One
// runner serves each client of these tests.
LocalProcessRunner& inventoryRunner() {
  static auto* runner = new LocalProcessRunner(inventoryClock());
  return *runner;
}

// The case a call fails with, or none.
std::optional<InventoryFailure> inventoryFailureOf(const std::function<void()>& call) {
  // Only a CodexPluginFailure becomes a value. Another exception passes through and fails the
  // test, so it cannot be mistaken for an expected case.
  try {
    call();
    return std::nullopt;
  } catch (const CodexPluginFailure& failure) {
    return failure.value();
  }
}

class CodexInventoryTest : public ::testing::Test {
protected:
  // The state directory is a fresh temporary one, and marketplace_ is asked of the client instead
  // of being composed here. The expectations below therefore compare with the very path the client
  // uses.
  CodexInventoryTest() {
    CodexDesktopClientConfiguration configuration;
    configuration.stateDirectory = FileURL::directory(root_.path());
    client_ = std::make_unique<CodexDesktopClient>(configuration, inventoryRunner(), inventoryClock());
    marketplace_ = client_->marketplace();
  }

  // The root goes in twice, as the registration's own root and as that of its source, so a caller
  // who changes it changes both. Rows that need the two to differ spell the entry out.
  CodexMarketplaceList::Marketplace registration(std::string root, std::string type = "local") const {
    return {"korvello-local", root, CodexMarketplaceList::Source{std::move(type), root}};
  }

  // An enabled plug-in of version 1.0.0 with a local source. localVersion stays at its default,
  // and tests that need one set it afterwards.
  CodexInstalledPlugins::Plugin plugin(std::string id, std::string name, std::string sourcePath,
                                       bool installed = true) const {
    return {std::move(id), std::move(name), "1.0.0", installed, true, {"local", std::move(sourcePath)}};
  }

  // Declared before the client, so the directory exists when the client is built and is deleted
  // only after the client is gone.
  TemporaryDirectory root_{"codex-inventory"};
  std::unique_ptr<CodexDesktopClient> client_;
  std::string marketplace_;
};

TEST_F(CodexInventoryTest, OnlyOneLocalRegistrationAtOurDirectoryIsOurs) {
  struct Row {
    const char* name;
    std::vector<CodexMarketplaceList::Marketplace> marketplaces;
    // Three answers are told apart: true is ours, false is absent, and no value means the call
    // must throw.
    std::optional<bool> registered;  // none: sourceConflict
  };
  // An entry of another name leaves ours merely absent. Once the name "korvello-local" appears,
  // each deviation is a conflict instead of a false: a second copy, another root, another source
  // type, or a missing root or source. The root is compared strictly, so even marketplace_ with a
  // "/" added is refused.
  const std::vector<Row> rows = {
      {"none", {{"other", "/x", CodexMarketplaceList::Source{"local", "/x"}}}, false},
      {"ours", {registration(marketplace_)}, true},
      {"twice", {registration(marketplace_), registration(marketplace_)}, std::nullopt},
      {"at another directory", {registration("/home/other/CodexIntegration/marketplace")}, std::nullopt},
      {"from git", {registration(marketplace_, "git")}, std::nullopt},
      {"without a source", {{"korvello-local", marketplace_, std::nullopt}}, std::nullopt},
      {"without a root", {{"korvello-local", std::nullopt, CodexMarketplaceList::Source{"local", marketplace_}}},
       std::nullopt},
      {"with a trailing slash", {registration(marketplace_ + "/")}, std::nullopt},
  };
  for (const Row& row : rows) {
    bool registered = false;
    const auto failure =
        inventoryFailureOf([&] { registered = client_->isMarketplaceRegistered({row.marketplaces}); });
    // This tests whether the row holds a value, not whether that value is true, so the row "none"
    // with its false takes this branch as well.
    if (row.registered) {
      EXPECT_EQ(failure, std::nullopt) << row.name;
      EXPECT_EQ(registered, *row.registered) << row.name;
    } else {
      EXPECT_EQ(failure, InventoryFailure::sourceConflict) << row.name;
    }
  }
}

TEST_F(CodexInventoryTest, TheInventoryListsWhatClaimsThisSystemAndMarksOnlyOurOwnInstallation) {
  // The path Codex lists for a marketplace is its manifest. For our own manifest the inventory
  // gives the marketplace directory as the source, while a foreign manifest path is passed on
  // unchanged.
  const std::string manifest = marketplace_ + "/.agents/plugins/marketplace.json";
  const std::string source = marketplace_ + "/plugins/korvello";
  CodexInstalledPlugins document;
  // Two entries must drop out: "spare" is not installed, and "unrelated@elsewhere" matches ours
  // neither by marketplace nor by name. "korvello@odd" has the name "odd" and comes from
  // elsewhere, so only the part of its ID before the "@" keeps it in.
  document.marketplaces = {
      {"korvello-local",
       manifest,
       {plugin("korvello@korvello-local", "korvello", source), plugin("helper@korvello-local", "helper", "/h"),
        plugin("spare@korvello-local", "spare", "/s", false)}},
      {"elsewhere",
       "/elsewhere/.agents/plugins/marketplace.json",
       {plugin("korvello@elsewhere", "korvello", "/e/k"), plugin("korvello@odd", "odd", "/e/o"),
        plugin("unrelated@elsewhere", "unrelated", "/e/u")}},
      {"korvello-local", std::nullopt, {plugin("korvello@korvello-local", "korvello", source)}},
  };
  // A localVersion takes precedence over the version: the first entry reports 1.2.3, not 1.0.0. An
  // empty one counts too, so korvello@elsewhere reports "" and does not fall back to 1.0.0.
  document.marketplaces[0].plugins[0].localVersion = "1.2.3";
  document.marketplaces[1].plugins[0].localVersion = "";

  const CodexPluginInventory inventory = client_->installedPlugins(document, true);
  // "helper" is installed from our marketplace beside our own plug-in. CodexDesktopClient::remove
  // refuses to unregister the marketplace while this flag is set.
  EXPECT_TRUE(inventory.foreignPluginInMarketplace);
  // The order matters in this comparison: entries come out in the order of the document. The two
  // flags are enabled and isOwnedLocal, and the second is true for a single entry.
  const std::vector<CodexInstalledPlugin> expected = {
      {{"korvello@korvello-local", marketplace_, "1.2.3"}, true, true},
      {{"helper@korvello-local", marketplace_, "1.0.0"}, true, false},
      {{"korvello@elsewhere", "/elsewhere/.agents/plugins/marketplace.json", ""}, true, false},
      {{"korvello@odd", "/elsewhere/.agents/plugins/marketplace.json", "1.0.0"}, true, false},
      // Our name without our path: not ours, and its source is what Codex says.
      {{"korvello@korvello-local", "", "1.0.0"}, true, false},
  };
  EXPECT_EQ(inventory.plugins, expected);

  // Unregistered, nothing is owned; another source path is not ours either.
  EXPECT_FALSE(client_->installedPlugins(document, false).plugins.front().isOwnedLocal);
  document.marketplaces[0].plugins[0].source.path = marketplace_ + "/plugins/other";
  EXPECT_FALSE(client_->installedPlugins(document, true).plugins.front().isOwnedLocal);

  // One marketplace that Codex could not load spoils the whole reading, because an incomplete list
  // cannot show that a plug-in is absent.
  document.marketplaceLoadErrorCount = 1;
  EXPECT_EQ(inventoryFailureOf([&] { client_->installedPlugins(document, true); }),
            InventoryFailure::verificationFailed);
}

TEST_F(CodexInventoryTest, OnlyOneEnabledOwnedEntryOfAValidVersionIsTheOwnedPlugin) {
  const CodexInstalledPlugin good{{"korvello@korvello-local", marketplace_, "1.0.0"}, true, true};
  // Each call works on its own copy of the good entry, so a row differs from it only in the field
  // it names.
  auto changed = [&](std::function<void(CodexInstalledPlugin&)> change) {
    CodexInstalledPlugin entry = good;
    change(entry);
    return entry;
  };
  // Nothing installed is an ordinary answer and not a conflict.
  EXPECT_EQ(CodexDesktopClient::ownedPlugin({}), std::nullopt);
  EXPECT_EQ(CodexDesktopClient::ownedPlugin({good}), good);
  // An empty version is what the inventory yields for an empty localVersion, and here it is
  // refused. "1.0" fails where "1.0.0" passes. In the last row the good entry comes first and
  // still does not win: a second claimant makes the whole list a conflict.
  const std::vector<std::pair<const char*, std::vector<CodexInstalledPlugin>>> conflicts = {
      {"disabled", {changed([](auto& e) { e.enabled = false; })}},
      {"not owned", {changed([](auto& e) { e.isOwnedLocal = false; })}},
      {"no local version", {changed([](auto& e) { e.identity.version = ""; })}},
      {"a version of another form", {changed([](auto& e) { e.identity.version = "1.0"; })}},
      {"a second entry", {good, changed([](auto& e) { e.identity.pluginID = "korvello@elsewhere"; })}},
  };
  for (const auto& [name, entries] : conflicts) {
    EXPECT_EQ(inventoryFailureOf([&] { CodexDesktopClient::ownedPlugin(entries); }), InventoryFailure::sourceConflict)
        << name;
  }
}

TEST_F(CodexInventoryTest, TheServerMustBeRegisteredExactlyAsThePackageDeclaresIt) {
  const std::string cache = root_ / "cache";
  std::filesystem::create_directories(cache);
  // A second path to the same directory, for the row that expects the working directory to be
  // compared after links are resolved.
  std::filesystem::create_directory_symlink(cache, root_ / "through-link");
  CodexConfiguredMCP good;
  good.name = "korvello";
  good.enabled = true;
  // env starts "./bin/korvello-mcp" relative to the working directory, so that directory decides
  // which program runs. This is why the rows below test it as strictly as the command.
  good.transport = {"stdio", "/usr/bin/env", std::vector<std::string>{"./bin/korvello-mcp"}, cache, std::nullopt,
                    std::nullopt};
  struct Row {
    const char* name;
    std::function<void(CodexConfiguredMCP&)> change;
    bool expected;
  };
  // A missing and an empty environment mean the same, but one entry or one inherited variable is
  // too much. Extra arguments count as well: "-v" after the right program is refused.
  const std::vector<Row> rows = {
      {"as declared", [](auto&) {}, true},
      {"an empty environment", [](auto& s) { s.transport.env = std::map<std::string, std::string>{}; }, true},
      {"an environment entry", [](auto& s) { s.transport.env = std::map<std::string, std::string>{{"X", "1"}}; },
       false},
      {"an inherited variable", [](auto& s) { s.transport.env_vars = std::vector<std::string>{"HOME"}; }, false},
      {"a working directory through a link", [&](auto& s) { s.transport.cwd = root_ / "through-link"; }, true},
      {"a relative working directory", [](auto& s) { s.transport.cwd = "cache"; }, false},
      {"another directory", [&](auto& s) { s.transport.cwd = root_.path(); }, false},
      {"disabled", [](auto& s) { s.enabled = false; }, false},
      {"another transport", [](auto& s) { s.transport.type = "http"; }, false},
      {"another command", [](auto& s) { s.transport.command = "/bin/sh"; }, false},
      {"another argument", [](auto& s) { s.transport.args = std::vector<std::string>{"./bin/korvello-mcp", "-v"}; },
       false},
  };
  for (const Row& row : rows) {
    CodexConfiguredMCP server = good;
    row.change(server);
    EXPECT_EQ(CodexDesktopClient::isExpectedServerRegistration(server, FileURL::directory(cache)), row.expected)
        << row.name;
  }
}

TEST_F(CodexInventoryTest, TheCacheCheckWantsCodexsOwnIntactCopyAndOneRegistration) {
  CodexPackageFixture fixture("1.2.3");
  fixture.write(root_ / "package");
  const CodexMarketplacePackage package = CodexMarketplacePackage::load(root_ / "package");
  package.extract(root_ / "extracted");
  const std::string home = root_ / "codex-home";
  // Below the Codex home the path names the marketplace, the plug-in and the version, the last
  // equal to the fixture's 1.2.3.
  const std::string cache = home + "/plugins/cache/korvello-local/korvello/1.2.3";
  CodexConfiguredMCP server;
  server.name = "korvello";
  server.enabled = true;
  server.transport = {"stdio", "/usr/bin/env", std::vector<std::string>{"./bin/korvello-mcp"}, cache, std::nullopt,
                      std::nullopt};
  // Rows damage or move the cache, so it is rebuilt from the extracted package. Only the parent is
  // created, since the copy makes the version directory itself.
  auto fresh = [&] {
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(std::filesystem::path(cache).parent_path());
    std::filesystem::copy(root_ / "extracted/plugins/korvello", cache, std::filesystem::copy_options::recursive);
  };
  struct Row {
    const char* name;
    std::function<void()> change;
    std::string codexHome;
    std::vector<CodexConfiguredMCP> servers;
    std::optional<InventoryFailure> failure;
  };
  // In the linked-home row the server still names the real cache path, so both sides must be
  // resolved before they are compared. The NUL is added as a counted string because a literal
  // would end at it. A system call would read that home only up to the NUL and find the intact
  // cache, so the refusal has to come from the string itself.
  const std::vector<Row> rows = {
      {"intact", [] {}, home, {server}, std::nullopt},
      {"a home given through a link",
       [&] { std::filesystem::create_directory_symlink(home, root_ / "home-link"); }, root_ / "home-link", {server},
       std::nullopt},
      {"a relative home", [] {}, "codex-home", {server}, InventoryFailure::verificationFailed},
      {"a home under a tilde", [] {}, "~/.codex", {server}, InventoryFailure::verificationFailed},
      {"a home with a NUL", [] {}, home + std::string(1, '\0') + "x", {server}, InventoryFailure::verificationFailed},
      {"a changed byte", [&] { writeTextFile(cache + "/mcp.json", "{}", 0600); }, home, {server},
       InventoryFailure::cacheInvalid},
      {"no cache of this version", [&] { std::filesystem::rename(cache, cache + "-old"); }, home, {server},
       InventoryFailure::cacheInvalid},
      {"the cache as a link to a correct copy",
       [&] {
         // The tree is moved whole, so its content stays correct and the link itself is the only
         // reason left to refuse it.
         std::filesystem::rename(cache, root_ / "copy");
         std::filesystem::create_directory_symlink(root_ / "copy", cache);
       },
       home, {server}, InventoryFailure::cacheInvalid},
      {"no registration", [] {}, home, {}, InventoryFailure::sourceConflict},
      {"two registrations", [] {}, home, {server, server}, InventoryFailure::sourceConflict},
  };
  for (const Row& row : rows) {
    fresh();
    // These two lie beside the Codex home, where fresh() does not reach, and a leftover would make
    // the next rename or link fail. Deleting a path that does not exist is no error here.
    std::filesystem::remove_all(root_ / "copy");
    std::filesystem::remove(root_ / "home-link");
    row.change();
    EXPECT_EQ(inventoryFailureOf([&] { client_->verifyPluginCache({row.codexHome}, package, row.servers); }),
              row.failure)
        << row.name;
  }
}

}  // namespace
}  // namespace korvello
