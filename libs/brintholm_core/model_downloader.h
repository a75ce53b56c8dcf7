// `ModelDownloader`: a model's folder from, in this order, a folder the
// caller holds, the local copy of the model repository, and a download from
// the hub. Every operation builds a fresh `HubApi` from the configuration.
// A local copy is accepted only after its records check out offline, which
// sends nothing to the hub.
//
// Thread rule: the configuration is immutable; operations may run at once
// from any task. Callbacks run in the calling task.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/error.h"
#include "libs/brintholm_core/hub_api.h"
#include "libs/brintholm_core/model_state.h"
#include "platform/mlmodel/ml_model_configuration.h"

namespace brintholm {

struct ModelDownloadConfig {
  std::optional<std::string> downloadBase;
  std::string modelRepo;
  std::optional<std::string> modelToken;
  std::optional<std::string> modelFolder;
  bool useBackgroundSession = false;
  std::string endpoint;
  std::string revision;
};

struct ModelInfo {
  std::optional<std::string> version;
  std::optional<std::string> variant;
  std::string name;
  korvello::MLComputeUnits computeUnits = korvello::MLComputeUnits::all;

  // name/(version or *)/(variant or *)/*
  std::string downloadPattern() const;
  // base/name[/version][/variant]
  std::string modelURL(const std::string& baseURL) const;
  std::string description() const;
  std::string debugDescription() const;
  // The folder above the nearest component named `name`, walking up.
  std::optional<std::string> findBaseFolder(const std::string& url) const;
};

class ModelDownloaderError : public korvello::Error {
public:
  static ModelDownloaderError modelUnavailable(std::string text) { return ModelDownloaderError(std::move(text)); }
  const std::string& errorDescription() const noexcept { return message(); }

private:
  explicit ModelDownloaderError(std::string text) : Error("ModelDownloaderError", 0, std::move(text)) {}
};

class ModelDownloader {
public:
  using ModelStateCallback = std::function<void(ModelState)>;
  using ProgressCallback = std::function<void(const std::shared_ptr<korvello::Progress>&)>;

  explicit ModelDownloader(ModelDownloadConfig config);
  ModelDownloader(std::string endpoint, std::string repoName, std::optional<std::string> modelToken,
                  std::string revision, bool useBackgroundSession);
  virtual ~ModelDownloader() = default;

  const ModelDownloadConfig& config() const { return config_; }

  virtual korvello::Task<std::string> downloadModel(ModelInfo modelInfo, std::optional<std::string> downloadBase,
                                                    std::optional<bool> useOfflineMode) const;
  virtual std::string localRepoLocation(std::optional<std::string> downloadBase) const;
  virtual korvello::Task<std::string> resolveModel(std::string name, ModelInfo modelInfo,
                                                   std::optional<std::string> modelFolder,
                                                   std::optional<std::string> downloadBase, bool download,
                                                   ModelStateCallback modelStateCallback) const;
  virtual korvello::Task<std::string> resolveModelPath(std::string name, ModelInfo modelInfo,
                                                       std::optional<std::string> modelFolder,
                                                       std::optional<std::string> downloadBase, bool download,
                                                       ModelStateCallback modelStateCallback) const;
  virtual korvello::Task<std::string> resolveRepo(std::vector<std::string> patterns,
                                                  std::optional<std::string> downloadBase, bool download,
                                                  ProgressCallback progressCallback) const;
  virtual korvello::Task<std::vector<std::string>> fetchFilenames(std::vector<std::string> patterns,
                                                                 std::optional<std::string> downloadBase) const;
  virtual std::optional<std::string> modelURLIfExists(const std::string& folder, const std::string& name) const;

  // Whether the folder the pattern's literal leading pieces name exists and
  // is not empty.
  static bool hasLocalFiles(const std::string& pattern, const std::string& repoFolder);

protected:
  HubApi hub(const std::optional<std::string>& downloadBase, std::optional<bool> offline) const;
  std::optional<std::string> baseFolder(const std::optional<std::string>& downloadBase) const;

private:
  ModelDownloadConfig config_;
};

}  // namespace brintholm
