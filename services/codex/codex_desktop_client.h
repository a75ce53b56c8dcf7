// `CodexDesktopClient`: the system's side of the Codex command-line client:
// finding and checking the tool, its child environment, running it with
// bounds, reading its listings, the marketplace directory that Codex
// installs the plug-in from ("CodexIntegration/marketplace" in the data
// root), and on top of these the inventory and verification of the plug-in,
// its installation and its removal.
//
//   CodexDesktopClient client(configuration, runner, clock);
//   CodexPluginReceipt receipt = co_await client.install(package, false, authorize);
//   receipt = co_await client.verifyConnection(package);      // re-check
//   co_await client.remove(receipt.identity);
//
// The tool is the path in the settings, else the first of
// "~/.local/bin/codex", "/usr/local/bin/codex", "/usr/bin/codex" and "codex"
// in each directory of PATH (a client of nvm or a per-user npm prefix) that
// exists.
// Its links are resolved once and the checks run on the result, where an npm
// wrapper script gives way to its package's native executable: a regular file
// with an x bit for us, and it and every directory above it owned by root or
// the user and not group- or world-writable (a root-owned sticky directory
// such as /tmp excepted: nobody else can move an entry of ours out of it).
// This proves who may have changed it, not who made it. Every operation
// locates it anew and runs all its commands with that one path.
//
// A command runs in "/" with the fixed environment, at most 4,194,304 bytes
// of output and 30 s; a non-zero exit or a runner failure is
// `operationFailed`, the time limit `timedOut` (the process is stopped).
// Publication writes a complete marketplace into ".marketplace-<UUID>",
// checks it, and moves it into place with one renameat2: RENAME_EXCHANGE
// with a marketplace already there, RENAME_NOREPLACE otherwise.
//
// Codex's state is read before and after every change (an inventory: the
// registered marketplaces and the app server's installed plug-ins);
// anything that changed without our doing is `sourceConflict`, which the
// client never resolves by itself. The installation asks its caller's
// `authorize` before every step Codex can see and, after a failure, puts
// the previous marketplace and plug-in version back (see install()). Every
// failure is a `CodexPluginFailure`, a `CancellationError` or, where noted,
// a file-system error.
//
// Thread rule: actor; the operations run on its executor, one step at a
// time between suspensions; the synchronous members change nothing and may
// run anywhere. Ownership rule: `runner` and `clock` outlive the client and
// the operations it started.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "core/user_directories.h"
#include "services/codex/codex_app_server.h"
#include "services/codex/codex_marketplace_package.h"
#include "services/codex/codex_plugin_documents.h"
#include "services/codex/codex_plugin_records.h"
#include "services/local_process/local_process_running.h"

namespace korvello {

struct CodexDesktopClientConfiguration {
  // "CodexIntegration" of the program's resources.
  FileURL resources;
  // The application-data root.
  FileURL stateDirectory;
  // The user's setting, when there is one.
  std::optional<std::string> configuredToolPath;
  // Tried in order when no setting is given.
  std::vector<std::string> toolCandidates;
  std::map<std::string, std::string> environment;
  std::chrono::nanoseconds commandTimeout = std::chrono::seconds(30);
  CodexAppServerTiming appServerTiming;

  // The production values, of the process's own environment: the
  // candidates of `standardToolCandidates` for `userHome` and PATH, the
  // environment of `commandEnvironment`.
  static CodexDesktopClientConfiguration standard(FileURL resources, FileURL stateDirectory,
                                                  std::optional<std::string> configuredToolPath);
  // The fixed places under `home` and the system's, then "codex" in each
  // directory of `searchPath` (colon-separated), each once. Relative and
  // empty entries are left out: they would name a tool by the working
  // directory of the moment.
  static std::vector<std::string> standardToolCandidates(const std::string& home, const std::string& searchPath);
};

class CodexDesktopClient final : public Actor {
public:
  static constexpr std::int64_t kMaximumStandardOutputByteCount = 4'194'304;

  CodexDesktopClient(CodexDesktopClientConfiguration configuration, LocalProcessRunning& runner,
                     MonotonicClock& clock);

  const FileURL& resources() const { return configuration_.resources; }
  // The canonical state directory + "CodexIntegration".
  const std::string& integration() const { return integration_; }
  const std::string& marketplace() const { return marketplace_; }
  const std::map<std::string, std::string>& environment() const { return configuration_.environment; }
  const CodexAppServerTiming& appServerTiming() const { return configuration_.appServerTiming; }

  // Located and checked anew on every call; `clientUnavailable` otherwise.
  Task<FileURL> cliURL();
  // The setting's path when there is one, else the candidates.
  std::vector<std::string> clientLocations() const;
  static std::optional<std::string> locateCommandLineTool(const std::optional<std::string>& configuredToolPath,
                                                          const std::vector<std::string>& candidates);
  static bool isTrustedCodexClient(const FileURL& resolvedPath);
  // A regular file of the user, not group- or world-writable, with one
  // link. The match operations it is handed to have already compared its
  // bytes with the package entry the lock pins.
  static bool isTrustedMeetingServer(const std::string& path);
  // HOME (`userHome`: the home whose library the application uses), PATH,
  // LANG and CODEX_HOME when set for us.
  static std::map<std::string, std::string> commandEnvironment(const UserEnvironment& environment);

