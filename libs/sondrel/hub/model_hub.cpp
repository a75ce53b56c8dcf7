/*
 * Fills and checks the local model cache, loads compiled models from it and retries one failed
 * load, sharing two pieces of process-wide state: an atomic offline flag and a mutex-guarded
 * network object. loadModels runs loadModelsAttempt, passes a failure to
 * detail::prepareRetryAfterFirstFailure and, if that agrees, runs the attempt again, whose own
 * missing-file check fetches what was deleted. Callers with their own load function go through
 * detail::prepareCache, which also looks for partial files. Errors are kept as std::exception_ptr
 * and dealt with after the catch block, because C++ forbids co_await inside a handler.
 */
#include "libs/sondrel/hub/model_hub.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/error.h"
#include "core/file_error.h"
#include "core/posix_file.h"
#include "libs/sondrel/hub/hub_errors.h"
#include "libs/sondrel/hub/repository_download.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/runtime/system_info.h"
#include "libs/sondrel/runtime/user_directories.h"

namespace sondrel::ModelHub {
namespace {

namespace fs = std::filesystem;

// Read afresh at each check rather than once per load, so a change during a load takes effect at
// the next check.
std::atomic<bool> gOfflineMode{false};

// The default network is built together with the slot, so network() returns a usable object even
// if setNetwork was never called.
struct NetworkSlot {
  std::mutex mutex;
  std::shared_ptr<ModelHubNetwork> network = std::make_shared<ProductionModelHubNetwork>();  // guarded by `mutex`
};

NetworkSlot& networkSlot() {
  static NetworkSlot* slot = new NetworkSlot();  // loads may still run during static destruction
  return *slot;
}

// ["a", "b"]
std::string listLiteral(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "]";
}

// Judges by the last extension only: "weights.bin.partial" counts, while a file named just
// ".partial" has no extension and does not. An error during the walk ends it with the answer
// false, as an unreadable folder does.
bool holdsPartialFile(const fs::path& modelURL) {
  std::error_code ec;
  fs::recursive_directory_iterator it(modelURL, ec);
  if (ec) return false;  // cannot look inside: counts as complete
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".partial") return true;
  }
  return false;
}

std::string description(const std::exception_ptr& error) { return errorDescription(error); }

std::string_view computeUnitsName(korvello::MLComputeUnits units) {
  switch (units) {
    case korvello::MLComputeUnits::cpuOnly: return "cpuOnly";
    case korvello::MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case korvello::MLComputeUnits::all: return "all";
    case korvello::MLComputeUnits::cpuAndNeuralAccelerator: return "cpuAndNeuralAccelerator";
  }
  // Reached only for a value outside the listed enumerators. The switch has no default label, so
  // compilers that check enum switches can point out an enumerator added later.
  return "all";
}

// Set difference against the repository's own list: names {a, b} with required {b, c} give {a}.
// The result goes to the download as the extra names, beside the variant that selects the required
// ones.
std::set<std::string> withoutRequired(const std::set<std::string>& names, Repo repo,
                                      const std::optional<std::string>& variant) {
  const auto required = ModelNames::getRequiredModelNames(repo, variant);
  std::set<std::string> additional;
  for (const auto& name : names) {
    if (!required.contains(name)) additional.insert(name);
  }
  return additional;
}

korvello::Task<void> downloadRepository(Repo repo, fs::path directory, std::optional<std::string> variant,
                                        std::set<std::string> additional, DownloadConfig config,
                                        ProgressHandler progressHandler) {
  // This local reference keeps the network object alive across the suspension below, even if
  // setNetwork replaces it while the transfer runs.
  std::shared_ptr<ModelHubNetwork> hub = network();
  korvello::Task<void> downloading =
      hub->download(repo, std::move(directory), std::move(variant), std::move(additional), config,
                    std::move(progressHandler));
  co_await std::move(downloading);
}

void report(const ProgressHandler& handler, double fraction, DownloadPhase phase) {
  // Handlers are optional, and calling an empty std::function would throw std::bad_function_call.
  if (handler) handler(DownloadProgress{fraction, std::move(phase)});
}

}  // namespace

bool offlineMode() { return gOfflineMode.load(); }
void setOfflineMode(bool offline) { gOfflineMode.store(offline); }

