/*
 * Answers the installer calls from values and hooks set by the test. A call first adds its name to
 * `calls`, then passes through `holdIfAsked`, and then answers from its hook or, without one, from
 * the default. Logging comes before the hold, so a test can see that a held call has arrived.
 * Default receipts and owned entries share the plug-in ID and `source`, so they agree on identity.
 */
#include "services/codex/testing/fake_codex_plugin_installer.h"

#include <chrono>

#include "core/concurrency/sleep.h"
#include "services/codex/codex_plugin_rules.h"

namespace korvello::testing {

CodexInstalledPlugin FakeCodexPluginInstaller::ownedEntry(const std::string& version, bool enabled) const {
  return CodexInstalledPlugin{CodexPluginIdentity{kCodexPluginID, source, version}, enabled, true};
}

CodexPluginReceipt FakeCodexPluginInstaller::receiptFor(const CodexPluginPackage& of) const {
  return CodexPluginReceipt{CodexPluginIdentity{kCodexPluginID, source, of.version}, of};
}

CodexPluginPackage FakeCodexPluginInstaller::packageAt(const std::string& version) const {
  CodexPluginPackage at = package;
  at.version = version;
  // The digest repeats the last character of the version: "1.0.1" gives 64 ones, while "2.0.1"
  // gives the same digest. The version must not be empty.
  at.sha256 = std::string(64, version.back());
  return at;
}

void FakeCodexPluginInstaller::release() {
  // The names go first, so a call that starts after the release doesn't wait.
  holds.clear();
  // A day at once: every sleeping hold is due.
  holdClock_.advance(std::chrono::hours(24));
}

Task<void> FakeCodexPluginInstaller::holdIfAsked(std::string name) {
  if (!holds.contains(name)) co_return;
  ++waiting;
  try {
    co_await sleepFor(holdClock_, std::chrono::hours(1));
  } catch (...) {
    // A cancelled sleep lowers the count too, and the rethrow ends the call without an answer.
    --waiting;
    throw;
  }
  --waiting;
}

Task<std::vector<CodexInstalledPlugin>> FakeCodexPluginInstaller::installedPlugins() {
  calls.push_back("installedPlugins");
  co_await holdIfAsked("installedPlugins");
  // The hook is looked up after the hold, so the answer reflects what the test set while the call
  // waited.
  co_return onInstalledPlugins ? onInstalledPlugins() : installed;
}

Task<CodexPluginPackage> FakeCodexPluginInstaller::resourcePackage() {
  calls.push_back("resourcePackage");
  co_await holdIfAsked("resourcePackage");
  co_return package;
}

Task<CodexPluginReceipt> FakeCodexPluginInstaller::verifyInstalledPlugin(CodexPluginPackage of) {
  calls.push_back("verifyInstalledPlugin " + of.version);
  co_await holdIfAsked("verifyInstalledPlugin");
  co_return onVerify ? onVerify(of) : receiptFor(of);
}

Task<CodexPluginReceipt> FakeCodexPluginInstaller::installPlugin(CodexPluginPackage of, bool repairingCache,
                                                                 Checkpoint checkpoint) {
  calls.push_back("installPlugin " + of.version + (repairingCache ? " repairing" : ""));
  co_await holdIfAsked("installPlugin");
  // If the checkpoint throws, the call ends here and `onInstall` isn't run.
  Task<void> allowing = checkpoint();
  co_await std::move(allowing);
  co_return onInstall ? onInstall(of, repairingCache) : receiptFor(of);
}

Task<void> FakeCodexPluginInstaller::removePlugin(CodexPluginIdentity identity) {
  calls.push_back("removePlugin " + identity.pluginID);
  co_await holdIfAsked("removePlugin");
  // `installed` stays as it was; a test that wants the entry gone changes it in the hook.
  if (onRemove) onRemove(identity);
}

}  // namespace korvello::testing
