/*
 * Exercises the coordinator through real tasks on the thread pool while the test thread pumps a
 * main loop, because marking and publishing a record run on the main actor. Tests start attempts,
 * wait until an attempt reaches a state or a key has a given number of waiters, and then finish,
 * cancel or fail one of them. Waiting for the queue length between two starts fixes who asked
 * first, which the pool alone would leave open. A fake projection logs its calls as text, so the
 * order of markings and publications can be compared exactly. The last two tests use a coordinator
 * without a projection and therefore run no main loop.
 */
#include "records/record_artifact_transaction_coordinator.h"

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "records/testing/fake_meeting_access_projection.h"

namespace korvello {
namespace {

using Coordinator = RecordArtifactTransactionCoordinator;
using Key = Coordinator::Key;
using Lease = Coordinator::Lease;

// Records the transaction calls (on the main actor only) by record name and
// fails retractions on request.
class FakeMeetingAccess final : public testing::FakeMeetingAccessProjection {
public:
  // Each id that reaches the projection must have a name here: `record` looks names up with `at`,
  // which throws for an unknown id, and inside the `noexcept` `recordsDidChange` that would end
  // the process.
  explicit FakeMeetingAccess(std::map<Uuid, std::string> names) : names_(std::move(names)) {}

  // Logs the call before it may throw, so a failed retraction still shows up in `calls()`, as an
  // entry with no "changed" belonging to it.
  void retractRecordsForTransaction(const std::vector<Uuid>& ids) override {
    std::lock_guard lock(mutex_);
    record("retract", ids);
    // One failure is used up per call, whatever the number of ids: after `failNextRetractions(1)`
    // a folder's "retract b d" fails once and the next call succeeds.
    if (failRetractions_ > 0) {
      --failRetractions_;
      throw std::runtime_error("catalog unreadable");
    }
  }
  void recordsDidChange(const std::vector<Uuid>& ids) noexcept override {
    std::lock_guard lock(mutex_);
    record("changed", ids);
  }
  void failNextRetractions(int count) {
    std::lock_guard lock(mutex_);
    failRetractions_ = count;
  }
  // Returns a copy made under the lock, so a test can keep it and compare it with a later one
  // while tasks go on logging.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  // The caller holds `mutex_`; locking it again here would be undefined, as `std::mutex` is not
  // recursive. Ids {a, c} with "retract" give the one entry "retract a c", which lets tests tell
  // one batched call from two single ones.
  void record(const char* what, const std::vector<Uuid>& ids) {
    std::string line = what;
    for (const Uuid& id : ids) line += " " + names_.at(id);
    // A call made on the wrong thread gets different text, so the exact comparisons of `calls()`
    // check the thread as well without a separate assertion.
    if (!MainActor::isCurrent()) line += " (off the main actor)";
    calls_.push_back(line);
  }
  std::map<Uuid, std::string> names_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
  int failRetractions_ = 0;         // guarded by mutex_
};

// One asynchronous attempt to take keys, observed from the test thread.
template <class Result>
struct Attempt {
  enum State { running, succeeded, failed };
  // Written last by the task and polled by the test thread. The atomic store publishes `result`
  // and `cancelled`, so these plain fields may be read once the matching final state has been
  // seen.
  std::atomic<State> state{running};
  std::optional<Result> result;  // written before `state` turns succeeded
  bool cancelled = false;        // written before `state` turns failed
  // Set by the test thread after the spawn returns; the task leaves it alone. Tests use it to
  // cancel the attempt.
  std::optional<TaskHandle<void>> handle;
};

// Gives each test its own loop, projection, coordinator and four record ids. The helpers that wait
// pump `loop_`, so they belong on the test thread.
class CoordinatorTest : public ::testing::Test {
protected:
  CoordinatorTest() {
    // Random ids have no known order, so they are sorted by the same UUID string order the
    // coordinator uses for folder transactions. Expected results such as {a, c} rest on that.
    for (int i = 0; i < 4; ++i) ids_.push_back(Uuid::random());
    // a < b < c < d in the order of their UUID strings.
    std::sort(ids_.begin(), ids_.end(), [](const Uuid& x, const Uuid& y) { return x.uuidString() < y.uuidString(); });
    a_ = ids_[0], b_ = ids_[1], c_ = ids_[2], d_ = ids_[3];
    access_ = std::make_shared<FakeMeetingAccess>(std::map<Uuid, std::string>{{a_, "a"}, {b_, "b"}, {c_, "c"}, {d_, "d"}});
    coordinator_ = std::make_shared<Coordinator>(access_);
  }