void clearForForcedDownload(const fs::path& folder, Repo repo) {
  if (offlineMode()) throw DownloadError::networkDisabled("download(" + folderName(repo) + ")");
  std::error_code ignored;
  // Removal errors are dropped, so returning normally does not prove that the folder is gone.
  fs::remove_all(folder, ignored);
}

std::shared_ptr<ModelHubNetwork> network() {
  auto& slot = networkSlot();
  std::lock_guard lock(slot.mutex);
  // Returns a copy of the pointer, so the lock is held only for the copy and never during a
  // transfer.
  return slot.network;
}

void setNetwork(std::shared_ptr<ModelHubNetwork> network) {
  auto& slot = networkSlot();
  std::lock_guard lock(slot.mutex);
  // The last reference to the replaced network may be released here with the mutex held, so its
  // destructor must not call network() or setNetwork().
  slot.network = network ? std::move(network) : std::make_shared<ProductionModelHubNetwork>();
}

korvello::Task<void> downloadThroughNetwork(Repo repo, std::filesystem::path directory,
                                            std::optional<std::string> variant, ProgressHandler progressHandler,
                                            std::function<std::exception_ptr(std::string)> failure) {
  std::exception_ptr error;
  try {
    const std::shared_ptr<ModelHubNetwork> hub = network();
    // The empty set means no names beyond those the repository and variant ask for.
    korvello::Task<void> transfer = hub->download(repo, std::move(directory), std::move(variant), {},
                                                  DownloadConfig::defaultConfig(), std::move(progressHandler));
    co_await std::move(transfer);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return;
  // Cancellation is tested before `failure` gets a chance to wrap the error, so callers further up
  // can still recognise it.
  if (!failure || isCancellationError(error)) std::rethrow_exception(error);
  // Only the text of the error reaches `failure`, not its type. The pointer it returns must not be
  // null, since rethrowing a null exception_ptr is undefined.
  std::rethrow_exception(failure(korvello::describe(error)));
}

const AppLogger& logger() {
  // Never destroyed, like the network slot, so a load still running during static destruction can
  // log.
  static const AppLogger* log = new AppLogger("DownloadUtils");
  return *log;
}

std::vector<std::string> missingFiles(const fs::path& folder, const std::set<std::string>& requiredFiles) {
  std::vector<std::string> missing;
  for (const auto& name : requiredFiles) {
    std::error_code ec;
    // With an error code, exists() answers false instead of throwing, so a path that cannot be
    // examined is listed as missing.
    if (!fs::exists(folder / name, ec)) missing.push_back(name);
  }
  return missing;  // a std::set iterates in ascending order
}

// Stricter than missingFiles for names ending in ".mlmodelc": the folder must pass validation and
// then hold no partial file. Other names need only exist. A folder with "model.onnx" and
// "weights/data.partial" passes validation but is still listed.
std::vector<std::string> missingOrIncompleteFiles(const fs::path& folder, const std::set<std::string>& requiredFiles) {
  std::vector<std::string> missing;
  for (const auto& name : requiredFiles) {
    const fs::path path = folder / name;
    if (name.ends_with(".mlmodelc")) {
      try {
        validateCompiledModel(path, name);
      } catch (const HubFileError&) {
        missing.push_back(name);
        // Skips the partial-file test, which could otherwise list the same name twice.
        continue;
      }
      if (holdsPartialFile(path)) missing.push_back(name);
    } else {
      std::error_code ec;
      if (!fs::exists(path, ec)) missing.push_back(name);
    }
  }
  return missing;
}

void validateCompiledModel(const fs::path& modelURL, std::string_view name) {
  std::error_code ec;
  // One status call serves both checks below, so "not found" and "not a directory" are decided
  // from the same look at the path.
  const fs::file_status status = fs::status(modelURL, ec);
  if (!fs::exists(status)) {
    throw HubFileError(ENOENT, modelURL.string(), fmt::format("Model file not found: {}", name));
  }
  if (!fs::is_directory(status)) {
    throw HubFileError(ENOTDIR, modelURL.string(), fmt::format("Model path is not a directory: {}", name));
  }
  // A compiled model of this platform holds "model.onnx"; the other
  // platform's marker counts as well.
  const fs::path marker = modelURL / "coremldata.bin";
  // Either marker is enough, and only its existence is tested. Its size and content are not read,
  // so a cut-short marker passes here.
  if (!fs::exists(marker, ec) && !fs::exists(modelURL / "model.onnx", ec)) {
    logger().error(fmt::format("Missing coremldata.bin in {}", name));
    throw HubFileError(ENOENT, marker.string(), fmt::format("Missing coremldata.bin in model: {}", name));
  }
}

void deleteCorruptedCache(const fs::path& folder) {
  // Tests the path itself without following a link, so a link whose target is gone still counts as
  // something to delete.
  if (!korvello::lstatPath(folder.string())) return;  // nothing to delete
  try {
    korvello::removeTree(folder.string());
    logger().info("Successfully deleted corrupted cache at " + folder.string());
  } catch (const korvello::FileError& e) {
    // The folder vanished between the check above and the removal, which is the wanted result.
    // Other file errors are only logged, and the caller carries on with whatever remains on disk.
    if (e.errnoValue() == ENOENT) return;
    logger().warning(std::string("Failed to delete cache: ") + e.what());
    logger().info("Will attempt to overwrite during re-download");
  }
}

// With the pattern "offline/a.mlmodelc", the path "offline/a.mlmodelc/model.onnx" matches because
// it lies below it, and the directory "offline" matches because it leads to it.
// "offline/a.mlmodelc2" does not match: the character after the shared part must be '/'. The size
// comparisons come first to keep that index in range.
bool matchesRequiredPath(std::string_view path, bool isDirectory, const std::vector<std::string>& patterns) {
  for (const auto& pattern : patterns) {
    if (path == pattern) return true;
    if (path.size() > pattern.size() && path.starts_with(pattern) && path[pattern.size()] == '/') return true;
    if (isDirectory && pattern.size() > path.size() && std::string_view(pattern).starts_with(path) &&
        pattern[path.size()] == '/') {
      return true;
    }
  }
  return false;
}

std::vector<std::string> truncatedFiles(const std::vector<RemoteFile>& remoteFiles, const fs::path& modelDirectory,
                                        std::optional<std::string_view> subPath) {
  std::vector<std::string> entries;
  for (const auto& file : remoteFiles) {
    // A size of zero or less is taken as unknown, leaving nothing to compare.
    if (file.size <= 0) continue;
    std::string_view relative = file.path;
    if (subPath) {
      const std::string prefix = std::string(*subPath) + "/";
      // Listed paths start at the repository root, but the cache leaves out the sub path: with sub
      // path "offline", "offline/a/model.onnx" is looked up as "a/model.onnx".
      if (relative.starts_with(prefix)) relative.remove_prefix(prefix.size());
    }
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(modelDirectory / relative, ec);
    // On failure file_size returns the largest unsigned value, so the error code must decide. An
    // absent file of 100 published bytes reads as 0/100; a local copy larger than published is not
    // reported.
    const std::int64_t local = ec ? 0 : static_cast<std::int64_t>(size);
    if (local < file.size) entries.push_back(fmt::format("{} ({}/{} bytes)", relative, local, file.size));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

korvello::Task<void> logCacheSizeDiagnosis(Repo repo, fs::path directory, std::set<std::string> requiredNames) {
  if (offlineMode()) co_return;
  const std::string folder = folderName(repo);
  const fs::path modelFolder = directory / folder;
  const auto sub = subPath(repo);
  std::vector<std::string> patterns;
  // The filter sees paths from the repository root, so each name needs the sub path in front;
  // truncatedFiles later takes it off again.
  for (const auto& name : requiredNames) patterns.push_back(sub ? std::string(*sub) + "/" + name : name);

  std::vector<RemoteFile> files;
  std::exception_ptr listingError;
  // A failed listing is caught and logged as a warning, so it cannot replace the load error that
  // the caller is about to rethrow.
  try {
    std::shared_ptr<ModelHubNetwork> hub = network();
    korvello::Task<std::vector<RemoteFile>> listing =
        hub->listFiles(remotePath(repo), sub ? std::string(*sub) : std::string(),
                       [patterns](std::string_view path, bool isDirectory) {
                         return matchesRequiredPath(path, isDirectory, patterns);
                       });
    files = co_await std::move(listing);
  } catch (...) {
    listingError = std::current_exception();
  }
  if (listingError) {
    logger().warning("Load-failure size diagnosis unavailable: " + description(listingError));
    co_return;
  }
  const auto truncated = truncatedFiles(files, modelFolder, sub);
  if (!truncated.empty()) {
    logger().error(fmt::format(
        "Load still failing and {} {} file(s) are smaller than their published ModelHub size \u2014 the cache is "
        "truncated; clear it (ModelHub.clearCache) and re-download: {}",
        truncated.size(), folder, fmt::join(truncated, ", ")));
  } else {
    logger().error(fmt::format(
        "Load still failing but all {} required {} files match their published ModelHub sizes \u2014 the download "
        "is intact and re-downloading cannot fix this. The model likely cannot run on this hardware/OS; try a "
        "different precision or variant.",
        files.size(), folder));
  }
}

// Rethrows the error to sort it by type. True makes prepareRetryAfterFirstFailure keep the cache,
// while false lets it delete the folder, so leaving a case out of these lists has a cost: unlisted
// codes and unknown exception types count as not transient.
bool isTransientNetworkError(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const HubTransportError& e) {
    using Code = HubTransportError::Code;
    switch (e.transportCode()) {
      case Code::timedOut:
      case Code::cannotConnectToHost:
      case Code::cannotFindHost:
      case Code::networkConnectionLost:
      case Code::notConnectedToInternet:
      case Code::dnsLookupFailed:
      case Code::secureConnectionFailed:
      case Code::resourceUnavailable: return true;
      default: return false;
    }
  } catch (const DownloadError& e) {
    switch (e.errorCase()) {
      case DownloadError::Case::rateLimited:
      case DownloadError::Case::stalled:
      case DownloadError::Case::invalidArtifact: return true;
      // The one case that looks at a cause, one level deep: an "HTTP" error with code 503 is
      // transient, 404 is not. The null test comes first because rethrowing a null pointer is
      // undefined.
      case DownloadError::Case::downloadFailed: {
        if (!e.underlying()) return false;
        try {
          std::rethrow_exception(e.underlying());
        } catch (const korvello::Error& underlying) {
          return underlying.domain() == "HTTP" && underlying.code() >= 500 && underlying.code() <= 599;
        } catch (...) {
          return false;
        }
      }
      default: return false;
    }
  } catch (...) {
    return false;
  }
}

// Follows the chain link by link, rethrowing each exception to inspect it. The walk ends at the
// first cancellation, at an exception without a nested cause, or at one not derived from
// std::exception.
bool isCancellationError(const std::exception_ptr& error) {
  std::vector<std::exception_ptr> visited;
  std::exception_ptr current = error;
  while (current) {
    // Meeting the same exception object again means that the chain loops; without this check the
    // walk would never end.
    if (std::find(visited.begin(), visited.end(), current) != visited.end()) return false;
    visited.push_back(current);
    std::exception_ptr next;
    try {
      std::rethrow_exception(current);
    } catch (const korvello::CancellationError&) {
      return true;
    } catch (const std::exception& e) {
      if (const auto* transport = dynamic_cast<const HubTransportError*>(&e);
          transport && transport->transportCode() == HubTransportError::Code::cancelled) {
        return true;
      }
      if (const auto* file = dynamic_cast<const HubFileError*>(&e); file && file->errnoValue() == ECANCELED) {
        return true;
      }
      // std::throw_with_nested throws a type derived from both the original exception and
      // std::nested_exception, hence the cross cast. nested_ptr() is null when there is no cause,
      // which ends the loop.
      if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) next = nested->nested_ptr();
    } catch (...) {
      return false;
    }
    current = next;
  }
  return false;
}

void clearCache(Repo repo, const fs::path& directory) {
  try {
    // Removes only this repository's folder under `directory`; its siblings stay.
    korvello::removeTree((directory / folderName(repo)).string());
  } catch (...) {
    // Clearing is best effort.
  }
}

void clearAllCaches(const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    // Each folder has its own try block, so one that cannot be removed does not stop the rest.
    try {
      korvello::removeTree(folder.string());
    } catch (...) {
      // Clearing is best effort.
    }
  }
  logger().info("All model caches cleared");
}

