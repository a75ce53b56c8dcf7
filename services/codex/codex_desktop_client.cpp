/*
 * Finds the Codex command-line tool, runs it as a bounded child process and keeps the marketplace
 * directory it installs from. A tool path goes from setting or candidate list through link
 * resolution and ownership checks, and the caller then passes the result to the command methods.
 * The CLI listings go through run(), which turns exit status, timeout and runner errors into
 * failure cases, while the installed plug-ins come from the app server. The directory methods
 * share two paths fixed at construction: a package is extracted beside the published marketplace,
 * compared with its source, then renamed into place.
 */
#include "services/codex/codex_desktop_client.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/sleep.h"
#include "core/concurrency/task_handle.h"
#include "core/file_error.h"
#include "core/user_directories.h"
#include "core/uuid.h"
#include "services/codex/codex_plugin_failure.h"

namespace korvello {
namespace {

[[noreturn]] void failDesktopClient(CodexPluginFailure::Case value) { throw CodexPluginFailure(value); }

// The home of the data root's rule (`$HOME` when absolute, else the user
// database's), so that the client's home is the one whose library this is.
std::string userHomeDirectory(const UserEnvironment& environment) { return userHome(environment).value_or("/"); }

// Resolves every link in the path; a missing component or a dangling link gives nullopt.
std::optional<std::string> realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// "/usr/bin" gives "/usr" and "/usr" gives "/". A path without a slash also gives "/", so repeated
// calls end at the root.
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// lstat does not follow a final link, so a dangling link counts as existing here and fails later,
// in realPath.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Where npm keeps the native executable of the wrapper's package: nested in
// the package's own node_modules, or beside it where npm hoisted it.
std::optional<std::string> nativeExecutableOfWrapper(const std::string& resolved) {
  constexpr std::string_view kWrapper = "/@openai/codex/bin/codex.js";
  if (!resolved.ends_with(kWrapper)) return std::nullopt;
  // For "/usr/lib/node_modules/@openai/codex/bin/codex.js" the scope is
  // "/usr/lib/node_modules/@openai". The loop below then looks under "codex/node_modules/@openai/"
  // in that scope first, and directly in the scope second.
  const std::string scope = resolved.substr(0, resolved.size() - kWrapper.size()) + "/@openai";
  const std::string packageRoot = scope + "/codex";
#if defined(__aarch64__)
  const std::string platform = "codex-linux-arm64/vendor/aarch64-unknown-linux-musl/bin/codex";
#else
  const std::string platform = "codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex";
#endif
  for (const std::string& candidate : {packageRoot + "/node_modules/@openai/" + platform, scope + "/" + platform}) {
    if (exists(candidate)) return realPath(candidate);
  }
  // With no native executable found, the caller keeps the resolved script path and checks that
  // instead.
  return std::nullopt;
}

// Takes the handle by value so that the coroutine frame holds its own copy while it is suspended.
Task<LocalProcessResult> awaitResult(TaskHandle<LocalProcessResult> running) {
  LocalProcessResult result = co_await running.value();
  co_return result;
}

}  // namespace

CodexDesktopClientConfiguration CodexDesktopClientConfiguration::standard(FileURL resources,
                                                                          FileURL stateDirectory,
                                                                          std::optional<std::string> configuredToolPath) {
  CodexDesktopClientConfiguration configuration;
  configuration.resources = std::move(resources);
  configuration.stateDirectory = std::move(stateDirectory);
  configuration.configuredToolPath = std::move(configuredToolPath);
  const char* searchPath = std::getenv("PATH");
  const UserEnvironment environment = UserEnvironment::current();
  // getenv gives null for an unset PATH, which must not reach std::string. The empty string leaves
  // just the three fixed candidates.
  configuration.toolCandidates = standardToolCandidates(userHomeDirectory(environment), searchPath ? searchPath : "");
  configuration.environment = CodexDesktopClient::commandEnvironment(environment);
  return configuration;
}

std::vector<std::string> CodexDesktopClientConfiguration::standardToolCandidates(const std::string& home,
                                                                                 const std::string& searchPath) {
  std::vector<std::string> candidates{home + "/.local/bin/codex", "/usr/local/bin/codex", "/usr/bin/codex"};
  std::size_t begin = 0;
  // Splits at colons. For "/usr/bin/:bin::/opt/x" the first entry is trimmed to "/usr/bin" and is
  // already listed, "bin" and the empty entry are skipped, and "/opt/x/codex" is appended. The <=
  // lets an empty string or a trailing colon yield one last empty entry, which is skipped too.
  while (begin <= searchPath.size()) {
    std::size_t end = searchPath.find(':', begin);
    if (end == std::string::npos) end = searchPath.size();
    std::string directory = searchPath.substr(begin, end - begin);
    begin = end + 1;
    if (directory.empty() || directory.front() != '/') continue;
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    std::string candidate = directory == "/" ? "/codex" : directory + "/codex";
    // A duplicate keeps its earlier position, so the fixed places stay ahead of whatever PATH
    // adds.
    if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
      candidates.push_back(std::move(candidate));
    }
  }
  return candidates;
}