  // Runs an operation to its end while driving the main actor.
  template <class F>
  auto drive(F fn) {
    using T = typename std::invoke_result_t<F&>::value_type;
    // The result comes back through a promise shared with the task. Blocking on the future
    // straight away would stall operations that need the main actor, so the loop below is pumped
    // until the future is ready.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    spawnDetached(TaskPriority::medium, [promise, fn]() mutable -> Task<void> {
      try {
        // `set_value` takes no argument for a `void` promise, so operations without a result need
        // a branch of their own.
        if constexpr (std::is_void_v<T>) {
          co_await fn();
          promise->set_value();
        } else {
          T value = co_await fn();
          promise->set_value(std::move(value));
        }
      } catch (...) {
        // Carries an error of the operation over to the test thread, where `future.get()` throws
        // it again.
        promise->set_exception(std::current_exception());
      }
    });
    EXPECT_TRUE(loop_.runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return future.get();
  }

  // Starts asking for a record's key and returns at once, so a test can line up several askers.
  // The outcome is read from the attempt after `awaitState`.
  std::shared_ptr<Attempt<Lease>> begin(Uuid id) {
    auto attempt = std::make_shared<Attempt<Lease>>();
    attempt->handle = spawn(TaskPriority::medium, globalExecutor(), [coordinator = coordinator_, attempt, id]() -> Task<void> {
      try {
        Lease lease = co_await coordinator->beginRecordTransaction(id);
        attempt->result = lease;
        // Has to follow the write of `result`: the test thread may read the lease as soon as it
        // sees this state.
        attempt->state = Attempt<Lease>::succeeded;
      } catch (const CancellationError&) {
        // Caught apart from other errors so that tests can tell a cancelled wait from a failed
        // retraction, which leaves `cancelled` false.
        attempt->cancelled = true;
        attempt->state = Attempt<Lease>::failed;
      } catch (...) {
        attempt->state = Attempt<Lease>::failed;
      }
    });
    return attempt;
  }

  // Works like `begin` for several records. It does not take `folderCommands`, so folder
  // transactions started this way can overlap and meet at the record keys.
  std::shared_ptr<Attempt<Coordinator::FolderTransaction>> beginFolder(std::vector<Uuid> ids) {
    auto attempt = std::make_shared<Attempt<Coordinator::FolderTransaction>>();
    attempt->handle = spawn(TaskPriority::medium, globalExecutor(), [coordinator = coordinator_, attempt, ids]() -> Task<void> {
      try {
        Coordinator::FolderTransaction transaction = co_await coordinator->beginFolderTransaction(ids);
        attempt->result = std::move(transaction);
        attempt->state = Attempt<Coordinator::FolderTransaction>::succeeded;
      } catch (const CancellationError&) {
        attempt->cancelled = true;
        attempt->state = Attempt<Coordinator::FolderTransaction>::failed;
      } catch (...) {
        attempt->state = Attempt<Coordinator::FolderTransaction>::failed;
      }
    });
    return attempt;
  }

  template <class R>
  void awaitState(const std::shared_ptr<Attempt<R>>& attempt, typename Attempt<R>::State state) {
    // Waits for exactly this state; an attempt that ended in the other final state does not
    // satisfy it. A failed `ASSERT_TRUE` returns from this helper alone, and the calling test
    // continues.
    ASSERT_TRUE(loop_.runUntil([&] { return attempt->state.load() == state; })) << "state " << state;
  }

  std::size_t waiting(const Key& key) {
    auto queues = drive([c = coordinator_] { return c->queues(); });
    auto it = queues.find(key);
    // A key without a queue entry counts as having no waiters, so callers need not care whether an
    // emptied queue is still listed.
    return it == queues.end() ? 0 : it->second.size();
  }
  void awaitWaiting(const Key& key, std::size_t count) {
    // The condition calls `waiting`, which itself pumps the loop through `drive`, so `runUntil` is
    // entered a second time inside its own predicate.
    ASSERT_TRUE(loop_.runUntil([&] { return waiting(key) == count; })) << count << " waiters";
  }
  std::set<Key> active() { return drive([c = coordinator_] { return c->activeKeys(); }); }
  // Returns after the operation has ended, so the key has been passed on or freed by the time the
  // next line of a test runs.
  void finish(const Lease& lease) {
    drive([c = coordinator_, lease] { return c->finishRecordTransaction(lease); });
  }

