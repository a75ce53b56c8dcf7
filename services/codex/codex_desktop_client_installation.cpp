// The installation of the plug-in: a transaction over Codex's state, which
// we do not own. It reads that state before and between its steps, asks the
// caller before every step Codex can see, and after a failure puts back the
// previous marketplace and the plug-in version Codex had.
#include "services/codex/codex_desktop_client.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "core/concurrency/cancellation.h"
#include "core/uuid.h"
#include "services/codex/codex_plugin_failure.h"
#include "services/codex/codex_plugin_rules.h"

namespace korvello {
namespace {

[[noreturn]] void failInstallation(CodexPluginFailure::Case value) { throw CodexPluginFailure(value); }

const std::vector<std::string>& addPluginArguments() {
  static const std::vector<std::string> arguments{"plugin", "add", kCodexPluginID, "--json"};
  return arguments;
}

// Whether the owned plug-in is still the one first read. Codex reports a
// plug-in's version from the marketplace it comes from, so once we have
// published the new marketplace the same installation reads at that
// version: our own doing, not a change.
bool isOwnedPluginUnchanged(const std::optional<CodexInstalledPlugin>& first,
                            const std::optional<CodexInstalledPlugin>& now, const std::string& publishedVersion) {
  if (!first || !now) return first.has_value() == now.has_value();
  return now->identity.pluginID == first->identity.pluginID && now->identity.source == first->identity.source &&
         now->enabled == first->enabled && now->isOwnedLocal == first->isOwnedLocal &&
         (now->identity.version == first->identity.version || now->identity.version == publishedVersion);
}

// The case a failure reads as when a lost plug-in is reported for it.
CodexPluginFailure::Case caseOfInstallationFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CodexPluginFailure& known) {
    return known.value();
  } catch (...) {
    return CodexPluginFailure::Case::operationFailed;
  }
}

}  // namespace

