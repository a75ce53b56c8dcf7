// `ModelManager`: the life cycle of one set of models (find or download the
// folder, prewarm, load, unload), kept as a `ModelState` and told to a
// callback on every change. The work on the models is the `ModelLoader`'s.
// Concurrent `ensureModelsLoaded()` calls share one run and its outcome.
//
//   auto manager = std::make_shared<ModelManager>(loader, downloader);
//   co_await manager->ensureModelsLoaded();
//
// Thread rule: apart from `ensureModelsLoaded()`, callers run one life-cycle
// operation at a time; the state, path and callback are guarded for reads
// from any thread, and the callback runs synchronously in the task that
// changes the state. The run of `ensureModelsLoaded()` is a task of its own.
// Ownership rule: that run keeps the manager alive (make it shared).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "libs/brintholm_core/model_downloader.h"
#include "libs/brintholm_core/model_state.h"

namespace brintholm {

class ModelLoader {
public:
  using ProgressCallback = ModelDownloader::ProgressCallback;
  virtual ~ModelLoader() = default;
  virtual std::optional<std::string> modelFolder() const = 0;
  virtual korvello::Task<std::string> resolveModels(std::shared_ptr<ModelDownloader> downloader,
                                                    ProgressCallback progressCallback) = 0;
  virtual korvello::Task<void> load(std::string folder, bool prewarm) = 0;
  virtual korvello::Task<void> unload() = 0;
};

class ModelManager : public std::enable_shared_from_this<ModelManager> {
public:
  using ModelStateCallback = std::function<void(ModelState oldState, ModelState newState)>;

  ModelManager(std::shared_ptr<ModelLoader> loader, std::shared_ptr<ModelDownloader> downloader);
  virtual ~ModelManager() = default;

  ModelState modelState() const;
  ModelStateCallback modelStateCallback() const;
  void setModelStateCallback(ModelStateCallback callback);
  std::optional<std::string> modelPath() const;
  std::optional<std::string> modelFolder() const { return loader_->modelFolder(); }
  const std::shared_ptr<ModelDownloader>& downloader() const { return downloader_; }
  const std::shared_ptr<ModelLoader>& loader() const { return loader_; }
  bool isAvailable() const;
  bool isLoaded() const { return modelState() == ModelState::loaded; }
  // The unqualified name of the dynamic type: every log line's prefix.
  const std::string& loggerName() const;

  korvello::Task<void> ensureModelsLoaded();
  korvello::Task<void> downloadModels(ModelLoader::ProgressCallback progressCallback);
  korvello::Task<void> prewarmModels();
  korvello::Task<void> loadModels();
  korvello::Task<void> unloadModels();

  // Test hook: told, after each `ensureModelsLoaded()` caller joined the run
  // in flight (its starter included), how many callers wait for it.
  void TEST_setJoinObserver(std::function<void(int callers)> observer);

private:
  void setState(ModelState state);
  std::string folderPath() const;
  std::string prefixed(const std::string& text) const;

  std::shared_ptr<ModelLoader> loader_;
  std::shared_ptr<ModelDownloader> downloader_;

  mutable std::mutex mutex_;
  ModelState state_ = ModelState::unloaded;      // guarded by mutex_
  ModelStateCallback callback_;                   // guarded by mutex_
  std::optional<std::string> modelPath_;          // guarded by mutex_
  mutable std::optional<std::string> loggerName_; // guarded by mutex_
  std::optional<korvello::TaskHandle<void>> inflightLoad_;  // guarded by mutex_: the coordinator's run
  int inflightCallers_ = 0;                                  // guarded by mutex_
  std::function<void(int)> joinObserver_;                    // guarded by mutex_
};

}  // namespace brintholm
