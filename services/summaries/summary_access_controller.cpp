/*
 * Answers for the summary session from three entry points that share one store. `ensureSession()`
 * starts or joins a bootstrap, which registers a credential, confirms the stored one, or first
 * settles a pending sign-in; its failures are thrown. `restoreSession()` and `refreshSnapshot()`
 * turn theirs into `authError_` instead. The stored state decides which credential is current, so
 * it is read again after requests before an answer is published. `isRecovering_` and
 * `bootstrapTask_` are tested after the hop to the main actor and set before the next suspension,
 * which keeps a restore and a bootstrap from both starting.
 */
#include "services/summaries/summary_access_controller.h"

#include "core/concurrency/main_actor.h"
#include "services/summaries/summary_authentication_client.h"

namespace korvello {

namespace {

// An `exception_ptr` can be examined only by throwing it again. `failure` must not be null; the
// callers test that first. An error of another type, or a server error that is not `http`, gives
// false.
bool isHttpStatus(const std::exception_ptr& failure, std::int64_t status) {
  try {
    std::rethrow_exception(failure);
  } catch (const SummaryServerError& error) {
    return error.errorCase() == SummaryServerError::Case::http && error.statusCode() == status;
  } catch (...) {
    return false;
  }
}

// Registration is marked done by the absence of `isBootstrapPending`, not by storing false.
SummarySessionState confirmedShape(std::string credential) {
  return SummarySessionState{std::move(credential), std::nullopt, std::nullopt};
}

// The bootstrap mark is kept: {active, pending, true} becomes {active, none, true}, so an active
// credential that was not yet registered is still registered by the next `confirm()`.
SummarySessionState pendingDroppedShape(const SummarySessionState& state) {
  return SummarySessionState{state.active, std::nullopt, state.isBootstrapPending};
}

// What asking for a session gave: its snapshot, or the failure, caught so
// that the caller handles it outside a handler, where it may await.
struct SessionAnswer {
  // After `askForSession()` exactly one of the two is set, so testing `failure` is enough.
  std::optional<SummaryAccessSnapshot> snapshot;
  std::exception_ptr failure;
};

Task<SessionAnswer> askForSession(SummaryAuthenticationServing& authentication, std::string credential) {
  SessionAnswer answer;
  Task<SummaryAccessSnapshot> asking = authentication.fetchSession(std::move(credential));
  try {
    SummaryAccessSnapshot known = co_await std::move(asking);
    answer.snapshot = known;
  } catch (...) {
    answer.failure = std::current_exception();
  }
  co_return answer;
}

}  // namespace

// Shared ownership is a precondition of `ensureSession()`: its `shared_from_this()` throws for an
// object that no `shared_ptr` owns.
std::shared_ptr<SummaryAccessController> SummaryAccessController::make(SummarySessionStoring& store,
                                                                       SummaryAuthenticationServing& authentication,
                                                                       SummaryWebAuthenticating& browser) {
  return std::make_shared<SummaryAccessController>(store, authentication, browser);
}

SummaryAccessController::SummaryAccessController(SummarySessionStoring& store,
                                                 SummaryAuthenticationServing& authentication,
                                                 SummaryWebAuthenticating& browser)
    : store_(store), authentication_(authentication), browser_(browser) {}

Task<std::string> SummaryAccessController::ensureSession() {
  co_await hopTo(MainActor::executor());
  // Tested before the join below. A bootstrap that settles a pending sign-in raises
  // `isRecovering_` too, so a call arriving in that phase gets the 409 and does not join it.
  if (isAuthenticating_ || isRecovering_) throw SummaryServerError::http(409, "AUTH_BUSY");
  if (bootstrapTask_) {
    // Joined: the caller that started it clears it.
    Task<std::string> joining = bootstrapTask_->value();
    std::string credential = co_await std::move(joining);
    co_return credential;
  }
  // The bootstrap runs as a task of its own so that several callers can wait for its one result.
  // There is no suspension between the test above and the assignment below, so a second caller
  // cannot slip in and start another.
  TaskHandle<std::string> started =
      spawn(TaskPriority::medium, MainActor::executor(),
            [self = shared_from_this()]() -> Task<std::string> { return self->bootstrapSession(); });
  bootstrapTask_ = started;
  std::exception_ptr failure;
  std::string credential;
  Task<std::string> waiting = started.value();
  try {
    std::string confirmed = co_await std::move(waiting);
    credential = std::move(confirmed);
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared on success and failure alike, before the rethrow. A failed task left here would hand
  // its old failure to each later caller instead of letting them retry.
  bootstrapTask_.reset();
  if (failure) std::rethrow_exception(failure);
  co_return credential;
}

// Takes one of three ways by the stored state: nothing stored registers a new credential, a state
// without a pending sign-in goes straight to `confirm()`, and a pending one is recovered first.
// After a recovery the credential is confirmed as well, so an adopted sign-in is asked about
// twice.
Task<std::string> SummaryAccessController::bootstrapSession() {
  std::optional<SummarySessionState> state = store_.load();
  if (!state) {
    // The state is saved before the request, so a failed registration is
    // retried with the same credential by the next bootstrap.
    const std::string credential = makeSummaryCredential();
    store_.save(SummarySessionState{credential, std::nullopt, true});
    Task<SummaryAccessSnapshot> registering = authentication_.startGuestSession(credential);
    SummaryAccessSnapshot answer = co_await std::move(registering);
    // Saved before the snapshot is published. If this save throws, the stored mark stays true and
    // the next bootstrap registers the same credential again.
    store_.save(confirmedShape(credential));
    setSnapshot(answer);
    setAuthError(std::nullopt);
    co_return credential;
  }
  if (!state->pending) {
    Task<std::string> confirming = confirm(*state);
    std::string credential = co_await std::move(confirming);
    co_return credential;
  }

  // From here on each way out has to lower the flag, or later `ensureSession()` calls would keep
  // failing with 409.
  setIsRecovering(true);
  Task<std::exception_ptr> recovering = failureOfRecovery();
  const std::exception_ptr recoveryFailure = co_await std::move(recovering);
  if (recoveryFailure) {
    bool settled = false;
    // A guest registration whose answer was lost reads as 401 for the
    // sign-in; the stored state tells whether the recovery still finished.
    if (isHttpStatus(recoveryFailure, 401) && state->isBootstrapPending == true) {
      const std::optional<SummarySessionState> reloaded = loadStateEndingRecoveryOnFailure();
      // Example: {active, pending, true} with both credentials unknown. The recovery drops the
      // pending part and throws the 401, this read finds {active, none, true}, and `confirm()`
      // below registers "active" as a guest.
      settled = reloaded && reloaded->active == state->active && !reloaded->pending;
    }
    if (!settled) {
      setIsRecovering(false);
      std::rethrow_exception(recoveryFailure);
    }
  }
  // The recovery may have made the pending credential the active one, so the state loaded at the
  // start is out of date here.
  const std::optional<SummarySessionState> reloaded = loadStateEndingRecoveryOnFailure();
  // A pending part can still be there if something else wrote to the store meanwhile; confirming
  // the active credential would then pass over an unsettled sign-in.
  if (!reloaded || reloaded->pending) {
    setIsRecovering(false);
    throw SummaryServerError::http(409, "AUTH_RECOVERY_PENDING");
  }
  std::exception_ptr failure;
  std::string credential;
  Task<std::string> confirming = confirm(*reloaded);
  try {
    std::string confirmed = co_await std::move(confirming);
    credential = std::move(confirmed);
  } catch (...) {
    failure = std::current_exception();
  }
  setIsRecovering(false);
  if (failure) std::rethrow_exception(failure);
  co_return credential;
}

// The mark picks the request: true registers, false or absent only asks. `state` is taken by value
// so that the coroutine has its own copy across the wait. A failed request leaves the store as it
// was.
Task<std::string> SummaryAccessController::confirm(SummarySessionState state) {
  Task<SummaryAccessSnapshot> asking = state.isBootstrapPending == true
                                          ? authentication_.startGuestSession(state.active)
                                          : authentication_.fetchSession(state.active);
  SummaryAccessSnapshot answer = co_await std::move(asking);
  if (state.isBootstrapPending == true) store_.save(confirmedShape(state.active));
  setSnapshot(answer);
  setAuthError(std::nullopt);
  co_return state.active;
}

Task<std::optional<SummaryAccessSnapshot>> SummaryAccessController::sessionSnapshot(std::string credential) {
  Task<SessionAnswer> asking = askForSession(authentication_, credential);
  SessionAnswer answer = co_await std::move(asking);
  if (answer.failure) {
    // Just the 401 means "no such account". Another failure is thrown, since reading an outage as
    // an unknown credential would make the recovery drop a sign-in that may have succeeded.
    if (isHttpStatus(answer.failure, 401)) co_return std::nullopt;
    std::rethrow_exception(answer.failure);
  }
  co_return answer.snapshot;
}

// The guest refusal comes before the save, so the pending sign-in stays stored. On adoption the
// pending credential becomes the active one and the former active credential is gone from the
// state.
void SummaryAccessController::settleKnownSignIn(const SummaryAccessSnapshot& answer,
                                                const SummarySessionState::Pending& pending) {
  // A sign-in that ended as a guest account is nothing to adopt.
  if (answer.principalKind != SummaryAccessSnapshot::PrincipalKind::registered) throw SummaryServerError::storage();
  store_.save(confirmedShape(pending.credential));
  setSnapshot(answer);
  setAuthError(std::nullopt);
}

// Null means that the recovery returned normally, which includes finding nothing pending.
Task<std::exception_ptr> SummaryAccessController::failureOfRecovery() {
  std::exception_ptr failure;
  Task<void> recovering = recoverPendingSignIn();
  try {
    co_await std::move(recovering);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failure;
}

// Asks about the pending credential, cancels its attempt, asks again, and checks the active
// credential before giving the sign-in up. Apart from 401 answers to the session questions, a
// failed request leaves the pending part stored, so a later recovery can start over.
Task<void> SummaryAccessController::recoverPendingSignIn() {
  std::optional<SummarySessionState> state = store_.load();
  if (!state || !state->pending) co_return;
  const SummarySessionState::Pending pending = *state->pending;

  Task<std::optional<SummaryAccessSnapshot>> asking = sessionSnapshot(pending.credential);
  std::optional<SummaryAccessSnapshot> known = co_await std::move(asking);
  if (known) {
    settleKnownSignIn(*known, pending);
    co_return;
  }
  // Without an attempt there is nothing to cancel, and the 401 alone settles it.
  if (!pending.attemptID) {
    store_.save(pendingDroppedShape(*state));
    co_return;
  }
  Task<void> cancelling = authentication_.cancelAttempt(*pending.attemptID, state->active);
  co_await std::move(cancelling);
  // The sign-in may have finished between the first question and the cancellation. Without this
  // second question its credential would be thrown away.
  Task<std::optional<SummaryAccessSnapshot>> askingAgain = sessionSnapshot(pending.credential);
  std::optional<SummaryAccessSnapshot> knownNow = co_await std::move(askingAgain);
  if (knownNow) {
    settleKnownSignIn(*knownNow, pending);
    co_return;
  }

  Task<SessionAnswer> askingActive = askForSession(authentication_, state->active);
  SessionAnswer active = co_await std::move(askingActive);
  std::exception_ptr failure = active.failure;
  if (!failure) {
    // A failing save joins the failure path below, so the snapshot is published only once the
    // pending part is gone from the store.
    try {
      store_.save(pendingDroppedShape(*state));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failure) {
    setSnapshot(active.snapshot);
    co_return;
  }
  // The service knows neither credential. The pending part is dropped and the account becomes
  // unknown, yet the 401 is still thrown: `bootstrapSession()` uses it to recognise a lost guest
  // registration.
  if (isHttpStatus(failure, 401)) {
    store_.save(pendingDroppedShape(*state));
    setSnapshot(std::nullopt);
  }
  std::rethrow_exception(failure);
}

// Raises no flag of its own, so a restore or a bootstrap may start while the request is out; hence
// the second look at the flags and the store afterwards.
Task<void> SummaryAccessController::refreshSnapshot() {
  co_await hopTo(MainActor::executor());
  if (isAuthenticating_ || isRecovering_ || bootstrapTask_) co_return;
  std::optional<SummarySessionState> state;
  if (!loadStateRecordingError(state)) co_return;
  // A pending sign-in is left to the recovery and an unregistered credential to the bootstrap.
  if (!state || state->pending || state->isBootstrapPending == true) co_return;
  const std::string credential = state->active;

  Task<SessionAnswer> asking = askForSession(authentication_, credential);
  const SessionAnswer answer = co_await std::move(asking);
  if (answer.failure) {
    recordAuthError(answer.failure);
    co_return;
  }
  if (isAuthenticating_ || isRecovering_) co_return;
  if (!loadStateRecordingError(state)) co_return;
  // The credential may have changed while the request was out.
  if (state && state->active == credential && !state->pending) {
    setSnapshot(answer.snapshot);
    setAuthError(std::nullopt);
  }
}

Task<void> SummaryAccessController::restoreSession() {
  co_await hopTo(MainActor::executor());
  if (isAuthenticating_ || isRecovering_ || bootstrapTask_) co_return;
  std::optional<SummarySessionState> state;
  if (!loadStateRecordingError(state)) co_return;
  // Nothing stored, or not yet registered: the first `ensureSession()` does it.
  if (!state) co_return;
  if (!state->pending && state->isBootstrapPending == true) co_return;

  // Raised after the early returns, so a launch with nothing to restore notifies nobody.
  setIsRecovering(true);
  if (state->pending) {
    Task<std::exception_ptr> recovering = failureOfRecovery();
    const std::exception_ptr failure = co_await std::move(recovering);
    if (failure) {
      recordAuthError(failure);
    } else {
      setAuthError(std::nullopt);
    }
    setIsRecovering(false);
    co_return;
  }

  // Copied because `state` is overwritten by the second load, and the two are then compared.
  const std::string credential = state->active;
  Task<SessionAnswer> asking = askForSession(authentication_, credential);
  const SessionAnswer answer = co_await std::move(asking);
  if (answer.failure) {
    setIsRecovering(false);
    recordAuthError(answer.failure);
    co_return;
  }
  try {
    state = store_.load();
  } catch (...) {
    setIsRecovering(false);
    recordAuthError(std::current_exception());
    co_return;
  }
  // If "old" was asked about and the store now holds "new", the answer is dropped without an
  // error, and the flag still falls below.
  if (state && state->active == credential && !state->pending) {
    setSnapshot(answer.snapshot);
    setAuthError(std::nullopt);
  }
  setIsRecovering(false);
}

// Looks at no other field, so the credential may be one whose registration is still open.
std::optional<std::string> SummaryAccessController::storedCredential() {
  try {
    std::optional<SummarySessionState> state = store_.load();
    if (state) return state->active;
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<SummarySessionState> SummaryAccessController::loadStateEndingRecoveryOnFailure() {
  try {
    return store_.load();
  } catch (...) {
    setIsRecovering(false);
    throw;
  }
}

// On a failed read `state` keeps its earlier value.
bool SummaryAccessController::loadStateRecordingError(std::optional<SummarySessionState>& state) {
  try {
    state = store_.load();
    return true;
  } catch (...) {
    recordAuthError(std::current_exception());
    return false;
  }
}

// `failure` must not be null. A `std::runtime_error` from a store, for example, is published as
// `transport`.
void SummaryAccessController::recordAuthError(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SummaryServerError& error) {
    setAuthError(error);
  } catch (...) {
    setAuthError(SummaryServerError::transport());
  }
}

// The new value is in place before observers are told, so they can read it from within the call.
// The other setters keep the same order.
void SummaryAccessController::setSnapshot(std::optional<SummaryAccessSnapshot> value) {
  if (snapshot_ == value) return;
  snapshot_ = std::move(value);
  notify(Property::snapshot);
}

void SummaryAccessController::setAuthError(std::optional<SummaryServerError> value) {
  if (authError_ == value) return;
  authError_ = std::move(value);
  notify(Property::authError);
}

void SummaryAccessController::setIsRecovering(bool value) {
  if (isRecovering_ == value) return;
  isRecovering_ = value;
  notify(Property::isRecovering);
}

void SummaryAccessController::notify(Property property) { observers_.notify(property); }

}  // namespace korvello