void clearAllCaches() {
  std::vector<fs::path> folders;
  // A base directory that cannot be determined is left out. If both are unknown, the list is empty
  // and only the closing log line remains.
  if (auto support = applicationSupportDirectory()) folders.push_back(*support / "Sondrel" / "Models");
  if (auto home = homeDirectory()) folders.push_back(*home / ".cache" / "sondrel");
  clearAllCaches(folders);
}

namespace detail {

korvello::Task<void> logHostLine() {
  // loadModels comes through here and so does each of its attempts, so keeping the line to a
  // single appearance is left to logOnce.
  korvello::Task<void> logging = SystemInfo::logOnce(logger());
  co_await std::move(logging);
}

korvello::Task<void> prepareCache(Repo repo, fs::path directory, std::set<std::string> requiredFiles,
                                  std::optional<std::string> variant, DownloadConfig config,
                                  ProgressHandler progressHandler) {
  const std::string folder = folderName(repo);
  const fs::path modelFolder = directory / folder;
  // Uses the check that also finds partial files, so an interrupted download is fetched again
  // before the caller's load runs. Nothing is checked after the download: gaps that remain show up
  // in that load.
  const auto missing = missingOrIncompleteFiles(modelFolder, requiredFiles);
  if (missing.empty()) {
    logger().info("Found " + folder + " locally, no download needed");
    co_return;
  }
  if (offlineMode()) {
    logger().error("Offline mode: required models missing or incomplete at " + modelFolder.string() + ": " +
                   listLiteral(missing));
    throw DownloadError::modelMissing(folder, missing);
  }
  logger().info("Models missing or incomplete in cache at " + modelFolder.string() + ": " + listLiteral(missing));
  // The arguments are copied, not moved, and only the names outside the repository's own list are
  // passed as extras.
  korvello::Task<void> downloading = downloadRepository(repo, directory, variant, withoutRequired(requiredFiles, repo, variant),
                                                        config, progressHandler);
  co_await std::move(downloading);
}

// The order of the tests protects the cache: offline comes first because a deleted folder could
// not be fetched again, then cancellation, which says nothing about the files, then transient
// errors. Only an error that passes all three leads to deletion.
bool prepareRetryAfterFirstFailure(const std::exception_ptr& error, const fs::path& modelFolder) {
  const std::string text = description(error);
  if (offlineMode()) {
    logger().warning("Offline mode: load failed and re-download blocked. " + text);
    return false;
  }
  if (isCancellationError(error)) {
    logger().info("Load cancelled; preserving model cache. " + text);
    return false;
  }
  if (isTransientNetworkError(error)) {
    logger().warning("Load failed with transient network error; preserving model cache for resume. " + text);
    return false;
  }
  logger().warning("First load failed: " + text);
  logger().info("Deleting cache and re-downloading\u2026");
  deleteCorruptedCache(modelFolder);
  // True even if the deletion failed, since deleteCorruptedCache only logs that. The second pass
  // then works on the files left behind.
  return true;
}

}  // namespace detail