  // The tool's standard output.
  Task<std::string> run(FileURL executable, std::vector<std::string> arguments);
  Task<CodexMarketplaceList> marketplaceList(FileURL executable);
  Task<std::vector<CodexConfiguredMCP>> configuredMCPServers(FileURL executable);
  // The app server's "plugin/installed" document.
  Task<CodexInstalledPlugins> installedPlugins(FileURL executable);

  // Creates `integration` (0700, parents as needed); `sourceConflict` when
  // it is not a real directory.
  void prepareIntegrationDirectory() const;
  // The package of the published marketplace: `sourceConflict` for a
  // foreign integration directory, `packageInvalid` for a missing one.
  CodexMarketplacePackage stagedPackage() const;
  // One renameat2; `operationFailed` when it fails.
  void publishMarketplace(const std::string& staging, bool exchanging) const;
  static void removeItemIfPresent(const std::string& path);
  // Stages, checks and publishes the package; `packageInvalid` when the
  // written tree does not match it.
  void publishPackage(const CodexMarketplacePackage& package) const;

  // ---- Inventory and verification.
  // Codex's marketplaces and installed plug-ins. `sourceConflict` when
  // "korvello-local" is registered twice, a `CodexMarketplaceInTheWay` of
  // that case when it is registered elsewhere; `verificationFailed`
  // when Codex reports marketplace load errors.
  // A listing that fails only because of our own leftover (see
  // `leftoverMarketplace`) reads as no marketplace registered.
  Task<CodexPluginInventory> pluginInventory(FileURL executable);
  // Of Codex's configuration (the app server's "config/read"): the
  // registration of "korvello-local" when it is a leftover of ours, a local
  // source at this directory or at another data root's
  // "CodexIntegration/marketplace", that no longer exists. A
  // `CodexMarketplaceInTheWay` for a "korvello-local" elsewhere, else for
  // the first local marketplace whose directory is gone; nothing when
  // neither explains the failed listing.
  Task<CodexPluginInventory> leftoverMarketplace(FileURL executable);
  // Whether the listing registers our marketplace (and only as ours).
  bool isMarketplaceRegistered(const CodexMarketplaceList& list) const;
  // The inventory's plug-ins of the app server's document.
  CodexPluginInventory installedPlugins(const CodexInstalledPlugins& document, bool marketplaceRegistered) const;
  // No entry: none. One entry, enabled, ours and of a valid version: it.
  // Anything else: `sourceConflict`.
  static std::optional<CodexInstalledPlugin> ownedPlugin(const std::vector<CodexInstalledPlugin>& plugins);
  // The end-to-end check of the installed plug-in against `package`: ours,
  // at its version, the published marketplace and Codex's cache equal to it,
  // the server registered as the package declares it and reported by the app
  // server with the seven tools, and nothing changed meanwhile.
  Task<CodexPluginReceipt> verifyInstalledPlugin(CodexMarketplacePackage package, FileURL executable);
  // The initialize check of that verification: Codex's cache of the
  // package's version under the reported home, and the one registration.
  void verifyPluginCache(const CodexInitializeResult& initialize, const CodexMarketplacePackage& package,
                         const std::vector<CodexConfiguredMCP>& servers) const;
  static bool isExpectedServerRegistration(const CodexConfiguredMCP& server, const FileURL& cacheDirectory);
  // Verifies the installation of the published package, which must be
  // `expected` (`packageInvalid` otherwise).
  Task<CodexPluginReceipt> verifyConnection(CodexPluginPackage expected);

  // ---- Installation and removal.
  // The caller's permission for the next step Codex can see; throws to stop.
  using Authorize = std::function<Task<void>()>;
  // Installs, upgrades or (with `repairingCache`) repairs the plug-in from
  // the package in `resources`, which must be `package`, and answers the
  // receipt of its verification. After a failure past publication the
  // previous marketplace is exchanged back and an older plug-in version that
  // Codex already replaced is added again; a plug-in the repair had removed
  // is added again from the restored marketplace and verified, and when
  // that fails the failure is a `CodexPluginLostInRepair`.
  Task<CodexPluginReceipt> install(CodexPluginPackage package, bool repairingCache, Authorize authorize);
  // Uninstalls our plug-in, unregisters "korvello-local" and deletes the
  // marketplace directory, each step confirmed by a new inventory and
  // skipped when already done. `sourceConflict` for an identity that is not
  // ours (nothing changed); a directory that cannot be deleted gives the
  // platform's error.
  Task<void> remove(CodexPluginIdentity identity);

private:
  CodexDesktopClientConfiguration configuration_;
  std::string integration_;
  std::string marketplace_;
  LocalProcessRunning& runner_;
  MonotonicClock& clock_;
};

}  // namespace korvello
