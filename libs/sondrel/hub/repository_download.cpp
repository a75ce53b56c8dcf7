/*
 * Brings model files from the hub to local disk, either the whole set a repository case needs or
 * one sub-folder of it. Both downloads list the remote tree through a filter, add up the listed
 * sizes for progress and then transfer. The full download goes file by file, passes over what is
 * already there and ends by checking the required names, so it can be run again after a failure.
 * The sub-folder download runs several transfers at once and shares one progress object between
 * them. The downloads and in-memory fetches refuse to start in offline mode, before making a
 * request.
 */
#include "libs/sondrel/hub/repository_download.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/concurrency/bounded_task_group.h"
#include "core/durable_write.h"
#include "core/relative_path.h"
#include "core/unique_fd.h"
#include "libs/sondrel/hub/hub_limits.h"
#include "libs/sondrel/hub/hub_tree_lister.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/model_registry.h"
#include "libs/sondrel/hub/resumable_download.h"
#include "libs/sondrel/hub/retry_policy.h"

namespace sondrel {

namespace fs = std::filesystem;

namespace {

// The full download scales its progress by this, so it ends at 0.5 and not 1.0; half of the bytes
// done reports as 0.25.
constexpr double kRepositoryWeight = 0.5;

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// True for the bundle folder itself and for anything below it. The slash in the searched text
// keeps out names that merely continue, such as "x.mlmodelc.txt".
bool insideModelBundle(std::string_view path) {
  return endsWith(path, ".mlmodelc") || endsWith(path, ".mlpackage") ||
         path.find(".mlmodelc/") != std::string_view::npos || path.find(".mlpackage/") != std::string_view::npos;
}

std::string lastComponent(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The configuration is copied into the closure, so the returned fetcher doesn't depend on the
// caller's object staying alive.
PageFetch pagesOn(HubSessionConfiguration configuration) {
  return [configuration](std::string url) { return listTree(std::move(url), configuration); };
}

// The path below the model folder: without the leading sub-path when it has one.
std::string localPath(const std::string& listed, std::optional<std::string_view> sub) {
  // The slash is part of the prefix so that "ANE" strips "ANE/x.bin" to "x.bin" but leaves
  // "ANE-zh/x.bin" whole. A path outside the sub-folder, such as one found at the repository root,
  // is kept as listed.
  if (sub) {
    std::string prefix = std::string(*sub) + "/";
    if (listed.starts_with(prefix)) return listed.substr(prefix.size());
  }
  return listed;
}

void reportRepositoryProgress(const ProgressHandler& handler, double fraction,
                              DownloadPhase phase) {
  if (handler) handler(DownloadProgress{fraction, std::move(phase)});
}

}  // namespace

namespace ModelHub {

// Walks from the root down and replaces a non-directory that stands where a folder is needed. With
// a plain file at "models/a", asking for "models/a/b" removes the file, creates "a", then finds
// "b" missing and creates it. The removing and creating calls take no error code, so their
// failures throw.
void ensureDirectory(const fs::path& directory) {
  std::error_code ec;
  if (fs::is_directory(directory, ec)) return;
  fs::path prefix = directory.root_path();
  for (const fs::path& component : directory.relative_path()) {
    prefix /= component;
    // symlink_status looks at the link itself and the later status call follows it. A link to a
    // folder is therefore kept, while a dangling link counts as existing and is replaced.
    fs::file_status status = fs::symlink_status(prefix, ec);
    if (!fs::exists(status)) {
      fs::create_directories(directory);
      return;
    }
    if (fs::is_directory(fs::status(prefix, ec))) continue;
    logger().warning("Removing file blocking directory creation: " + prefix.string());
    fs::remove(prefix);
    fs::create_directory(prefix);
  }
}

// Serves as the filter for the tree listing. A folder is accepted when it is wanted or merely
// leads to something wanted; a file has to qualify itself. Empty patterns mean no restriction by
// name.
bool shouldIncludeRepositoryPath(std::string_view path, bool isDirectory, std::optional<std::string_view> subPath,
                                 const std::vector<std::string>& patterns) {
  auto patternMatches = [&] {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return path.starts_with(p); });
  };
  // Accepts the parents of a wanted path: "v3" passes for the pattern "v3/fp16/M.mlmodelc/". It
  // also accepts the bundle folder itself, which lacks the pattern's final slash and so fails
  // patternMatches.
  auto patternBelow = [&] {
    std::string withSlash = std::string(path) + "/";
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return std::string_view(p).starts_with(withSlash); });
  };
  const bool bundle = insideModelBundle(path);
  if (!subPath) {
    if (patterns.empty()) return true;
    if (isDirectory) return patternMatches() || patternBelow();
    return patternMatches() || endsWith(path, ".json") || endsWith(path, ".txt");
  }
  const std::string sub(*subPath);
  const bool isSub = path == sub;
  const bool underSub = path.starts_with(sub + "/");
  if (isDirectory) {
    // Lying under the sub-folder is not enough for a bundle once patterns are given. With only
    // "q8/Enc.mlmodelc/" wanted, "q8/Dec.mlmodelc" is turned down as a whole.
    if (bundle) {
      if (patterns.empty()) return isSub || underSub;
      std::string withSlash = std::string(path) + "/";
      return std::any_of(patterns.begin(), patterns.end(),
                         [&](const std::string& p) { return std::string_view(withSlash).starts_with(p); }) ||
             patternBelow();
    }
    return isSub || underSub || (!patterns.empty() && (patternMatches() || patternBelow()));
  }
  if (!underSub) return false;
  // Decided before the extension rule below, which would otherwise let in the .json and .bin files
  // of bundles nobody asked for.
  if (bundle) return patterns.empty() || patternMatches();
  return patterns.empty() || patternMatches() || endsWith(path, ".json") || endsWith(path, ".model") ||
         endsWith(path, ".bin");
}

