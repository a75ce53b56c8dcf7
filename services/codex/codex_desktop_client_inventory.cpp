// The inventory of what Codex holds of this system and the end-to-end
// verification of the installed plug-in.
#include "services/codex/codex_desktop_client.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/concurrency/cancellation.h"
#include "core/file_path.h"
#include "services/codex/codex_plugin_failure.h"
#include "services/codex/codex_plugin_rules.h"

namespace korvello {
namespace {

// Both names are also directory names in Codex's cache, where version 1.0.0 lies under
// plugins/cache/korvello-local/korvello/1.0.0, and the plug-in's name is the name its server is
// registered under. Changing either changes what counts as ours in every check below.
constexpr std::string_view kInventoryMarketplaceName = "korvello-local";
constexpr std::string_view kInventoryPluginName = "korvello";

[[noreturn]] void failInventory(CodexPluginFailure::Case value) { throw CodexPluginFailure(value); }

// Lets paths that differ just in their ending compare equal: "/a/b//" becomes "/a/b". The size
// check keeps "/" as it is and keeps back() away from an empty string.
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// Has three outcomes: false when no marketplace has our name, true when the single one with it is
// registered from our directory, and an exception otherwise. A caller that gets false may
// therefore register the name without meeting another holder of it.
bool CodexDesktopClient::isMarketplaceRegistered(const CodexMarketplaceList& list) const {
  const CodexMarketplaceList::Marketplace* ours = nullptr;
  for (const auto& marketplace : list.marketplaces) {
    if (marketplace.name != kInventoryMarketplaceName) continue;
    // Two entries under our name are a conflict even if one of them is ours, because commands
    // address a marketplace by name alone.
    if (ours != nullptr) failInventory(CodexPluginFailure::Case::sourceConflict);
    ours = &marketplace;
  }
  if (ours == nullptr) return false;
  // Registered from another directory (another account's installation, a
  // copy by hand): not ours to use or to remove.
  const bool atOurDirectory = ours->root == marketplace_ && ours->marketplaceSource &&
                              ours->marketplaceSource->sourceType == "local" &&
                              ours->marketplaceSource->source == marketplace_;
  // The paths are compared as plain strings, and a missing root or source counts as different. The
  // exception carries the name and the root, so the user can be told what is in the way; the root
  // is empty if Codex gave none.
  if (!atOurDirectory) {
    throw CodexMarketplaceInTheWay(CodexPluginFailure::Case::sourceConflict, std::string(kInventoryMarketplaceName),
                                   ours->root.value_or(""));
  }
  return true;
}

CodexPluginInventory CodexDesktopClient::installedPlugins(const CodexInstalledPlugins& document,
                                                          bool marketplaceRegistered) const {
  // A marketplace that Codex could not load may be hiding plug-ins, so an incomplete listing must
  // not pass for an empty one.
  if (document.marketplaceLoadErrorCount > 0) failInventory(CodexPluginFailure::Case::verificationFailed);
  CodexPluginInventory inventory;
  inventory.marketplaceRegistered = marketplaceRegistered;
  const std::string manifest = marketplace_ + "/.agents/plugins/marketplace.json";
  const std::string pluginSource = marketplace_ + "/plugins/korvello";
  for (const auto& marketplace : document.marketplaces) {
    const bool oursByName = marketplace.name == kInventoryMarketplaceName;
    // Codex lists a marketplace by the path of its manifest, not of its directory. The same name
    // with another manifest is recorded, but not as ours.
    const bool oursByPath = oursByName && marketplace.path == manifest;
    for (const auto& plugin : marketplace.plugins) {
      if (!plugin.installed) continue;
      // In a marketplace with our name each installed plug-in is recorded, and a foreign ID sets
      // the flag too. Elsewhere a plug-in counts if its name is korvello or its ID starts with
      // "korvello@": "korvello@other" is kept, while "notes@other" with another name is skipped.
      if (oursByName) {
        if (plugin.id != kCodexPluginID) inventory.foreignPluginInMarketplace = true;
      } else if (plugin.name != kInventoryPluginName && !plugin.id.starts_with("korvello@")) {
        continue;
      }
      CodexInstalledPlugin entry;
      entry.identity.pluginID = plugin.id;
      // Our own entry gets the marketplace directory as its source, the same value that receipts
      // hold and removals compare. Others get the manifest path as Codex reports it, or nothing.
      entry.identity.source = oursByPath ? marketplace_ : marketplace.path.value_or("");
      entry.identity.version = plugin.localVersion;
      entry.enabled = plugin.enabled;
      // Ownership needs every one of these to agree. With marketplaceRegistered false no entry is
      // owned, however well its paths fit.
      entry.isOwnedLocal = marketplaceRegistered && oursByPath && plugin.id == kCodexPluginID &&
                           plugin.name == kInventoryPluginName && plugin.source.type == "local" &&
                           plugin.source.path == pluginSource;
      inventory.plugins.push_back(std::move(entry));
    }
  }
  return inventory;
}

// Called when the marketplace listing failed. It reads the configuration through the app server,
// which does not depend on that listing. A leftover of ours is returned, a registration of someone
// else's that blocks Codex is thrown, and an empty result means the configuration explains
// nothing.
Task<CodexPluginInventory> CodexDesktopClient::leftoverMarketplace(FileURL executable) {
  co_await hopTo(executor());
  Task<Json> asking = CodexAppServer::request("config/read", {}, std::move(executable), configuration_.environment,
                                              std::nullopt, clock_, configuration_.appServerTiming);
  const Json result = co_await std::move(asking);
  CodexPluginInventory found;
  // Points into result, which stays alive in the coroutine's frame. The key is checked first
  // because reading a missing key from a constant JSON object is not allowed.
  const Json* config = result.is_object() && result.contains("config") ? &result["config"] : nullptr;
  if (config == nullptr || !config->is_object()) co_return found;
  const Json marketplaces = config->value("marketplaces", Json::object());
  if (!marketplaces.is_object()) co_return found;
  struct Entry {
    std::string name;
    std::string source;
    bool local = false;
    bool gone = false;
  };
  const auto entryOf = [](const std::string& name, const Json& value) {
    Entry entry{name, "", false, false};
    // Looking up a value by key throws on anything but an object, so a malformed entry is returned
    // as neither local nor gone.
    if (!value.is_object()) return entry;
    if (const Json source = value.value("source", Json()); source.is_string()) entry.source = source.get<std::string>();
    entry.local = value.value("source_type", Json()) == "local" && entry.source.starts_with('/');
    if (entry.local) {
      // Done before the check below because a trailing slash would make lstat follow a link, and
      // so that the comparison with marketplace_ holds.
      entry.source = withoutTrailingSlash(entry.source);
      struct stat status {};
      // Just a missing path counts as gone. A directory that cannot be reached for lack of
      // permission does not, and neither does a link whose target is missing, as lstat looks at
      // the link itself.
      entry.gone = ::lstat(entry.source.c_str(), &status) != 0 && errno == ENOENT;
    }
    return entry;
  };
  const std::string ourName(kInventoryMarketplaceName);
  if (marketplaces.contains(ourName)) {
    const Entry entry = entryOf(ourName, marketplaces[ourName]);
    // The place this application writes its marketplace in any data root.
    constexpr std::string_view kOurPlace = "/CodexIntegration/marketplace";
    // A registration left by another data root is recognised by its ending: a missing
    // "/old/CodexIntegration/marketplace" is a leftover of ours, a missing "/old/copy" is not. If
    // the directory still exists it may be in use and is not claimed here.
    if (entry.local && entry.gone && (entry.source == marketplace_ || entry.source.ends_with(kOurPlace))) {
      found.leftoverMarketplace = entry.source;
      const Json plugins = config->value("plugins", Json::object());
      // Recorded separately because the plug-in's own entry in the configuration can be there or
      // not, independently of the marketplace's.
      found.leftoverPluginRecorded = plugins.is_object() && plugins.contains(kCodexPluginID);
      co_return found;
    }
    // Our name points somewhere else, which blocks our registration whether or not that directory
    // exists.
    if (entry.source != marketplace_) {
      throw CodexMarketplaceInTheWay(CodexPluginFailure::Case::operationFailed, ourName, entry.source);
    }
  }
  // Someone else's marketplace whose directory is gone stops Codex's listing
  // as well; only its owner can say whether to remove it.
  for (const auto& [name, value] : marketplaces.items()) {
    const Entry entry = entryOf(name, value);
    if (entry.gone) throw CodexMarketplaceInTheWay(CodexPluginFailure::Case::operationFailed, name, entry.source);
  }
  co_return found;
}

// The single reading that verification relies on. It lists the marketplaces, falls back to the
// configuration if Codex refuses, then lists the plug-ins and joins both. The two listings are
// separate commands, so Codex can change between them.
Task<CodexPluginInventory> CodexDesktopClient::pluginInventory(FileURL executable) {
  co_await hopTo(executor());
  CodexMarketplaceList list;
  bool listed = true;
  try {
    Task<CodexMarketplaceList> listing = marketplaceList(executable);
    list = co_await std::move(listing);
  } catch (const CodexPluginFailure& failure) {
    // A failed command may come from a broken registration and is worth looking into. Any other
    // case already says what is wrong and goes to the caller unchanged.
    if (failure.value() != CodexPluginFailure::Case::operationFailed) throw;
    // Noted in a flag because the search for the cause has to be awaited, and co_await is not
    // allowed inside a handler.
    listed = false;
  }
  CodexPluginInventory leftover;
  if (!listed) {
    // Codex refuses to list anything while one registration is broken; it
    // may be ours, left behind by a library that is gone, or in the way.
    bool explained = false;
    try {
      Task<CodexPluginInventory> looking = leftoverMarketplace(executable);
      leftover = co_await std::move(looking);
      explained = leftover.leftoverMarketplace.has_value();
    } catch (const CodexMarketplaceInTheWay&) {
      throw;
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      // Nothing more to learn: the listing's failure stands.
    }
    if (!explained) failInventory(CodexPluginFailure::Case::operationFailed);
  }
  // After a failed listing the list is empty and is not examined. Nothing counts as registered
  // then, so no plug-in in the result is marked as owned.
  const bool registered = listed && isMarketplaceRegistered(list);
  Task<CodexInstalledPlugins> asking = installedPlugins(executable);
  const CodexInstalledPlugins document = co_await std::move(asking);
  CodexPluginInventory inventory = installedPlugins(document, registered);
  // The plug-ins come from Codex's listing and just these two fields from the search; both keep
  // their empty values when the listing worked.
  inventory.leftoverMarketplace = std::move(leftover.leftoverMarketplace);
  inventory.leftoverPluginRecorded = leftover.leftoverPluginRecorded;
  co_return inventory;
}

// An empty list is the normal state before an installation and gives nothing. Otherwise there must
// be exactly one entry, enabled, owned and with a valid version; a foreign plug-in fails this
// either as a second entry or as one that is not owned.
std::optional<CodexInstalledPlugin> CodexDesktopClient::ownedPlugin(const std::vector<CodexInstalledPlugin>& plugins) {
  if (plugins.empty()) return std::nullopt;
  // A disabled plug-in, one Codex takes from elsewhere, a second one that
  // claims this system or a foreign one in our marketplace: all conflicts
  // that only the user resolves.
  const CodexInstalledPlugin& only = plugins.front();
  if (plugins.size() != 1 || !only.enabled || !only.isOwnedLocal || !isValidPluginVersion(only.identity.version)) {
    failInventory(CodexPluginFailure::Case::sourceConflict);
  }
  return only;
}

bool CodexDesktopClient::isExpectedServerRegistration(const CodexConfiguredMCP& server,
                                                      const FileURL& cacheDirectory) {
  const CodexConfiguredMCP::Transport& transport = server.transport;
  if (!server.enabled || transport.type != "stdio") return false;
  if (transport.command != "/usr/bin/env") return false;
  // The path is relative, so the working directory decides which file is started. That is why the
  // check at the end compares that directory with the cache.
  if (transport.args != std::vector<std::string>{"./bin/korvello-mcp"}) return false;
  // A missing environment and an empty one are the same here. Any variable, given outright or
  // passed on by name, makes the registration differ from the one the package brings.
  if (transport.env && !transport.env->empty()) return false;
  if (transport.env_vars && !transport.env_vars->empty()) return false;
  // A relative working directory says nothing definite about which directory Codex would use, so
  // it is refused before the comparison.
  if (!transport.cwd || !transport.cwd->starts_with('/')) return false;
  // Both sides canonical: a working directory that reaches the cache
  // through a link is the cache.
  return withoutTrailingSlash(canonicalDirectoryURL(standardizedPath(*transport.cwd)).fileSystemPath()) ==
         withoutTrailingSlash(canonicalDirectoryURL(cacheDirectory.fileSystemPath()).fileSystemPath());
}

// Runs from the callback of the server check, because Codex's home directory is known from its
// answer to initialize. It goes from the directories to their contents to the server registered
// for them, and throws at the first mismatch.
void CodexDesktopClient::verifyPluginCache(const CodexInitializeResult& initialize,
                                           const CodexMarketplacePackage& package,
                                           const std::vector<CodexConfiguredMCP>& servers) const {
  const std::string& home = initialize.codexHome;
  // A zero character inside the string would cut the path short in system calls, so that another
  // directory would be examined than the one compared.
  if (!home.starts_with('/') || home.find('\0') != std::string::npos) {
    failInventory(CodexPluginFailure::Case::verificationFailed);
  }
  // Each step a real directory: a link anywhere on the way is not Codex's
  // own cache, even when it leads to a correct copy.
  std::string cache = withoutTrailingSlash(canonicalDirectoryURL(home).fileSystemPath());
  for (const std::string& component : {std::string("plugins"), std::string("cache"),
                                       std::string(kInventoryMarketplaceName), std::string(kInventoryPluginName),
                                       package.version.version}) {
    // The case of "/" avoids a double slash: it gives "/plugins", while "/home/codex" gives
    // "/home/codex/plugins". Every prefix is checked as it is built, down to the version's
    // directory.
    cache = (cache == "/" ? cache : cache + "/") + component;
    if (!isPlainDirectory(cache)) failInventory(CodexPluginFailure::Case::cacheInvalid);
  }
  if (!package.matchesPluginCache(cache, &CodexDesktopClient::isTrustedMeetingServer)) {
    failInventory(CodexPluginFailure::Case::cacheInvalid);
  }
  // The list was filtered by name beforehand, so its size says how many servers claim ours. None
  // is as much a conflict as two, and the size check keeps front() away from an empty list.
  if (servers.size() != 1 || !isExpectedServerRegistration(servers.front(), FileURL::directory(cache))) {
    failInventory(CodexPluginFailure::Case::sourceConflict);
  }
}

// Checks from the outside in: Codex's listing, the published files, the server's registration, the
// cache, and then the listing once more. The receipt is given when all of it agrees.
Task<CodexPluginReceipt> CodexDesktopClient::verifyInstalledPlugin(CodexMarketplacePackage package,
                                                                   FileURL executable) {
  co_await hopTo(executor());
  const std::string expectedVersion = package.version.version;
  Task<CodexPluginInventory> firstReading = pluginInventory(executable);
  const CodexPluginInventory first = co_await std::move(firstReading);
  const std::optional<CodexInstalledPlugin> owned = ownedPlugin(first.plugins);
  // Here a missing plug-in is a failure too, although ownedPlugin accepts an empty inventory.
  if (!owned || owned->identity.version != expectedVersion) failInventory(CodexPluginFailure::Case::verificationFailed);
  if (!package.matchesInstalledMarketplace(marketplace_, &CodexDesktopClient::isTrustedMeetingServer)) {
    failInventory(CodexPluginFailure::Case::cacheInvalid);
  }
  Task<std::vector<CodexConfiguredMCP>> listing = configuredMCPServers(executable);
  std::vector<CodexConfiguredMCP> servers = co_await std::move(listing);
  // Servers the user set up under other names do not concern this check, and leaving them in would
  // make the later test for exactly one server fail.
  std::erase_if(servers, [](const CodexConfiguredMCP& server) { return server.name != kInventoryPluginName; });
  const CodexDesktopClient* self = this;
  // The callback refers to the package and the servers in this coroutine's frame. The task is
  // awaited before the frame ends, so it must not be detached or kept for later.
  Task<void> checking = CodexAppServer::verifyMeetingServer(
      executable, configuration_.environment, expectedVersion,
      [self, &package, &servers](const CodexInitializeResult& initialize) {
        self->verifyPluginCache(initialize, package, servers);
      },
      clock_, configuration_.appServerTiming);
  co_await std::move(checking);
  // A change by Codex or the user while we looked is caught here: no lock
  // on Codex's side keeps the two readings together.
  Task<CodexPluginInventory> secondReading = pluginInventory(executable);
  const CodexPluginInventory second = co_await std::move(secondReading);
  const std::optional<CodexInstalledPlugin> still = ownedPlugin(second.plugins);
  // Compares the whole entry, and an empty second reading also differs, so a plug-in removed or
  // replaced meanwhile ends in a conflict and not in a receipt.
  if (still != owned) failInventory(CodexPluginFailure::Case::sourceConflict);
  co_return CodexPluginReceipt{owned->identity, package.version};
}

// Checks an existing installation without changing it. The package to compare with is read from
// what is published, so its version must first equal the expected one; otherwise a consistent
// installation of another version would pass.
Task<CodexPluginReceipt> CodexDesktopClient::verifyConnection(CodexPluginPackage expected) {
  co_await hopTo(executor());
  Task<FileURL> locating = cliURL();
  const FileURL tool = co_await std::move(locating);
  CodexMarketplacePackage published = stagedPackage();
  if (published.version != expected) failInventory(CodexPluginFailure::Case::packageInvalid);
  Task<CodexPluginReceipt> verifying = verifyInstalledPlugin(std::move(published), tool);
  CodexPluginReceipt receipt = co_await std::move(verifying);
  co_return receipt;
}

}  // namespace korvello
