/*
 * Feeds literal JSON to the three decoders and checks both what they keep and what they refuse.
 * Each test first decodes well-formed input, mixing full and sparse entries, and then loops over
 * faulty documents, printing the JSON of one that is wrongly accepted. The installed plug-ins go
 * through a helper that also checks the failure's case; the other two tests check only the
 * exception's type.
 */
#include "services/codex/codex_plugin_documents.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/codex/codex_plugin_failure.h"

namespace korvello {
namespace {

// Only `CodexPluginFailure` counts as a refusal. A typing slip in a literal makes `Json::parse`
// throw its own error, which escapes and fails the test instead of passing for a refusal.
bool installedDecodes(const char* json) {
  try {
    decodeCodexInstalledPlugins(Json::parse(json));
    return true;
  } catch (const CodexPluginFailure& failure) {
    EXPECT_EQ(failure.value(), CodexPluginFailure::Case::verificationFailed);
    return false;
  }
}

TEST(CodexPluginDocumentsTest, InstalledPlugins) {
  // `extra` and `interface` have no field and must be ignored. The first plug-in omits
  // `localVersion` and the second has it null; both must give "".
  const auto document = decodeCodexInstalledPlugins(Json::parse(R"({
    "marketplaces": [{"name": "korvello-local", "path": "/m/.agents/plugins/marketplace.json", "extra": 1,
      "plugins": [{"id": "korvello@korvello-local", "name": "korvello", "installed": true, "enabled": false,
                   "source": {"type": "local", "path": "/m/plugins/korvello"}, "interface": {}},
                  {"id": "x@korvello-local", "name": "x", "localVersion": null, "installed": false,
                   "enabled": true, "source": {"type": "local"}}]}],
    "marketplaceLoadErrors": ["broken", {}, null]})"));
  // The size is asserted, not just expected, because the lines below index into the vector.
  ASSERT_EQ(document.marketplaces.size(), 1u);
  EXPECT_EQ(document.marketplaces[0].path, "/m/.agents/plugins/marketplace.json");
  const auto& plugins = document.marketplaces[0].plugins;
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins[0], (CodexInstalledPlugins::Plugin{"korvello@korvello-local", "korvello", "", true, false,
                                                       {"local", "/m/plugins/korvello"}}));
  EXPECT_EQ(plugins[1].localVersion, "");
  EXPECT_EQ(plugins[1].source.path, std::nullopt);
  // A string, an object and a null: each counts, which gives 3.
  EXPECT_EQ(document.marketplaceLoadErrorCount, 3u);

  EXPECT_TRUE(installedDecodes(R"({"marketplaces": [], "marketplaceLoadErrors": []})"));
  // In order: load errors absent, load errors null, `installed` absent, `installed` a string, a
  // marketplace without a name, and a list at the top level.
  const char* undecodable[] = {
      R"({"marketplaces": []})",
      R"({"marketplaces": [], "marketplaceLoadErrors": null})",
      R"({"marketplaces": [{"name": "m", "plugins": [{"id": "a", "name": "a", "enabled": true,
          "source": {"type": "local"}}]}], "marketplaceLoadErrors": []})",
      R"({"marketplaces": [{"name": "m", "plugins": [{"id": "a", "name": "a", "installed": "yes", "enabled": true,
          "source": {"type": "local"}}]}], "marketplaceLoadErrors": []})",
      R"({"marketplaces": [{"plugins": []}], "marketplaceLoadErrors": []})",
      R"([])",
  };
  for (const char* json : undecodable) EXPECT_FALSE(installedDecodes(json)) << json;
}

TEST(CodexPluginDocumentsTest, MarketplaceList) {
  // The second entry covers both ways of leaving out a member: no `root` at all, and a null
  // `marketplaceSource`.
  const auto list = decodeCodexMarketplaceList(R"({"marketplaces": [
      {"name": "korvello-local", "root": "/m", "marketplaceSource": {"sourceType": "local", "source": "/m"}},
      {"name": "other", "marketplaceSource": null}]})");
  ASSERT_EQ(list.marketplaces.size(), 2u);
  EXPECT_EQ(list.marketplaces[0].marketplaceSource, (CodexMarketplaceList::Source{"local", "/m"}));
  EXPECT_EQ(list.marketplaces[1].root, std::nullopt);
  EXPECT_EQ(list.marketplaces[1].marketplaceSource, std::nullopt);
  // A source lacking its second member, an object where a list belongs, text that is not JSON, and
  // empty text.
  for (const char* json : {R"({"marketplaces": [{"name": "a", "marketplaceSource": {"sourceType": "local"}}]})",
                           R"({"marketplaces": {}})", "not json", ""}) {
    EXPECT_THROW(decodeCodexMarketplaceList(json), CodexPluginFailure) << json;
  }
}

TEST(CodexPluginDocumentsTest, ConfiguredServers) {
  const auto servers = decodeCodexConfiguredMCPs(R"([{"name": "korvello", "enabled": true,
      "transport": {"type": "stdio", "command": "/usr/bin/env", "args": ["./bin/korvello-mcp"], "cwd": "/c",
                    "env": {}, "env_vars": []}, "startup_timeout_sec": null}])");
  ASSERT_EQ(servers.size(), 1u);
  // Present but empty must not collapse into `nullopt`; the `bare` server below checks the
  // opposite case.
  EXPECT_EQ(servers[0].transport.env, (std::map<std::string, std::string>{}));
  EXPECT_EQ(servers[0].transport.env_vars, std::vector<std::string>{});
  EXPECT_EQ(servers[0].transport.args, std::vector<std::string>{"./bin/korvello-mcp"});
  EXPECT_TRUE(decodeCodexConfiguredMCPs("[]").empty());
  const auto bare = decodeCodexConfiguredMCPs(R"([{"name": "k", "enabled": false, "transport": {"type": "http"}}])");
  EXPECT_EQ(bare[0].transport.env, std::nullopt);
  // An object instead of the top-level list, a server without `transport`, and a variable whose
  // value is a number.
  for (const char* json : {R"({"name": "k"})", R"([{"name": "k", "enabled": true}])",
                           R"([{"name": "k", "enabled": true, "transport": {"type": "stdio", "env": {"X": 1}}}])"}) {
    EXPECT_THROW(decodeCodexConfiguredMCPs(json), CodexPluginFailure) << json;
  }
}

}  // namespace
}  // namespace korvello
