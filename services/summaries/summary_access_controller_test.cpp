/*
 * Runs the controller with the real authentication client against a loopback HTTPS server, behind
 * which `FakeSummaryService` plays the account table. The session store is one in memory whose
 * hooks let a test watch, alter or fail loads and saves. Each test drives the controller on a test
 * main loop while the service's handlers answer on the server's thread, then compares the requests
 * sent, the stored state, the snapshot and the error. The recovery cases are a table, since they
 * differ in data and not in steps.
 */
#include "services/summaries/summary_access_controller.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "core/concurrency/main_actor.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "core/testing/main_loop_run.h"
#include "platform/http/testing/loopback_https_server.h"
#include "platform/keychain/testing/fake_keychain.h"
#include "services/summaries/summary_authentication_client.h"

namespace korvello {

// Readable values in failure messages.
void PrintTo(const SummarySessionState& state, std::ostream* out) {
  *out << "{active " << state.active;
  // The other fields of the pending part are not printed, so two states that differ only there
  // look alike in a failure message.
  if (state.pending) {
    *out << ", pending " << state.pending->credential << (state.pending->attemptID ? " with attempt" : "");
  }
  // An absent mark prints nothing while false prints 0, which tells the two apart.
  if (state.isBootstrapPending) *out << ", bootstrapPending " << *state.isBootstrapPending;
  *out << "}";
}
// GoogleTest finds these printers through the namespace of the printed type, so they have to stand
// in `korvello` and not in the unnamed namespace below.
void PrintTo(const SummaryAccessSnapshot& snapshot, std::ostream* out) {
  *out << snapshot.accountID.uuidString() << (snapshot.principalKind == SummaryAccessSnapshot::PrincipalKind::guest ? " guest" : " registered");
}
void PrintTo(const SummaryServerError& error, std::ostream* out) { *out << error.what(); }

namespace {

using testing::LoopbackHttpsServer;
using State = SummarySessionState;
using Kind = SummaryAccessSnapshot::PrincipalKind;

// The one attempt the service's DELETE route answers for. Request paths carry it in lower case.
const Uuid kAttempt = *Uuid::parse("6A1F3C2E-8B4D-4E7A-9C1B-2D3E4F5A6B7C");

// The service: a table of credential → account. Unknown credentials get 401;
// a guest request registers its bearer as a guest. Handlers run on the
// server's thread.
class FakeSummaryService {
public:
  explicit FakeSummaryService(LoopbackHttpsServer& server) {
    server.handle("GET", "/v1/session", [this](const LoopbackHttpsServer::Request& request) {
      std::unique_lock lock(mutex_);
      // The gate is copied under the lock and waited for without it. Waiting with the lock held
      // would block `add()`, `account()` and the other handlers until the test lets go. No gate
      // set means an invalid future and no wait.
      std::shared_future<void> gate = sessionGate_;
      lock.unlock();
      if (gate.valid()) gate.wait();
      lock.lock();
      // Looked up after the wait, so the answer reflects the accounts at the time of release.
      auto found = accounts_.find(bearer(request));
      if (found == accounts_.end()) return refusal(401, "AUTH_REQUIRED");
      return answer(found->second);
    });
    server.handle("POST", "/v1/auth/guest", [this](const LoopbackHttpsServer::Request& request) {
      std::lock_guard lock(mutex_);
      // A refused request adds no account, so the credential is still unknown when the controller
      // tries it again.
      if (failingGuestRequests_ > 0) {
        --failingGuestRequests_;
        return refusal(503, "UNAVAILABLE");
      }
      // `try_emplace` keeps an existing entry: registering the same bearer twice gives the same
      // account ID both times.
      auto [entry, added] = accounts_.try_emplace(bearer(request), SummaryAccessSnapshot{Uuid::random(), Kind::guest});
      return answer(entry->second);
    });
    // Answers 204 whatever the bearer, so cancelling succeeds even in rows where the service knows
    // no credential at all.
    server.handle("DELETE", "/v1/auth/attempts/" + kAttempt.lowercaseString(),
                  [](const LoopbackHttpsServer::Request&) { return LoopbackHttpsServer::Response{.status = 204}; });
  }

