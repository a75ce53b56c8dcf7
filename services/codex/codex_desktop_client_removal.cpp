// The removal of the plug-in: uninstall, unregister the marketplace, delete
// its directory, each only as far as it is ours, and each confirmed by a new
// inventory, so a command that failed after doing its work counts as done
// and one that did nothing is never taken for done.
#include "services/codex/codex_desktop_client.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/file_error.h"
#include "services/codex/codex_plugin_failure.h"
#include "services/codex/codex_plugin_rules.h"

namespace korvello {
namespace {

[[noreturn]] void failRemoval(CodexPluginFailure::Case value) { throw CodexPluginFailure(value); }

bool listsPlugin(const CodexPluginInventory& inventory, const std::string& pluginID) {
  return std::ranges::any_of(inventory.plugins,
                             [&](const CodexInstalledPlugin& plugin) { return plugin.identity.pluginID == pluginID; });
}

// A step's command, whose failure stands only while a new inventory still
// shows what it was to take away.
Task<void> runConfirmed(CodexDesktopClient& client, FileURL tool, std::vector<std::string> arguments,
                        std::function<bool(const CodexPluginInventory&)> stillThere) {
  std::exception_ptr commandFailure;
  try {
    Task<std::string> running = client.run(tool, std::move(arguments));
    co_await std::move(running);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    commandFailure = std::current_exception();
  }
  if (!commandFailure) co_return;
  Task<CodexPluginInventory> checking = client.pluginInventory(std::move(tool));
  const CodexPluginInventory after = co_await std::move(checking);
  if (stillThere(after)) std::rethrow_exception(commandFailure);
}

}  // namespace

Task<void> CodexDesktopClient::remove(CodexPluginIdentity identity) {
  co_await hopTo(executor());
  using Failure = CodexPluginFailure::Case;
  Task<FileURL> locating = cliURL();
  const FileURL tool = co_await std::move(locating);
  // Nothing that we did not install from our own marketplace is removed.
  if (identity.pluginID != kCodexPluginID || identity.source != marketplace_) failRemoval(Failure::sourceConflict);

  Task<CodexPluginInventory> firstReading = pluginInventory(tool);
  const CodexPluginInventory first = co_await std::move(firstReading);
  std::vector<CodexInstalledPlugin> matching;
  for (const CodexInstalledPlugin& plugin : first.plugins) {
    if (plugin.identity.pluginID == identity.pluginID) matching.push_back(plugin);
  }
  if (matching.size() > 1 || (matching.size() == 1 && !matching.front().isOwnedLocal)) {
    failRemoval(Failure::sourceConflict);
  }

  if (!matching.empty()) {
    Task<void> uninstalling = runConfirmed(
        *this, tool, {"plugin", "remove", identity.pluginID, "--json"},
        [pluginID = identity.pluginID](const CodexPluginInventory& after) { return listsPlugin(after, pluginID); });
    co_await std::move(uninstalling);
  }

  Task<CodexPluginInventory> secondReading = pluginInventory(tool);
  const CodexPluginInventory second = co_await std::move(secondReading);
  if (listsPlugin(second, identity.pluginID)) failRemoval(Failure::operationFailed);
  if (second.marketplaceRegistered) {
    // Another plug-in still comes from our marketplace, which therefore stays.
    if (second.foreignPluginInMarketplace) failRemoval(Failure::sourceConflict);
    Task<void> unregistering =
        runConfirmed(*this, tool, {"plugin", "marketplace", "remove", "korvello-local"},
                     [](const CodexPluginInventory& after) { return after.marketplaceRegistered; });
    co_await std::move(unregistering);
  }

  Task<CodexPluginInventory> thirdReading = pluginInventory(tool);
  const CodexPluginInventory third = co_await std::move(thirdReading);
  if (third.marketplaceRegistered) failRemoval(Failure::operationFailed);

  struct stat status {};
  if (::lstat(marketplace_.c_str(), &status) != 0 && errno == ENOENT) co_return;
  // Only a directory that is exactly our package goes; one changed by hand
  // stays for the user to look at.
  const CodexMarketplacePackage published = stagedPackage();
  if (!published.matchesInstalledMarketplace(marketplace_, &CodexDesktopClient::isTrustedMeetingServer)) {
    failRemoval(Failure::packageInvalid);
  }
  std::error_code error;
  std::filesystem::remove_all(marketplace_, error);
  if (error) throwFileError("remove", marketplace_, error.value());
}

}  // namespace korvello
