// `CodexPluginInstalling`: the Codex client as the plug-in connection sees
// it, five operations; `CodexDesktopPluginInstaller` gives them over the
// desktop client.
//
//   std::vector<CodexInstalledPlugin> list = co_await client.installedPlugins();
//   CodexPluginPackage package = co_await client.resourcePackage();
//   CodexPluginReceipt receipt = co_await client.installPlugin(package, false, checkpoint);
//
// `installedPlugins()` locates and checks the tool first
// (`clientUnavailable`) and answers every installed entry that names our
// plug-in, each with `isOwnedLocal` decided by the client (`sourceConflict`
// for a registration of our marketplace that is not ours).
// `resourcePackage()` loads the package the program carries
// (`packageInvalid` on any refusal). `verifyInstalledPlugin` checks that
// Codex runs exactly that package, intact. `installPlugin` installs or
// updates (and with `repairingCache` repairs) it, calling `checkpoint`
// before every step Codex can see and stopping with its error.
// `removePlugin` takes our plug-in and marketplace out of Codex and deletes
// the marketplace directory.
//
// Failures: `CodexPluginFailure` cases, `CancellationError`, and from
// `removePlugin` a file-system error.
// Thread rule: awaited from any task; the implementation serializes its
// operations on its own executor and returns to the caller's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "services/codex/codex_plugin_records.h"

namespace korvello {

class CodexDesktopClient;

class CodexPluginInstalling {
public:
  using Checkpoint = std::function<Task<void>()>;

  virtual ~CodexPluginInstalling() = default;
  virtual Task<std::vector<CodexInstalledPlugin>> installedPlugins() = 0;
  virtual Task<CodexPluginPackage> resourcePackage() = 0;
  virtual Task<CodexPluginReceipt> verifyInstalledPlugin(CodexPluginPackage package) = 0;
  virtual Task<CodexPluginReceipt> installPlugin(CodexPluginPackage package, bool repairingCache,
                                                 Checkpoint checkpoint) = 0;
  virtual Task<void> removePlugin(CodexPluginIdentity identity) = 0;
  // Where the Codex command-line client is looked for, in order: what the
  // window names when it is not found.
  virtual std::vector<std::string> clientLocations() const = 0;
};

// The five operations over the desktop client's inventory, verification,
// installation and removal. Ownership rule: shares the client.
class CodexDesktopPluginInstaller final : public CodexPluginInstalling {
public:
  explicit CodexDesktopPluginInstaller(std::shared_ptr<CodexDesktopClient> client);

  Task<std::vector<CodexInstalledPlugin>> installedPlugins() override;
  Task<CodexPluginPackage> resourcePackage() override;
  Task<CodexPluginReceipt> verifyInstalledPlugin(CodexPluginPackage package) override;
  Task<CodexPluginReceipt> installPlugin(CodexPluginPackage package, bool repairingCache,
                                         Checkpoint checkpoint) override;
  Task<void> removePlugin(CodexPluginIdentity identity) override;
  std::vector<std::string> clientLocations() const override;

private:
  std::shared_ptr<CodexDesktopClient> client_;
};

}  // namespace korvello