  void forgetEveryone() {
    std::lock_guard lock(mutex_);
    accounts_.clear();
  }
  // Each call draws a new random account ID, also for a known credential. Tests therefore compare
  // with `account()` and not with a fixed value.
  void add(const std::string& credential, Kind kind) {
    std::lock_guard lock(mutex_);
    accounts_[credential] = SummaryAccessSnapshot{Uuid::random(), kind};
  }
  std::optional<SummaryAccessSnapshot> account(const std::string& credential) const {
    std::lock_guard lock(mutex_);
    auto found = accounts_.find(credential);
    if (found == accounts_.end()) return std::nullopt;
    return found->second;
  }
  // The next `count` guest requests get 503, then registration works again.
  void failGuestRequests(int count) {
    std::lock_guard lock(mutex_);
    failingGuestRequests_ = count;
  }
  // Session requests wait until the returned promise is kept.
  std::promise<void> holdSessionRequests() {
    // The gate stays set after the promise is kept, but its future is then ready and later
    // requests pass at once. Destroying the promise unkept also makes the future ready, so a test
    // that ends early does not leave a handler waiting.
    std::promise<void> release;
    std::lock_guard lock(mutex_);
    sessionGate_ = release.get_future().share();
    return release;
  }

private:
  static std::string bearer(const LoopbackHttpsServer::Request& request) {
    std::string header = request.header("Authorization").value_or("");
    // 7 is the length of "Bearer " with its space: "Bearer active" gives "active".
    return header.starts_with("Bearer ") ? header.substr(7) : "";
  }
  static LoopbackHttpsServer::Response answer(const SummaryAccessSnapshot& snapshot) {
    return {.headers = {{"Content-Type", "application/json"}}, .body = snapshot.encode()};
  }
  static LoopbackHttpsServer::Response refusal(int status, const char* code) {
    // The client's error text repeats this code, as in "answered 503 (UNAVAILABLE)", which is what
    // the tests compare.
    return {.status = status, .body = std::string("{\"error\":{\"code\":\"") + code + "\"}}"};
  }

  // Mutable because `account()` is const and still has to lock.
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::string, SummaryAccessSnapshot> accounts_;
  int failingGuestRequests_ = 0;
  std::shared_future<void> sessionGate_;
};

// A store in memory whose loads and saves a test can watch and disturb.
class TestSessionStore final : public SummarySessionStoring {
public:
  // Counted before the hook runs, so a hook sees 1 in `loads` during the first load. The hook may
  // replace `state`, which is then what the load returns, or throw in place of a failing store.
  std::optional<State> load() override {
    ++loads;
    if (beforeLoad) beforeLoad(*this);
    return state;
  }
  // A throwing `beforeSave` leaves `state` and `saved` untouched. `afterSave` runs last and may
  // change `state` again, while `saved` keeps what the controller wrote.
  void save(const State& value) override {
    if (beforeSave) beforeSave(value);
    state = value;
    saved.push_back(value);
    if (afterSave) afterSave(*this);
  }

  std::optional<State> state;
  std::vector<State> saved;
  int loads = 0;
  std::function<void(TestSessionStore&)> beforeLoad;
  std::function<void(const State&)> beforeSave;
  std::function<void(TestSessionStore&)> afterSave;
};

class SummaryAccessControllerTest : public ::testing::Test {
protected:
  // Each test brings its own store; the client, and with it the server and the service, is shared
  // within the test.
  std::shared_ptr<SummaryAccessController> controllerOver(SummarySessionStoring& store) {
    return SummaryAccessController::make(store, client_, browser_);
  }

  // Drives the main loop until the task made by `fn` ends, then returns its result or throws its
  // failure.
  template <class F>
  auto run(F fn) {
    return ::korvello::testing::runOnTestMainLoop(loop_, std::move(fn));
  }

  // The credential, or the failure's description.
  std::string ensure(SummaryAccessController& controller) {
    // Turning the failure into text lets a table row expect either outcome in one string. An
    // exception of another type is not caught and fails the test.
    try {
      return run([&] { return controller.ensureSession(); });
    } catch (const SummaryServerError& error) {
      return "failed: " + std::string(error.what());
    }
  }

  // "METHOD path credential" per request so far, and forgets them.
  std::vector<std::string> takeRequests() {
    // The server's list holds all requests since its start, so `seenRequests_` remembers where the
    // last call stopped: with one seen and two in the list, just the one at index 1 is returned.
    std::vector<std::string> result;
    auto all = server_.requests();
    for (std::size_t i = seenRequests_; i < all.size(); ++i) {
      std::string header = all[i].header("Authorization").value_or("");
      result.push_back(all[i].method + " " + all[i].path + " " + (header.size() > 7 ? header.substr(7) : header));
    }
    seenRequests_ = all.size();
    return result;
  }