CodexDesktopClient::CodexDesktopClient(CodexDesktopClientConfiguration configuration, LocalProcessRunning& runner,
                                       MonotonicClock& clock)
    : configuration_(std::move(configuration)), runner_(runner), clock_(clock) {
  std::string root = canonicalDirectoryURL(configuration_.stateDirectory.fileSystemPath()).fileSystemPath();
  // The trailing slash goes so that the joined paths have single separators; a root of "/" becomes
  // empty and gives "/CodexIntegration".
  if (!root.empty() && root.back() == '/') root.pop_back();
  integration_ = root + "/CodexIntegration";
  marketplace_ = integration_ + "/marketplace";
}

std::map<std::string, std::string> CodexDesktopClient::commandEnvironment(const UserEnvironment& user) {
  // The child gets this fixed PATH, not the user's; the user's PATH serves only to find the tool.
  std::map<std::string, std::string> environment{
      {"HOME", userHomeDirectory(user)}, {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {"LANG", "en_US.UTF-8"}};
  if (const char* home = user.variable ? user.variable("CODEX_HOME") : nullptr) environment.emplace("CODEX_HOME", home);
  return environment;
}

// Expects a path with its links already resolved. After checking the file itself it climbs through
// the parents, for example "/usr/bin/codex", "/usr/bin", "/usr", "/", and one failing level
// rejects the whole path, because whoever can write to a directory can replace what lies below it.
bool CodexDesktopClient::isTrustedCodexClient(const FileURL& resolvedURL) {
  const std::string& resolvedPath = resolvedURL.fileSystemPath();
  struct stat info {};
  if (resolvedPath.empty() || resolvedPath.front() != '/') return false;
  if (::lstat(resolvedPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (!isExecutableByMode(resolvedPath)) return false;
  const uid_t user = ::geteuid();
  std::string path = resolvedPath;
  for (;;) {
    if (::lstat(path.c_str(), &info) != 0) return false;
    // A link here appeared after the path was resolved.
    if (S_ISLNK(info.st_mode)) return false;
    if (info.st_uid != 0 && info.st_uid != user) return false;
    // Mode 0755 has neither bit and passes; 0775 has the group bit and fails. A directory with
    // mode 1777 passes only when root owns it.
    const bool writableByOthers = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool rootStickyDirectory = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0 && info.st_uid == 0;
    if (writableByOthers && !rootStickyDirectory) return false;
    // Reached after the root directory has passed the same tests as the levels below it.
    if (path == "/") return true;
    path = parentOf(path);
  }
}

bool CodexDesktopClient::isTrustedMeetingServer(const std::string& path) {
  struct stat info {};
  // Unlike the client check, root's ownership is not accepted and the parents are not examined.
  // Requiring one link excludes a file that can also be reached, and changed, under a second name.
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && info.st_nlink == 1;
}

std::optional<std::string> CodexDesktopClient::locateCommandLineTool(
    const std::optional<std::string>& configuredToolPath, const std::vector<std::string>& candidates) {
  // A configured path replaces the candidates entirely: when it fails to resolve or fails the
  // checks, the result is nullopt, with no fallback.
  std::optional<std::string> chosen = configuredToolPath;
  if (!chosen) {
    for (const std::string& candidate : candidates) {
      // The first candidate that exists decides. If it is then rejected, later ones are not tried.
      if (exists(candidate)) {
        chosen = candidate;
        break;
      }
    }
  }
  if (!chosen) return std::nullopt;
  std::optional<std::string> resolved = realPath(*chosen);
  if (!resolved) return std::nullopt;
  // The swap comes before the check, so that ownership and modes are tested on the file that will
  // be executed.
  if (std::optional<std::string> native = nativeExecutableOfWrapper(*resolved)) resolved = native;
  if (!isTrustedCodexClient(FileURL::file(*resolved))) return std::nullopt;
  return resolved;
}

std::vector<std::string> CodexDesktopClient::clientLocations() const {
  if (configuration_.configuredToolPath) return {*configuration_.configuredToolPath};
  return configuration_.toolCandidates;
}

Task<FileURL> CodexDesktopClient::cliURL() {
  co_await hopTo(executor());
  std::optional<std::string> tool =
      locateCommandLineTool(configuration_.configuredToolPath, configuration_.toolCandidates);
  if (!tool) failDesktopClient(CodexPluginFailure::Case::clientUnavailable);
  co_return FileURL::file(*tool);
}

Task<std::string> CodexDesktopClient::run(FileURL executable, std::vector<std::string> arguments) {
  co_await hopTo(executor());
  LocalProcessInvocation invocation;
  invocation.executableURL = executable;
  invocation.arguments = std::move(arguments);
  invocation.environment = configuration_.environment;
  invocation.maximumStandardOutputByteCount = kMaximumStandardOutputByteCount;
  // Debian has no empty directory for this; "/" holds nothing of ours.
  invocation.currentDirectoryURL = FileURL::directory("/");

  LocalProcessRunning* runner = &runner_;
  // The run is a task of its own, so that both the timer and the waiting caller can cancel it
  // through copies of one handle.
  TaskHandle<LocalProcessResult> running =
      spawnDetached(TaskPriority::medium, [runner, invocation]() -> Task<LocalProcessResult> {
        Task<LocalProcessResult> runs = runner->run(invocation);
        LocalProcessResult result = co_await std::move(runs);
        co_return result;
      });
  // The time limit cancels the run, which stops the process and waits for it.
  auto timedOut = std::make_shared<std::atomic<bool>>(false);
  MonotonicClock* clock = &clock_;
  const auto timeout = configuration_.commandTimeout;
  TaskHandle<void> timer = spawnDetached(TaskPriority::medium, [running, timedOut, clock, timeout]() mutable -> Task<void> {
    try {
      // Cancelling the timer ends this sleep with CancellationError, and the timer returns without
      // touching the run.
      co_await sleepFor(*clock, timeout);
    } catch (const CancellationError&) {
      co_return;
    }
    // Set before the cancel: the waiter may wake at once, and without the flag it would report a
    // timeout as the caller's cancellation.
    timedOut->store(true);
    running.cancel();
  });

  std::optional<LocalProcessResult> result;
  std::exception_ptr failure;
  try {
    Task<LocalProcessResult> waiting =
        withCancellationHandler([running]() mutable { running.cancel(); }, [running] { return awaitResult(running); });
    result = co_await std::move(waiting);
  } catch (...) {
    // Kept for later so that the timer is cancelled on success and failure alike.
    failure = std::current_exception();
  }
  timer.cancel();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const CancellationError&) {
      // Timeout and caller cancellation arrive as the same exception, and the flag tells them
      // apart. It is read only here, so a run that finishes normally just as the timer fires still
      // counts as a success.
      if (timedOut->load()) failDesktopClient(CodexPluginFailure::Case::timedOut);
      throw CancellationError();
    } catch (...) {
      failDesktopClient(CodexPluginFailure::Case::operationFailed);
    }
  }
  if (result->exitStatus != 0) failDesktopClient(CodexPluginFailure::Case::operationFailed);
  co_return std::move(result->standardOutput);
}

Task<CodexMarketplaceList> CodexDesktopClient::marketplaceList(FileURL executable) {
  Task<std::string> listing = run(std::move(executable), {"plugin", "marketplace", "list", "--json"});
  std::string output = co_await std::move(listing);
  co_return decodeCodexMarketplaceList(output);
}

Task<std::vector<CodexConfiguredMCP>> CodexDesktopClient::configuredMCPServers(FileURL executable) {
  Task<std::string> listing = run(std::move(executable), {"mcp", "list", "--json"});
  std::string output = co_await std::move(listing);
  co_return decodeCodexConfiguredMCPs(output);
}

Task<CodexInstalledPlugins> CodexDesktopClient::installedPlugins(FileURL executable) {
  co_await hopTo(executor());
  // Does not go through run(): the request uses the app server's own timing, but the same child
  // environment as the commands.
  Task<Json> asking = CodexAppServer::request("plugin/installed", {}, std::move(executable),
                                              configuration_.environment, std::nullopt, clock_,
                                              configuration_.appServerTiming);
  Json result = co_await std::move(asking);
  co_return decodeCodexInstalledPlugins(result);
}

void CodexDesktopClient::prepareIntegrationDirectory() const {
  const std::string parent = parentOf(integration_);
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) throwFileError("mkdir", parent, error.value());
  struct stat info {};
  // lstat sees a link as itself, so a link at this path is not followed or replaced; the directory
  // check below rejects it. That check also covers a directory created just now.
  if (::lstat(integration_.c_str(), &info) != 0) {
    if (errno != ENOENT) throwFileError("lstat", integration_, errno);
    createPrivateDirectory(integration_);
  }
  if (!isPlainDirectory(integration_)) failDesktopClient(CodexPluginFailure::Case::sourceConflict);
}