// Bundles are passed over because they are folders and the listed names are those of files. The
// comparison uses the last component, so a file of that name at any depth counts as found, while
// the result keeps the name as required.
std::set<std::string> looseFilesMissingFromListing(const std::set<std::string>& required,
                                                   const std::set<std::string>& listedNames) {
  std::set<std::string> missing;
  for (const std::string& name : required) {
    if (endsWith(name, ".mlmodelc") || endsWith(name, ".mlpackage")) continue;
    if (!listedNames.contains(lastComponent(name))) missing.insert(name);
  }
  return missing;
}

korvello::Task<void> download(Repo repo, fs::path directory, std::optional<std::string> variant,
                              std::set<std::string> additionalModelNames, DownloadConfig config,
                              ProgressHandler progressHandler, std::optional<HubSessionConfiguration> configuration) {
  const std::string folder = folderName(repo);
  // Checked before the model folder is created, so a refused call leaves nothing on disk.
  if (offlineMode()) throw DownloadError::networkDisabled("download(" + folder + ")");
  logger().info("Downloading " + folder + " from ModelHub...");
  const HubSessionConfiguration session = configuration ? *configuration : ModelHub::session().configuration();
  const fs::path modelFolder = directory / folder;
  fs::create_directories(modelFolder);

  // The caller's additional names are fetched and checked like the required ones.
  std::set<std::string> required = ModelNames::getRequiredModelNames(repo, variant);
  required.insert(additionalModelNames.begin(), additionalModelNames.end());
  const std::optional<std::string_view> sub = subPath(repo);
  std::vector<std::string> patterns;
  for (const std::string& name : required) {
    // The final slash makes each pattern stand for a folder, so it can't match a longer name. A
    // required loose file matches no pattern either; it gets in by its extension or through the
    // root listing below.
    patterns.push_back(sub ? std::string(*sub) + "/" + name + "/" : name + "/");
  }
  reportRepositoryProgress(progressHandler, 0, DownloadPhase{DownloadPhase::Listing{}});
  // The filter captures owned copies of the sub-path and patterns, not references to locals.
  const std::optional<std::string> subText = sub ? std::optional<std::string>(std::string(*sub)) : std::nullopt;
  korvello::Task<std::vector<RemoteFile>> listing = HubTreeLister::listFiles(
      remotePath(repo), subText.value_or(""),
      [subText, patterns](std::string_view path, bool isDirectory) {
        return shouldIncludeRepositoryPath(path, isDirectory, subText, patterns);
      },
      pagesOn(session));
  std::vector<RemoteFile> files = co_await std::move(listing);

  // Loose files of a sub-folder case may lie elsewhere in the repository. If "vocab.json" is not
  // listed under "q8", the whole repository is listed for files of that name, and a hit at the
  // root is stored directly in the model folder.
  if (sub) {
    std::set<std::string> listedNames;
    for (const RemoteFile& file : files) listedNames.insert(lastComponent(file.path));
    std::set<std::string> loose = looseFilesMissingFromListing(required, listedNames);
    if (!loose.empty()) {
      std::set<std::string> looseNames;
      for (const std::string& name : loose) looseNames.insert(lastComponent(name));
      korvello::Task<std::vector<RemoteFile>> rootListing = HubTreeLister::listFiles(
          remotePath(repo), "",
          [looseNames](std::string_view path, bool isDirectory) {
            return !isDirectory && looseNames.contains(lastComponent(path));
          },
          pagesOn(session));
      std::vector<RemoteFile> found = co_await std::move(rootListing);
      files.insert(files.end(), found.begin(), found.end());
    }
  }

  logger().info(fmt::format("Found {} files to download", files.size()));
  std::int64_t totalSize = 0;
  // A negative size counts as zero so it can't lower the total, and the sum stops at the maximum
  // instead of overflowing.
  for (const RemoteFile& file : files) totalSize = saturatingAdd(totalSize, std::max<std::int64_t>(file.size, 0));
  std::int64_t bytesDone = 0;
  const std::size_t n = files.size();
  for (std::size_t i = 0; i < n; ++i) {
    const RemoteFile& file = files[i];
    const std::int64_t counted = std::max<std::int64_t>(file.size, 0);
    const std::string relative = localPath(file.path, sub);
    // The path comes from the remote listing and is joined to modelFolder next, where an absolute
    // path would replace the folder entirely. A refused path is skipped, not thrown; if it was
    // required, the final check reports it.
    if (!korvello::isValidModelResourceRelativePath(relative)) {
      logger().warning("Skipping listed path outside the model folder: " + file.path);
      continue;
    }
    const fs::path destination = modelFolder / relative;
    std::error_code ec;
    // Presence alone counts as done. Its bytes are still added, so progress on a repeated run
    // starts from what is already there.
    if (fs::exists(fs::symlink_status(destination, ec))) {
      bytesDone = saturatingAdd(bytesDone, counted);
      continue;
    }
    ensureDirectory(destination.parent_path());
    // An empty file needs no request: opening it with O_CREAT is the whole step, and the
    // descriptor closes at the end of the block.
    if (file.size == 0) {
      korvello::UniqueFd created(::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      continue;
    }
    // The request needs the full hub path, sub-folder included, while the destination uses the
    // stripped one.
    const std::string url = ModelRegistry::resolveModel(remotePath(repo), percentEncodedPath(file.path));
    TransferProgressHandler inFile;
    if (progressHandler) {
      // bytesDone is captured by value as the base for this file. With 100 bytes in total, 40 done
      // and 20 written, the report is 0.6 * 0.5 = 0.3. A total of zero reports nothing here, which
      // avoids dividing by it.
      inFile = [progressHandler, bytesDone, totalSize, i, n](std::int64_t written, std::int64_t) {
        if (totalSize <= 0) return;
        double t = static_cast<double>(saturatingAdd(written, bytesDone)) / static_cast<double>(totalSize);
        if (t > 1.0 || n < 1) t = 1.0;
        progressHandler(DownloadProgress{kRepositoryWeight * t,
                                         DownloadPhase{DownloadPhase::Downloading{static_cast<std::int64_t>(i),
                                                                                  static_cast<std::int64_t>(n)}}});
      };
    }
    korvello::Task<fs::path> fetching =
        downloadWithRetries(file.path, makeHubRequest(url, config.timeout, session), partialFileFor(destination),
                            file.size, file.sha256, config, inFile, logger());
    fs::path complete = co_await std::move(fetching);
    // Renaming comes last, so a broken transfer leaves no partial file under the final name, where
    // the existence check of the next run would take it for finished.
    korvello::renameItemPOSIX(complete.string(), destination.string());
    bytesDone = saturatingAdd(bytesDone, counted);
    const std::size_t k = i + 1;
    if (k % 10 == 0 || i + 1 == n) logger().info(fmt::format("Downloaded {}/{} files", k, n));
    if (progressHandler) {
      // Falls back to counting files when no listed size is above zero: 3 of 4 files gives 0.75,
      // reported as 0.375.
      double f = totalSize < 1 ? static_cast<double>(k) / static_cast<double>(n)
                               : static_cast<double>(bytesDone) / static_cast<double>(totalSize);
      reportRepositoryProgress(progressHandler, kRepositoryWeight * std::min(f, 1.0),
             DownloadPhase{DownloadPhase::Downloading{static_cast<std::int64_t>(k), static_cast<std::int64_t>(n)}});
    }
  }

  // Looks at the disk, so it covers files from earlier runs as well as names the hub never listed.
  // The error carries the first missing name.
  std::vector<std::string> missing = missingFiles(modelFolder, required);
  if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
  logger().info("Downloaded all required models for " + folder);
}

// Files land at their full hub path below directory, with neither the sub-folder stripped nor the
// repository folder added. shouldSkip is asked about folders as well as files, and an empty one
// keeps everything. No required names are checked at the end.
korvello::Task<void> download(Repo repo, std::string subdirectory, fs::path directory, DownloadConfig config,
                              ProgressHandler progressHandler, std::function<bool(std::string_view)> shouldSkip,
                              std::optional<HubSessionConfiguration> configuration) {
  const std::string folder = folderName(repo);
  if (offlineMode()) throw DownloadError::networkDisabled("download(" + folder + "/" + subdirectory + ")");
  const HubSessionConfiguration session = configuration ? *configuration : ModelHub::session().configuration();
  reportRepositoryProgress(progressHandler, 0, DownloadPhase{DownloadPhase::Listing{}});
  korvello::Task<std::vector<RemoteFile>> listing = HubTreeLister::listFiles(
      remotePath(repo), subdirectory,
      [shouldSkip](std::string_view path, bool) { return !shouldSkip || !shouldSkip(path); }, pagesOn(session));
  const std::vector<RemoteFile> files = co_await std::move(listing);
  const std::size_t n = files.size();
  logger().info(fmt::format("Found {} files in {}", n, subdirectory));
  std::int64_t totalSize = 0;
  for (const RemoteFile& file : files) totalSize = saturatingAdd(totalSize, std::max<std::int64_t>(file.size, 0));
  // An empty listing reports 1.0 at once, since no file will follow to complete the progress.
  reportRepositoryProgress(progressHandler, n == 0 ? 1.0 : 0.0,
         DownloadPhase{DownloadPhase::Downloading{0, static_cast<std::int64_t>(n)}});
  auto progress = std::make_shared<ConcurrentProgress>(totalSize, static_cast<std::int64_t>(n), progressHandler, 1.0);
  // Zero and negative settings become one transfer at a time; converting a negative number to
  // size_t would give a huge bound.
  const std::size_t bound = config.maxConcurrentFiles < 1 ? 1 : static_cast<std::size_t>(config.maxConcurrentFiles);
  // The lambda refers to locals of this coroutine, so the transfers must be awaited before it
  // returns.
  korvello::Task<void> transfers = korvello::forEachBounded(n, bound, [&](std::size_t i) -> korvello::Task<void> {
    const RemoteFile& file = files[i];
    if (!korvello::isValidModelResourceRelativePath(file.path)) {
      logger().warning("Skipping listed path outside the target folder: " + file.path);
      // A skipped file is still marked complete, so the count can reach n.
      progress->completeFile(static_cast<std::int64_t>(i), 0);
      co_return;
    }
    TransferProgressHandler onProgress;
    if (file.size > 0 && progressHandler) {
      onProgress = [progress, i](std::int64_t written, std::int64_t) {
        progress->updateInFlight(static_cast<std::int64_t>(i), written);
      };
    }
    korvello::Task<DownloadOutcome> fetching = downloadFile(file.path, file.size, remotePath(repo),
                                                            directory / file.path, config, session, onProgress,
                                                            file.sha256);
    DownloadOutcome outcome = co_await std::move(fetching);
    // c counts completions, which can come in a different order from i. With 12 files a line is
    // logged at 5, 10 and 12, unless the file finishing at that count was already present.
    const std::int64_t c = progress->completeFile(static_cast<std::int64_t>(i), file.size);
    if (outcome != DownloadOutcome::alreadyPresent && (c % 5 == 0 || c == static_cast<std::int64_t>(n))) {
      logger().info(fmt::format("Downloaded {}/{} {} files", c, n, subdirectory));
    }
  });
  co_await std::move(transfers);
  logger().info(fmt::format("Downloaded {} from {}", subdirectory, folder));
}

korvello::Task<std::string> fetchFile(std::string url, std::string description, int maxAttempts, double minBackoff) {
  if (offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
  const korvello::HttpRequest request = makeHubRequest(url, 1800);
  korvello::Task<std::string> fetching = RetryPolicy::runForFile<std::string>(
      description, maxAttempts, minBackoff, logger(), RetryPolicy::fileDeadline(hubLimits().maxInMemoryBodyBytes),
      [&](int, std::chrono::milliseconds left) {
        // Each attempt works on its own copy of the request, limited to the time left, so retries
        // share one deadline instead of each starting a new one.
        korvello::HttpRequest bounded = request;
        bounded.totalLimit = left;
        return fetchFileAttempt(description, std::move(bounded));
      });
  co_return co_await std::move(fetching);
}

// Makes a single request with no retry loop here, unlike fetchFile, and returns the HubBody in
// place of a plain string.
korvello::Task<HubBody> fetchWithAuth(std::string url) {
  if (offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + url + ")");
  korvello::Task<HubBody> fetching = performHubDataRequest(makeHubRequest(url, 1800));
  co_return co_await std::move(fetching);
}

}  // namespace ModelHub

// Passes no session configuration, so the download falls back to that of the shared session.
korvello::Task<void> ProductionModelHubNetwork::download(Repo repo, fs::path directory,
                                                         std::optional<std::string> variant,
                                                         std::set<std::string> additionalModelNames,
                                                         DownloadConfig config, ProgressHandler progressHandler) {
  korvello::Task<void> downloading = ModelHub::download(repo, std::move(directory), std::move(variant),
                                                        std::move(additionalModelNames), config,
                                                        std::move(progressHandler));
  co_await std::move(downloading);
}

korvello::Task<std::vector<RemoteFile>> ProductionModelHubNetwork::listFiles(
    std::string repositoryId, std::string path, std::function<bool(std::string_view, bool)> include) {
  korvello::Task<std::vector<RemoteFile>> listing = HubTreeLister::listFiles(
      std::move(repositoryId), std::move(path), std::move(include), pagesOn(ModelHub::session().configuration()));
  co_return co_await std::move(listing);
}

}  // namespace sondrel
