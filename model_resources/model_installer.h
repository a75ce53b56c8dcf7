// `ModelInstaller`: the one service that downloads, verifies and publishes
// model resources into the models directory, and that answers whether a
// resource is installed and intact (`ModelResourceChecking`).
//
//   auto installer = ModelInstaller::make({catalog, modelsDirectory, downloader, operations, registration});
//   ModelInstallationResult result = co_await installer->install({"whisper-model", "vad-model"});
//   AsyncStream<ModelInstallationState> states = co_await installer->stateUpdates();
//
// One installation runs at a time: a request made while one runs joins it
// and gets its result. Across processes the installation lock on
// "models/.model-installation.lock" excludes other installers (its
// contention is `installationInAnotherProcess`). An installation checks each
// resource, then downloads every file of the missing and damaged ones into a
// private attempt directory ("models/.installing/attempt-<uuid>"), verifies
// size and SHA-256, flushes, and moves each resource into its final place
// with a rename that never replaces anything: nothing unverified reaches a
// final path. A damaged resource is first moved into the attempt directory,
// only once its replacement is verified. Whatever way it ends, it removes
// its attempt directory (and the staging root once empty) and releases the
// lock. An interrupted installation (a crash) leaves only its attempt
// directory, which the next installation or `cleanUpAtLaunch` removes; an
// installation always starts over, it never resumes. A resource that a
// crash caught moved aside is simply missing at the next check.
//
// Every operation reports failures as values: the result of `install`, the
// terminal state, `invalid` readiness. Cancellation ends an installation as
// `cancelled` at its next cancellation point.
//
// Actor: every member runs on its own executor; blocking file work runs on
// detached utility tasks, so the executor never waits for the disk. The
// termination registration is used on the main actor. Ownership rule: made
// by `make` and shared; tasks it starts hold it weakly, so releasing the last
// owner ends nothing abruptly but lets pending work see it gone. What the
// dependencies reference must outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/async_stream.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "model_resources/model_installation_state.h"
#include "model_resources/model_resource_catalog.h"
#include "model_resources/model_resource_checking.h"
#include "model_resources/model_resource_downloading.h"
#include "model_resources/model_resource_file_system.h"
#include "model_resources/model_resource_verification.h"
#include "records/app_termination_cleanup_registration.h"

