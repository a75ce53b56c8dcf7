// The plug-in connection's state machine and procedures over a scripted
// client and the real meeting-access projection on a private data root.
#include "services/codex/codex_plugin_connection.h"

#include <sys/file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/testing/fake_app_termination_cleanup_registration.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_write.h"
#include "core/file_system.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/main_loop_run.h"
#include "core/testing/waiting_child.h"
#include "platform/store/model_container.h"
#include "records/record_schema.h"
#include "services/codex/testing/codex_package_fixture.h"
#include "services/codex/testing/fake_codex_plugin_installer.h"

namespace korvello {
namespace {

using korvello::testing::CapturingLogSink;
using korvello::testing::FakeCodexPluginInstaller;
using korvello::testing::TemporaryDirectory;
using ConnectionState = CodexPluginConnection::State;
using ConnectionOperation = CodexPluginConnection::Operation;
using PluginFailure = CodexPluginFailure::Case;
using PluginConnection = MeetingAccessProjection::PluginConnection;
using Registration = AppTerminationCleanupRegistration;


// One data root with its store, projection, client and registration; a
// connection made again over the same root stands for a new launch.
struct ConnectionWorld {
  // Declared first so that it is destroyed last: the store, the projection and the connection all
  // work on paths below it.
  TemporaryDirectory root{"codex-connection"};
  std::unique_ptr<store::ModelContainer> container;
  // Built with a raw pointer to `container`, so the container has to stay alive for as long as
  // this is used; the declaration order gives that.
  std::shared_ptr<MeetingAccessProjection> projection;
  // One client serves all launches of a world. Its `installed` list, hooks, holds and `calls`
  // survive `relaunch()`, which is why a script set before a relaunch acts on the new connection.
  std::shared_ptr<FakeCodexPluginInstaller> client = std::make_shared<FakeCodexPluginInstaller>();
  // Keeps what it was handed.
  std::shared_ptr<testing::FakeAppTerminationCleanupRegistration> registrationPort =
      std::make_shared<testing::FakeAppTerminationCleanupRegistration>(Registration::CleanupToken::Kind::codexPlugin);
  // Refers to the object behind `registrationPort`, and the state observer captures `this`, so a
  // world has to stay where it was made and is not to be copied.
  testing::FakeAppTerminationCleanupRegistration& registration = *registrationPort;
  // The connection receives a pointer to this clock. It moves only when a test advances it, so
  // waiting for the installer lock takes no real time.
  ManualClock lockClock;
  // Read only inside `relaunch()`; a new value has no effect until the connection is made again.
  std::chrono::nanoseconds lockBound = kCodexInstallerLockBound;
  std::shared_ptr<CodexPluginConnection> connection;
  // Every state the connection moved to, in order.
  std::vector<ConnectionState> states;
  // The state last seen by the observer, against which a notification is judged to be a move or
  // not.
  ConnectionState lastState = ConnectionState::idle;
  // Declared last and so destroyed first, while the members its callback writes to still exist.
  ObserverRegistration stateObserver;

  // The order matters: the directory is made first, the projection needs the open container, and
  // `relaunch()` hands the projection to the connection.
  ConnectionWorld() {
    createDirectories(root / "records", 0700);
    container = store::ModelContainer::open(recordsSchema(), root / "records.store");
    projection = std::make_shared<MeetingAccessProjection>(MeetingAccessProjection::Dependencies{
        .applicationSupportDirectory = FileURL::directory(root.path()), .modelContainer = container.get()});
    relaunch();
  }

  // Replaces the connection alone and keeps the projection, client and registration. The new
  // connection therefore has to derive its state from the recorded catalog, not from what the old
  // one held in memory. It also gets round the rule that `connect()` does nothing when already
  // connected.
  void relaunch() {
    connection = CodexPluginConnection::make({client, projection, FileURL::directory(root / "CodexIntegration"),
                                              registrationPort, &lockClock, lockBound});
    states.clear();
    // Seeded from the new connection, so its starting state does not show up in `states`; a first
    // connect records connecting and connected, without the leading idle.
    lastState = connection->state();
    stateObserver = connection->addObserver([this] {
      // Observers may be told of changes other than the state. Dropping those keeps `states` a
      // list of real moves, with no repeated neighbours.
      if (connection->state() == lastState) return;
      lastState = connection->state();
      states.push_back(lastState);
    });
  }