CodexMarketplacePackage CodexDesktopClient::stagedPackage() const {
  if (!isPlainDirectory(integration_)) failDesktopClient(CodexPluginFailure::Case::sourceConflict);
  const std::string copy = marketplace_ + "/" + kCodexPackageCopyDirectory;
  // Both levels must be real directories before anything is loaded through them.
  if (!isPlainDirectory(marketplace_) || !isPlainDirectory(copy)) failDesktopClient(CodexPluginFailure::Case::packageInvalid);
  return CodexMarketplacePackage::load(copy);
}

void CodexDesktopClient::publishMarketplace(const std::string& staging, bool exchanging) const {
  // Codex sees the whole previous marketplace or the whole new one: one
  // rename that never replaces, or that swaps the two directories.
  const unsigned int flags = exchanging ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, marketplace_.c_str(), flags) != 0) {
    failDesktopClient(CodexPluginFailure::Case::operationFailed);
  }
}

void CodexDesktopClient::removeItemIfPresent(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return;
  // Removal errors are dropped, so that cleanup inside a catch block cannot replace the failure
  // being reported.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void CodexDesktopClient::publishPackage(const CodexMarketplacePackage& package) const {
  prepareIntegrationDirectory();
  // Staging lies in the same directory as the target, since a rename cannot cross file systems;
  // the random name keeps separate attempts apart.
  const std::string staging = integration_ + "/.marketplace-" + Uuid::random().uuidString();
  try {
    package.extract(staging);
    // The written tree is checked before the rename, so a mismatch leaves the published
    // marketplace untouched.
    if (!package.matchesInstalledMarketplace(staging, &CodexDesktopClient::isTrustedMeetingServer)) {
      failDesktopClient(CodexPluginFailure::Case::packageInvalid);
    }
    struct stat info {};
    const bool exchanging = ::lstat(marketplace_.c_str(), &info) == 0;
    publishMarketplace(staging, exchanging);
  } catch (...) {
    // Until the rename succeeds, this path holds just the new copy, so deleting it loses nothing
    // published.
    removeItemIfPresent(staging);
    throw;
  }
  // After an exchange the staging path holds the previous marketplace.
  removeItemIfPresent(staging);
}

}  // namespace korvello