korvello::Task<ModelMap> loadModelsAttempt(Repo repo, std::vector<std::string> modelNames, fs::path directory,
                                           korvello::MLComputeUnits computeUnits, std::optional<std::string> variant,
                                           DownloadConfig config, ProgressHandler progressHandler) {
  korvello::Task<void> hostLine = detail::logHostLine();
  co_await std::move(hostLine);
  korvello::createDirectories(directory.string());

  const std::string folder = folderName(repo);
  const fs::path modelFolder = directory / folder;
  const std::set<std::string> named(modelNames.begin(), modelNames.end());
  const std::set<std::string> additional = withoutRequired(named, repo, variant);
  // The check covers the repository's required names plus the caller's extras, though only
  // `modelNames` are loaded. With required {a, b} and named {b, c}, a, b and c must exist, but
  // just b and c are loaded.
  std::set<std::string> toCheck = ModelNames::getRequiredModelNames(repo, variant);
  toCheck.insert(additional.begin(), additional.end());

  // Looks at existence only, so an incomplete model folder passes here. If it then fails in
  // validation or loading, loadModels can delete the folder, and the next attempt finds the names
  // missing and downloads them.
  const auto missing = missingFiles(modelFolder, toCheck);
  if (!missing.empty()) {
    if (offlineMode()) {
      logger().error("Offline mode: required models missing at " + modelFolder.string() + ": " + listLiteral(missing));
      throw DownloadError::modelMissing(folder, missing);
    }
    logger().info("Models not found in cache at " + modelFolder.string());
    korvello::Task<void> downloading = downloadRepository(repo, directory, variant, additional, config, progressHandler);
    co_await std::move(downloading);
  } else {
    logger().info("Found " + folder + " locally, no download needed");
    // Nothing was downloaded, so progress jumps straight to the point where the loading half
    // begins.
    report(progressHandler, 0.5, DownloadPhase{DownloadPhase::Downloading{0, 0}});
  }

  const korvello::MLModelConfiguration configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
  logger().debug(fmt::format("Loading {} model(s) of {} for compute units {}; every model runs on the processor",
                             modelNames.size(), folder, computeUnitsName(computeUnits)));
  // Filled model by model and returned only when all have loaded; an exception on the way discards
  // those already loaded.
  ModelMap models;
  const double total = static_cast<double>(modelNames.size());
  for (std::size_t i = 0; i < modelNames.size(); ++i) {
    const std::string& name = modelNames[i];
    const fs::path modelURL = modelFolder / name;
    // Runs before the load so that a broken folder is reported as a HubFileError naming the model.
    validateCompiledModel(modelURL, name);
    // Loading fills the upper half: with four models the steps are 0.5, 0.625, 0.75 and 0.875, and
    // 1.0 follows after the loop. An empty list never enters the loop, so `total` is not used as a
    // zero divisor.
    report(progressHandler, 0.5 + 0.5 * static_cast<double>(i) / total, DownloadPhase{DownloadPhase::Compiling{name}});
    const auto started = std::chrono::steady_clock::now();
    std::shared_ptr<korvello::MLModel> model =
        co_await korvello::runBlocking([&] { return korvello::MLModel::load(modelURL, configuration); });
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // A name given twice is loaded twice, and the later model replaces the earlier one under the
    // same key.
    models[name] = std::move(model);
    logger().info(fmt::format("Compiled model {} in {:.2f} ms :: {}", name, milliseconds, SystemInfo::summary()));
  }
  // The empty name marks the end: no single model is being compiled any more.
  report(progressHandler, 1.0, DownloadPhase{DownloadPhase::Compiling{""}});
  co_return models;
}

