/*
 * Carries the plug-in operations over to the shared desktop client and awaits its answers. Each
 * coroutine first copies `client_` into a local, so from then on the client stays alive across
 * suspensions even if the installer is destroyed. Only `resourcePackage()` does work of its own,
 * loading the package and sorting its errors.
 */
#include "services/codex/codex_plugin_installing.h"

#include "core/concurrency/cancellation.h"
#include "services/codex/codex_desktop_client.h"
#include "services/codex/codex_plugin_failure.h"

namespace korvello {

CodexDesktopPluginInstaller::CodexDesktopPluginInstaller(std::shared_ptr<CodexDesktopClient> client)
    : client_(std::move(client)) {}

Task<std::vector<CodexInstalledPlugin>> CodexDesktopPluginInstaller::installedPlugins() {
  std::shared_ptr<CodexDesktopClient> client = client_;
  Task<FileURL> locating = client->cliURL();
  // The inventory is read with the tool found here, so a failure to locate it ends the call before
  // any reading.
  const FileURL tool = co_await std::move(locating);
  Task<CodexPluginInventory> reading = client->pluginInventory(tool);
  CodexPluginInventory inventory = co_await std::move(reading);
  // A member of a local is not moved implicitly; without `std::move` the list would be copied.
  co_return std::move(inventory.plugins);
}

Task<CodexPluginPackage> CodexDesktopPluginInstaller::resourcePackage() {
  std::shared_ptr<CodexDesktopClient> client = client_;
  // Moves to the client's executor before the load, so that the load does not run on the caller's.
  co_await hopTo(client->executor());
  // The two specific handlers must stand before the catch-all: otherwise a cancellation would be
  // reported as `packageInvalid`, and a more precise case would be lost.
  try {
    co_return CodexMarketplacePackage::load(client->resources().fileSystemPath()).version;
  } catch (const CodexPluginFailure&) {
    throw;
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    // A package that cannot even be read is one more refusal.
    throw CodexPluginFailure(CodexPluginFailure::Case::packageInvalid);
  }
}

Task<CodexPluginReceipt> CodexDesktopPluginInstaller::verifyInstalledPlugin(CodexPluginPackage package) {
  std::shared_ptr<CodexDesktopClient> client = client_;
  Task<CodexPluginReceipt> verifying = client->verifyConnection(std::move(package));
  CodexPluginReceipt receipt = co_await std::move(verifying);
  co_return receipt;
}

Task<CodexPluginReceipt> CodexDesktopPluginInstaller::installPlugin(CodexPluginPackage package, bool repairingCache,
                                                                    Checkpoint checkpoint) {
  std::shared_ptr<CodexDesktopClient> client = client_;
  Task<CodexPluginReceipt> installing = client->install(std::move(package), repairingCache, std::move(checkpoint));
  CodexPluginReceipt receipt = co_await std::move(installing);
  co_return receipt;
}

Task<void> CodexDesktopPluginInstaller::removePlugin(CodexPluginIdentity identity) {
  std::shared_ptr<CodexDesktopClient> client = client_;
  Task<void> removing = client->remove(std::move(identity));
  co_await std::move(removing);
}

// Not a coroutine: it answers directly on the calling thread, without a hop to the client's
// executor.
std::vector<std::string> CodexDesktopPluginInstaller::clientLocations() const { return client_->clientLocations(); }

}  // namespace korvello