  // Reads what is recorded in the projection rather than what the connection claims, so tests can
  // compare the two.
  PluginConnection plugin() const { return projection->currentPluginConnection(); }
  bool accessOpen() const {
    return projection->catalogStore().readCatalog().access == MeetingAccessCatalog::Access::wholeLibrary;
  }
};

class CodexPluginConnectionTest : public ::testing::Test {
protected:
  // Callers pass lambdas that capture locals by reference and check results straight afterwards,
  // so `fn` has to have run to its end when this returns.
  template <class F>
  void onMain(F fn) {
    korvello::testing::runOnTestMainLoop(loop_, std::move(fn));
  }
  // Waits for the whole procedure. A test that must look at it halfway uses `start()` with a hold
  // in the client, then `finish()`.
  void connect(ConnectionWorld& world) {
    onMain([&]() -> Task<void> { co_await world.connection->connect(); });
  }
  void refresh(ConnectionWorld& world) {
    onMain([&]() -> Task<void> { co_await world.connection->refresh(); });
  }
  void remove(ConnectionWorld& world) {
    onMain([&]() -> Task<void> { co_await world.connection->remove(); });
  }
  // Starts an operation's entry point and drives the loop until `until` holds.
  template <class Entry>
  TaskHandle<void> start(ConnectionWorld& world, Entry entry, const std::function<bool()>& until) {
    // The task gets its own shared pointer, so the connection it runs on stays alive even if the
    // world is relaunched meanwhile.
    std::shared_ptr<CodexPluginConnection> connection = world.connection;
    TaskHandle<void> task = spawn(TaskPriority::medium, MainActor::executor(),
                                  [connection, entry]() -> Task<void> { co_await entry(*connection); });
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. If
    // `until` does not come true, the failure is noted and the task is still returned.
    EXPECT_TRUE(loop_.runUntil(until));
    return task;
  }
  // Awaits a task from `start()`. An operation stopped at a hold has to be released or cancelled
  // first, or this would wait on it.
  void finish(const TaskHandle<void>& task) {
    onMain([task]() -> Task<void> { co_await task.value(); });
  }
  // The world after a first successful connect of package 1.0.0.
  void connectFirst(ConnectionWorld& world) {
    connect(world);
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(world.connection->state(), ConnectionState::connected);
    // Sets the listing that later operations will see: one entry of ours at 1.0.0, matching the
    // recorded receipt.
    world.client->installed = {world.client->ownedEntry("1.0.0")};
    // Call lists in the tests thus begin after this setup. The connection itself is left
    // connected, so a test that wants `connect()` to do work must relaunch first.
    world.client->calls.clear();
  }

