/*
 * Finds a model on disk or fetches it through a hub client. ModelInfo yields two forms of the same
 * location: a glob pattern for the hub and a plain path for the disk. Resolving goes from cheap to
 * costly: a given folder, then a local copy that passes an offline snapshot, then a snapshot from
 * the hub. hasLocalFiles is a quick filter in front of the offline snapshot, and modelURLIfExists
 * has the last word on each folder resolveModel tries. The methods share nothing but the
 * configuration.
 */
#include "libs/brintholm_core/model_downloader.h"

#include <filesystem>

#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/model_utilities.h"

namespace brintholm {

namespace fs = std::filesystem;
using korvello::Task;

namespace {

std::string joined(const std::string& base, const std::string& component) {
  return (fs::path(base) / component).string();
}

}  // namespace

std::string ModelInfo::downloadPattern() const {
  return name + "/" + version.value_or("*") + "/" + variant.value_or("*") + "/*";
}

// Missing parts are left out here, not starred: base "/b" with only variant v1 gives "/b/seg/v1".
std::string ModelInfo::modelURL(const std::string& baseURL) const {
  std::string url = joined(baseURL, name);
  if (version) url = joined(url, *version);
  if (variant) url = joined(url, *variant);
  return url;
}

std::string ModelInfo::description() const {
  std::string text = name;
  if (version) text += "/" + *version;
  if (variant) text += "/" + *variant;
  return text;
}

std::string ModelInfo::debugDescription() const {
  std::string units;
  // Switching on the number lets a value outside the named units reach the default branch and
  // print as unknown.
  switch (static_cast<int>(computeUnits)) {
    case 0: units = "cpuOnly"; break;
    case 1: units = "cpuAndGPU"; break;
    case 2: units = "all"; break;
    case 3: units = "cpuAndNeuralEngine"; break;
    default: units = "unknown"; break;
  }
  return "ModelInfo(name: " + name + ", version: " + version.value_or("nil") + ", variant: " + variant.value_or("nil") +
         ", computeUnit: " + units + ")";
}

// For name "seg" and "/base/seg/3.1" the last component "3.1" doesn't match, the next one up does,
// and its parent "/base" is returned. The nearest match wins when the name occurs twice.
std::optional<std::string> ModelInfo::findBaseFolder(const std::string& url) const {
  fs::path current(url);
  for (;;) {
    std::size_t components = 0;
    for (auto it = current.begin(); it != current.end(); ++it) ++components;
    // This check ends the loop: the parent of "/" is "/" itself, so without it an absolute path
    // with no match would never stop. It also means a lone relative "seg" gives nullopt, as
    // nothing stands above it.
    if (components < 2) return std::nullopt;
    if (current.filename() == name) return current.parent_path().string();
    current = current.parent_path();
  }
}

ModelDownloader::ModelDownloader(ModelDownloadConfig config) : config_(std::move(config)) {}

// The braces fill the configuration by position, so the order must follow the field order of
// ModelDownloadConfig. The download base and the model folder stay unset.
ModelDownloader::ModelDownloader(std::string endpoint, std::string repoName, std::optional<std::string> modelToken,
                                 std::string revision, bool useBackgroundSession)
    : ModelDownloader(ModelDownloadConfig{std::nullopt, std::move(repoName), std::move(modelToken), std::nullopt,
                                          useBackgroundSession, std::move(endpoint), std::move(revision)}) {}

// The caller's base wins over the configured one; the result may still be empty.
std::optional<std::string> ModelDownloader::baseFolder(const std::optional<std::string>& downloadBase) const {
  if (downloadBase) return downloadBase;
  return config_.downloadBase;
}

HubApi ModelDownloader::hub(const std::optional<std::string>& downloadBase, std::optional<bool> offline) const {
  return HubApi(downloadBase, config_.modelToken, config_.endpoint, config_.useBackgroundSession, offline);
}

// The arguments are taken by value because a coroutine can outlive the caller's temporaries. The
// base goes to the client as given, without the fallback in baseFolder, which is why resolveModel
// passes one it has already resolved.
Task<std::string> ModelDownloader::downloadModel(ModelInfo modelInfo, std::optional<std::string> downloadBase,
                                                 std::optional<bool> useOfflineMode) const {
  std::string pattern = modelInfo.downloadPattern();
  HubApi client = hub(downloadBase, useOfflineMode);
  HubApi::Repo repo{config_.modelRepo, HubApi::RepoType::models};
  // An unset optional doesn't equal true, so both unset and false take the else branch and are
  // logged as false. An explicit offline request lists the files first, so that an empty match
  // becomes a clear error.
  if (useOfflineMode == true) {
    Logging::debug("[ModelDownloader] Searching for models matching \"" + pattern + "\" in " + config_.modelRepo);
    Task<std::vector<std::string>> listing = client.listFiles(repo, config_.revision, {pattern});
    std::vector<std::string> names = co_await std::move(listing);
    if (names.empty()) {
      throw ModelDownloaderError::modelUnavailable("No models found matching \"" + pattern + "\" in " + config_.modelRepo);
    }
    Logging::debug("[ModelDownloader] Downloading model " + pattern + " with offline mode: true");
  } else {
    Logging::debug("[ModelDownloader] Downloading model " + pattern + " with offline mode: false");
  }
  Task<std::string> snapshotting = client.snapshot(repo, config_.revision, {pattern}, nullptr);
  std::string folder = co_await std::move(snapshotting);
  co_return folder;
}

// Like downloadModel, this uses the base exactly as passed; the resolve methods call baseFolder
// beforehand.
std::string ModelDownloader::localRepoLocation(std::optional<std::string> downloadBase) const {
  return hub(downloadBase, std::nullopt).localRepoLocation({config_.modelRepo, HubApi::RepoType::models});
}

// The states reported depend on the source: none for a model folder, just downloaded for the local
// copy, and downloading then downloaded for a fetch. If the fetch fails, downloading stays the
// last state reported, and an exception from downloadModel passes through to the caller.
Task<std::string> ModelDownloader::resolveModel(std::string name, ModelInfo modelInfo,
                                                std::optional<std::string> modelFolder,
                                                std::optional<std::string> downloadBase, bool download,
                                                ModelStateCallback modelStateCallback) const {
  auto report = [&](ModelState state) {
    // The callback may be empty, and calling an empty std::function throws.
    if (modelStateCallback) modelStateCallback(state);
  };
  // The argument replaces the configured folder instead of adding to it. A folder without the
  // model is no error; the search just moves on.
  std::optional<std::string> folder = modelFolder ? modelFolder : config_.modelFolder;
  if (folder) {
    if (std::optional<std::string> found = modelURLIfExists(modelInfo.modelURL(*folder), name)) {
      Logging::debug("[ModelDownloader] Found " + name + " in model folder");
      co_return *found;
    }
  }
  std::optional<std::string> base = baseFolder(downloadBase);

  // The local copy is validated offline, from its records: nothing is sent,
  // so files present are found without a network.
  std::optional<std::string> local;
  std::string repoFolder = localRepoLocation(base);
  std::string pattern = modelInfo.downloadPattern();
  // Skips the snapshot check when there is plainly nothing on disk to validate.
  if (hasLocalFiles(pattern, repoFolder)) {
    try {
      HubApi client = hub(base, true);
      Task<std::string> validating =
          client.snapshot({config_.modelRepo, HubApi::RepoType::models}, config_.revision, {pattern}, nullptr);
      local = co_await std::move(validating);
    } catch (const std::exception&) {
      // A failed check counts as having no local copy, so the download below still gets its
      // chance.
      local.reset();
    }
  }
  if (local) {
    if (std::optional<std::string> found = modelURLIfExists(modelInfo.modelURL(*local), name)) {
      Logging::debug("[ModelDownloader] Found existing " + name + " in cache");
      report(ModelState::downloaded);
      co_return *found;
    }
  }
  // This comes before the downloading state is reported, so a caller that forbids downloads gets
  // the error and no state.
  if (!download) throw ModelDownloaderError::modelUnavailable("No model found for " + name + " (download disabled)");
  report(ModelState::downloading);
  Task<std::string> downloading = downloadModel(modelInfo, base, std::nullopt);
  std::string downloaded = co_await std::move(downloading);
  // A snapshot can succeed without matching any file, so the model's presence is checked again
  // before success is reported.
  if (std::optional<std::string> found = modelURLIfExists(modelInfo.modelURL(downloaded), name)) {
    Logging::debug("[ModelDownloader] Downloaded " + name);
    report(ModelState::downloaded);
    co_return *found;
  }
  throw ModelDownloaderError::modelUnavailable("No model found for " + name);
}

Task<std::string> ModelDownloader::resolveModelPath(std::string name, ModelInfo modelInfo,
                                                    std::optional<std::string> modelFolder,
                                                    std::optional<std::string> downloadBase, bool download,
                                                    ModelStateCallback modelStateCallback) const {
  // Goes through the virtual resolveModel, so an override of that method takes effect here too.
  Task<std::string> resolving = resolveModel(std::move(name), std::move(modelInfo), std::move(modelFolder),
                                             std::move(downloadBase), download, std::move(modelStateCallback));
  std::string url = co_await std::move(resolving);
  co_return url;
}

bool ModelDownloader::hasLocalFiles(const std::string& pattern, const std::string& repoFolder) {
  std::vector<std::string> kept;
  std::size_t start = 0;
  // The bound includes the size because a trailing slash moves start to the very end, where substr
  // still returns an empty piece.
  while (start <= pattern.size()) {
    std::size_t slash = pattern.find('/', start);
    std::string piece = pattern.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!piece.empty()) {
      if (piece.find('*') != std::string::npos) break;
      kept.push_back(piece);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // A pattern that opens with a star names no folder. Without this check the whole repository
  // folder would be tested instead.
  if (kept.empty()) return false;
  fs::path folder(repoFolder);
  for (const std::string& piece : kept) folder /= piece;
  // With an error code, an unreadable path gives false instead of an exception.
  std::error_code error;
  if (!fs::exists(folder, error)) return false;
  fs::directory_iterator entries(folder, error);
  return !error && entries != fs::directory_iterator();
}

Task<std::string> ModelDownloader::resolveRepo(std::vector<std::string> patterns,
                                               std::optional<std::string> downloadBase, bool download,
                                               ProgressCallback progressCallback) const {
  std::optional<std::string> base = baseFolder(downloadBase);
  std::string repoFolder = localRepoLocation(base);
  HubApi::Repo repo{config_.modelRepo, HubApi::RepoType::models};
  // All patterns must have something on disk before validation is tried. An empty list leaves this
  // true and goes straight to validation.
  bool complete = true;
  for (const std::string& pattern : patterns) complete = complete && hasLocalFiles(pattern, repoFolder);
  if (complete) {
    std::string failure;
    try {
      HubApi client = hub(base, true);
      Task<std::string> validating = client.snapshot(repo, config_.revision, patterns, nullptr);
      std::string folder = co_await std::move(validating);
      Logging::debug("[ModelDownloader] Found valid local cache at " + folder);
      co_return folder;
    } catch (const std::exception& error) {
      // The reason is kept for the log line, since the caller would otherwise not learn why a
      // present copy was passed over.
      failure = error.what();
    }
    Logging::debug("[ModelDownloader] Local cache for '" + config_.modelRepo + "' didn't validate (" + failure +
                   "); re-resolving.");
  }
  if (!download) {
    throw ModelDownloaderError::modelUnavailable("No valid local models found for repo '" + config_.modelRepo +
                                                 "' and download is disabled.");
  }
  // A second client is needed because the one above was forced offline; this one leaves the mode
  // unset.
  HubApi client = hub(base, std::nullopt);
  Logging::info("[ModelDownloader] Downloading " + std::to_string(patterns.size()) + " model(s) from " +
                config_.modelRepo + "...");
  // The callback is captured by value, so the handler owns its copy and doesn't depend on this
  // coroutine's frame. It also absorbs an empty callback.
  HubApi::ProgressHandler handler = [progressCallback](const std::shared_ptr<korvello::Progress>& progress) {
    if (progressCallback) progressCallback(progress);
  };
  Task<std::string> downloading = client.snapshot(repo, config_.revision, patterns, handler);
  std::string folder = co_await std::move(downloading);
  Logging::info("[ModelDownloader] Download complete: " + folder);
  co_return folder;
}

// Asks the client for the listing directly, with no hasLocalFiles check and no snapshot.
Task<std::vector<std::string>> ModelDownloader::fetchFilenames(std::vector<std::string> patterns,
                                                              std::optional<std::string> downloadBase) const {
  HubApi client = hub(baseFolder(downloadBase), std::nullopt);
  Task<std::vector<std::string>> listing =
      client.listFiles({config_.modelRepo, HubApi::RepoType::models}, config_.revision, std::move(patterns));
  std::vector<std::string> names = co_await std::move(listing);
  co_return names;
}

std::optional<std::string> ModelDownloader::modelURLIfExists(const std::string& folder, const std::string& name) const {
  fs::path candidate = ModelUtilities::detectModelURL(folder, name);
  std::error_code error;
  // symlink_status looks at the link and not its target, so a link counts as present even if its
  // target is gone. With the error code, a failed lookup ends in nullopt.
  if (fs::exists(fs::symlink_status(candidate, error))) return candidate.string();
  return std::nullopt;
}

}  // namespace brintholm
