// Test support: a `CodexPluginInstalling` whose answers the test sets, that
// records its calls and can hold any of them until the test lets it go.
//
//   auto client = std::make_shared<FakeCodexPluginInstaller>();
//   client->installed = {client->ownedEntry("1.0.0")};
//   client->holds.insert("installPlugin");        // waits until released or cancelled
//   ...
//   client->release();                            // every held call goes on
//
// A hook, when set, runs at the call in place of the default answer and may
// throw. Calls run wherever they are awaited (the main actor in the
// connection's tests). `installPlugin` waits in its hold, then calls the
// checkpoint once, then answers.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/monotonic_clock.h"
#include "services/codex/codex_plugin_installing.h"

namespace korvello::testing {

class FakeCodexPluginInstaller final : public CodexPluginInstalling {
public:
  // Where the desktop client's marketplace would be: the source of every
  // owned entry and receipt this fake makes.
  std::string source = "/data/CodexIntegration/marketplace";
  std::vector<CodexInstalledPlugin> installed;
  CodexPluginPackage package{"1.0.0", std::string(64, 'a'), "0123456789abcdef0123456789abcdef01234567", 1};

  std::function<std::vector<CodexInstalledPlugin>()> onInstalledPlugins;
  std::function<CodexPluginReceipt(const CodexPluginPackage&)> onVerify;
  std::function<CodexPluginReceipt(const CodexPluginPackage&, bool repairingCache)> onInstall;
  std::function<void(const CodexPluginIdentity&)> onRemove;

  // Names of the calls that wait: "installedPlugins", "resourcePackage",
  // "verifyInstalledPlugin", "installPlugin", "removePlugin".
  std::set<std::string> holds;
  // Every call by name, with its argument where it has one:
  // "verifyInstalledPlugin 1.0.0", "installPlugin 1.0.1", "installPlugin 1.0.0 repairing",
  // "removePlugin korvello@korvello-local".
  std::vector<std::string> calls;
  // How many calls are waiting in their hold now.
  int waiting = 0;

  CodexInstalledPlugin ownedEntry(const std::string& version, bool enabled = true) const;
  CodexPluginReceipt receiptFor(const CodexPluginPackage& package) const;
  CodexPluginPackage packageAt(const std::string& version) const;
  // Lets every held call go on.
  void release();

  Task<std::vector<CodexInstalledPlugin>> installedPlugins() override;
  Task<CodexPluginPackage> resourcePackage() override;
  Task<CodexPluginReceipt> verifyInstalledPlugin(CodexPluginPackage package) override;
  Task<CodexPluginReceipt> installPlugin(CodexPluginPackage package, bool repairingCache,
                                         Checkpoint checkpoint) override;
  Task<void> removePlugin(CodexPluginIdentity identity) override;
  std::vector<std::string> clientLocations() const override { return locations; }
  std::vector<std::string> locations{"/usr/bin/codex"};

private:
  Task<void> holdIfAsked(std::string name);
  ManualClock holdClock_;
};

}  // namespace korvello::testing
