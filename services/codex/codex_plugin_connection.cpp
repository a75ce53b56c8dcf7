/*
 * Runs connecting, re-checking and removing the plug-in as one operation at a time on the main
 * actor and publishes the progress as observable state. A public call passes its guards and starts
 * a task through `beginOperation`, which also registers it for termination cleanup; `runOperation`
 * then takes the installer lock, runs the procedure and records how it ended. Procedures read the
 * stored connection once and compare it again before they install or grant access, since other
 * writers may change it meanwhile. A removal takes precedence: it cancels the running operation
 * and waits for it, and a connect or reconcile that ends during a removal leaves the state alone.
 */
#include "services/codex/codex_plugin_connection.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/log.h"
#include "core/unique_fd.h"
#include "services/codex/codex_plugin_rules.h"

namespace korvello {
namespace {

using Failure = CodexPluginFailure::Case;
using State = CodexPluginConnection::State;

const Logger& pluginConnectionLog() {
  static const Logger logger("com.korvello.Codex", "PluginConnection");
  return logger;
}

// `__cxa_demangle` returns memory from malloc, hence the `std::free` deleter. If demangling fails,
// the mangled name is returned, so the log line still identifies the type.
std::string demangledPluginErrorType(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The case of a plug-in failure, or the type of any other error: never its
// message, which may hold paths.
std::string pluginFailureName(const std::exception_ptr& error) {
  // An exception pointer can be examined only by throwing it again. The handlers are tried in
  // order, so a plug-in failure yields its case before the broader types are considered.
  try {
    std::rethrow_exception(error);
  } catch (const CodexPluginFailure& failure) {
    return std::string(rawValue(failure.value()));
  } catch (const Error& failure) {
    return failure.domain();
  } catch (const std::exception& failure) {
    return demangledPluginErrorType(typeid(failure));
  } catch (...) {
    return "unknown error";
  }
}

// Reduces any error to a case that can be shown. The detail that is lost here goes to the log
// through `pluginFailureName`.
Failure recordedCase(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CodexPluginFailure& failure) {
    return failure.value();
  } catch (...) {
    // Cancellations and every error from outside the subsystem.
    return Failure::operationFailed;
  }
}

// Also true for types derived from `ErrorType`, because the handler catches by reference.
template <class ErrorType>
bool isErrorOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ErrorType&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string_view operationName(CodexPluginConnection::Operation operation) {
  switch (operation) {
    case CodexPluginConnection::Operation::connect:
      return "connect";
    case CodexPluginConnection::Operation::reconcile:
      return "reconcile";
    case CodexPluginConnection::Operation::remove:
      return "removal";
  }
  return "operation";
}

// The cleanup's own frame keeps the weak reference: the function object that
// made it may be gone before it ends.
Task<void> cancelPluginOperationIfAlive(std::weak_ptr<CodexPluginConnection> weak) {
  co_await hopTo(MainActor::executor());
  // Locked after the hop, so a connection destroyed in the meantime is simply skipped. The strong
  // pointer then keeps it alive until the cancellation has finished.
  if (std::shared_ptr<CodexPluginConnection> connection = weak.lock()) {
    Task<void> cancelling = connection->cancelOperationAndWait();
    co_await std::move(cancelling);
  }
}

// Waits for the end of an operation and not for its result. The handle is taken by value because
// `finishOperation` clears the member it was copied from while the wait is still going on.
Task<void> awaitPluginOperation(TaskHandle<void> task) {
  try {
    co_await task.value();
  } catch (...) {
    // The operation reports into the connection's state itself.
  }
}

}  // namespace

// Shared ownership is a requirement: operations, checkpoints and the cleanup all obtain pointers
// through `shared_from_this` or `weak_from_this`.
std::shared_ptr<CodexPluginConnection> CodexPluginConnection::make(Dependencies dependencies) {
  return std::make_shared<CodexPluginConnection>(std::move(dependencies));
}

// `d.clock` is dereferenced at once and must be set. A missing cleanup registration or file system
// is replaced by the neutral or the production one, so later code uses both without testing them.
CodexPluginConnection::CodexPluginConnection(Dependencies d)
    : client_(std::move(d.client)),
      projection_(std::move(d.projection)),
      stateDirectory_(std::move(d.stateDirectory)),
      cleanupRegistration_(d.cleanupRegistration ? std::move(d.cleanupRegistration)
                                                 : AppTerminationCleanupRegistration::neutral()),
      clock_(*d.clock),
      installerLockBound_(d.installerLockBound),
      fileSystem_(d.fileSystem ? std::move(d.fileSystem) : DurableFileSystem::production()) {}

void CodexPluginConnection::notify() { observers_.notify(); }

void CodexPluginConnection::setState(State state) { change(state_, state); }

void CodexPluginConnection::setFailure(std::optional<CodexPluginFailure::Case> failure) { change(failure_, failure); }

void CodexPluginConnection::setHasVerifiedTarget(bool value) { change(hasVerifiedTarget_, value); }

void CodexPluginConnection::setOperation(std::optional<Operation> operation) { change(operation_, operation); }

void CodexPluginConnection::setRemovalInProgress(bool value) { change(removalInProgress_, value); }

void CodexPluginConnection::setFinding(std::optional<Finding> finding) {
  // The stored marketplace belongs to that one finding. Any other value, no finding included,
  // drops it before the change is made, so the two do not contradict each other.
  if (finding != Finding::marketplaceInTheWay) marketplaceInTheWay_.reset();
  change(finding_, finding);
}

void CodexPluginConnection::updateVerifiedTarget(const PluginConnection& connection) {
  // Either record is enough. After a removal that did not finish, the pending entry alone keeps
  // the offer to remove in place.
  setHasVerifiedTarget(connection.receipt.has_value() || connection.pendingRemoval.has_value());
}

void CodexPluginConnection::logFailure(const std::exception_ptr& error) const {
  pluginConnectionLog().error("Plugin operation failed: {}", pluginFailureName(error));
}

// Logs the error, then sets finding, failure and state in that order. Errors other than a
// marketplace in the way leave the finding as it is, so one set earlier, such as
// `disabledInCodex`, survives to explain the failure.
void CodexPluginConnection::recordFailure(const std::exception_ptr& error, State state) {
  logFailure(error);
  try {
    std::rethrow_exception(error);
  } catch (const CodexMarketplaceInTheWay& found) {
    // Filled before the finding is set, so that the finding does not appear without its
    // marketplace.
    marketplaceInTheWay_ = FoundMarketplace{found.name(), found.source()};
    setFinding(Finding::marketplaceInTheWay);
  } catch (...) {
  }
  setFailure(recordedCase(error));
  setState(state);
}

// Records a procedure that returned normally. Of the states it can return, only `removalFailed`
// brings a failure with it; the others clear it. If the connection cannot be read, the
// verified-target flag keeps its former value.
void CodexPluginConnection::applyOutcome(Operation operation, State state) {
  setState(state);
  if (std::optional<PluginConnection> connection = readConnectionAfter(operation)) updateVerifiedTarget(*connection);
  setFailure(state == State::removalFailed ? std::optional<Failure>(Failure::operationFailed) : std::nullopt);
}

// Returns null when the rebuild worked, otherwise the rebuild's error after an attempt to reset
// the catalog. An error in that reset is merely logged, so the caller learns of the first cause.
std::exception_ptr CodexPluginConnection::rebuildCatalogOrReset() {
  try {
    projection_->rebuildCatalog();
    return nullptr;
  } catch (...) {
    const std::exception_ptr rebuildFailure = std::current_exception();
    try {
      projection_->withAccessLock([this] { projection_->resetCatalog(false); });
    } catch (...) {
      projection_->logUpdateFailure(std::current_exception());
    }
    return rebuildFailure;
  }
}

// Brings the state into line with the stored connection. An unreadable record ends as failed and a
// pending removal as `removalFailed`; a live connection starts a full reconcile operation. Without
// access, the catalog is rebuilt locally and the installer lock is not taken.
Task<void> CodexPluginConnection::refresh() {
  co_await hopTo(MainActor::executor());
  // A running operation or removal owns the state and will settle it itself, so a refresh during
  // one does nothing.
  if (operationTask_ || removalInProgress_ || !cleanupRegistration_->allowsStart()) co_return;
  PluginConnection connection;
  try {
    connection = projection_->currentPluginConnection();
  } catch (...) {
    // Saved before the reset below is tried, because an error there would otherwise take the place
    // of the one to report.
    const std::exception_ptr readFailure = std::current_exception();
    try {
      projection_->withAccessLock([this] { projection_->resetCatalog(true); });
    } catch (...) {
      logFailure(std::current_exception());
    }
    recordFailure(readFailure, State::failed);
    co_return;
  }
  updateVerifiedTarget(connection);

  // Tested before the connection ID, so an unfinished removal is shown as such and no reconcile is
  // started.
  if (connection.pendingRemoval) {
    setState(State::removalFailed);
    // Keeps a more specific failure that is already showing. A failed rebuild just below does
    // replace it.
    if (!failure_) setFailure(Failure::operationFailed);
    if (const std::exception_ptr rebuildFailure = rebuildCatalogOrReset()) {
      recordFailure(rebuildFailure, State::removalFailed);
    }
    co_return;
  }

  if (connection.connectionID) {
    // When the operation may not start, as during termination, the state stays as it was.
    if (std::optional<TaskHandle<void>> task = beginOperation(Operation::reconcile)) {
      co_await awaitPluginOperation(*task);
    }
    co_return;
  }

  if (const std::exception_ptr rebuildFailure = rebuildCatalogOrReset()) {
    try {
      // The helper has already tried a reset with false. This second one passes true, as the path
      // for an unreadable connection does above.
      projection_->withAccessLock([this] { projection_->resetCatalog(true); });
    } catch (...) {
      logFailure(std::current_exception());
    }
    recordFailure(rebuildFailure, State::failed);
    co_return;
  }
  // A failed connect whose receipt the catalog still holds keeps showing.
  if (!(connection.receipt && state_ == State::failed)) {
    setState(State::idle);
    setFailure(std::nullopt);
  }
}

Task<void> CodexPluginConnection::reconcile() {
  // `refresh` takes no ownership itself, so this pointer keeps the connection alive across its
  // waits.
  const std::shared_ptr<CodexPluginConnection> self = shared_from_this();
  co_await self->refresh();
}

Task<void> CodexPluginConnection::connect() {
  // A view starts it and forgets it: the connection must last the run.
  const std::shared_ptr<CodexPluginConnection> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  // Checked on the main actor with no wait before `beginOperation`, so two calls cannot both get
  // past this and start an operation.
  if (operationTask_ || removalInProgress_ || state_ == State::connected) co_return;
  if (std::optional<TaskHandle<void>> task = beginOperation(Operation::connect)) {
    co_await awaitPluginOperation(*task);
  }
}

// Only requests the cancellation and does not wait. The operation settles the state itself when it
// ends, in most cases by restoring what was shown before.
void CodexPluginConnection::cancelConnect() {
  MainActor::assertIsolated();
  // A reconcile can wait behind a hung process's installer lock as long as a
  // connect can, so it is cancelled alike; a removal never is.
  const bool cancellable = operation_ == Operation::connect || operation_ == Operation::reconcile;
  // While a removal is under way, it has itself cancelled the earlier operation and waits for it,
  // so there is nothing left to do here.
  if (cancellable && !removalInProgress_ && operationTask_) operationTask_->cancel();
}

// Announces the removal, stops whatever is running and then removes the plug-in under the
// installer lock. Each path out resets `removalInProgress_`; if one did not, later connects,
// refreshes and removals would return at once.
Task<void> CodexPluginConnection::remove() {
  const std::shared_ptr<CodexPluginConnection> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  if (removalInProgress_ || !cleanupRegistration_->allowsStart()) co_return;
  // Set before anything else, because a running connect reads this flag in `ensureCurrent` and in
  // its failure handling and then gives way.
  setRemovalInProgress(true);
  std::optional<CodexPluginIdentity> pending;
  try {
    // Called before the running operation is cancelled, and once more by `removeInstalledPlugin`
    // when the installer lock is held.
    pending = projection_->beginPluginRemoval();
  } catch (...) {
    recordFailure(std::current_exception(), State::removalFailed);
    setRemovalInProgress(false);
    co_return;
  }
  // There is nothing to remove, so the state stays as it was and a running operation is not
  // disturbed.
  if (!pending) {
    setRemovalInProgress(false);
    co_return;
  }
  setHasVerifiedTarget(true);
  setState(State::removing);
  setFailure(std::nullopt);
  if (operationTask_) {
    // Copied because the operation clears `operationTask_` as it finishes. Waiting for that end
    // means that its installer lock is released before the removal asks for the same lock.
    const TaskHandle<void> running = *operationTask_;
    running.cancel();
    co_await awaitPluginOperation(running);
  }
  if (std::optional<TaskHandle<void>> task = beginOperation(Operation::remove)) {
    co_await awaitPluginOperation(*task);
  } else {
    // The operation was not allowed to start, yet the state already says `removing`, so it has to
    // be moved on here.
    setState(State::removalFailed);
    setFailure(Failure::operationFailed);
  }
  setRemovalInProgress(false);
}

// Used by the termination cleanup. Unlike `cancelConnect` it also stops a removal, and it returns
// only when the operation has recorded its end.
Task<void> CodexPluginConnection::cancelOperationAndWait() {
  co_await hopTo(MainActor::executor());
  if (!operationTask_) co_return;
  const TaskHandle<void> running = *operationTask_;
  running.cancel();
  co_await awaitPluginOperation(running);
}

// Returns nothing, with no state changed, when termination is under way or the cleanup is
// rejected. Callers check beforehand that no other operation is running, because this method does
// not.
std::optional<TaskHandle<void>> CodexPluginConnection::beginOperation(Operation operation) {
  if (!cleanupRegistration_->allowsStart()) return std::nullopt;
  // Registered before the task is created, so that no operation runs without a way to stop it. The
  // weak pointer keeps the registration from prolonging the connection's life.
  const AppTerminationCleanupRegistration::Attempt attempt = cleanupRegistration_->registerCleanup(
      [weak = weak_from_this()] { return cancelPluginOperationIfAlive(weak); });
  if (attempt.attemptCase == AppTerminationCleanupRegistration::Attempt::Case::rejected) return std::nullopt;
  // Taken before the setters below overwrite them. A connect started from `failed` and then
  // cancelled can thus return to `failed` with the same failure.
  const State previousState = state_;
  const std::optional<Failure> previousFailure = failure_;
  setOperation(operation);
  setState(operation == Operation::remove ? State::removing : State::connecting);
  setFailure(std::nullopt);
  setFinding(std::nullopt);
  // The task owns the connection through `self`, so the connection outlives the operation even if
  // its owner lets go.
  TaskHandle<void> task = spawn(TaskPriority::medium, MainActor::executor(),
                                [self = shared_from_this(), operation, previousState, previousFailure,
                                 token = attempt.token]() -> Task<void> {
                                  Task<void> running = self->runOperation(operation, previousState, previousFailure, token);
                                  co_await std::move(running);
                                });
  // As long as this handle is set, the connection counts as busy. `finishOperation` clears it.
  operationTask_ = task;
  return task;
}

// Takes the lock, runs the procedure, records the result, releases the lock and finishes. Errors
// are turned into state here and do not reach whoever waits for the task.
Task<void> CodexPluginConnection::runOperation(Operation operation, State previousState,
                                               std::optional<CodexPluginFailure::Case> previousFailure,
                                               std::optional<AppTerminationCleanupRegistration::CleanupToken> token) {
  std::unique_ptr<LockFile> lock;
  std::exception_ptr lockFailure;
  try {
    Task<std::unique_ptr<LockFile>> acquiring =
        acquireCodexInstallerLock(stateDirectory_, clock_, installerLockBound_, fileSystem_);
    lock = co_await std::move(acquiring);
  } catch (...) {
    lockFailure = std::current_exception();
  }
  if (lockFailure) {
    handleLockFailure(operation, lockFailure, previousState, previousFailure);
    // Needed on this path too: with the task handle still set, later connects and refreshes would
    // do nothing, and the cleanup would stay registered.
    finishOperation(token);
    co_return;
  }

  // After the block below exactly one of the two is set: the state the procedure returned or the
  // error it threw.
  std::optional<State> outcome;
  std::exception_ptr failure;
  try {
    Task<State> procedure = operation == Operation::remove ? removeInstalledPlugin()
                                                           : connectOrReconcile(operation == Operation::connect);
    outcome = co_await std::move(procedure);
  } catch (...) {
    failure = std::current_exception();
  }
  if (operation == Operation::remove) {
    // A success is recorded while the lock is still held, so the connection read there is not yet
    // open to another installer run. Failures are handled after the release.
    if (outcome) applyOutcome(operation, *outcome);
    lock.reset();
    if (failure) handleOperationFailure(operation, failure, previousState, previousFailure);
  } else {
    // A removal that began meanwhile owns the state.
    if (outcome && !removalInProgress_) applyOutcome(operation, *outcome);
    lock.reset();
    if (failure) handleOperationFailure(operation, failure, previousState, previousFailure);
  }
  finishOperation(token);
}

// Clears the operation and its handle before completing the cleanup, so whoever is told of the
// completion finds the connection idle. There is no token to complete when the registration issued
// none.
void CodexPluginConnection::finishOperation(const std::optional<AppTerminationCleanupRegistration::CleanupToken>& token) {
  setOperation(std::nullopt);
  operationTask_.reset();
  if (token) cleanupRegistration_->completeCleanup(*token);
}

void CodexPluginConnection::handleLockFailure(Operation operation, const std::exception_ptr& error,
                                              State previousState, std::optional<CodexPluginFailure::Case> previousFailure) {
  // Returns before the finding is set, so that a connect stopped by a removal does not leave its
  // own explanation on display.
  if (operation != Operation::remove && removalInProgress_) return;
  if (isErrorOf<CodexInstallerLockBusy>(error)) setFinding(Finding::installerBusy);
  handleOperationFailure(operation, error, previousState, previousFailure);
}

// Picks the state after an error. A pending removal comes first, then a cancellation that found
// access withdrawn, then an ordinary cancellation, which restores the earlier display. Everything
// else is recorded as a failure.
void CodexPluginConnection::handleOperationFailure(Operation operation, const std::exception_ptr& error,
                                                   State previousState,
                                                   std::optional<CodexPluginFailure::Case> previousFailure) {
  const bool isRemoval = operation == Operation::remove;
  // A removal that began meanwhile owns the state.
  if (!isRemoval && removalInProgress_) return;
  if (std::optional<PluginConnection> connection = readConnectionAfter(operation)) {
    updateVerifiedTarget(*connection);
    // An entry still pending means that the removal can be tried again, so it decides the state
    // whatever the error was.
    if (connection->pendingRemoval) {
      recordFailure(error, State::removalFailed);
      return;
    }
    const bool cancelled = isCancellation(error);
    // Access was withdrawn while the receipt was kept: the operation was
    // interrupted, whatever interrupted it.
    if (cancelled && !connection->connectionID && connection->receipt) {
      recordFailure(std::make_exception_ptr(CodexPluginFailure(Failure::verificationFailed)), State::failed);
      return;
    }
    if (cancelled && !isRemoval) {
      // Nothing was lost, so the display returns to where it started: a connect begun from `idle`
      // and cancelled ends as `idle` with no failure.
      setState(previousState);
      setFailure(previousFailure);
      return;
    }
  }
  // Also reached by a cancellation when the connection could not be read. It is then recorded as
  // `operationFailed`, because nothing confirms that the earlier state still holds.
  recordFailure(error, isRemoval ? State::removalFailed : State::failed);
}

std::optional<MeetingAccessProjection::PluginConnection> CodexPluginConnection::readConnectionAfter(
    Operation operation) const {
  try {
    return projection_->currentPluginConnection();
  } catch (...) {
    // The operation's own end is recorded without what the catalog says.
    pluginConnectionLog().error("Reading the plug-in connection at the end of the {} failed: {}",
                                operationName(operation), pluginFailureName(std::current_exception()));
    return std::nullopt;
  }
}

// ---- The procedures.

void CodexPluginConnection::revoke(const PluginConnection& expected, bool keepingReceipt) {
  // With `keepingReceipt` the record of the installation outlives the access, so a removal can
  // still be offered. The caller's earlier reading goes along with the request.
  projection_->withAccessLock([&] { projection_->revokeAccess(expected, keepingReceipt); });
}

void CodexPluginConnection::ensureCurrent(const PluginConnection& expected) const {
  // These conditions are reported as a cancellation and not as a failure, so the handlers can put
  // the earlier state back instead of showing an error.
  if (isTaskCancelled() || !cleanupRegistration_->allowsStart() || removalInProgress_) throw CancellationError();
  // A change by another process or another part of the application stops
  // us before we act on what we read earlier.
  if (projection_->currentPluginConnection() != expected) throw CancellationError();
}

// Makes the check that the client is given for the installation. It holds the connection weakly,
// and a connection that has gone counts as a cancellation.
CodexPluginInstalling::Checkpoint CodexPluginConnection::checkpoint(const PluginConnection& expected) {
  return [weak = weak_from_this(), expected]() -> Task<void> {
    // A coroutine's frame copies its parameters but not the captures of the lambda it belongs to.
    // Passing both values as arguments keeps them valid if the outer function object is destroyed
    // during the wait.
    return [](std::weak_ptr<CodexPluginConnection> connection, PluginConnection current) -> Task<void> {
      co_await hopTo(MainActor::executor());
      std::shared_ptr<CodexPluginConnection> self = connection.lock();
      if (!self) throw CancellationError();
      self->ensureCurrent(current);
    }(weak, expected);
  };
}

// Checks the stored connection before the client is called and hands it a checkpoint for the same
// check later on. The parameters are taken by value because they must last across the wait.
Task<CodexPluginReceipt> CodexPluginConnection::installGuarded(CodexPluginPackage package, bool repairingCache,
                                                               PluginConnection expected) {
  ensureCurrent(expected);
  Task<CodexPluginReceipt> installing = client_->installPlugin(std::move(package), repairingCache, checkpoint(expected));
  CodexPluginReceipt receipt = co_await std::move(installing);
  co_return receipt;
}

// Judges what Codex lists against the stored record. For a connect, an empty result means that the
// plug-in has still to be installed; for a reconcile it means that access has just been withdrawn
// and there is nothing more to verify.
std::optional<CodexInstalledPlugin> CodexPluginConnection::evaluateInstalled(const std::vector<CodexInstalledPlugin>& list,
                                                                             const PluginConnection& expected,
                                                                             bool isConnect) {
  std::optional<CodexInstalledPlugin> installed;
  try {
    installed = codexOwnedInstallation(list);
  } catch (const CodexPluginFailure&) {
    // The list does not show an installation we own, so access goes together with the receipt. The
    // error still reaches the caller and decides what is shown.
    if (expected.connectionID) revoke(expected, false);
    throw;
  }
  if (expected.receipt && installed) {
    try {
      checkCodexReceiptAgainstInstallation(*expected.receipt, *installed);
    } catch (const CodexPluginFailure&) {
      // The receipt describes another installation than the one found, so it is not kept for a
      // later removal.
      revoke(expected, false);
      throw;
    }
  }
  // A plug-in turned off in Codex is still ours to remove: its receipt stays.
  if (isConnect) {
    if (installed && !installed->enabled) {
      setFinding(Finding::disabledInCodex);
      // Access is withdrawn only where there was some; the receipt stays either way.
      if (expected.connectionID) revoke(expected, true);
      throw CodexPluginFailure(Failure::operationFailed);
    }
    return installed;
  }
  // From here on this is a reconcile, where an enabled plug-in is the only result that leaves
  // access in place.
  if (installed && installed->enabled) return installed;
  setFinding(installed ? Finding::disabledInCodex : Finding::removedInCodex);
  // Removed in Codex, the plug-in leaves our marketplace registered there:
  // the receipt stays, so that a removal can still take that out.
  revoke(expected, true);
  return std::nullopt;
}

// Ends by rethrowing in every case, so the caller does not continue without a package. A real
// failure withdraws access but keeps the receipt; a cancellation leaves both alone.
void CodexPluginConnection::handleEarlyError(const std::exception_ptr& error, const PluginConnection& expected) {
  if (!isCancellation(error) && !isTaskCancelled() && expected.connectionID) {
    // Read twice: a change between the two readings is another writer's.
    if (projection_->currentPluginConnection() == expected && projection_->currentPluginConnection() == expected) {
      revoke(expected, true);
    }
  }
  std::rethrow_exception(error);
}

// Decides whether access survives a failed verification or installation, and always ends by
// throwing. Access is touched only while the stored connection still equals `expected`.
Task<void> CodexPluginConnection::handleLateError(std::exception_ptr error, PluginConnection expected,
                                                  bool hadConnection, bool updateDue) {
  const bool cancelled = isCancellation(error);
  // A repair that lost the plug-in: Codex holds nothing we can vouch for,
  // so the receipt goes with the access.
  if (isErrorOf<CodexPluginLostInRepair>(error) && !isTaskCancelled()) {
    if ((expected.connectionID || expected.receipt) && projection_->currentPluginConnection() == expected) {
      revoke(expected, false);
    }
    std::rethrow_exception(error);
  }
  // Leaves access alone unless there was a connection and the error bears on it. A cancelled
  // operation goes on only if an update was due; a failed one goes on if an update was due or the
  // task itself was not cancelled. A reconcile cancelled with no update due therefore keeps its
  // access.
  if (cancelled ? !(updateDue && hadConnection) : !(hadConnection && (updateDue || !isTaskCancelled()))) {
    std::rethrow_exception(error);
  }
  if (projection_->currentPluginConnection() != expected) std::rethrow_exception(error);
  if (updateDue && !cancelled && !isTaskCancelled() && expected.receipt) {
    // The previous version may still verify: access then stays with it.
    std::optional<CodexPluginReceipt> previous;
    try {
      Task<CodexPluginReceipt> verifying = client_->verifyInstalledPlugin(expected.receipt->package);
      previous = co_await std::move(verifying);
    } catch (...) {
      // Not verifying is an answer too: access then goes with the update.
      const std::exception_ptr verifyFailure = std::current_exception();
      if (!isCancellation(verifyFailure)) {
        pluginConnectionLog().notice("The previous plug-in version did not verify: {}",
                                     pluginFailureName(verifyFailure));
      }
    }
    // The old version is still installed exactly as recorded, so access stays with it while the
    // update's error is reported.
    if (previous && *previous == *expected.receipt) std::rethrow_exception(error);
  }
  // Read again because the verification above may have waited long enough for another writer to
  // change the record.
  if (projection_->currentPluginConnection() == expected) revoke(expected, true);
  std::rethrow_exception(error);
}

// Shared by both operations; a connect may install or repair, while a reconcile needs existing
// access. The first half establishes what is installed and which package is on offer, the second
// half verifies or installs and then grants access.
Task<State> CodexPluginConnection::connectOrReconcile(bool isConnect) {
  PluginConnection expected = projection_->currentPluginConnection();
  if (expected.pendingRemoval) co_return State::removalFailed;  // Codex is not contacted
  // Access without a receipt has nothing to be verified against, so it is withdrawn. The record is
  // read again because later checks compare it with `expected`.
  if (expected.connectionID && !expected.receipt) {
    revoke(expected, false);
    expected = projection_->currentPluginConnection();
  }
  // A reconcile does not create access, and that includes access withdrawn just above. It ends
  // here without contacting Codex.
  if (!isConnect && !expected.connectionID) co_return State::idle;

  std::optional<CodexInstalledPlugin> installed;
  CodexPluginPackage package;
  bool hadConnection = false;
  std::exception_ptr earlyFailure;
  try {
    Task<std::vector<CodexInstalledPlugin>> listing = client_->installedPlugins();
    const std::vector<CodexInstalledPlugin> list = co_await std::move(listing);
    // The record may have changed while Codex was listing its plug-ins, so it is checked before
    // anything is revoked on the strength of that list.
    ensureCurrent(expected);
    if (isConnect && list.empty() && expected.receipt) {
      // The plug-in vanished from Codex.
      revoke(expected, false);
      // Without this new reading, the next `ensureCurrent` would take our own revocation for
      // another writer's change and cancel the connect.
      expected = projection_->currentPluginConnection();
    }
    // Taken after the possible revocation, so a plug-in that vanished counts as having no
    // connection and is granted access anew below.
    hadConnection = expected.connectionID.has_value();
    installed = evaluateInstalled(list, expected, isConnect);
    if (!isConnect && !installed) co_return State::idle;
    Task<CodexPluginPackage> loading = client_->resourcePackage();
    package = co_await std::move(loading);
    checkCodexPackageConsistency(package, expected.receipt);
    // Only a reconcile insists on this check; a connect goes on and installs the package's version
    // over what is there.
    if (!isConnect && installed && expected.receipt) {
      try {
        checkCodexInstalledVersion(*installed, expected.receipt, package);
      } catch (const CodexPluginFailure&) {
        revoke(expected, false);
        throw;
      }
    }
  } catch (...) {
    earlyFailure = std::current_exception();
  }
  // Does not return, so everything below can rely on a loaded and checked package.
  if (earlyFailure) handleEarlyError(earlyFailure, expected);

  const bool updateDue = isCodexUpdateDue(expected.connectionID, expected.receipt, package);
  std::exception_ptr lateFailure;
  try {
    std::optional<CodexPluginReceipt> receipt;
    // With the same version installed, verifying comes first and can avoid an installation. A
    // missing plug-in or another version goes straight to the installation, during a reconcile as
    // well.
    if (installed && installed->identity.version == package.version) {
      try {
        Task<CodexPluginReceipt> verifying = client_->verifyInstalledPlugin(package);
        receipt = co_await std::move(verifying);
      } catch (const CodexPluginFailure& failure) {
        // Just these two cases lead to a repair, and only during a connect. A reconcile passes
        // them on, so that re-checking does not rewrite an installation of the current version.
        const bool repairable = failure.value() == Failure::packageInvalid || failure.value() == Failure::cacheInvalid;
        if (!isConnect || !repairable) throw;
      }
      // Empty only after a repairable failure. The repair stands outside the handler because C++
      // does not allow `co_await` inside a catch block.
      if (!receipt) {
        Task<CodexPluginReceipt> repairing = installGuarded(package, true, expected);
        receipt = co_await std::move(repairing);
      }
    } else {
      Task<CodexPluginReceipt> installing = installGuarded(package, false, expected);
      receipt = co_await std::move(installing);
    }
    acceptCodexReceipt(*receipt, package, installed);
    // There is no wait between this check and the grant, so nothing else on the main actor can
    // change the record in between.
    ensureCurrent(expected);
    // An existing connection whose receipt has not changed is left as it is, so a plain re-check
    // does not write a new grant.
    if (!hadConnection || !isCodexReceiptUnchanged(*receipt, expected.receipt)) {
      projection_->grantAccess(*receipt, expected);
    }
  } catch (...) {
    lateFailure = std::current_exception();
  }
  // Handled outside the catch block because the handler has to wait. It ends by throwing, so
  // `connected` is returned only when no error occurred.
  if (lateFailure) {
    Task<void> handling = handleLateError(lateFailure, expected, hadConnection, updateDue);
    co_await std::move(handling);
  }
  co_return State::connected;
}

Task<State> CodexPluginConnection::removeInstalledPlugin() {
  // Asked again now that the installer lock is held. No identity means that nothing is left to
  // remove, which counts as done.
  const std::optional<CodexPluginIdentity> identity = projection_->beginPluginRemoval();
  if (!identity) co_return State::idle;
  // The last point at which a cancellation stops the removal before the client is called.
  checkCancellation();
  Task<void> removing = client_->removePlugin(*identity);
  co_await std::move(removing);
  // Reached only after the client has removed the plug-in. If it throws, this step is skipped, the
  // removal is not marked finished and another attempt can take it up.
  projection_->withAccessLock([&] { projection_->finishPluginRemoval(*identity); });
  co_return State::idle;
}

}  // namespace korvello