  // Belongs to the fixture, so it outlives the worlds and task handles that are local to a test
  // body.
  TestMainLoop loop_;
};

TEST_F(CodexPluginConnectionTest, AConnectInstallsAndOpensAccessAndAReconcileOfTheSameReceiptWritesNothing) {
  ConnectionWorld world;
  connect(world);
  // Stays valid only because this test does not relaunch the world.
  const auto& connection = *world.connection;
  EXPECT_EQ(world.client->calls, (std::vector<std::string>{"installedPlugins", "resourcePackage", "installPlugin 1.0.0"}));
  EXPECT_EQ(connection.state(), ConnectionState::connected);
  EXPECT_EQ(connection.failure(), std::nullopt);
  EXPECT_TRUE(connection.hasVerifiedTarget());
  EXPECT_EQ(connection.operation(), std::nullopt);
  EXPECT_EQ(world.states, (std::vector<ConnectionState>{ConnectionState::connecting, ConnectionState::connected}));
  const PluginConnection recorded = world.plugin();
  ASSERT_TRUE(recorded.connectionID);
  EXPECT_EQ(recorded.receipt, world.client->receiptFor(world.client->package));
  EXPECT_TRUE(world.accessOpen());
  EXPECT_EQ(world.registration.registered.size(), 1u);
  // Comparing the whole lists shows that the one cleanup registered for the connect was also
  // completed, so nothing is left for termination to wait on.
  EXPECT_EQ(world.registration.completed, world.registration.registered);

  // Connected: a second connect does nothing.
  world.client->calls.clear();
  connect(world);
  EXPECT_TRUE(world.client->calls.empty());

  world.client->installed = {world.client->ownedEntry("1.0.0")};
  // An unchanged plug-in record could also come from rewriting equal content. The generation tells
  // the two apart: if it is the same after the refresh, nothing was written.
  const std::uint64_t generation = world.projection->catalogStore().readCatalog().generation;
  refresh(world);
  // The listed version, the resource package and the receipt are all 1.0.0, so the installed copy
  // is only verified. `installPlugin` would appear here if the versions differed.
  EXPECT_EQ(world.client->calls,
            (std::vector<std::string>{"installedPlugins", "resourcePackage", "verifyInstalledPlugin 1.0.0"}));
  EXPECT_EQ(connection.state(), ConnectionState::connected);
  EXPECT_EQ(world.plugin(), recorded);
  EXPECT_EQ(world.projection->catalogStore().readCatalog().generation, generation);
}

TEST_F(CodexPluginConnectionTest, NothingToReconcileAndAPendingRemovalLeaveCodexAlone) {
  ConnectionWorld world;
  // With no receipt recorded there is nothing to check or remove. Both calls return before
  // registering a cleanup, calling the client or moving the state even briefly.
  refresh(world);
  remove(world);
  EXPECT_EQ(world.connection->state(), ConnectionState::idle);
  EXPECT_FALSE(world.connection->removalInProgress());
  EXPECT_TRUE(world.client->calls.empty());
  EXPECT_TRUE(world.states.empty());
  EXPECT_TRUE(world.registration.registered.empty());

  connectFirst(world);
  onMain([&]() -> Task<void> {
    // Records the removal without asking the client for it, which is what a launch finds when an
    // earlier removal did not finish.
    world.projection->beginPluginRemoval();
    // Makes the lambda a coroutine; without a `co_` keyword in its body it would have to return a
    // `Task` itself.
    co_return;
  });
  world.relaunch();
  refresh(world);
  EXPECT_EQ(world.connection->state(), ConnectionState::removalFailed);
  EXPECT_EQ(world.connection->failure(), PluginFailure::operationFailed);
  // A pending removal still counts as a target, because there is something left to remove.
  EXPECT_TRUE(world.connection->hasVerifiedTarget());
  // Connecting is no way out of a pending removal: it neither reinstalls nor clears the failure.
  // Only another `remove()` settles it.
  connect(world);
  EXPECT_EQ(world.connection->state(), ConnectionState::removalFailed);
  EXPECT_EQ(world.connection->failure(), PluginFailure::operationFailed);
  EXPECT_TRUE(world.client->calls.empty());
}

TEST_F(CodexPluginConnectionTest, ConnectAndReconcileAgainstARecordedConnection) {
  struct Row {
    const char* name;
    bool isConnect;
    // Applied after the first connect and before the relaunch, so it describes what changed in
    // Codex or in the resource package between two launches.
    std::function<void(FakeCodexPluginInstaller&)> script;
    ConnectionState state;
    std::optional<PluginFailure> failure;
    bool keepsConnection;  // identifier and access
    // The version in the receipt afterwards, or nullopt if the receipt was dropped. It also
    // decides the expected `hasVerifiedTarget()`.
    std::optional<std::string> receiptVersion;
    std::vector<std::string> calls;
    // Defaults to no finding, so that only the rows that expect one have to name it.
    std::optional<CodexPluginConnection::Finding> finding = std::nullopt;
  };
  using Found = CodexPluginConnection::Finding;
  // All rows start from a recorded connection at 1.0.0 that the client lists as installed. For the
  // plain update, the package becomes 1.0.1 while the receipt says 1.0.0, so the reconcile calls
  // `installPlugin 1.0.1`, the receipt moves to 1.0.1 and the connection identifier stays the
  // same.
  const std::vector<Row> rows = {
      {"two entries claim the plug-in", true,
       [](auto& c) { c.installed.push_back(CodexInstalledPlugin{{"korvello@other", "/other", "1.0.0"}, true, false}); },
       ConnectionState::failed, PluginFailure::sourceConflict, false, std::nullopt, {"installedPlugins"}},
      // Turned off in Codex, the plug-in is still ours to remove: its receipt stays.
      {"disabled in Codex, then a connect", true, [](auto& c) { c.installed = {c.ownedEntry("1.0.0", false)}; },
       ConnectionState::failed, PluginFailure::operationFailed, false, "1.0.0", {"installedPlugins"},
       Found::disabledInCodex},
      {"disabled in Codex, then a reconcile", false, [](auto& c) { c.installed = {c.ownedEntry("1.0.0", false)}; },
       ConnectionState::idle, std::nullopt, false, "1.0.0", {"installedPlugins"}, Found::disabledInCodex},
      // Its marketplace stays in Codex: the receipt stays for a removal.
      {"removed inside Codex", false, [](auto& c) { c.installed.clear(); }, ConnectionState::idle, std::nullopt, false,
       "1.0.0", {"installedPlugins"}, Found::removedInCodex},
      {"replaced outside by another version", false, [](auto& c) { c.installed = {c.ownedEntry("2.0.0")}; },
       ConnectionState::failed, PluginFailure::sourceConflict, false, std::nullopt,
       {"installedPlugins", "resourcePackage"}},
      {"an update to the resource package", false, [](auto& c) { c.package = c.packageAt("1.0.1"); },
       ConnectionState::connected, std::nullopt, true, "1.0.1",
       {"installedPlugins", "resourcePackage", "installPlugin 1.0.1"}},
      {"a failed update while the previous version verifies", false,
       [](auto& c) {
         // Copied before `c.package` is overwritten; otherwise the verify hook would answer with a
         // receipt for 1.0.1 instead of the 1.0.0 that is still installed.
         const CodexPluginPackage previous = c.package;
         c.package = c.packageAt("1.0.1");
         c.onInstall = [](const CodexPluginPackage&, bool) -> CodexPluginReceipt {
           throw CodexPluginFailure(PluginFailure::operationFailed);
         };
         // After a failed update the recorded version is verified. Here it passes, so the state is
         // failed but identifier, access and the 1.0.0 receipt are kept.
         c.onVerify = [&c, previous](const CodexPluginPackage&) { return c.receiptFor(previous); };
       },
       ConnectionState::failed, PluginFailure::operationFailed, true, "1.0.0",
       {"installedPlugins", "resourcePackage", "installPlugin 1.0.1", "verifyInstalledPlugin 1.0.0"}},
      {"a failed update while the previous version no longer verifies", false,
       [](auto& c) {
         c.package = c.packageAt("1.0.1");
         c.onInstall = [](const CodexPluginPackage&, bool) -> CodexPluginReceipt {
           throw CodexPluginFailure(PluginFailure::operationFailed);
         };
         // Now the fallback check fails too, and access is withdrawn. The failure shown remains
         // `operationFailed` from the installation, not `cacheInvalid` from this check.
         c.onVerify = [](const CodexPluginPackage&) -> CodexPluginReceipt {
           throw CodexPluginFailure(PluginFailure::cacheInvalid);
         };
       },
       ConnectionState::failed, PluginFailure::operationFailed, false, "1.0.0",
       {"installedPlugins", "resourcePackage", "installPlugin 1.0.1", "verifyInstalledPlugin 1.0.0"}},
      {"a damaged copy is repaired by a connect", true,
       [](auto& c) {
         // Verification fails, but `onInstall` is left unset, so the repairing installation
         // succeeds. A connect goes on to repair, while the same damage met by a reconcile only
         // closes access, as the next row shows.
         c.onVerify = [](const CodexPluginPackage&) -> CodexPluginReceipt {
           throw CodexPluginFailure(PluginFailure::cacheInvalid);
         };
       },
       ConnectionState::connected, std::nullopt, true, "1.0.0",
       {"installedPlugins", "resourcePackage", "verifyInstalledPlugin 1.0.0", "installPlugin 1.0.0 repairing"}},
      {"a damaged copy withdraws access on a reconcile", false,
       [](auto& c) {
         c.onVerify = [](const CodexPluginPackage&) -> CodexPluginReceipt {
           throw CodexPluginFailure(PluginFailure::cacheInvalid);
         };
       },
       ConnectionState::failed, PluginFailure::cacheInvalid, false, "1.0.0",
       {"installedPlugins", "resourcePackage", "verifyInstalledPlugin 1.0.0"}},
      {"a repair that lost the plug-in drops the receipt", true,
       [](auto& c) {
         c.onVerify = [](const CodexPluginPackage&) -> CodexPluginReceipt {
           throw CodexPluginFailure(PluginFailure::cacheInvalid);
         };
         // A different type from the plain failure: it says that the repair left no plug-in
         // behind. The receipt is dropped for it, whereas a plain failure with the same case keeps
         // the receipt.
         c.onInstall = [](const CodexPluginPackage&, bool) -> CodexPluginReceipt {
           throw CodexPluginLostInRepair(PluginFailure::operationFailed);
         };
       },
       ConnectionState::failed, PluginFailure::operationFailed, false, std::nullopt,
       {"installedPlugins", "resourcePackage", "verifyInstalledPlugin 1.0.0", "installPlugin 1.0.0 repairing"}},
      {"a resource package of schema major 2", true, [](auto& c) { c.package.schemaMajor = 2; },
       ConnectionState::failed, PluginFailure::packageInvalid, false, "1.0.0",
       {"installedPlugins", "resourcePackage"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh world for each row, so hooks and catalog changes do not leak into the next one.
    ConnectionWorld world;
    connectFirst(world);
    // Taken before the script runs, to tell a kept identifier from a newly issued one.
    const PluginConnection before = world.plugin();
    row.script(*world.client);
    // Needed for the connect rows in particular: the old connection is connected and would ignore
    // `connect()`.
    world.relaunch();
    if (row.isConnect) {
      connect(world);
    } else {
      refresh(world);
    }
    const PluginConnection after = world.plugin();
    EXPECT_EQ(world.connection->state(), row.state);
    EXPECT_EQ(world.connection->failure(), row.failure);
    EXPECT_EQ(world.connection->finding(), row.finding);
    EXPECT_EQ(world.client->calls, row.calls);
    EXPECT_EQ(after.connectionID.has_value(), row.keepsConnection);
    // Identifier and access go together: a row that loses one must lose the other, even where the
    // receipt stays.
    EXPECT_EQ(world.accessOpen(), row.keepsConnection);
    if (row.keepsConnection) {
      EXPECT_EQ(after.connectionID, before.connectionID);
    }
    EXPECT_EQ(after.receipt ? std::optional<std::string>(after.receipt->package.version) : std::nullopt,
              row.receiptVersion);
    // Follows the receipt and not the access. After "removed inside Codex" access is closed, yet
    // there is still a target for a removal.
    EXPECT_EQ(world.connection->hasVerifiedTarget(), row.receiptVersion.has_value());
    EXPECT_EQ(world.connection->operation(), std::nullopt);
  }
}

TEST_F(CodexPluginConnectionTest, AnErrorFromOutsideIsLoggedByItsTypeAndRecordedAsOperationFailed) {
  ConnectionWorld world;
  connectFirst(world);
  // Not a `CodexPluginFailure`, and its message holds a path. The log may name the type, but the
  // message text must not reach it.
  world.client->onInstalledPlugins = []() -> std::vector<CodexInstalledPlugin> {
    throw std::runtime_error("/home/someone/secret path");
  };
  world.relaunch();
  CapturingLogSink log;
  connect(world);
  EXPECT_EQ(world.connection->state(), ConnectionState::failed);
  EXPECT_EQ(world.connection->failure(), PluginFailure::operationFailed);
  EXPECT_TRUE(log.contains("Plugin operation failed: std::runtime_error", LogLevel::error));
  EXPECT_FALSE(log.contains("secret"));
  // Not a conflict: access goes, the receipt stays for a later connect.
  EXPECT_FALSE(world.plugin().connectionID);
  EXPECT_TRUE(world.plugin().receipt);
}

TEST_F(CodexPluginConnectionTest, AnUnreadableCatalogAfterAFailureIsLoggedAndTheFailureStillRecorded) {
  for (const bool removing : {false, true}) {
    SCOPED_TRACE(removing ? "removal" : "connect");
    ConnectionWorld world;
    connectFirst(world);
    // Replaced, not rewritten: a removal seals the file read-only first.
    auto breakCatalog = [catalog = world.projection->catalogStore().files().catalogPath().fileSystemPath()] {
      std::filesystem::remove(catalog);
      writeDataAtomically("not a catalog", catalog);
    };
    if (removing) {
      world.client->onRemove = [breakCatalog](const CodexPluginIdentity&) {
        // The catalog breaks before the throw, so the operation is already failing when it tries
        // to read the record back. That second error must not replace or hide the first.
        breakCatalog();
        throw CodexPluginFailure(PluginFailure::timedOut);
      };
    } else {
      world.client->onInstalledPlugins = [breakCatalog]() -> std::vector<CodexInstalledPlugin> {
        breakCatalog();
        throw CodexPluginFailure(PluginFailure::clientUnavailable);
      };
      // Only the connect needs this; a removal can start from the connected state.
      world.relaunch();
    }
    CapturingLogSink log;
    removing ? remove(world) : connect(world);
    EXPECT_EQ(world.connection->state(), removing ? ConnectionState::removalFailed : ConnectionState::failed);
    EXPECT_NE(world.connection->failure(), std::nullopt);
    // The text ends just before the cause, so the check does not depend on how the read error is
    // worded.
    EXPECT_TRUE(log.contains(std::string("Reading the plug-in connection at the end of the ") +
                                 (removing ? "removal" : "connect") + " failed: ",
                             LogLevel::error));
    EXPECT_EQ(world.connection->operation(), std::nullopt);
  }
}

TEST_F(CodexPluginConnectionTest, ACatalogChangedUnderneathRecordsNothing) {
  for (const bool duringInstallation : {false, true}) {
    SCOPED_TRACE(duringInstallation ? "while installing" : "after listing");
    ConnectionWorld world;
    // Another writer opens access under its own identifier.
    auto otherWriter = [&world] { world.projection->rebuildCatalog(std::string("other-connection")); };
    if (duringInstallation) {
      world.client->holds.insert("installPlugin");
    } else {
      // Writes during the listing and returns no entries, so the connect carries on as for a first
      // installation and meets the change later.
      world.client->onInstalledPlugins = [otherWriter] {
        otherWriter();
        return std::vector<CodexInstalledPlugin>{};
      };
    }
    CapturingLogSink log;
    TaskHandle<void> connecting = start(
        world, [](CodexPluginConnection& c) { return c.connect(); },
        [&] { return !duringInstallation || world.client->waiting == 1; });
    if (duringInstallation) {
      otherWriter();
      // The installation itself then succeeds, but its receipt must still not overwrite the other
      // writer's record.
      world.client->release();
    }
    finish(connecting);
    // Back to the state before the connect, with no failure and nothing logged: a changed catalog
    // is not treated as an error.
    EXPECT_EQ(world.connection->state(), ConnectionState::idle);
    EXPECT_EQ(world.connection->failure(), std::nullopt);
    EXPECT_EQ(world.plugin(), (PluginConnection{"other-connection", std::nullopt, std::nullopt}));
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(CodexPluginConnectionTest, CancellingAConnectOrAReconcileRestoresTheStateItStartedFrom) {
  ConnectionWorld world;
  // A failed connect first, so that the state to be restored is failed with `clientUnavailable`.
  // Starting from idle, a restore could not be told from a plain reset.
  world.client->onInstalledPlugins = []() -> std::vector<CodexInstalledPlugin> {
    throw CodexPluginFailure(PluginFailure::clientUnavailable);
  };
  connect(world);
  ASSERT_EQ(world.connection->failure(), PluginFailure::clientUnavailable);
  world.client->onInstalledPlugins = nullptr;

  CapturingLogSink log;
  world.client->holds.insert("installPlugin");
  TaskHandle<void> connecting = start(
      world, [](CodexPluginConnection& c) { return c.connect(); }, [&] { return world.client->waiting == 1; });
  EXPECT_EQ(world.connection->state(), ConnectionState::connecting);
  // The hold is not released: cancelling alone has to end the client's wait, or `finish()` below
  // would not return.
  world.connection->cancelConnect();
  finish(connecting);
  EXPECT_EQ(world.connection->state(), ConnectionState::failed);
  EXPECT_EQ(world.connection->failure(), PluginFailure::clientUnavailable);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(world.plugin().receipt);

  // A reconcile is cancelled alike (it may wait as long as a connect).
  world.client->holds.clear();
  // The holds had to be cleared first, since this connect must get through the `installPlugin`
  // that the last one was stopped in.
  connect(world);
  ASSERT_EQ(world.connection->state(), ConnectionState::connected);
  world.client->installed = {world.client->ownedEntry("1.0.0")};
  world.client->holds.insert("verifyInstalledPlugin");
  TaskHandle<void> reconciling = start(
      world, [](CodexPluginConnection& c) { return c.refresh(); }, [&] { return world.client->waiting == 1; });
  EXPECT_EQ(world.connection->operation(), ConnectionOperation::reconcile);
  world.connection->cancelConnect();
  finish(reconciling);
  EXPECT_EQ(world.connection->state(), ConnectionState::connected);
  EXPECT_EQ(world.connection->failure(), std::nullopt);
  // Stopping a check is no evidence against the plug-in, so access stays open. A cancelled update,
  // where an installation was already running, closes it.
  EXPECT_TRUE(world.accessOpen());
}

TEST_F(CodexPluginConnectionTest, ACancelledUpdateEndsInVerificationFailedWithTheReceiptKept) {
  ConnectionWorld world;
  connectFirst(world);
  world.client->package = world.client->packageAt("1.0.1");
  world.client->holds.insert("installPlugin");
  TaskHandle<void> reconciling = start(
      world, [](CodexPluginConnection& c) { return c.refresh(); }, [&] { return world.client->waiting == 1; });
  // Cancelled inside the installation of 1.0.1 rather than during a check. The starting state is
  // not restored: the connection ends as failed and loses its identifier, but keeps the 1.0.0
  // receipt so that a removal still has a target.
  world.connection->cancelConnect();
  finish(reconciling);
  EXPECT_EQ(world.connection->state(), ConnectionState::failed);
  EXPECT_EQ(world.connection->failure(), PluginFailure::verificationFailed);
  EXPECT_TRUE(world.connection->hasVerifiedTarget());
  EXPECT_FALSE(world.plugin().connectionID);
  ASSERT_TRUE(world.plugin().receipt);
  EXPECT_EQ(world.plugin().receipt->package.version, "1.0.0");
}

TEST_F(CodexPluginConnectionTest, ARemovalDuringAConnectOrAReconcileCancelsItAndOwnsTheState) {
  for (const bool isConnect : {true, false}) {
    SCOPED_TRACE(isConnect ? "connect" : "reconcile");
    ConnectionWorld world;
    connectFirst(world);
    // Otherwise the connect case would return at once and would not reach the hold in
    // `verifyInstalledPlugin`.
    world.relaunch();
    world.client->holds.insert("verifyInstalledPlugin");
    TaskHandle<void> checking = start(
        world,
        [isConnect](CodexPluginConnection& c) { return isConnect ? c.connect() : c.refresh(); },
        [&] { return world.client->waiting == 1; });
    // Drops the move to connecting made by the check, so that the list holds only what happens
    // from the removal on.
    world.states.clear();
    world.client->holds.insert("removePlugin");
    TaskHandle<void> removing = start(
        world, [](CodexPluginConnection& c) { return c.remove(); },
        [&] { return world.connection->operation() == ConnectionOperation::remove && world.client->waiting == 1; });
    // The removal hid the state already; cancelling the check changed nothing.
    EXPECT_TRUE(world.connection->removalInProgress());
    EXPECT_EQ(world.states, (std::vector<ConnectionState>{ConnectionState::removing}));
    // A removal is never cancelled from the view.
    world.connection->cancelConnect();
    world.client->release();
    finish(removing);
    finish(checking);
    // The cancelled check must not put back the state it started from, connected, over that of the
    // removal. A single connected entry here would show that it did.
    EXPECT_EQ(world.states, (std::vector<ConnectionState>{ConnectionState::removing, ConnectionState::idle}));
    EXPECT_EQ(world.connection->failure(), std::nullopt);
    EXPECT_FALSE(world.connection->hasVerifiedTarget());
    EXPECT_FALSE(world.connection->removalInProgress());
    EXPECT_EQ(world.client->calls, (std::vector<std::string>{"installedPlugins", "resourcePackage",
                                                              "verifyInstalledPlugin 1.0.0",
                                                              "removePlugin korvello@korvello-local"}));
    EXPECT_EQ(world.plugin(), PluginConnection{});
    EXPECT_FALSE(world.accessOpen());
  }
}

TEST_F(CodexPluginConnectionTest, AFailedRemovalStaysPendingUntilALaterRemovalRepeatsIt) {
  ConnectionWorld world;
  connectFirst(world);
  // Copied out now, because the receipt is gone once the removal has gone through.
  const CodexPluginIdentity identity = world.plugin().receipt->identity;
  std::vector<CodexPluginIdentity> removed;
  world.client->onRemove = [&removed](const CodexPluginIdentity& asked) {
    removed.push_back(asked);
    throw CodexPluginFailure(PluginFailure::timedOut);
  };
  remove(world);
  EXPECT_EQ(world.connection->state(), ConnectionState::removalFailed);
  EXPECT_EQ(world.connection->failure(), PluginFailure::timedOut);
  // The identity is kept in the record, which is how a later launch knows what to remove.
  EXPECT_EQ(world.plugin().pendingRemoval, identity);

  world.relaunch();
  refresh(world);
  EXPECT_EQ(world.connection->state(), ConnectionState::removalFailed);
  // The earlier `timedOut` is not carried over: a new launch knows only that a removal is pending
  // and reports `operationFailed`.
  EXPECT_EQ(world.connection->failure(), PluginFailure::operationFailed);
  world.client->onRemove = [&removed](const CodexPluginIdentity& asked) { removed.push_back(asked); };
  remove(world);
  // Two requests in all, one for each `remove()`, both for the same identity; the refresh between
  // them made none.
  EXPECT_EQ(removed, (std::vector<CodexPluginIdentity>{identity, identity}));
  EXPECT_EQ(world.connection->state(), ConnectionState::idle);
  EXPECT_EQ(world.connection->failure(), std::nullopt);
  EXPECT_EQ(world.plugin(), PluginConnection{});
}

TEST_F(CodexPluginConnectionTest, ACrashBetweenSealAndRewriteReadsAsAFailedRemovalThatThenCompletes) {
  ConnectionWorld world;
  connectFirst(world);
  const CodexPluginIdentity identity = world.plugin().receipt->identity;
  // The process stopped right after the removal sealed the catalog.
  world.projection->catalogStore().files().sealCatalogFile();
  world.relaunch();
  refresh(world);
  EXPECT_EQ(world.connection->state(), ConnectionState::removalFailed);
  EXPECT_EQ(world.connection->failure(), PluginFailure::operationFailed);
  EXPECT_TRUE(world.connection->hasVerifiedTarget());
  EXPECT_FALSE(world.accessOpen());
  EXPECT_EQ(world.plugin().pendingRemoval, identity);
  remove(world);
  // The list was emptied in `connectFirst()`, so this also shows that the refresh did not call the
  // client.
  EXPECT_EQ(world.client->calls, (std::vector<std::string>{"removePlugin korvello@korvello-local"}));
  EXPECT_EQ(world.connection->state(), ConnectionState::idle);
  EXPECT_EQ(world.plugin(), PluginConnection{});
}

TEST_F(CodexPluginConnectionTest, NothingStartsWhileTerminationForbidsIt) {
  ConnectionWorld world;
  connectFirst(world);
  world.relaunch();
  // All three entry points must return without a state move, a client call or a change to the
  // record, including the removal, which does have a target here.
  world.registration.startsAllowed = false;
  refresh(world);
  connect(world);
  remove(world);
  EXPECT_TRUE(world.client->calls.empty());
  EXPECT_TRUE(world.states.empty());
  EXPECT_FALSE(world.connection->removalInProgress());
  EXPECT_TRUE(world.plugin().receipt);

  // Allowed to start but refused a cleanup: a removal cannot begin.
  world.registration.startsAllowed = true;
  world.registration.rejects = true;
  remove(world);
  EXPECT_EQ(world.connection->state(), ConnectionState::removalFailed);
  EXPECT_EQ(world.connection->failure(), PluginFailure::operationFailed);
  EXPECT_TRUE(world.client->calls.empty());
  // The removal is recorded as pending although the client was not asked, so a later `remove()`
  // can take it up again.
  EXPECT_TRUE(world.plugin().pendingRemoval);
}

TEST_F(CodexPluginConnectionTest, TheTerminationCleanupCancelsTheOperationAndWaitsForIt) {
  ConnectionWorld world;
  world.client->holds.insert("installPlugin");
  TaskHandle<void> connecting = start(
      world, [](CodexPluginConnection& c) { return c.connect(); }, [&] { return world.client->waiting == 1; });
  // A refresh meanwhile returns at once.
  refresh(world);
  EXPECT_EQ(world.connection->operation(), ConnectionOperation::connect);
  EXPECT_TRUE(world.connection->isBusy());
  // Just the one from the connect; the ignored refresh registered none.
  ASSERT_EQ(world.registration.cleanups.size(), 1u);
  Registration::Cleanup cleanup = world.registration.cleanups.front();
  // The checks below follow without `finish()`, so the cleanup itself must wait until the
  // cancelled operation has ended.
  onMain([cleanup]() -> Task<void> { co_await cleanup(); });
  EXPECT_EQ(world.connection->operation(), std::nullopt);
  EXPECT_FALSE(world.connection->isBusy());
  EXPECT_EQ(world.connection->state(), ConnectionState::idle);
  EXPECT_EQ(world.registration.completed, world.registration.registered);
  finish(connecting);
}

TEST_F(CodexPluginConnectionTest, AReconcileBehindAnotherProcesssLockIsCancelledOrGivesUp) {
  ConnectionWorld world;
  connectFirst(world);
  // Has to match the directory that `relaunch()` gives the connection, or the child would hold a
  // lock nobody asks for.
  const std::string lockFile = world.root / "CodexIntegration/installer.lock";
  // Keeps the exclusive lock in another process until the end of the test, so no attempt by the
  // connection can succeed.
  korvello::testing::WaitingChild holder(korvello::testing::takingFileLock(lockFile, LOCK_EX));

  TaskHandle<void> reconciling = start(
      world, [](CodexPluginConnection& c) { return c.refresh(); }, [&] { return world.lockClock.sleeperCount() == 1; });
  world.lockClock.advance(std::chrono::milliseconds(50));
  // The advance wakes the sleeper, which tries the lock again, fails and sleeps once more. One
  // sleeper again means that the retry has taken place.
  ASSERT_TRUE(loop_.runUntil([&] { return world.lockClock.sleeperCount() == 1; }));
  EXPECT_EQ(world.connection->state(), ConnectionState::connecting);
  world.connection->cancelConnect();
  finish(reconciling);
  EXPECT_EQ(world.connection->state(), ConnectionState::connected);
  // The lock comes before the listing, so a reconcile that does not get it leaves the client
  // untouched.
  EXPECT_TRUE(world.client->calls.empty());

  // Set before the relaunch, which passes it on. At 50 ms a step, four rounds of the loop below
  // add up to this bound.
  world.lockBound = std::chrono::milliseconds(200);
  world.relaunch();
  TaskHandle<void> waiting = start(
      world, [](CodexPluginConnection& c) { return c.refresh(); }, [&] { return world.lockClock.sleeperCount() == 1; });
  while (world.connection->operation()) {
    world.lockClock.advance(std::chrono::milliseconds(50));
    // Either outcome ends the wait: another sleep after a failed try, or the end of the operation
    // once the bound is reached. Waiting for a sleeper alone would fail in the last round.
    ASSERT_TRUE(loop_.runUntil([&] { return world.lockClock.sleeperCount() == 1 || !world.connection->operation(); }));
  }
  finish(waiting);
  EXPECT_EQ(world.connection->state(), ConnectionState::failed);
  EXPECT_EQ(world.connection->failure(), PluginFailure::operationFailed);
  // The failure case is the general `operationFailed`; the finding is what tells a busy installer
  // from other causes.
  EXPECT_EQ(world.connection->finding(), CodexPluginConnection::Finding::installerBusy);
  EXPECT_TRUE(world.client->calls.empty());
}

}  // namespace
}  // namespace korvello
