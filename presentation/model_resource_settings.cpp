/*
 * Keeps, per model configuration, the last known readiness of its resources and runs one
 * installation at a time. Refreshes enter through `beginRefresh` and store their result in
 * `finishRefresh`, where a revision number lets only the latest one count. Installer states arrive
 * over a stream in `apply`, and readiness announcements trigger a refresh of every recorded
 * configuration. The state is shared without locks, so it must be touched on the main actor. Tasks
 * hold the settings weakly and lock them again after a suspension, so a running task does not keep
 * them alive.
 */
#include "presentation/model_resource_settings.h"

#include <cassert>
#include <cerrno>
#include <stdexcept>

#include "core/concurrency/main_actor.h"
#include "core/out_of_space.h"
#include "model_resources/model_installer.h"

namespace korvello {

namespace {

// The key of every per-configuration map and set here. A configuration must yield exactly one set
// identifier; the assertion checks this in debug builds only, and `front()` on an empty list is
// undefined.
std::string keyOf(const ModelResourceConfiguration& configuration) {
  std::vector<std::string> ids = configuration.configurationSetIDs();
  assert(ids.size() == 1);
  return ids.front();
}

// The states that count as work in progress. For any other state `apply` lowers the running flag,
// unless the interface's own installation task still exists.
bool isActiveState(const ModelInstallationState& state) {
  return std::holds_alternative<ModelInstallationState::Preparing>(state.value) ||
         std::holds_alternative<ModelInstallationState::Checking>(state.value) ||
         std::holds_alternative<ModelInstallationState::Downloading>(state.value) ||
         std::holds_alternative<ModelInstallationState::Verifying>(state.value) ||
         std::holds_alternative<ModelInstallationState::Publishing>(state.value);
}

// Forwards each call to the installer and shares its ownership, so tasks that hold this object
// keep the installer alive too.
class InstallerOperations final : public ModelInstallationOperations {
public:
  explicit InstallerOperations(std::shared_ptr<ModelInstaller> installer) : installer_(std::move(installer)) {}
  Task<AsyncStream<ModelInstallationState>> stateUpdates() override { return installer_->stateUpdates(); }
  Task<AsyncStream<std::uint64_t>> readinessUpdates() override { return installer_->readinessUpdates(); }
  Task<void> announceReadinessChange() override { return installer_->announceReadinessChange(); }
  Task<ModelInstallationResult> install(std::vector<std::string> resourceIDs) override {
    return installer_->install(std::move(resourceIDs));
  }
  Task<ModelInstallationState> state() override { return installer_->state(); }
  Task<void> cancel() override { return installer_->cancelActiveInstallation(); }

private:
  std::shared_ptr<ModelInstaller> installer_;
};

class AvailabilitySelections final : public ModelResourceSelections {
public:
  explicit AvailabilitySelections(ModelResourceAvailability availability) : availability_(std::move(availability)) {}
  Task<ModelResourceAvailability::SelectionState> selectionState(
      ModelResourceConfiguration configuration) const override {
    return availability_.selectionState(std::move(configuration));
  }
  std::vector<std::string> installationResourceIDs(const ModelResourceConfiguration& configuration) const override {
    // Optional resources are requested as well, after the required ones, so installing a set asks
    // for everything the catalog resolves for it.
    ModelResourceCatalog::Resolution resolution =
        availability_.catalog.resourcesForConfigurationSetIDs(configuration.configurationSetIDs(), true);
    std::vector<std::string> ids;
    for (const auto& descriptor : resolution.required) ids.push_back(descriptor.id);
    for (const auto& descriptor : resolution.optional) ids.push_back(descriptor.id);
    return ids;
  }

private:
  ModelResourceAvailability availability_;
};

// What `none()` stands on; never asked, since nothing is offered.
class NoModelInstallation final : public ModelInstallationOperations {
public:
  Task<AsyncStream<ModelInstallationState>> stateUpdates() override { throw std::logic_error("no model resources"); }
  Task<AsyncStream<std::uint64_t>> readinessUpdates() override { throw std::logic_error("no model resources"); }
  Task<void> announceReadinessChange() override { throw std::logic_error("no model resources"); }
  Task<ModelInstallationResult> install(std::vector<std::string>) override {
    throw std::logic_error("no model resources");
  }
  Task<ModelInstallationState> state() override { throw std::logic_error("no model resources"); }
  Task<void> cancel() override { throw std::logic_error("no model resources"); }
};

// Counterpart of `NoModelInstallation`: a readiness query throws, while the list of resources to
// install is simply empty.
class NoModelSelections final : public ModelResourceSelections {
public:
  Task<ModelResourceAvailability::SelectionState> selectionState(ModelResourceConfiguration) const override {
    throw std::logic_error("no model resources");
  }
  std::vector<std::string> installationResourceIDs(const ModelResourceConfiguration&) const override { return {}; }
};

}  // namespace

// The first invalid resource in list order decides the text. Resources that are merely missing are
// skipped, so a selection with only missing resources gives no key.
std::optional<StringKey> invalidResourceProblemKey(const ModelResourceAvailability::SelectionState& state) {
  for (const auto& resource : state.resources) {
    const auto* invalid = std::get_if<ModelResourceAvailability::ResourceReadiness::Invalid>(&resource.readiness.value);
    if (invalid == nullptr) continue;
    switch (invalid->problem.problemCase()) {
      case ModelResourceProblem::Case::unknownResource: return StringKey::modelSetCheckProblem;
      case ModelResourceProblem::Case::missingResource: return StringKey::modelSetMissing;
      // Damage found in the local files shares one text, whichever check found it.
      case ModelResourceProblem::Case::incompleteResource:
      case ModelResourceProblem::Case::conflictingObject:
      case ModelResourceProblem::Case::invalidObjectType:
      case ModelResourceProblem::Case::sizeMismatch:
      case ModelResourceProblem::Case::hashMismatch:
      case ModelResourceProblem::Case::forbiddenPathExists: return StringKey::modelSetInvalidLocalProblem;
      case ModelResourceProblem::Case::fileSystem:
        // A file system error is split by its error number: a full disk is something the user can
        // fix, so it gets a key of its own.
        return isOutOfSpaceErrno(invalid->problem.code()) ? StringKey::modelInstallationOutOfSpaceProblem
                                                          : StringKey::modelSetCheckProblem;
    }
  }
  return std::nullopt;
}

// The out-of-space key serves as a marker here: its text comes from `diskFull`, worded for a check
// that could not be done, and not from the string table.
std::string modelResourceStatusText(StringKey status, const AppStrings& strings) {
  if (status == StringKey::modelInstallationOutOfSpaceProblem) return strings.diskFull(DiskFullOutcome::modelNotChecked);
  return strings.text(status);
}

std::shared_ptr<ModelInstallationOperations> modelInstallationOperations(std::shared_ptr<ModelInstaller> installer) {
  return std::make_shared<InstallerOperations>(std::move(installer));
}

std::shared_ptr<ModelResourceSelections> modelResourceSelections(ModelResourceAvailability availability) {
  return std::make_shared<AvailabilitySelections>(std::move(availability));
}

// Observation starts only after a shared pointer owns the object, because `startObservation` calls
// `weak_from_this()`, which yields nothing usable inside the constructor.
std::shared_ptr<ModelResourceSettings> ModelResourceSettings::make(
    std::shared_ptr<ModelResourceSelections> selections, std::shared_ptr<ModelInstallationOperations> installer) {
  std::shared_ptr<ModelResourceSettings> settings(
      new ModelResourceSettings(std::move(selections), std::move(installer)));
  settings->startObservation();
  return settings;
}

std::shared_ptr<ModelResourceSettings> ModelResourceSettings::none() {
  std::shared_ptr<ModelResourceSettings> settings(
      new ModelResourceSettings(std::make_shared<NoModelSelections>(), std::make_shared<NoModelInstallation>()));
  // `startObservation` is deliberately not called: the streams of `NoModelInstallation` throw
  // instead of delivering anything.
  settings->isOffered_ = false;
  return settings;
}

ModelResourceSettings::ModelResourceSettings(std::shared_ptr<ModelResourceSelections> selections,
                                             std::shared_ptr<ModelInstallationOperations> installer)
    : selections_(std::move(selections)), installer_(std::move(installer)) {}

// Cancels the tasks and then resumes everyone who still waits on a continuation; without this
// those coroutines would stay suspended for good. By now `weak.lock()` fails, so a resumed task
// takes its exit path.
ModelResourceSettings::~ModelResourceSettings() {
  for (auto* task : {&stateObservationTask_, &readinessObservationTask_, &installationTask_}) {
    if (*task) (*task)->cancel();
  }
  // Suspended callers end their wait; the tasks among them find the settings gone.
  auto waiters = std::move(refreshWaiters_);
  for (auto& [key, list] : waiters) {
    for (auto& waiter : list) waiter.resume();
  }
  if (observedStateWaiter_) observedStateWaiter_->second.resume();
}

// Starts the two loops that follow the installer. Each captures the installer strongly and the
// settings weakly, and so ends at the next element once the settings are gone.
void ModelResourceSettings::startObservation() {
  std::weak_ptr<ModelResourceSettings> weak = weak_from_this();
  stateObservationTask_ = spawn(TaskPriority::medium, MainActor::executor(),
                                [weak, installer = installer_]() -> Task<void> {
                                  AsyncStream<ModelInstallationState> states = co_await installer->stateUpdates();
                                  while (std::optional<ModelInstallationState> state = co_await states.next()) {
                                    auto self = weak.lock();
                                    if (!self) co_return;
                                    self->apply(*state);
                                  }
                                });
  readinessObservationTask_ = spawn(
      TaskPriority::medium, MainActor::executor(), [weak, installer = installer_]() -> Task<void> {
        AsyncStream<std::uint64_t> revisions = co_await installer->readinessUpdates();
        while (std::optional<std::uint64_t> revision = co_await revisions.next()) {
          // A copy is walked because the loop suspends between configurations, and other calls may
          // record new ones meanwhile.
          std::vector<ModelResourceConfiguration> snapshot;
          if (auto self = weak.lock()) {
            snapshot = self->recordedConfigurations();
          } else {
            co_return;
          }
          for (const ModelResourceConfiguration& configuration : snapshot) {
            std::optional<TaskHandle<void>> refreshing;
            if (auto self = weak.lock()) {
              // Not explicit, so this refresh does not announce a readiness change itself. An
              // explicit one here would announce again and keep this loop going endlessly.
              refreshing = self->beginRefresh(configuration, false);
            } else {
              co_return;
            }
            // The strong reference has ended with the `if` above; holding it across this wait
            // would keep the settings alive. Waiting also makes the configurations refresh one
            // after another.
            co_await refreshing->value();
          }
        }
      });
}

void ModelResourceSettings::notify() { observers_.notify(); }

// A configuration that was never refreshed reads as "checking" instead of as ready or missing.
ModelResourceSettings::SelectionState ModelResourceSettings::selectionState(
    const ModelResourceConfiguration& configuration) const {
  auto found = selectionStates_.find(keyOf(configuration));
  if (found != selectionStates_.end()) return found->second;
  SelectionState unknown;
  unknown.isCheckingReadiness = true;
  return unknown;
}

// True while any installation runs, whichever configuration it is for; otherwise the
// configuration's own failure or a missing or invalid resource decides.
bool ModelResourceSettings::needsAttention(const ModelResourceConfiguration& configuration) const {
  if (isOperationRunning_) return true;
  SelectionState state = selectionState(configuration);
  if (state.selectionFailure) return true;
  for (const auto& resource : state.resources) {
    const auto& readiness = resource.readiness.value;
    if (std::holds_alternative<ModelResourceAvailability::ResourceReadiness::Missing>(readiness) ||
        std::holds_alternative<ModelResourceAvailability::ResourceReadiness::Invalid>(readiness)) {
      return true;
    }
  }
  return false;
}

// A retry needs the last request to be for this same configuration, something still to install,
// and an operation that ended cancelled or failed. After a success, or while work runs, the answer
// is false.
bool ModelResourceSettings::canRetry(const ModelResourceConfiguration& configuration) const {
  if (isOperationRunning_ || !lastRequest_ || !(lastRequest_->configuration == configuration)) return false;
  if (!selectionState(configuration).missingInstallationBytes()) return false;
  return std::holds_alternative<ModelInstallationState::Cancelled>(operationState_.value) ||
         std::holds_alternative<ModelInstallationState::Failed>(operationState_.value);
}

// Absent unless a download with a known positive total is under way. Otherwise the value is
// clamped to 0 through 1: 5 of 20 bytes gives 0.25, and 30 of 20 gives 1.
std::optional<double> ModelResourceSettings::downloadFraction() const {
  const auto* downloading = std::get_if<ModelInstallationState::Downloading>(&operationState_.value);
  if (downloading == nullptr || downloading->totalBytes < 1) return std::nullopt;
  double fraction = static_cast<double>(downloading->completedBytes) / static_cast<double>(downloading->totalBytes);
  if (!(fraction > 0)) return 0.0;  // negative or undefined
  return fraction > 1 ? 1.0 : fraction;
}

std::vector<ModelResourceConfiguration> ModelResourceSettings::recordedConfigurations() const {
  std::vector<ModelResourceConfiguration> snapshot;
  for (const auto& [key, configuration] : configurations_) snapshot.push_back(configuration);
  return snapshot;
}

// Records the configuration, takes the next revision and starts the evaluation as a task. The
// returned handle ends when this evaluation ends, which may be before a newer one for the same key
// has stored its result; `waitForLatestRefresh` covers that case.
TaskHandle<void> ModelResourceSettings::beginRefresh(const ModelResourceConfiguration& configuration,
                                                     bool isExplicit) {
  MainActor::assertIsolated();
  const std::string key = keyOf(configuration);
  configurations_.insert_or_assign(key, configuration);
  // Numbers the refreshes of one key. If refresh 2 starts while 1 is still evaluating, 1 later
  // finds 2 stored and drops its result.
  const std::uint64_t revision = ++refreshRevisions_[key];
  activeRefreshes_.insert(key);
  // The old resources stay visible during the check. On the first refresh `selectionState`
  // supplies the "checking" default, so even a background refresh shows as checking then.
  SelectionState shown = selectionState(configuration);
  // A background re-check never turns a settled state into a checking one.
  shown.isCheckingReadiness = shown.isCheckingReadiness || isExplicit;
  selectionStates_.insert_or_assign(key, shown);
  notify();
  return spawn(TaskPriority::medium, MainActor::executor(),
               [weak = weak_from_this(), selections = selections_, installer = installer_, configuration, key,
                revision, isExplicit]() -> Task<void> {
                 SelectionState result = co_await selections->selectionState(configuration);
                 // The strong reference lasts for this statement only, so it is gone before the
                 // announcement below suspends.
                 if (auto self = weak.lock()) self->finishRefresh(key, revision, std::move(result));
                 // Every observer re-checks after an explicit check, this one included.
                 if (isExplicit) co_await installer->announceReadinessChange();
               });
}

// Stores the result of the latest refresh and releases those waiting for it. A superseded refresh
// leaves the key active and its waiters in place.
void ModelResourceSettings::finishRefresh(const std::string& key, std::uint64_t revision, SelectionState result) {
  // A later refresh of the same configuration owns the result and the waiters.
  if (refreshRevisions_[key] != revision) return;
  selectionStates_.insert_or_assign(key, std::move(result));
  activeRefreshes_.erase(key);
  // The list is taken out before anyone is told, so a refresh started by an observer collects its
  // waiters in a new list instead of having them resumed now.
  std::vector<CheckedContinuation<void>> waiters;
  if (auto found = refreshWaiters_.find(key); found != refreshWaiters_.end()) {
    waiters = std::move(found->second);
    refreshWaiters_.erase(found);
  }
  notify();
  // Resumed last, so a waiter that reads the state finds the new result and no leftover active
  // mark.
  for (auto& waiter : waiters) waiter.resume();
}

Task<void> ModelResourceSettings::refresh(ModelResourceConfiguration configuration, bool isExplicit) {
  TaskHandle<void> evaluation = beginRefresh(configuration, isExplicit);
  co_await evaluation.value();
}

// Returns false when no refresh of the key is active; the caller must then resume the continuation
// itself, since nothing here would.
bool ModelResourceSettings::addRefreshWaiter(const std::string& key, CheckedContinuation<void> waiter) {
  if (!activeRefreshes_.contains(key)) return false;
  refreshWaiters_[key].push_back(std::move(waiter));
  return true;
}

// Returns at once when nothing is being checked. Otherwise it ends with the newest refresh,
// including one that starts during the wait, because only the current revision releases the
// waiters.
Task<void> ModelResourceSettings::waitForLatestRefresh(ModelResourceConfiguration configuration) {
  const std::string key = keyOf(configuration);
  if (!activeRefreshes_.contains(key)) co_return;
  std::weak_ptr<ModelResourceSettings> weak = weak_from_this();
  co_await withCheckedContinuation<void>([&](CheckedContinuation<void> waiter) {
    auto self = weak.lock();
    if (!self || !self->addRefreshWaiter(key, waiter)) waiter.resume();
  });
}

// Resolves the configuration to resource identifiers and installs them. If the catalog refuses,
// nothing starts and the last request stays as it was.
void ModelResourceSettings::installSet(const ModelResourceConfiguration& configuration) {
  std::vector<std::string> ids;
  try {
    ids = selections_->installationResourceIDs(configuration);
  } catch (const ModelResourceCatalogError& error) {
    // Shown by the card and the prompt as the configuration's failure,
    // instead of a button that silently does nothing.
    const std::string key = keyOf(configuration);
    // Being recorded, the configuration takes part in later readiness refreshes, whose result
    // replaces the failure.
    configurations_.insert_or_assign(key, configuration);
    SelectionState failed;
    failed.selectionFailure = error;
    selectionStates_.insert_or_assign(key, std::move(failed));
    notify();
    return;
  }
  startInstallation(configuration, std::move(ids));
}

void ModelResourceSettings::startInstallation(const ModelResourceConfiguration& configuration,
                                              std::vector<std::string> resourceIDs) {
  MainActor::assertIsolated();
  // Either condition means busy: our own task exists, or the state stream reported work that this
  // object did not start. A refused call returns before `lastRequest_` changes, so a retry still
  // refers to the installation that really ran.
  if (installationTask_ || isOperationRunning_) return;
  lastRequest_ = InstallationRequest{configuration, resourceIDs};
  configurations_.insert_or_assign(keyOf(configuration), configuration);
  // Raised before the task is spawned, so observers see the operation as running without waiting
  // for the installer's first state.
  setOperationRunning(true);
  installationTask_ = spawn(TaskPriority::medium, MainActor::executor(),
                            [weak = weak_from_this(), installer = installer_, request = *lastRequest_]() {
                              return runInstallation(weak, installer, request);
                            });
}

// Waits for the installer, then for the matching state to arrive over the stream, then refreshes
// every recorded configuration, and only then reports the operation as ended. It is given its
// dependencies as arguments so that it can run without owning the settings.
Task<void> ModelResourceSettings::runInstallation(std::weak_ptr<ModelResourceSettings> weak,
                                                  std::shared_ptr<ModelInstallationOperations> installer,
                                                  InstallationRequest request) {
  // The outcome reaches the interface through the state stream.
  ModelInstallationResult result = co_await installer->install(request.resourceIDs);
  (void)result;
  if (weak.expired()) co_return;
  ModelInstallationState finalState = co_await installer->state();
  // `operationState` shows the outcome before anything else changes.
  co_await withCheckedContinuation<void>([&](CheckedContinuation<void> waiter) {
    auto self = weak.lock();
    // The stream may have delivered the final state already; then there is nothing to wait for.
    // Otherwise the continuation is parked until `apply` sees an equal state or the destructor
    // releases it.
    if (!self || self->operationState_ == finalState) {
      waiter.resume();
      return;
    }
    self->observedStateWaiter_.emplace(finalState, waiter);
  });
  std::vector<ModelResourceConfiguration> snapshot;
  if (auto self = weak.lock()) {
    snapshot = self->recordedConfigurations();
  } else {
    co_return;
  }
  for (const ModelResourceConfiguration& configuration : snapshot) {
    std::optional<TaskHandle<void>> refreshing;
    if (auto self = weak.lock()) {
      refreshing = self->beginRefresh(configuration, false);
    } else {
      co_return;
    }
    co_await refreshing->value();
    const std::string key = keyOf(configuration);
    // If another refresh overtook the one just awaited, its result is still due. With revision 4
    // awaited and 5 started meanwhile, 4 stores nothing, so this waits for 5 before the operation
    // may count as finished.
    co_await withCheckedContinuation<void>([&](CheckedContinuation<void> waiter) {
      auto self = weak.lock();
      if (!self || !self->addRefreshWaiter(key, waiter)) waiter.resume();
    });
  }
  if (auto self = weak.lock()) {
    // The handle goes first: lowering the flag notifies observers, and one that starts an
    // installation right away would be turned down while `installationTask_` is still set.
    self->installationTask_.reset();
    self->setOperationRunning(false);
  }
}

// Repeats the last request with the identifiers it had then, without asking the catalog again. It
// works on a copy, because `startInstallation` assigns `lastRequest_` anew.
void ModelResourceSettings::retry(const ModelResourceConfiguration& configuration) {
  if (!canRetry(configuration) || !lastRequest_) return;
  InstallationRequest request = *lastRequest_;
  startInstallation(request.configuration, std::move(request.resourceIDs));
}

// Notifies only on a real change, so setting the same value twice causes no extra update.
void ModelResourceSettings::setOperationRunning(bool running) {
  if (isOperationRunning_ == running) return;
  isOperationRunning_ = running;
  notify();
}

// Takes in each state from the installer's stream. Observers are told at most once per call, after
// both the state and the running flag are up to date.
void ModelResourceSettings::apply(const ModelInstallationState& state) {
  bool changed = !(operationState_ == state);
  operationState_ = state;
  // Releases `runInstallation` once the outcome it waits for is visible. The slot is emptied
  // before resuming, so neither a later equal state nor the destructor can resume the same
  // continuation again.
  if (observedStateWaiter_ && observedStateWaiter_->first == state) {
    CheckedContinuation<void> waiter = observedStateWaiter_->second;
    observedStateWaiter_.reset();
    waiter.resume();
  }
  if (isActiveState(state)) {
    // Covers work that was not started through `startInstallation`, which raises the flag itself.
    if (!isOperationRunning_) {
      isOperationRunning_ = true;
      changed = true;
    }
  } else if (!installationTask_ && isOperationRunning_) {
    // While the interface's own installation runs, it clears the flag itself
    // once the refreshed states are stored.
    isOperationRunning_ = false;
    changed = true;
  }
  if (changed) notify();
}

}  // namespace korvello