Task<CodexPluginReceipt> CodexDesktopClient::install(CodexPluginPackage package, bool repairingCache,
                                                     Authorize authorize) {
  co_await hopTo(executor());
  using Failure = CodexPluginFailure::Case;

  // Assessment: nothing is written yet.
  Task<FileURL> locating = cliURL();
  const FileURL tool = co_await std::move(locating);
  Task<CodexPluginInventory> firstReading = pluginInventory(tool);
  CodexPluginInventory first = co_await std::move(firstReading);
  if (first.leftoverMarketplace) {
    // Our registration for a library that is gone blocks every marketplace
    // command of Codex; nothing of it can be used or rolled back to. Its
    // plug-in goes first: Codex would otherwise count it as installed from
    // the marketplace registered next.
    if (first.leftoverPluginRecorded) {
      Task<void> allowing = authorize();
      co_await std::move(allowing);
      Task<std::string> removing = run(tool, {"plugin", "remove", kCodexPluginID, "--json"});
      co_await std::move(removing);
    }
    Task<void> allowing = authorize();
    co_await std::move(allowing);
    Task<std::string> unregistering = run(tool, {"plugin", "marketplace", "remove", "korvello-local"});
    co_await std::move(unregistering);
    Task<CodexPluginInventory> reading = pluginInventory(tool);
    first = co_await std::move(reading);
    if (first.leftoverMarketplace) failInstallation(Failure::operationFailed);
  }
  const std::optional<CodexInstalledPlugin> firstOwned = ownedPlugin(first.plugins);
  const CodexMarketplacePackage shipped = CodexMarketplacePackage::load(configuration_.resources.fileSystemPath());
  if (shipped.version != package) failInstallation(Failure::packageInvalid);
  std::optional<CodexMarketplacePackage> previous;
  struct stat status {};
  if (::lstat(marketplace_.c_str(), &status) == 0 || errno != ENOENT) previous = stagedPackage();
  // One release version never stands for two packages.
  if (previous && previous->version.version == package.version && previous->version != package) {
    failInstallation(Failure::packageInvalid);
  }
  if (firstOwned && !previous) failInstallation(Failure::sourceConflict);

  bool repairing = false;
  if (firstOwned && firstOwned->identity.version == package.version && previous && previous->version == package) {
    std::optional<CodexPluginReceipt> verified;
    try {
      Task<CodexPluginReceipt> verifying = verifyInstalledPlugin(shipped, tool);
      verified = co_await std::move(verifying);
    } catch (const CodexPluginFailure& failure) {
      if (failure.value() != Failure::cacheInvalid || !repairingCache) throw;
      repairing = true;
    }
    if (verified) co_return *verified;
  }

  // Staging: a failure removes the staging directory; nothing is published.
  prepareIntegrationDirectory();
  const std::string staging = integration_ + "/.marketplace-" + Uuid::random().uuidString();
  CodexPluginInventory second;
  try {
    shipped.extract(staging);
    if (!shipped.matchesInstalledMarketplace(staging, &CodexDesktopClient::isTrustedMeetingServer)) {
      failInstallation(Failure::packageInvalid);
    }
    Task<CodexPluginInventory> secondReading = pluginInventory(tool);
    second = co_await std::move(secondReading);
    if (ownedPlugin(second.plugins) != firstOwned || second.marketplaceRegistered != first.marketplaceRegistered) {
      failInstallation(Failure::sourceConflict);
    }
    Task<void> allowing = authorize();
    co_await std::move(allowing);
    checkCancellation();
    publishMarketplace(staging, previous.has_value());
  } catch (...) {
    removeItemIfPresent(staging);
    throw;
  }

  // Registration, repair, adding and verification: a failure rolls back.
  std::optional<CodexPluginReceipt> receipt;
  std::exception_ptr failure;
  bool removedForRepair = false;
  // From the add command on, Codex may hold the new version's copy.
  bool addRan = false;
  try {
    if (!second.marketplaceRegistered) {
      Task<void> allowing = authorize();
      co_await std::move(allowing);
      Task<std::string> registering = run(tool, {"plugin", "marketplace", "add", marketplace_});
      co_await std::move(registering);
    }
    if (repairing) {
      Task<CodexPluginInventory> reading = pluginInventory(tool);
      const CodexPluginInventory current = co_await std::move(reading);
      if (ownedPlugin(current.plugins) != firstOwned) failInstallation(Failure::sourceConflict);
      Task<void> allowing = authorize();
      co_await std::move(allowing);
      // Counted as removed from here: a failed command may have removed it all the same.
      removedForRepair = true;
      Task<std::string> removing = run(tool, {"plugin", "remove", kCodexPluginID, "--json"});
      co_await std::move(removing);
    }
    Task<CodexPluginInventory> reading = pluginInventory(tool);
    const CodexPluginInventory current = co_await std::move(reading);
    const std::optional<CodexInstalledPlugin> owned = ownedPlugin(current.plugins);
    const bool unchanged =
        repairing ? !owned.has_value() : isOwnedPluginUnchanged(firstOwned, owned, shipped.version.version);
    if (!current.marketplaceRegistered || !unchanged) failInstallation(Failure::sourceConflict);
    Task<void> allowing = authorize();
    co_await std::move(allowing);
    addRan = true;
    Task<std::string> adding = run(tool, addPluginArguments());
    co_await std::move(adding);
    Task<CodexPluginReceipt> verifying = verifyInstalledPlugin(shipped, tool);
    receipt = co_await std::move(verifying);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // After an exchange the staging path holds the previous marketplace.
    removeItemIfPresent(staging);
    co_return *receipt;
  }

  // Rollback. The exchange back is one rename too; when it fails, the
  // staging directory holds the previous marketplace and stays.
  if (previous) {
    try {
      publishMarketplace(staging, true);
    } catch (...) {
      if (removedForRepair) throw CodexPluginLostInRepair(Failure::operationFailed);
      failInstallation(Failure::operationFailed);
    }
  }
  // Codex may already have moved to the new version: add the restored one.
  // Codex reads the version it reports from the restored marketplace, so
  // an add command that ran counts as such a move as well.
  if (firstOwned && previous && firstOwned->identity.version == previous->version.version &&
      previous->version != package) {
    try {
      if (previous->matchesInstalledMarketplace(marketplace_, &CodexDesktopClient::isTrustedMeetingServer)) {
        Task<CodexPluginInventory> reading = pluginInventory(tool);
        const CodexPluginInventory current = co_await std::move(reading);
        const std::optional<CodexInstalledPlugin> owned = ownedPlugin(current.plugins);
        if (current.marketplaceRegistered && owned && (addRan || owned->identity.version != previous->version.version)) {
          Task<void> allowing = authorize();
          co_await std::move(allowing);
          Task<std::string> adding = run(tool, addPluginArguments());
          co_await std::move(adding);
        }
      }
    } catch (...) {
      // The rollback ends early; the first failure is the one reported.
    }
  }
  // A repair removed the plug-in: without adding it back from the restored
  // marketplace a damaged installation would become none.
  if (removedForRepair && !isCancellation(failure)) {
    bool restored = false;
    try {
      Task<void> allowing = authorize();
      co_await std::move(allowing);
      Task<std::string> adding = run(tool, addPluginArguments());
      co_await std::move(adding);
      Task<CodexPluginReceipt> verifying = verifyInstalledPlugin(shipped, tool);
      co_await std::move(verifying);
      restored = true;
    } catch (...) {
    }
    if (!restored) {
      removeItemIfPresent(staging);
      throw CodexPluginLostInRepair(caseOfInstallationFailure(failure));
    }
  }
  removeItemIfPresent(staging);
  std::rethrow_exception(failure);
}

}  // namespace korvello