korvello::Task<ModelMap> loadModels(Repo repo, std::vector<std::string> modelNames, fs::path directory,
                                    korvello::MLComputeUnits computeUnits, std::optional<std::string> variant,
                                    DownloadConfig config, ProgressHandler progressHandler) {
  korvello::Task<void> hostLine = detail::logHostLine();
  co_await std::move(hostLine);
  std::exception_ptr firstError;
  try {
    // The arguments must be copied here, not moved, because the second attempt and the diagnosis
    // use them again.
    korvello::Task<ModelMap> attempt =
        loadModelsAttempt(repo, modelNames, directory, computeUnits, variant, config, progressHandler);
    // Awaiting inside the try block is what brings the attempt's exception to the handler below.
    co_return co_await std::move(attempt);
  } catch (...) {
    firstError = std::current_exception();
  }
  if (!detail::prepareRetryAfterFirstFailure(firstError, directory / folderName(repo))) {
    std::rethrow_exception(firstError);
  }
  std::exception_ptr secondError;
  try {
    korvello::Task<ModelMap> attempt =
        loadModelsAttempt(repo, modelNames, directory, computeUnits, variant, config, progressHandler);
    co_return co_await std::move(attempt);
  } catch (...) {
    secondError = std::current_exception();
  }
  // A cancelled second attempt says nothing about the files, so the listing request is skipped.
  if (!isCancellationError(secondError)) {
    // Rebuilds the set that the attempt checked, required names plus the caller's, so the
    // diagnosis covers the same files.
    std::set<std::string> names = ModelNames::getRequiredModelNames(repo, variant);
    names.insert(modelNames.begin(), modelNames.end());
    korvello::Task<void> diagnosis = logCacheSizeDiagnosis(repo, directory, std::move(names));
    co_await std::move(diagnosis);
  }
  // The caller receives the second error; the first one survives only in the log.
  std::rethrow_exception(secondError);
}

}  // namespace sondrel::ModelHub
