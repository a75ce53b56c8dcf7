// `ModelHub`: the gate between the library's engines and their models. It
// holds the process-wide offline switch, checks whether a repository's files
// are present and complete in the local model cache, loads compiled models,
// and recovers from a failed load once: it keeps the cache and rethrows when
// offline, cancelled or after a transient network error, and otherwise deletes
// the cache, fetches it again and loads once more; after a second failure it
// explains it in the log by comparing cached sizes with the published ones.
//
// Cache layout: <models directory>/<Repo folder name>/<required file>; a
// compiled model is a "<name>.mlmodelc" folder holding "model.onnx" (its
// "coremldata.bin", when the repository publishes one, is kept but not read);
// a file ending ".partial" is an unfinished download.
//
//   ModelHub::setOfflineMode(true);
//   auto models = co_await ModelHub::loadModelsAttempt(Repo::diarizer, names, directory,
//                                                      MLComputeUnits::all, "offline", config, progress);
//
// Every message goes through the logger of category "DownloadUtils".
// Thread rule: loads of different repositories may run at once; loads of one
// repository are not coordinated (callers load it from one place at a time).
// The progress handler may be called from any thread.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrency/task.h"
#include "libs/sondrel/hub/download_types.h"
#include "libs/sondrel/hub/model_hub_network.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "platform/mlmodel/ml_model.h"

