// `SummaryAccessController`: the application's session with the summary
// service. It hands out the bearer credential of every summary-service
// request, confirmed by the service just before (registering a new one as a
// guest the first time), settles a sign-in an earlier run left unfinished,
// and publishes the account (`snapshot`) and the last session failure
// (`authError`) for the settings' account page.
//
//   auto controller = SummaryAccessController::make(store, authentication, browser);
//   std::string credential = co_await controller->ensureSession();   // before each request
//   spawn(..., [&] { return controller->restoreSession(); });         // once at launch
//
// Concurrent `ensureSession()` calls share one bootstrap (one request, one
// credential). While a launch restore or the settling of an unfinished
// sign-in runs (`isRecovering`), `ensureSession()` fails at once with `http`
// 409 "AUTH_BUSY"; `refreshSnapshot()` and `restoreSession()` do nothing
// while busy or while a bootstrap runs. A refresh or restore publishes its
// answer only if the stored credential is still the one it used.
//
// The account page reads `snapshot()` (none: access unknown; guest;
// registered) and `authError()` (`transport`: network error; `storage`;
// anything else), and hears of every real change through `addObserver`.
//
// Main actor only: every member, every observer call. Ownership rule: made
// shared (its bootstrap task holds it while running); the store, the
// sign-in client and the browser must outlive it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/observer_list.h"
#include "services/summaries/summary_access_snapshot.h"
#include "services/summaries/summary_server_error.h"
#include "services/summaries/summary_session_store.h"

namespace korvello {

class SummaryAuthenticationServing;
class SummaryWebAuthenticating;

// What the summary and meeting-title clients need of the controller.
class SummaryAccessProviding {
public:
  virtual ~SummaryAccessProviding() = default;
  // A credential the service has just confirmed; throws `SummaryServerError`
  // (or a store's or client's own error).
  virtual Task<std::string> ensureSession() = 0;
  // Never fails; failures go to the account state.
  virtual Task<void> refreshSnapshot() = 0;
  // The stored active credential, without a request; nullopt when none can be read.
  virtual std::optional<std::string> storedCredential() = 0;
};

class SummaryAccessController final : public SummaryAccessProviding,
                                      public std::enable_shared_from_this<SummaryAccessController> {
public:
  enum class Property { snapshot, authError, isAuthenticating, lastProvider, isRecovering };
  using Observer = std::function<void(Property)>;

  static std::shared_ptr<SummaryAccessController> make(SummarySessionStoring& store,
                                                       SummaryAuthenticationServing& authentication,
                                                       SummaryWebAuthenticating& browser);

  Task<std::string> ensureSession() override;
  Task<void> refreshSnapshot() override;
  std::optional<std::string> storedCredential() override;
  // The launch restore; never fails.
  Task<void> restoreSession();

  const std::optional<SummaryAccessSnapshot>& snapshot() const { return snapshot_; }
  const std::optional<SummaryServerError>& authError() const { return authError_; }
  bool isAuthenticating() const { return isAuthenticating_; }
  const std::optional<std::string>& lastProvider() const { return lastProvider_; }
  bool isRecovering() const { return isRecovering_; }

  // Called after each real change of an observed property, until the
  // registration goes.
  [[nodiscard]] ObserverRegistration addObserver(Observer observer) { return observers_.add(std::move(observer)); }

  SummaryAccessController(SummarySessionStoring& store, SummaryAuthenticationServing& authentication,
                          SummaryWebAuthenticating& browser);

private:
  Task<std::string> bootstrapSession();
  // Step 5 of a bootstrap: registers or confirms the stored credential.
  Task<std::string> confirm(SummarySessionState state);
  Task<void> recoverPendingSignIn();
  // Recovers, keeping the failure for the caller to handle outside a
  // handler, where it may await.
  Task<std::exception_ptr> failureOfRecovery();
  // The account behind a credential; nullopt when the service answers 401.
  Task<std::optional<SummaryAccessSnapshot>> sessionSnapshot(std::string credential);
  // The service knows a pending sign-in's credential: adopt it or refuse a guest.
  void settleKnownSignIn(const SummaryAccessSnapshot& answer, const SummarySessionState::Pending& pending);

  void setSnapshot(std::optional<SummaryAccessSnapshot> value);
  void setAuthError(std::optional<SummaryServerError> value);
  void setIsRecovering(bool value);
  // `authError` becomes the failure, or `transport` for a foreign one.
  void recordAuthError(const std::exception_ptr& failure);
  // Reads the stored state into `state`; false, with the failure recorded
  // as the auth error, when it cannot be read.
  bool loadStateRecordingError(std::optional<SummarySessionState>& state);
  // Reads the stored state; a failed read ends the recovery and is thrown.
  std::optional<SummarySessionState> loadStateEndingRecoveryOnFailure();
  void notify(Property property);

  SummarySessionStoring& store_;
  SummaryAuthenticationServing& authentication_;
  // Held for a web sign-in, which this build does not start.
  SummaryWebAuthenticating& browser_;

  std::optional<SummaryAccessSnapshot> snapshot_;
  std::optional<SummaryServerError> authError_;
  bool isAuthenticating_ = false;
  std::optional<std::string> lastProvider_;
  bool isRecovering_ = false;
  // Set exactly while a bootstrap started by `ensureSession()` runs.
  std::optional<TaskHandle<std::string>> bootstrapTask_;

  ObserverList<Property> observers_;
};

}  // namespace korvello
