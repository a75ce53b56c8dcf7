// `ModelResourceSettings`: the one object through which the interface sees
// and drives the installation of speech models. It keeps the last evaluated
// selection state of every configuration a view asked about, evaluates them
// again whenever the installer announces a readiness change, mirrors the
// installer's operation state, and starts the one installation the
// interface may run at a time.
//
//   auto settings = ModelResourceSettings::make(selections, installer);
//   co_await settings->refresh(configuration, /*isExplicit=*/true);
//   settings->installSet(configuration);
//
// Two long-lived tasks follow the installer's state stream and readiness
// revisions; an installation started here runs in a third. All three hold
// the settings weakly and are cancelled when the settings go. A refresh's
// evaluation runs in a task of its own: cancelling the caller does not stop
// it, and only the newest refresh of a configuration stores its result.
//
// Main actor only: every member, every observer call. Ownership rule: made by
// `make` and shared; the selections and installer are shared with the tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/concurrency/async_stream.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/observer_list.h"
#include "domain/settings/app_strings.h"
#include "domain/settings/string_key.h"
#include "model_resources/model_installation_state.h"
#include "model_resources/model_resource_availability.h"
#include "model_resources/model_resource_configuration.h"

namespace korvello {

class ModelInstaller;

// What the settings use of the installer.
class ModelInstallationOperations {
public:
  virtual ~ModelInstallationOperations() = default;
  // The current state first.
  virtual Task<AsyncStream<ModelInstallationState>> stateUpdates() = 0;
  // The current revision first; a slow reader finds only the newest.
  virtual Task<AsyncStream<std::uint64_t>> readinessUpdates() = 0;
  virtual Task<void> announceReadinessChange() = 0;
  virtual Task<ModelInstallationResult> install(std::vector<std::string> resourceIDs) = 0;
  virtual Task<ModelInstallationState> state() = 0;
  // Ends the running installation as cancelled; returns at once.
  virtual Task<void> cancel() = 0;
};

// What the settings use of the availability service.
class ModelResourceSelections {
public:
  virtual ~ModelResourceSelections() = default;
  virtual Task<ModelResourceAvailability::SelectionState> selectionState(
      ModelResourceConfiguration configuration) const = 0;
  // The required resources, then the optional ones. Throws
  // `ModelResourceCatalogError` when the catalog cannot resolve them.
  virtual std::vector<std::string> installationResourceIDs(const ModelResourceConfiguration& configuration) const = 0;
};

// The production pair: the installer and the availability service.
std::shared_ptr<ModelInstallationOperations> modelInstallationOperations(std::shared_ptr<ModelInstaller> installer);
std::shared_ptr<ModelResourceSelections> modelResourceSelections(ModelResourceAvailability availability);

class ModelResourceSettings final : public std::enable_shared_from_this<ModelResourceSettings> {
public:
  using SelectionState = ModelResourceAvailability::SelectionState;

  static std::shared_ptr<ModelResourceSettings> make(std::shared_ptr<ModelResourceSelections> selections,
                                                     std::shared_ptr<ModelInstallationOperations> installer);
  // Offers no model resources: neither the first screen's model prompt nor
  // the settings' model card shows, and nothing is observed or installed.
  static std::shared_ptr<ModelResourceSettings> none();
  ~ModelResourceSettings();
  ModelResourceSettings(const ModelResourceSettings&) = delete;
  ModelResourceSettings& operator=(const ModelResourceSettings&) = delete;

  // ---- Observation: told after `selectionStates`, `operationState` or
  // `isOperationRunning` changed.
  [[nodiscard]] ObserverRegistration addObserver(std::function<void()> observer) {
    return observers_.add(std::move(observer));
  }

  // ---- Reads.
  // The stored state, else one with no resources that is still checking.
  SelectionState selectionState(const ModelResourceConfiguration& configuration) const;
  bool needsAttention(const ModelResourceConfiguration& configuration) const;
  bool canRetry(const ModelResourceConfiguration& configuration) const;
  // Only while downloading with a total of at least one byte; within [0, 1].
  std::optional<double> downloadFraction() const;
  const ModelInstallationState& operationState() const { return operationState_; }
  bool isOperationRunning() const { return isOperationRunning_; }
  ModelInstallationOperations& installer() const { return *installer_; }
  bool isOffered() const { return isOffered_; }

  // ---- Operations.
  // Returns when its own check is done, whether or not its result was kept.
  Task<void> refresh(ModelResourceConfiguration configuration, bool isExplicit);
  // Returns once the latest refresh of the configuration has finished.
  Task<void> waitForLatestRefresh(ModelResourceConfiguration configuration);
  // Installs every resource of the configuration. When the catalog cannot
  // resolve it, its failure becomes the configuration's selection failure.
  void installSet(const ModelResourceConfiguration& configuration);
  // Ignored while an installation runs.
  void startInstallation(const ModelResourceConfiguration& configuration, std::vector<std::string> resourceIDs);
  // Repeats the last request when `canRetry` holds for the configuration.
  void retry(const ModelResourceConfiguration& configuration);

private:
  struct InstallationRequest {
    ModelResourceConfiguration configuration;
    std::vector<std::string> resourceIDs;
  };

  ModelResourceSettings(std::shared_ptr<ModelResourceSelections> selections,
                        std::shared_ptr<ModelInstallationOperations> installer);
  void startObservation();
  void notify();
  void apply(const ModelInstallationState& state);
  void setOperationRunning(bool running);
  // Steps of a refresh that run before its evaluation; the returned task
  // evaluates, stores when still newest and announces when explicit.
  TaskHandle<void> beginRefresh(const ModelResourceConfiguration& configuration, bool isExplicit);
  void finishRefresh(const std::string& key, std::uint64_t revision, SelectionState result);
  std::vector<ModelResourceConfiguration> recordedConfigurations() const;
  // Registers a waiter unless no refresh of `key` is active; false then.
  bool addRefreshWaiter(const std::string& key, CheckedContinuation<void> waiter);
  static Task<void> runInstallation(std::weak_ptr<ModelResourceSettings> weak,
                                    std::shared_ptr<ModelInstallationOperations> installer,
                                    InstallationRequest request);

  const std::shared_ptr<ModelResourceSelections> selections_;
  const std::shared_ptr<ModelInstallationOperations> installer_;

  std::map<std::string, SelectionState> selectionStates_;
  std::map<std::string, ModelResourceConfiguration> configurations_;
  std::map<std::string, std::uint64_t> refreshRevisions_;
  std::set<std::string> activeRefreshes_;
  std::map<std::string, std::vector<CheckedContinuation<void>>> refreshWaiters_;
  std::optional<TaskHandle<void>> stateObservationTask_;
  std::optional<TaskHandle<void>> readinessObservationTask_;
  std::optional<TaskHandle<void>> installationTask_;
  std::optional<InstallationRequest> lastRequest_;
  std::optional<std::pair<ModelInstallationState, CheckedContinuation<void>>> observedStateWaiter_;
  ModelInstallationState operationState_;
  bool isOperationRunning_ = false;

  ObserverList<> observers_;
  bool isOffered_ = true;
};

// The message of the first invalid resource's problem, in resource order;
// none when no resource is invalid.
std::optional<StringKey> invalidResourceProblemKey(const ModelResourceAvailability::SelectionState& state);

// The text of a status key of the card or the prompt: a full disk reads as
// on every other road that meets one.
std::string modelResourceStatusText(StringKey status, const AppStrings& strings);

}  // namespace korvello