  // The order of these members matters, since each is built from earlier ones: the server writes
  // into `dir_`, the service adds its routes to the server, and the client needs the server's port
  // and certificate file. Destruction runs the other way round.
  TestMainLoop loop_;
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("summary-access-test");
  LoopbackHttpsServer server_{dir_.path()};
  FakeSummaryService service_{server_};
  SummaryAuthenticationClient client_{
      SummaryServerConfiguration::fromOrigin("https://127.0.0.1:" + std::to_string(server_.port())),
      {.caFile = server_.certificatePath()}};
  // Needed to build a controller; no test here starts a web sign-in.
  SummaryWebAuthentication browser_;
  std::size_t seenRequests_ = 0;
};

// Follows one credential from its first registration to a later confirmation, with each load and
// save passing through to a real file store over a fake keychain.
TEST_F(SummaryAccessControllerTest, TheFirstUseRegistersANewGuestAndLaterUsesConfirmIt) {
  testing::FakeKeychain keychain;
  SummarySessionStore fileStore(keychain, FileURL::file(joinPath(dir_.path(), "Korvello/summary-session.json")));
  TestSessionStore watched;
  // The real store underneath, so that what is saved is what a relaunch reads.
  watched.beforeLoad = [&](TestSessionStore& self) { self.state = fileStore.load(); };
  watched.beforeSave = [&](const State& value) { fileStore.save(value); };
  auto controller = controllerOver(watched);
  int snapshotChanges = 0;
  // The registration has to be kept in a variable, because the calls stop once it is destroyed.
  const ObserverRegistration observer = controller->addObserver([&](SummaryAccessController::Property property) {
    if (property == SummaryAccessController::Property::snapshot) ++snapshotChanges;
  });

  const std::string credential = ensure(*controller);
  ASSERT_EQ(credential.size(), 43u) << credential;
  EXPECT_EQ(takeRequests(), std::vector<std::string>{"POST /v1/auth/guest " + credential});
  EXPECT_EQ(server_.requests().back().body, "{}");
  // The first save comes before the request and carries the mark, the second comes after the
  // answer and has none. A single save here would mean that a lost answer also loses the
  // credential.
  EXPECT_EQ(watched.saved, (std::vector<State>{{credential, std::nullopt, true}, {credential, std::nullopt, std::nullopt}}));
  EXPECT_EQ(controller->snapshot(), service_.account(credential));
  EXPECT_EQ(controller->snapshot()->principalKind, Kind::guest);

  EXPECT_EQ(ensure(*controller), credential);
  // The stored state has no mark any more, so the second use asks with GET and does not register
  // again.
  EXPECT_EQ(takeRequests(), std::vector<std::string>{"GET /v1/session " + credential});
  EXPECT_EQ(snapshotChanges, 1) << "the same answer again notifies nobody";
  EXPECT_EQ(fileStore.load(), (State{credential, std::nullopt, std::nullopt}));
}

// First a refused registration, then two calls at once on what it left behind.
TEST_F(SummaryAccessControllerTest, ConcurrentCallsShareOneBootstrapAndAFailedRegistrationIsRetriedWithTheSameCredential) {
  TestSessionStore store;
  auto controller = controllerOver(store);
  service_.failGuestRequests(1);
  EXPECT_EQ(ensure(*controller), "failed: the summary service answered 503 (UNAVAILABLE)");
  // Stops the test here if nothing was stored, as the next line dereferences the state.
  ASSERT_TRUE(store.state);
  const std::string credential = store.state->active;
  // The mark is still true, which is what makes the next bootstrap register this credential
  // instead of asking about it.
  EXPECT_EQ(store.state, (State{credential, std::nullopt, true}));
  EXPECT_EQ(controller->snapshot(), std::nullopt);
  EXPECT_EQ(controller->authError(), std::nullopt) << "a failed bootstrap leaves the account state alone";

  std::vector<std::string> results(2);
  std::atomic<int> done{0};
  for (std::string& result : results) {
    // Both tasks are started before the test waits, so the second call finds the first one's
    // bootstrap running and joins it.
    spawn(TaskPriority::medium, MainActor::executor(), [&, controller]() -> Task<void> {
      Task<std::string> ensuring = controller->ensureSession();
      result = co_await std::move(ensuring);
      ++done;
    });
  }
  ASSERT_TRUE(loop_.runUntil([&] { return done.load() == 2; }));
  EXPECT_EQ(results, (std::vector<std::string>{credential, credential}));
  // The first POST is the one refused with 503, the second is shared by both calls. Had each call
  // run its own bootstrap, a third request would be listed.
  EXPECT_EQ(takeRequests(), (std::vector<std::string>{"POST /v1/auth/guest " + credential,
                                                      "POST /v1/auth/guest " + credential}));
  EXPECT_EQ(store.state, (State{credential, std::nullopt, std::nullopt}));
}

// Holds the restore in the middle of its request, so that its busy phase lasts as long as the test
// needs.
TEST_F(SummaryAccessControllerTest, AnEnsureDuringTheLaunchRestoreIsBusy) {
  TestSessionStore store;
  store.state = State{"active", std::nullopt, std::nullopt};
  service_.add("active", Kind::registered);
  auto controller = controllerOver(store);
  // Set before the restore starts; otherwise its request could be answered before the checks below
  // run.
  std::promise<void> release = service_.holdSessionRequests();
  std::atomic<bool> restored{false};
  spawn(TaskPriority::medium, MainActor::executor(), [&, controller]() -> Task<void> {
    Task<void> restoring = controller->restoreSession();
    co_await std::move(restoring);
    restored = true;
  });
  // Once the request has reached the server, the restore has raised its flag and is waiting for
  // the answer.
  ASSERT_TRUE(loop_.runUntil([&] { return server_.requests().size() == 1; }));
  EXPECT_TRUE(controller->isRecovering());
  EXPECT_EQ(ensure(*controller), "failed: the summary service answered 409 (AUTH_BUSY)");
  run([&] { return controller->refreshSnapshot(); });  // busy: nothing
  release.set_value();
  ASSERT_TRUE(loop_.runUntil([&] { return restored.load(); }));
  EXPECT_FALSE(controller->isRecovering());
  EXPECT_EQ(controller->snapshot(), service_.account("active"));
  // One request in all: neither the refused `ensureSession()` nor the refresh sent anything.
  EXPECT_EQ(takeRequests(), std::vector<std::string>{"GET /v1/session active"});
}

// One recovery case: the stored state and the accounts the service knows, the operation to run,
// and what must be seen afterwards.
struct RecoveryRow {
  const char* name;
  enum class Operation { restore, ensure, refresh } operation;
  std::optional<State> stored;
  std::map<std::string, Kind> accounts;  // credentials the service knows
  std::vector<std::string> requests;
  std::optional<State> storedAfter;
  // Names a credential and not an account, because the account ID is drawn at random when the row
  // runs.
  std::optional<std::string> snapshotOf;  // the account of this credential; none when absent
  std::optional<SummaryServerError> authError;
  // Stays empty for restore and refresh, which return nothing.
  std::string result = "";  // ensure only: the credential, or "failed: ..."
};

// The active credential together with an unfinished sign-in whose own credential is "signed-in".
// `withAttempt` decides whether the recovery has an attempt to cancel or drops the sign-in after
// the first 401.
State pendingState(std::string active, std::optional<bool> bootstrapPending, bool withAttempt) {
  return State{std::move(active),
               State::Pending{"signed-in", "verifier", "client", withAttempt ? std::optional<Uuid>(kAttempt) : std::nullopt,
                              std::nullopt},
               bootstrapPending};
}

TEST_F(SummaryAccessControllerTest, RecoveryRows) {
  using Op = RecoveryRow::Operation;
  // The cancellation is sent with the active credential, not with that of the pending sign-in.
  const std::string attempt = "DELETE /v1/auth/attempts/6a1f3c2e-8b4d-4e7a-9c1b-2d3e4f5a6b7c active";
  // The request lists show the path taken. With an attempt and no known account, "signed-in" gets
  // 401, the attempt is deleted, "signed-in" gets 401 again and so does "active". Restore then
  // records the 401; ensure throws it, unless the bootstrap mark was true, in which case it goes
  // on to POST "active". An adopted sign-in shows the same GET twice under ensure, once from the
  // recovery and once from the confirmation. Failed ensure rows expect no `authError`, since their
  // failure goes to the caller.
  const std::vector<RecoveryRow> rows = {
      {"nothing stored", Op::restore, std::nullopt, {}, {}, std::nullopt, std::nullopt, std::nullopt},
      {"not yet registered", Op::restore, State{"active", std::nullopt, true}, {}, {}, State{"active", std::nullopt, true},
       std::nullopt, std::nullopt},
      {"confirmed", Op::restore, State{"active", std::nullopt, std::nullopt}, {{"active", Kind::guest}},
       {"GET /v1/session active"}, State{"active", std::nullopt, std::nullopt}, "active", std::nullopt},
      {"confirmed, unknown to the service", Op::restore, State{"active", std::nullopt, std::nullopt}, {},
       {"GET /v1/session active"}, State{"active", std::nullopt, std::nullopt}, std::nullopt,
       SummaryServerError::http(401, "AUTH_REQUIRED")},
      {"sign-in finished", Op::restore, pendingState("active", std::nullopt, true), {{"signed-in", Kind::registered}},
       {"GET /v1/session signed-in"}, State{"signed-in", std::nullopt, std::nullopt}, "signed-in", std::nullopt},
      {"sign-in ended as a guest", Op::restore, pendingState("active", std::nullopt, true), {{"signed-in", Kind::guest}},
       {"GET /v1/session signed-in"}, pendingState("active", std::nullopt, true), std::nullopt,
       SummaryServerError::storage()},
      {"sign-in unknown, no attempt", Op::restore, pendingState("active", true, false), {},
       {"GET /v1/session signed-in"}, State{"active", std::nullopt, true}, std::nullopt, std::nullopt},
      {"sign-in unknown, attempt cancelled, active known", Op::restore, pendingState("active", std::nullopt, true),
       {{"active", Kind::guest}},
       {"GET /v1/session signed-in", attempt, "GET /v1/session signed-in", "GET /v1/session active"},
       State{"active", std::nullopt, std::nullopt}, "active", std::nullopt},
      {"sign-in unknown, attempt cancelled, active refused", Op::restore, pendingState("active", std::nullopt, true), {},
       {"GET /v1/session signed-in", attempt, "GET /v1/session signed-in", "GET /v1/session active"},
       State{"active", std::nullopt, std::nullopt}, std::nullopt, SummaryServerError::http(401, "AUTH_REQUIRED")},
      {"ensure adopts a finished sign-in", Op::ensure, pendingState("active", std::nullopt, false),
       {{"signed-in", Kind::registered}}, {"GET /v1/session signed-in", "GET /v1/session signed-in"},
       State{"signed-in", std::nullopt, std::nullopt}, "signed-in", std::nullopt, "signed-in"},
      {"ensure registers after dropping an unknown sign-in", Op::ensure, pendingState("active", true, false), {},
       {"GET /v1/session signed-in", "POST /v1/auth/guest active"}, State{"active", std::nullopt, std::nullopt},
       "active", std::nullopt, "active"},
      {"ensure goes on after a 401 of a lost guest registration", Op::ensure, pendingState("active", true, true), {},
       {"GET /v1/session signed-in", attempt, "GET /v1/session signed-in", "GET /v1/session active",
        "POST /v1/auth/guest active"},
       State{"active", std::nullopt, std::nullopt}, "active", std::nullopt, "active"},
      {"ensure passes on a 401 of a confirmed credential", Op::ensure, pendingState("active", std::nullopt, true), {},
       {"GET /v1/session signed-in", attempt, "GET /v1/session signed-in", "GET /v1/session active"},
       State{"active", std::nullopt, std::nullopt}, std::nullopt, std::nullopt,
       "failed: the summary service answered 401 (AUTH_REQUIRED)"},
      {"ensure refuses a guest sign-in", Op::ensure, pendingState("active", std::nullopt, false),
       {{"signed-in", Kind::guest}}, {"GET /v1/session signed-in"}, pendingState("active", std::nullopt, false),
       std::nullopt, std::nullopt, "failed: the summary session could not be stored or read"},
      {"refresh of a confirmed credential", Op::refresh, State{"active", std::nullopt, std::nullopt},
       {{"active", Kind::registered}}, {"GET /v1/session active"}, State{"active", std::nullopt, std::nullopt}, "active",
       std::nullopt},
      {"refresh while a sign-in is pending", Op::refresh, pendingState("active", std::nullopt, false), {}, {},
       pendingState("active", std::nullopt, false), std::nullopt, std::nullopt},
  };
  // Store and controller are new for each row, while the server and the service are shared. The
  // requests therefore have to be taken and the accounts forgotten in each round, or they would
  // show up in the next row.
  for (const RecoveryRow& row : rows) {
    SCOPED_TRACE(row.name);
    TestSessionStore store;
    store.state = row.stored;
    for (const auto& [credential, kind] : row.accounts) service_.add(credential, kind);
    auto controller = controllerOver(store);
    std::string result;
    switch (row.operation) {
      case RecoveryRow::Operation::restore: run([&] { return controller->restoreSession(); }); break;
      case RecoveryRow::Operation::ensure: result = ensure(*controller); break;
      case RecoveryRow::Operation::refresh: run([&] { return controller->refreshSnapshot(); }); break;
    }
    EXPECT_EQ(takeRequests(), row.requests);
    EXPECT_EQ(store.state, row.storedAfter);
    // Has to come before the accounts are forgotten, as the expected snapshot is read from the
    // service.
    EXPECT_EQ(controller->snapshot(), row.snapshotOf ? service_.account(*row.snapshotOf) : std::nullopt);
    EXPECT_EQ(controller->authError(), row.authError);
    // Holds for the failing rows too: a flag left up would block each later `ensureSession()`.
    EXPECT_FALSE(controller->isRecovering());
    EXPECT_EQ(result, row.result);
    service_.forgetEveryone();
  }
}

// Three disturbances of the store: the credential changes during a request, a finished recovery is
// undone, and reading fails.
TEST_F(SummaryAccessControllerTest, AnswersForAChangedCredentialAreDroppedAndForeignFailuresAreTransport) {
  service_.add("old", Kind::guest);
  service_.add("new", Kind::registered);

  // The stored credential changes while the session request is out.
  TestSessionStore changing;
  changing.state = State{"old", std::nullopt, std::nullopt};
  // Refresh and restore each load once before the request and once after it. Changing the state at
  // load 2 puts the change just where the answer is about to be published.
  changing.beforeLoad = [](TestSessionStore& self) {
    if (self.loads == 2) self.state = State{"new", std::nullopt, std::nullopt};
  };
  auto refreshed = controllerOver(changing);
  run([&] { return refreshed->refreshSnapshot(); });
  // The service knows both credentials, so an empty snapshot shows that the answer for "old" was
  // dropped and not that it was refused.
  EXPECT_EQ(refreshed->snapshot(), std::nullopt);
  auto restored = controllerOver(changing);
  // The refresh has used up two loads. Without the reset the restore would make loads 3 and 4, and
  // the change at load 2 would not happen.
  changing.loads = 0;
  changing.state = State{"old", std::nullopt, std::nullopt};
  run([&] { return restored->restoreSession(); });
  EXPECT_EQ(restored->snapshot(), std::nullopt);
  EXPECT_EQ(takeRequests(), (std::vector<std::string>{"GET /v1/session old", "GET /v1/session old"}));

  // A recovery that another writer undoes: still pending after it.
  TestSessionStore undone;
  undone.state = pendingState("active", std::nullopt, false);
  // The 401 for "signed-in" makes the recovery save the state without its pending part; the hook
  // puts it back at once. The recovery itself has not failed, so it is the second read in the
  // bootstrap that finds the sign-in still pending and gives the 409.
  undone.afterSave = [](TestSessionStore& self) { self.state = pendingState("active", std::nullopt, false); };
  auto pending = controllerOver(undone);
  EXPECT_EQ(ensure(*pending), "failed: the summary service answered 409 (AUTH_RECOVERY_PENDING)");
  EXPECT_FALSE(pending->isRecovering());
  // Discards the recovery's request, so that the last check of this test covers the failing store
  // alone.
  takeRequests();

  // A store failing with an error of its own kind.
  TestSessionStore foreign;
  foreign.beforeLoad = [](TestSessionStore&) { throw std::runtime_error("disk on fire"); };
  auto failing = controllerOver(foreign);
  run([&] { return failing->restoreSession(); });
  EXPECT_EQ(failing->authError(), SummaryServerError::transport());
  // An error of the service's own type is published unchanged, in contrast to the `runtime_error`
  // above, and replaces the earlier `transport`.
  foreign.beforeLoad = [](TestSessionStore&) { throw SummaryServerError::storage(); };
  run([&] { return failing->refreshSnapshot(); });
  EXPECT_EQ(failing->authError(), SummaryServerError::storage());
  // The same failing load is swallowed here and reads as no credential.
  EXPECT_EQ(failing->storedCredential(), std::nullopt);
  // With an unreadable store neither the restore nor the refresh gets as far as a request.
  EXPECT_EQ(takeRequests(), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvello
