// `CodexPluginConnection`: the one object through which the application
// installs, checks and removes its Codex plug-in, and through which the
// window learns how that stands.
//
//   auto connection = CodexPluginConnection::make({client, projection, stateDirectory, registration, clock});
//   co_await connection->connect();     // install or repair, then record the receipt
//   co_await connection->refresh();     // re-check; reconciles a recorded connection
//   co_await connection->remove();      // take it out of Codex again
//
// A state machine with three operations, connect, reconcile and remove.
// Each runs as one task on the main actor that holds the cross-process
// "installer.lock" (in the state directory, taken before the catalog's
// "access.lock") for its whole run; at most one such task exists. The
// durable state is the plug-in part of the meeting-access catalog (the
// connection identifier, the verified receipt, a pending removal), read
// through the projection whenever something is decided and changed only
// through its operations; the object mirrors it for the window. Access is
// withdrawn before a failure is reported, and the catalog is never changed
// on the strength of a stale reading: every decisive step checks that the
// catalog still holds the connection read at the start.
//
// `cancelConnect()` stops a running connect or reconcile; `remove()`
// cancels and awaits either before it removes. Each running operation
// holds a termination cleanup (kind `codexPlugin`) that cancels and awaits
// it. Cancellation is silent: a cancelled operation goes back to the state
// it started from, unless its access was already withdrawn. Failures are
// logged as "Plugin operation failed: <case or type>", never with their text.
//
// Thread rule: main actor only; observers are called there after a change.
// Ownership rule: made shared (its tasks hold it); the client, the
// projection and the clock must outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/file_url.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "records/app_termination_cleanup_registration.h"
#include "records/meeting_access/meeting_access_projection.h"
#include "services/codex/codex_installer_lock.h"
#include "services/codex/codex_plugin_connecting.h"
#include "services/codex/codex_plugin_failure.h"
#include "services/codex/codex_plugin_installing.h"