namespace sondrel::ModelHub {

using ModelMap = std::map<std::string, std::shared_ptr<korvello::MLModel>>;

// When on, nothing touches the network: missing models are errors and a
// failed load never deletes the cache. Written by the embedding program.
bool offlineMode();
void setOfflineMode(bool offline);

// A forced download empties `folder` first, but offline that would lose a
// working set: then it throws `networkDisabled` "download(<repo folder>)"
// before anything is deleted.
void clearForForcedDownload(const std::filesystem::path& folder, Repo repo);

// The network side (downloads, listings); `ProductionModelHubNetwork` until
// replaced, and again after `setNetwork(nullptr)`.
std::shared_ptr<ModelHubNetwork> network();
void setNetwork(std::shared_ptr<ModelHubNetwork> network);

// One repository download through `network()` with the default limits. A
// cancellation passes through unchanged; any other failure is thrown as
// `failure(<its text>)`, or unchanged when no `failure` is given.
korvello::Task<void> downloadThroughNetwork(Repo repo, std::filesystem::path directory,
                                            std::optional<std::string> variant, ProgressHandler progressHandler,
                                            std::function<std::exception_ptr(std::string)> failure = {});

const AppLogger& logger();

// Sorted names of which nothing (file or folder) exists in the folder.
std::vector<std::string> missingFiles(const std::filesystem::path& folder, const std::set<std::string>& requiredFiles);
// Sorted names that are missing, or compiled models that fail validation or
// hold a ".partial" file anywhere inside.
std::vector<std::string> missingOrIncompleteFiles(const std::filesystem::path& folder,
                                                  const std::set<std::string>& requiredFiles);
// Throws HubFileError: "Model file not found: <name>", "Model path is not a
// directory: <name>", or, when the folder holds neither "model.onnx" nor
// "coremldata.bin", "Missing coremldata.bin in model: <name>" (its path that
// of the missing "coremldata.bin").
void validateCompiledModel(const std::filesystem::path& modelURL, std::string_view name);

// Removes the folder; logs the outcome, never throws; an absent folder logs nothing.
void deleteCorruptedCache(const std::filesystem::path& folder);

// After a second failed load: lists the repository and logs, at error level,
// whether cached files are smaller than published or all match. Returns at
// once when offline; never throws.
korvello::Task<void> logCacheSizeDiagnosis(Repo repo, std::filesystem::path directory,
                                           std::set<std::string> requiredNames);
// "<relative path> (<local>/<published> bytes)" for each listed file of known
// size whose cached copy (absent: 0 bytes) is smaller; sorted.
std::vector<std::string> truncatedFiles(const std::vector<RemoteFile>& remoteFiles,
                                        const std::filesystem::path& modelDirectory,
                                        std::optional<std::string_view> subPath);
// A path matches a pattern it equals or lies under; a directory also matches
// when a pattern lies under it.
bool matchesRequiredPath(std::string_view path, bool isDirectory, const std::vector<std::string>& patterns);

// Timeouts, unreachable hosts, lost connections, rate limits, stalls, invalid
// artifacts and HTTP 5xx download failures; wrapped errors are not looked into.
bool isTransientNetworkError(const std::exception_ptr& error);
// Task cancellation, a cancelled transfer or file operation, also anywhere
// down a chain of nested causes.
bool isCancellationError(const std::exception_ptr& error);

// Removes the repository's folder; failures are ignored.
void clearCache(Repo repo, const std::filesystem::path& directory);
// Removes "Sondrel/Models" under the user's data directory and ".cache/sondrel"
// in the home directory, then logs "All model caches cleared".
void clearAllCaches();
// The same for explicit folders.
void clearAllCaches(const std::vector<std::filesystem::path>& folders);

// One pass: checks (existence only) and downloads when online, validates and
// loads each named compiled model, reporting 0.5 and then each model on the
// way to 1.0. Throws DownloadError::modelMissing when offline and files are
// missing, or whatever validation, download or loading throws.
korvello::Task<ModelMap> loadModelsAttempt(Repo repo, std::vector<std::string> modelNames,
                                           std::filesystem::path directory, korvello::MLComputeUnits computeUnits,
                                           std::optional<std::string> variant, DownloadConfig config,
                                           ProgressHandler progressHandler);
// The attempt with one recovery pass.
korvello::Task<ModelMap> loadModels(Repo repo, std::vector<std::string> modelNames, std::filesystem::path directory,
                                    korvello::MLComputeUnits computeUnits, std::optional<std::string> variant,
                                    DownloadConfig config, ProgressHandler progressHandler);

// The caller's own load with the same recovery, after checking that the
// required files are present and complete (downloading them when online).
template <class T>
korvello::Task<T> loadWithRecovery(Repo repo, std::filesystem::path directory, std::set<std::string> requiredFiles,
                                   std::optional<std::string> variant, DownloadConfig config,
                                   ProgressHandler progressHandler, std::function<korvello::Task<T>()> load);

namespace detail {

korvello::Task<void> logHostLine();
// Checks the cache for the required files, then errs (offline) or downloads.
korvello::Task<void> prepareCache(Repo repo, std::filesystem::path directory, std::set<std::string> requiredFiles,
                                  std::optional<std::string> variant, DownloadConfig config,
                                  ProgressHandler progressHandler);
// Logs the first failure. False: keep the cache and rethrow. True: the cache
// was deleted and one more pass may run.
bool prepareRetryAfterFirstFailure(const std::exception_ptr& error, const std::filesystem::path& modelFolder);

}  // namespace detail

template <class T>
korvello::Task<T> loadWithRecovery(Repo repo, std::filesystem::path directory, std::set<std::string> requiredFiles,
                                   std::optional<std::string> variant, DownloadConfig config,
                                   ProgressHandler progressHandler, std::function<korvello::Task<T>()> load) {
  korvello::Task<void> hostLine = detail::logHostLine();
  co_await std::move(hostLine);
  const std::filesystem::path modelFolder = directory / folderName(repo);
  {
    korvello::Task<void> preparing =
        detail::prepareCache(repo, directory, requiredFiles, variant, config, progressHandler);
    co_await std::move(preparing);
  }
  std::exception_ptr firstError;
  try {
    korvello::Task<T> loading = load();
    co_return co_await std::move(loading);
  } catch (...) {
    firstError = std::current_exception();
  }
  if (!detail::prepareRetryAfterFirstFailure(firstError, modelFolder)) std::rethrow_exception(firstError);
  {
    korvello::Task<void> preparing =
        detail::prepareCache(repo, directory, requiredFiles, variant, config, progressHandler);
    co_await std::move(preparing);
  }
  std::exception_ptr secondError;
  try {
    korvello::Task<T> loading = load();
    co_return co_await std::move(loading);
  } catch (...) {
    secondError = std::current_exception();
  }
  if (!isCancellationError(secondError)) {
    korvello::Task<void> diagnosis = logCacheSizeDiagnosis(repo, directory, requiredFiles);
    co_await std::move(diagnosis);
  }
  std::rethrow_exception(secondError);
}

}  // namespace sondrel::ModelHub