  // Declared first, so it is built before the coordinator and the projection and destroyed after
  // them.
  TestMainLoop loop_;
  std::vector<Uuid> ids_;
  Uuid a_, b_, c_, d_;
  std::shared_ptr<FakeMeetingAccess> access_;
  std::shared_ptr<Coordinator> coordinator_;
};

TEST_F(CoordinatorTest, WaitersGetTheKeyInOrderAndALateArrivalQueuesBehind) {
  Key key = Key::record(a_);
  auto first = begin(a_);
  awaitState(first, Attempt<Lease>::succeeded);
  auto second = begin(a_);
  // Without this wait the second and third task could reach the coordinator in either order, and
  // the expected order below would be chance.
  awaitWaiting(key, 1);
  auto third = begin(a_);
  awaitWaiting(key, 2);

  // A late arrival asks just as the holder finishes: the oldest waiter runs next.
  auto finishing = spawn(TaskPriority::medium, globalExecutor(),
                         [c = coordinator_, lease = *first->result] { return c->finishRecordTransaction(lease); });
  // Races with the finish, yet both orders end alike. Asking before the handover gives the queue
  // second, third, late, and the second leaves it; asking afterwards puts late behind third. Two
  // waiters remain either way.
  auto late = begin(a_);
  awaitState(second, Attempt<Lease>::succeeded);
  awaitWaiting(key, 2);
  EXPECT_EQ(third->state.load(), Attempt<Lease>::running);
  EXPECT_EQ(late->state.load(), Attempt<Lease>::running);

  finish(*second->result);
  awaitState(third, Attempt<Lease>::succeeded);
  EXPECT_EQ(late->state.load(), Attempt<Lease>::running);
  finish(*third->result);
  awaitState(late, Attempt<Lease>::succeeded);
  finish(*late->result);
  EXPECT_TRUE(active().empty());
  // Four holders give four pairs. A "retract a" directly after another would mean that a waiter
  // got the key before its predecessor's change was published.
  EXPECT_EQ(access_->calls(), (std::vector<std::string>{"retract a", "changed a", "retract a", "changed a", "retract a",
                                                         "changed a", "retract a", "changed a"}));
}

TEST_F(CoordinatorTest, CancellingAMiddleWaiterLeavesHolderAndLaterWaiters) {
  Key key = Key::record(a_);
  auto holder = begin(a_);
  awaitState(holder, Attempt<Lease>::succeeded);
  // Stands between the holder and `last`, but is the head of the queue, since the holder is not in
  // it. Cancelling it therefore has to make `last` the new head.
  auto middle = begin(a_);
  awaitWaiting(key, 1);
  auto last = begin(a_);
  awaitWaiting(key, 2);

  middle->handle->cancel();
  awaitState(middle, Attempt<Lease>::failed);
  EXPECT_TRUE(middle->cancelled);
  awaitWaiting(key, 1);
  EXPECT_EQ(active(), std::set<Key>{key});
  finish(*holder->result);
  awaitState(last, Attempt<Lease>::succeeded);
  finish(*last->result);
  EXPECT_TRUE(active().empty());
  std::vector<std::string> calls = access_->calls();
  // The two are the holder's and the last waiter's: a waiter cancelled in the queue does not reach
  // the projection.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "retract a"), 2);
}

TEST_F(CoordinatorTest, AnAlreadyCancelledTaskTakesNothing) {
  auto parked = std::make_shared<std::promise<CheckedContinuation<void>>>();
  auto parkedFuture = parked->get_future();
  auto attempt = std::make_shared<Attempt<Lease>>();
  auto handle = spawn(TaskPriority::medium, globalExecutor(), [c = coordinator_, parked, attempt, id = a_]() -> Task<void> {
    // Parks the task before it asks for the key and hands its continuation to the test thread,
    // which then decides when it goes on.
    co_await withCheckedContinuation<void>([&](CheckedContinuation<void> k) { parked->set_value(k); });
    try {
      (void)co_await c->beginRecordTransaction(id);
      attempt->state = Attempt<Lease>::succeeded;
    } catch (const CancellationError&) {
      attempt->cancelled = true;
      attempt->state = Attempt<Lease>::failed;
    }
  });
  CheckedContinuation<void> continuation = parkedFuture.get();
  // Cancelling before resuming is what makes the case certain. The other way round, the task could
  // take the key before the cancellation arrived.
  handle.cancel();
  continuation.resume();
  awaitState(attempt, Attempt<Lease>::failed);
  EXPECT_TRUE(attempt->cancelled);
  EXPECT_TRUE(active().empty());
  EXPECT_TRUE(access_->calls().empty());
}

TEST_F(CoordinatorTest, AStrayOrRepeatedFinishChangesNothing) {
  Key key = Key::record(a_);
  auto holder = begin(a_);
  awaitState(holder, Attempt<Lease>::succeeded);
  auto next = begin(a_);
  awaitWaiting(key, 1);
  auto third = begin(a_);
  awaitWaiting(key, 2);
  finish(*holder->result);
  awaitState(next, Attempt<Lease>::succeeded);
  // Taken after `next` has its lease, so its retraction is already in the log and the comparison
  // below sees just what the stray calls add.
  std::vector<std::string> callsBefore = access_->calls();

  finish(*holder->result);                  // repeated
  finish(Lease{key, Uuid::random()});       // forged
  finish(Lease{Key::record(b_), Uuid::random()});  // a record nobody holds
  // This lease is current, unlike the three above. Only the kind of its key can make
  // `releaseFolderCommands` ignore it.
  drive([c = coordinator_, lease = *next->result] { return c->releaseFolderCommands(lease); });
  EXPECT_EQ(access_->calls(), callsBefore);
  EXPECT_EQ(active(), std::set<Key>{key});
  EXPECT_EQ(waiting(key), 1u);
  EXPECT_EQ(third->state.load(), Attempt<Lease>::running);

  finish(*next->result);
  awaitState(third, Attempt<Lease>::succeeded);
  finish(*third->result);
  EXPECT_TRUE(active().empty());
}

TEST_F(CoordinatorTest, AFailingRetractionHandsTheKeyOn) {
  Key key = Key::record(a_);
  auto holder = begin(a_);
  awaitState(holder, Attempt<Lease>::succeeded);
  auto failing = begin(a_);
  awaitWaiting(key, 1);
  auto after = begin(a_);
  awaitWaiting(key, 2);
  // Armed while the holder still has the key, so the next retraction is the one made for
  // `failing`, the head of the queue.
  access_->failNextRetractions(1);
  finish(*holder->result);
  awaitState(failing, Attempt<Lease>::failed);
  EXPECT_FALSE(failing->cancelled);
  awaitState(after, Attempt<Lease>::succeeded);
  finish(*holder->result);  // the old lease does nothing now
  EXPECT_EQ(active(), std::set<Key>{key});
  finish(*after->result);
  // The third entry is the failed retraction. No "changed a" follows it, as nothing was published
  // for that attempt, and the next waiter's own retraction comes directly after.
  EXPECT_EQ(access_->calls(),
            (std::vector<std::string>{"retract a", "changed a", "retract a", "retract a", "changed a"}));
  EXPECT_TRUE(active().empty());
}

// Lets a handover and a cancellation of the same waiter race, and accepts either winner. What must
// hold in both cases is that the key ends up free.
TEST_F(CoordinatorTest, CancellationRacingHandOverNeverLosesTheKey) {
  for (int round = 0; round < 25; ++round) {
    auto holder = begin(a_);
    awaitState(holder, Attempt<Lease>::succeeded);
    auto waiter = begin(a_);
    awaitWaiting(Key::record(a_), 1);
    auto finishing = spawn(TaskPriority::medium, globalExecutor(),
                           [c = coordinator_, lease = *holder->result] { return c->finishRecordTransaction(lease); });
    waiter->handle->cancel();
    ASSERT_TRUE(loop_.runUntil([&] { return waiter->state.load() != Attempt<Lease>::running; }));
    // Handed the key before the cancellation arrived: it holds it and must finish.
    if (waiter->state.load() == Attempt<Lease>::succeeded) finish(*waiter->result);
    // Polled instead of checked once: when the cancellation won, the holder's finish may still be
    // under way. A key handed to a waiter that had given up would stay held, and this would not
    // come true.
    ASSERT_TRUE(loop_.runUntil([&] { return active().empty(); })) << round;
  }
}

TEST_F(CoordinatorTest, FolderTransactionsTakeKeysInOneOrderWithoutDeadlock) {
  auto empty = beginFolder({});
  awaitState(empty, Attempt<Coordinator::FolderTransaction>::succeeded);
  EXPECT_TRUE(empty->result->recordIDs.empty());
  // The duplicate and the order are deliberate: {c, a, c} has to become {a, c} and be marked and
  // published by one call each.
  auto twice = beginFolder({c_, a_, c_});
  awaitState(twice, Attempt<Coordinator::FolderTransaction>::succeeded);
  EXPECT_EQ(twice->result->recordIDs, (std::vector<Uuid>{a_, c_}));
  drive([c = coordinator_, t = *twice->result] { return c->finishFolderTransaction(t); });
  EXPECT_EQ(access_->calls(), (std::vector<std::string>{"retract a c", "changed a c"}));

  for (int round = 0; round < 20; ++round) {
    // The sets overlap so that unordered taking could lock up. Sorted they are a c d, b c d and a
    // b, so a transaction waits only for a key above those it holds, and no circle of waits can
    // form.
    std::vector<std::shared_ptr<Attempt<Coordinator::FolderTransaction>>> folders{
        beginFolder({d_, a_, c_}), beginFolder({c_, b_, d_, b_}), beginFolder({b_, a_})};
    auto single = begin(c_);
    std::size_t finished = 0;
    ASSERT_TRUE(loop_.runUntil([&] {
      for (auto& f : folders) {
        if (f && f->state.load() == Attempt<Coordinator::FolderTransaction>::succeeded) {
          // Has to happen while polling: the others may be waiting for these very keys, so waiting
          // for all four to succeed before finishing one would not end.
          drive([c = coordinator_, t = *f->result] { return c->finishFolderTransaction(t); });
          // Clearing the pointer keeps the next poll from finishing and counting the same
          // transaction again.
          f.reset();
          ++finished;
        }
      }
      if (single && single->state.load() == Attempt<Lease>::succeeded) {
        finish(*single->result);
        single.reset();
        ++finished;
      }
      // Three folder transactions and the single record.
      return finished == 4;
    })) << "round " << round;
    ASSERT_TRUE(active().empty());
  }
}

TEST_F(CoordinatorTest, FolderTransactionGivesBackItsKeysOnCancellationAndFailure) {
  auto holdsB = begin(b_);
  awaitState(holdsB, Attempt<Lease>::succeeded);
  // Takes a, then waits at b, which is held. It has not asked for c yet, because keys are taken in
  // ascending order.
  auto folder = beginFolder({c_, b_, a_});
  awaitWaiting(Key::record(b_), 1);
  auto waitsForA = begin(a_);  // queued behind the folder transaction's key a
  awaitWaiting(Key::record(a_), 1);
  folder->handle->cancel();
  awaitState(folder, Attempt<Coordinator::FolderTransaction>::failed);
  EXPECT_TRUE(folder->cancelled);
  awaitState(waitsForA, Attempt<Lease>::succeeded);
  // Key a has moved from the cancelled folder transaction to `waitsForA`, b is still with its
  // holder, and c was not taken.
  EXPECT_EQ(active(), (std::set<Key>{Key::record(a_), Key::record(b_)}));
  finish(*holdsB->result);
  finish(*waitsForA->result);

  // Armed after the earlier transactions have finished, so the one failure falls on the folder's
  // retraction of b and d.
  access_->failNextRetractions(1);
  auto failing = beginFolder({b_, d_});
  awaitState(failing, Attempt<Coordinator::FolderTransaction>::failed);
  EXPECT_FALSE(failing->cancelled);
  EXPECT_TRUE(active().empty());
  // Being the last entry shows that giving the keys back after a failure publishes nothing.
  EXPECT_EQ(access_->calls().back(), "retract b d");
}

TEST_F(CoordinatorTest, FolderCommandsKeyIsSharedFirstInFirstOut) {
  Lease first = drive([c = coordinator_] { return c->acquire(Key::folderCommands()); });
  auto second = std::make_shared<Attempt<Lease>>();
  second->handle = spawn(TaskPriority::medium, globalExecutor(), [c = coordinator_, second]() -> Task<void> {
    Lease lease = co_await c->acquire(Key::folderCommands());
    second->result = lease;
    second->state = Attempt<Lease>::succeeded;
  });
  awaitWaiting(Key::folderCommands(), 1);
  // The lease is the current one, but `finishRecordTransaction` acts on record keys alone, so the
  // waiter must stay where it is.
  finish(first);  // not a record key: nothing
  EXPECT_EQ(second->state.load(), Attempt<Lease>::running);
  drive([c = coordinator_, first] { return c->releaseFolderCommands(first); });
  awaitState(second, Attempt<Lease>::succeeded);
  drive([c = coordinator_, lease = *second->result] { return c->releaseFolderCommands(lease); });
  EXPECT_TRUE(active().empty());
}

// The exchange hands `folderCommands` to its next waiter first, then takes
// the record's key (retracting it) or waits for it like any asker; a
// cancelled wait still gives `folderCommands` back.
TEST_F(CoordinatorTest, ExchangingFolderCommandsForARecordKeyHandsOnTheFirstThenWaitsForTheSecond) {
  Lease commands = drive([c = coordinator_] { return c->acquire(Key::folderCommands()); });
  auto next = std::make_shared<Attempt<Lease>>();
  next->handle = spawn(TaskPriority::medium, globalExecutor(), [c = coordinator_, next]() -> Task<void> {
    Lease lease = co_await c->acquire(Key::folderCommands());
    next->result = lease;
    next->state = Attempt<Lease>::succeeded;
  });
  awaitWaiting(Key::folderCommands(), 1);
  Lease record = drive([c = coordinator_, commands, id = a_] {
    return c->releaseFolderCommandsAndBeginRecordTransaction(commands, id);
  });
  awaitState(next, Attempt<Lease>::succeeded);
  EXPECT_EQ(record.key, Key::record(a_));
  EXPECT_EQ(active(), (std::set<Key>{Key::folderCommands(), Key::record(a_)}));
  // Taking and passing on `folderCommands` leaves the catalog alone; the one entry comes from the
  // record's key.
  EXPECT_EQ(access_->calls(), (std::vector<std::string>{"retract a"}));

  // The record's key is held: the exchange waits behind it, and its
  // cancellation leaves nothing held but the other's keys.
  auto waiting = std::make_shared<Attempt<Lease>>();
  waiting->handle = spawn(TaskPriority::medium, globalExecutor(), [c = coordinator_, waiting, lease = *next->result,
                                                                   id = a_]() -> Task<void> {
    try {
      waiting->result = co_await c->releaseFolderCommandsAndBeginRecordTransaction(lease, id);
      waiting->state = Attempt<Lease>::succeeded;
    } catch (const CancellationError&) {
      waiting->cancelled = true;
      waiting->state = Attempt<Lease>::failed;
    }
  });
  awaitWaiting(Key::record(a_), 1);
  // `folderCommands` is gone although the exchange is still waiting for the record: it was given
  // back before the wait began, and nobody else was queued for it.
  EXPECT_EQ(active(), (std::set<Key>{Key::record(a_)}));
  waiting->handle->cancel();
  awaitState(waiting, Attempt<Lease>::failed);
  EXPECT_TRUE(waiting->cancelled);
  // The cancelled exchange has left the queue, so this finish frees the key instead of handing it
  // on.
  finish(record);
  EXPECT_TRUE(active().empty());
}

// Keys taken ahead are the free ones, taken without waiting and without a
// withdrawal, and none at all when the first key had to be waited for or a
// folder command holds `folderCommands` once the visit gave it back.
TEST_F(CoordinatorTest, KeysAreTakenAheadOnlyFreeAndOnlyWhileNobodyElseChangesTheLibrary) {
  auto keysOf = [](const Coordinator::RecordKeys& keys) {
    std::vector<Key> taken;
    for (const Lease& lease : keys.ahead) taken.push_back(lease.key);
    return taken;
  };
  auto takeAhead = [this](Uuid first, std::vector<Uuid> ahead) {
    auto attempt = std::make_shared<Attempt<Coordinator::RecordKeys>>();
    attempt->handle = spawn(TaskPriority::medium, globalExecutor(), [c = coordinator_, attempt, first, ahead]() -> Task<void> {
      attempt->result = co_await c->acquireRecordKeysBehindFolderCommands(first, ahead, {});
      attempt->state = Attempt<Coordinator::RecordKeys>::succeeded;
    });
    return attempt;
  };
  // Gives the keys back without publishing, which fits because none of these records was marked.
  auto giveBack = [this](const Coordinator::RecordKeys& keys) {
    std::vector<Lease> leases = keys.ahead;
    leases.push_back(keys.first);
    drive([c = coordinator_, leases] { return c->releaseRecordTransactions(leases); });
  };

  // c is another's: it stays theirs.
  Lease heldC = drive([c = coordinator_, id = c_] { return c->beginRecordTransaction(id); });
  auto quiet = takeAhead(a_, {b_, c_, d_});
  awaitState(quiet, Attempt<Coordinator::RecordKeys>::succeeded);
  EXPECT_EQ(quiet->result->first.key, Key::record(a_));
  // Key c is skipped without a wait, and the search goes on to d behind it.
  EXPECT_EQ(keysOf(*quiet->result), (std::vector{Key::record(b_), Key::record(d_)}));
  EXPECT_EQ(active(), (std::set{Key::record(a_), Key::record(b_), Key::record(c_), Key::record(d_)}));
  // The one entry belongs to the holder of c: neither the first key nor those taken ahead were
  // marked.
  EXPECT_EQ(access_->calls(), (std::vector<std::string>{"retract c"}));
  // A waiter for a key taken ahead gets it when the leases go back.
  auto waiter = begin(b_);
  awaitWaiting(Key::record(b_), 1);
  giveBack(*quiet->result);
  awaitState(waiter, Attempt<Lease>::succeeded);
  EXPECT_EQ(active(), (std::set{Key::record(b_), Key::record(c_)}));
  finish(*waiter->result);

  // The first key is waited for: nothing is taken ahead.
  auto behindC = takeAhead(c_, {a_, d_});
  awaitWaiting(Key::record(c_), 1);
  finish(heldC);
  awaitState(behindC, Attempt<Coordinator::RecordKeys>::succeeded);
  // Records a and d were free the whole time; having waited for c is alone the reason that they
  // were left out.
  EXPECT_EQ(keysOf(*behindC->result), std::vector<Key>{});
  giveBack(*behindC->result);

  // A folder command that waited behind the visit holds `folderCommands`
  // once the visit gives it back: nothing is taken ahead.
  Lease commands = drive([c = coordinator_] { return c->acquire(Key::folderCommands()); });
  auto behindCommands = takeAhead(a_, {b_, d_});
  awaitWaiting(Key::folderCommands(), 1);
  auto command = std::make_shared<Attempt<Lease>>();
  command->handle = spawn(TaskPriority::medium, globalExecutor(), [c = coordinator_, command]() -> Task<void> {
    command->result = co_await c->acquire(Key::folderCommands());
    command->state = Attempt<Lease>::succeeded;
  });
  // Two waiters in this order, the visit and then the command. Releasing `commands` lets the visit
  // through first, and when it gives the key back, the command holds it.
  awaitWaiting(Key::folderCommands(), 2);
  drive([c = coordinator_, commands] { return c->releaseFolderCommands(commands); });
  awaitState(behindCommands, Attempt<Coordinator::RecordKeys>::succeeded);
  awaitState(command, Attempt<Lease>::succeeded);
  // Here the first key, a, was free. The command now holding `folderCommands` is what rules out
  // taking b and d.
  EXPECT_EQ(keysOf(*behindCommands->result), std::vector<Key>{});
  EXPECT_EQ(active(), (std::set{Key::folderCommands(), Key::record(a_)}));
  giveBack(*behindCommands->result);
  drive([c = coordinator_, lease = *command->result] { return c->releaseFolderCommands(lease); });
  EXPECT_TRUE(active().empty());
}

TEST(CoordinatorWithoutProjection, WorksWithoutTheMainActor) {
  auto coordinator = std::make_shared<Coordinator>();
  Uuid id = Uuid::random();
  // Blocks until the operation has ended, so the lambdas below may refer to locals of the test. A
  // plain wait is enough, since without a projection nothing needs the main actor.
  auto run = [&](auto fn) {
    auto promise = std::make_shared<std::promise<void>>();
    spawnDetached(TaskPriority::medium, [promise, fn]() -> Task<void> {
      co_await fn();
      promise->set_value();
    });
    promise->get_future().wait();
  };
  std::optional<Lease> lease;
  run([&]() -> Task<void> { lease = co_await coordinator->beginRecordTransaction(id); });
  run([&]() -> Task<void> { co_await coordinator->finishRecordTransaction(*lease); });
  std::set<Key> keys;
  run([&]() -> Task<void> { keys = co_await coordinator->activeKeys(); });
  EXPECT_TRUE(keys.empty());
}

// The launch puts thousands of records behind one key: each of them must get
// it in the order it asked, also when some give up while they wait.
TEST(CoordinatorWithoutProjection, ManyWaitersOnOneKeyGetItInTheirOrder) {
  constexpr int kWaiters = 20000;
  auto coordinator = std::make_shared<Coordinator>();
  const Key key = Key::record(Uuid::random());
  struct Shared {
    std::mutex mutex;
    std::vector<int> order;  // guarded by mutex
    std::promise<void> done;
    // Counts waiters that got the key as well as those that gave up, so it reaches `kWaiters` in
    // both mixes.
    std::atomic<int> ended{0};
  };
  auto shared = std::make_shared<Shared>();
  auto holder = std::make_shared<std::promise<Lease>>();
  spawnDetached(TaskPriority::medium, [coordinator, key, holder]() -> Task<void> {
    holder->set_value(co_await coordinator->acquire(key));
  });
  const Lease held = holder->get_future().get();

  // Started one after the other on the coordinator's own serial executor, so
  // they reach the queue in the order of their numbers.
  std::vector<TaskHandle<void>> handles;
  handles.reserve(kWaiters);
  for (int i = 0; i < kWaiters; ++i) {
    handles.push_back(spawn(TaskPriority::medium, coordinator->executor(), [coordinator, key, shared, i]() -> Task<void> {
      try {
        Lease lease = co_await coordinator->acquire(key);
        {
          std::lock_guard lock(shared->mutex);
          // Done while the key is held. The next waiter cannot add its number before the release
          // below, so the list shows the order of the handovers.
          shared->order.push_back(i);
        }
        co_await coordinator->releaseRecordTransaction(lease);
      } catch (const CancellationError&) {
      }
      // The atomic increment gives the value `kWaiters` to one task alone, so the promise is set
      // once; setting it twice would throw.
      if (++shared->ended == kWaiters) shared->done.set_value();
    }));
  }
  auto queued = [&] {
    auto promise = std::make_shared<std::promise<std::size_t>>();
    spawnDetached(TaskPriority::medium, [coordinator, key, promise]() -> Task<void> {
      auto queues = co_await coordinator->queues();
      promise->set_value(queues.count(key) ? queues.at(key).size() : 0);
    });
    return promise->get_future().get();
  };
  while (queued() != static_cast<std::size_t>(kWaiters)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Every seventh gives up while it waits, the first and the last among them.
  std::set<int> cancelled;
  for (int i = 0; i < kWaiters; i += 7) cancelled.insert(i);
  // With 20000 waiters the last is 19999 = 7 × 2857 and is in the set already, so this adds
  // nothing. It keeps the last one included for other values of `kWaiters`.
  cancelled.insert(kWaiters - 1);
  for (int i : cancelled) handles[static_cast<std::size_t>(i)].cancel();
  // Waits until 20000 − 2858 = 17142 are left before the key is first released. A waiter still
  // being cancelled could otherwise be handed the key and add its number to `order`.
  while (queued() != static_cast<std::size_t>(kWaiters) - cancelled.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  spawnDetached(TaskPriority::medium, [coordinator, held]() -> Task<void> {
    co_await coordinator->releaseRecordTransaction(held);
  });
  shared->done.get_future().wait();
  std::vector<int> expected;
  for (int i = 0; i < kWaiters; ++i) {
    if (!cancelled.contains(i)) expected.push_back(i);
  }
  std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->order, expected);
  // Handovers and cancellations together must have emptied the queue; an entry left behind by
  // either would be counted here.
  EXPECT_EQ(queued(), 0u);
}

}  // namespace
}  // namespace korvello