namespace korvello {

class CodexPluginConnection final : public CodexPluginConnecting,
                                    public std::enable_shared_from_this<CodexPluginConnection> {
public:
  using State = CodexPluginConnecting::State;
  using Operation = CodexPluginConnecting::Operation;
  using Finding = CodexPluginConnecting::Finding;

  struct Dependencies {
    std::shared_ptr<CodexPluginInstalling> client;
    std::shared_ptr<MeetingAccessProjection> projection;
    // "CodexIntegration" in the data root: where "installer.lock" lives.
    FileURL stateDirectory;
    // Empty functions make the neutral registration.
    std::shared_ptr<AppTerminationCleanupRegistration> cleanupRegistration =
        AppTerminationCleanupRegistration::neutral();
    MonotonicClock* clock = nullptr;
    // How long an operation waits for another process's installer lock.
    std::chrono::nanoseconds installerLockBound = kCodexInstallerLockBound;
    // Where the installer lock is taken.
    std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production();
  };

  static std::shared_ptr<CodexPluginConnection> make(Dependencies dependencies);

  State state() const override { return state_; }
  std::optional<CodexPluginFailure::Case> failure() const override { return failure_; }
  bool hasVerifiedTarget() const override { return hasVerifiedTarget_; }
  std::optional<Operation> operation() const override { return operation_; }
  bool removalInProgress() const override { return removalInProgress_; }
  std::optional<Finding> finding() const override { return finding_; }
  std::optional<FoundMarketplace> marketplaceInTheWay() const override { return marketplaceInTheWay_; }
  std::vector<std::string> clientLocations() const override { return client_->clientLocations(); }
  // An operation runs or a removal is under way: what the update
  // coordinator's busy rule counts as processing.
  bool isBusy() const { return operationTask_.has_value() || removalInProgress_; }

  // Called after any of the six values above changed.
  ObserverRegistration addObserver(std::function<void()> observer) override {
    return observers_.add(std::move(observer));
  }

  // Re-checks from the catalog; reconciles a recorded connection and waits
  // for it. Returns at once while an operation runs or a removal is under way.
  Task<void> refresh();
  // Installs or repairs and waits; returns at once while an operation runs,
  // a removal is under way or the state is `connected`.
  Task<void> connect() override;
  // Cancels a running connect or reconcile; never a removal.
  void cancelConnect() override;
  // Removes the plug-in and waits, cancelling and awaiting a running
  // connect or reconcile first. Ignored while a removal is under way.
  Task<void> remove() override;
  // `refresh`, as a view asks for it when it is shown.
  Task<void> reconcile() override;
  // The termination cleanup: cancels the running operation and waits for it.
  Task<void> cancelOperationAndWait();

  explicit CodexPluginConnection(Dependencies dependencies);

private:
  using PluginConnection = MeetingAccessProjection::PluginConnection;

  std::optional<TaskHandle<void>> beginOperation(Operation operation);
  Task<void> runOperation(Operation operation, State previousState, std::optional<CodexPluginFailure::Case> previousFailure,
                          std::optional<AppTerminationCleanupRegistration::CleanupToken> token);
  void finishOperation(const std::optional<AppTerminationCleanupRegistration::CleanupToken>& token);
  void applyOutcome(Operation operation, State state);
  // Rebuilds the catalog; when that fails, resets it (a failed reset is
  // logged) and returns the rebuild's failure.
  std::exception_ptr rebuildCatalogOrReset();
  void recordFailure(const std::exception_ptr& error, State state);
  void logFailure(const std::exception_ptr& error) const;
  void updateVerifiedTarget(const PluginConnection& connection);
  void handleLockFailure(Operation operation, const std::exception_ptr& error, State previousState,
                         std::optional<CodexPluginFailure::Case> previousFailure);
  // Where a failed operation leaves the state, read against the catalog.
  void handleOperationFailure(Operation operation, const std::exception_ptr& error, State previousState,
                              std::optional<CodexPluginFailure::Case> previousFailure);
  // The catalog's plug-in connection; nothing, logged, when it cannot be read.
  std::optional<PluginConnection> readConnectionAfter(Operation operation) const;

  // The procedures.
  Task<State> connectOrReconcile(bool isConnect);
  Task<State> removeInstalledPlugin();
  std::optional<CodexInstalledPlugin> evaluateInstalled(const std::vector<CodexInstalledPlugin>& list,
                                                        const PluginConnection& expected, bool isConnect);
  void ensureCurrent(const PluginConnection& expected) const;
  Task<CodexPluginReceipt> installGuarded(CodexPluginPackage package, bool repairingCache, PluginConnection expected);
  CodexPluginInstalling::Checkpoint checkpoint(const PluginConnection& expected);
  [[noreturn]] void handleEarlyError(const std::exception_ptr& error, const PluginConnection& expected);
  Task<void> handleLateError(std::exception_ptr error, PluginConnection expected, bool hadConnection, bool updateDue);
  void revoke(const PluginConnection& expected, bool keepingReceipt);

  void setState(State state);
  void setFailure(std::optional<CodexPluginFailure::Case> failure);
  void setHasVerifiedTarget(bool value);
  void setOperation(std::optional<Operation> operation);
  void setRemovalInProgress(bool value);
  void setFinding(std::optional<Finding> finding);
  void notify();
  // Sets a field of the state and tells the observers, when it changed.
  template <class T>
  void change(T& field, const T& value) {
    if (field == value) return;
    field = value;
    notify();
  }

  std::shared_ptr<CodexPluginInstalling> client_;
  std::shared_ptr<MeetingAccessProjection> projection_;
  FileURL stateDirectory_;
  std::shared_ptr<AppTerminationCleanupRegistration> cleanupRegistration_;
  MonotonicClock& clock_;
  std::chrono::nanoseconds installerLockBound_;
  std::shared_ptr<DurableFileSystem> fileSystem_;

  // Main actor only.
  State state_ = State::idle;
  std::optional<CodexPluginFailure::Case> failure_;
  bool hasVerifiedTarget_ = false;
  std::optional<Operation> operation_;
  bool removalInProgress_ = false;
  std::optional<Finding> finding_;
  std::optional<FoundMarketplace> marketplaceInTheWay_;
  std::optional<TaskHandle<void>> operationTask_;
  ObserverList<> observers_;
};


}  // namespace korvello