namespace korvello {

class ModelInstallationLock;

class ModelInstaller final : public Actor,
                             public ModelResourceChecking,
                             public std::enable_shared_from_this<ModelInstaller> {
public:
  static constexpr std::string_view kLockFileName = ".model-installation.lock";
  // How many states a slow observer may lag before it loses the oldest.
  static constexpr std::size_t kStateBufferLimit = 64;

  struct Dependencies {
    ModelResourceCatalog catalog;
    // "models" under the application-data directory; standardized here.
    FileURL modelsDirectory;
    std::shared_ptr<ModelResourceDownloading> downloader;
    // Every step on disk: the staging, flushes, publication and checks.
    std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production();
    std::shared_ptr<AppTerminationCleanupRegistration> terminationRegistration =
        AppTerminationCleanupRegistration::neutral();
  };

  static std::shared_ptr<ModelInstaller> make(Dependencies dependencies);
  ~ModelInstaller() override;

  const FileURL& modelsDirectory() const { return modelsDirectory_; }

  // ---- Observation.

  // A new stream of states whose first element is the current state; it
  // keeps the newest `kStateBufferLimit` unread states.
  Task<AsyncStream<ModelInstallationState>> stateUpdates();
  Task<ModelInstallationState> state();
  // A new stream of readiness revisions, the current one first; a slow
  // reader finds only the newest. A new revision means installed resources
  // may have changed: re-query readiness.
  Task<AsyncStream<std::uint64_t>> readinessUpdates();
  Task<void> addReadinessObserver(AsyncStream<std::uint64_t>::Continuation continuation, Uuid id);
  // Advances the revision unconditionally (wrapping) and broadcasts it.
  Task<void> announceReadinessChange();

  // ---- Readiness (`ModelResourceChecking`). They never fail: a resource the
  // catalog lacks is `unknownResource`, a cancelled check `fileSystem`
  // "check-cancelled" ECANCELED, any other failed check `fileSystem` "check" EIO.

  Task<ModelResourceReadiness> readiness(std::string resourceID) override;
  Task<std::map<std::string, ModelResourceReadiness>> readiness(std::vector<std::string> resourceIDs) override;
  Task<ModelResourceLocation> readyResourceLocation(std::string resourceID) override;

  // ---- Installation.

  // Installs the resources (duplicates are installed once, in first-seen
  // order) and returns once the installation serving this request ended.
  // An identifier the catalog lacks fails at once, changing nothing.
  Task<ModelInstallationResult> install(std::vector<std::string> resourceIDs);
  // Cancels the running installation, if any, and returns at once.
  Task<void> cancelActiveInstallation();
  // Removes what interrupted installations left, under the lock. Refused as
  // `installationInAnotherProcess` while an installation runs here or elsewhere.
  Task<ModelInstallationCleanupResult> cleanUpAtLaunch();

  // Test hook: the readiness revision to continue from.
  Task<void> setReadinessRevisionForTesting(std::uint64_t revision);

private:
  struct ActiveInstallation {
    Uuid id;
    TaskHandle<ModelInstallationResult> task;
  };

  explicit ModelInstaller(Dependencies dependencies);

  void setState(ModelInstallationState state);
  void advanceReadinessRevision(const Uuid& operationID);
  void broadcastReadinessRevision();
  Task<void> removeStateObserver(Uuid id);
  Task<void> removeReadinessObserver(Uuid id);

  Task<ModelResourceVerification> verifyResource(ModelResourceDescriptor descriptor);
  Task<std::unique_ptr<ModelInstallationLock>> acquireInstallationLock();

  static Task<ModelInstallationResult> runInstallationTask(std::weak_ptr<ModelInstaller> weak, Uuid operationID,
                                                           std::vector<ModelResourceDescriptor> resources);
  Task<ModelInstallationResult> runInstallation(Uuid operationID, std::vector<ModelResourceDescriptor> resources);
  Task<ModelInstallationResult> performInstallation(Uuid operationID, std::vector<ModelResourceDescriptor> resources);
  Task<void> installResource(ModelResourceDescriptor descriptor, Uuid operationID, FileURL stagingDirectory,
                             std::int64_t completedBytes, std::int64_t totalBytes);
  Task<void> downloadFile(ModelResourceDescriptor descriptor, ModelResourceFileDescriptor file, Uuid operationID,
                          FileURL destination, std::int64_t startBytes, std::int64_t totalBytes);
  Task<void> updateDownloadProgress(Uuid operationID, std::string resourceID, std::string file,
                                    std::int64_t completedBytes, std::int64_t totalBytes);
  void applyDownloadProgress(const Uuid& operationID, const std::string& resourceID, const std::string& file,
                             std::int64_t completedBytes, std::int64_t totalBytes);
  Task<void> finishInstallation(Uuid operationID, ModelInstallationResult result);
  static Task<void> cancelInstallationOnTermination(std::weak_ptr<ModelInstaller> weak, Uuid operationID);
  Task<void> cancelInstallation(Uuid operationID);

  // Constant after construction.
  const ModelResourceCatalog catalog_;
  const FileURL modelsDirectory_;
  const std::shared_ptr<ModelResourceDownloading> downloader_;
  const ModelResourceFileSystem fileSystem_;
  const std::shared_ptr<AppTerminationCleanupRegistration> terminationRegistration_;
  const std::shared_ptr<DurableFileSystem> diskFileSystem_;

  // Actor: touched only on executor().
  std::map<std::string, ModelResourceFileIdentities> cachedIdentities_;
  std::optional<ActiveInstallation> activeInstallation_;
  ModelInstallationState state_;
  std::map<Uuid, AsyncStream<ModelInstallationState>::Continuation> observers_;
  std::uint64_t readinessRevision_ = 0;
  std::map<Uuid, AsyncStream<std::uint64_t>::Continuation> readinessObservers_;
};

}  // namespace korvello
