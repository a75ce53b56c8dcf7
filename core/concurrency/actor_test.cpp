#include "core/concurrency/actor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"

namespace korvello {
namespace {

using testing::blockingWait;

// Actor: members run on its executor. `inside_` catches two members running
// at once; the plain counter would be a data race under the thread sanitizer.
class Counter : public Actor {
public:
  Task<void> increment() {
    co_await hopTo(executor());
    if (inside_) overlapped_ = true;
    inside_ = true;
    int read = value_;
    std::this_thread::yield();  // widens the window another member would need
    value_ = read + 1;
    inside_ = false;
  }
  Task<int> value() {
    co_await hopTo(executor());
    co_return value_;
  }
  Task<bool> overlapped() {
    co_await hopTo(executor());
    co_return overlapped_;
  }

private:
  int value_ = 0;
  bool inside_ = false;
  bool overlapped_ = false;
};

TEST(ActorTest, MembersRunOneAtATimeBetweenAwaits) {
  Counter counter;
  constexpr int kTasks = 8, kIncrements = 500;
  std::vector<TaskHandle<void>> handles;
  for (int t = 0; t < kTasks; ++t) {
    handles.push_back(spawnDetached(TaskPriority::medium, [&counter]() -> Task<void> {
      for (int i = 0; i < kIncrements; ++i) co_await counter.increment();
    }));
  }
  for (auto& handle : handles) blockingWait([handle]() -> Task<void> { co_await handle.value(); });
  EXPECT_EQ(blockingWait([&] { return counter.value(); }), kTasks * kIncrements);
  EXPECT_FALSE(blockingWait([&] { return counter.overlapped(); }));
}

// An actor whose first member parks at an await; a second member must run
// meanwhile, and the first must see its effect afterwards.
class Door : public Actor {
public:
  Task<std::string> waitForKnock() {
    co_await hopTo(executor());
    log_ = "waiting";
    co_await withCheckedContinuation<void>([this](CheckedContinuation<void> c) { parked_.emplace(c); });
    assertIsolated();
    co_return log_;
  }
  Task<bool> knock() {
    co_await hopTo(executor());
    if (!parked_) co_return false;
    log_ += ", knocked";
    parked_->resume();
    parked_.reset();
    co_return true;
  }

private:
  std::string log_;
  std::optional<CheckedContinuation<void>> parked_;
};

TEST(ActorTest, OtherMembersRunWhileOneIsSuspended) {
  Door door;
  auto waiter = spawnDetached(TaskPriority::medium, [&door] { return door.waitForKnock(); });
  // Knock until the waiter has parked: each knock is a separate member call
  // that can only succeed if the actor is free while the waiter is parked.
  bool knocked = false;
  while (!knocked) knocked = blockingWait([&] { return door.knock(); });
  std::string log = blockingWait([waiter] { return waiter.value(); });
  EXPECT_EQ(log, "waiting, knocked");
}

class Echo : public Actor {
public:
  Task<bool> ping() {
    co_await hopTo(executor());
    co_return isIsolated();
  }
};

class Caller : public Actor {
public:
  explicit Caller(Echo& echo) : echo_(echo) {}
  Task<std::vector<bool>> call() {
    co_await hopTo(executor());
    std::vector<bool> seen;
    bool calleeIsolated = co_await echo_.ping();
    seen.push_back(calleeIsolated);
    seen.push_back(isIsolated());
    seen.push_back(echo_.isIsolated());
    co_return seen;
  }

private:
  Echo& echo_;
};

TEST(ActorTest, CallerResumesOnItsOwnExecutor) {
  Echo echo;
  Caller caller(echo);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(blockingWait([&] { return caller.call(); }), (std::vector<bool>{true, true, false}));
  }

  // The main actor too.
  TestMainLoop loop;
  std::atomic<bool> done{false};
  bool onMain = false;
  auto handle = spawn(TaskPriority::userInitiated, MainActor::executor(), [&]() -> Task<void> {
    co_await echo.ping();
    onMain = MainActor::isCurrent();
    done = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return done.load(); }));
  EXPECT_TRUE(onMain);
}

TEST(ActorTest, SpawnFromAnActorStartsOnThatActor) {
  Echo echo;
  struct Spawner : Actor {
    Task<bool> spawnChild() {
      co_await hopTo(executor());
      auto child = spawn(TaskPriority::medium, [this]() -> Task<bool> { co_return isIsolated(); });
      bool isolated = co_await child.value();
      co_return isolated;
    }
  } spawner;
  EXPECT_TRUE(blockingWait([&] { return spawner.spawnChild(); }));
}

// A lock handed over first come, first served: the way actors serialise work
// per key across awaits. Waiters park as continuations; `release` hands the
// lock straight to the oldest waiter, so no newcomer can barge in; a
// cancelled waiter leaves the queue and gets CancellationError.
class KeyLock : public Actor {
public:
  Task<void> acquire() {
    co_await hopTo(executor());
    if (!held_) {
      held_ = true;
      co_return;
    }
    int id = nextId_++;
    co_await withCancellationHandler(
        [this, id] {
          // Cancelling thread: post the removal to the actor.
          spawn(TaskPriority::high, executor(), [this, id]() -> Task<void> {
            co_await cancelWaiter(id);
          });
        },
        [this, id]() -> Task<void> {
          co_await withCheckedThrowingContinuation<void>([this, id](CheckedContinuation<void> c) {
            waiters_.push_back({id, c});
            waiting_ = static_cast<int>(waiters_.size());
          });
        });
  }

  Task<void> release() {
    co_await hopTo(executor());
    if (waiters_.empty()) {
      held_ = false;
    } else {
      Waiter next = waiters_.front();
      waiters_.pop_front();
      waiting_ = static_cast<int>(waiters_.size());
      next.continuation.resume();  // the lock stays held: handed over
    }
  }

  Task<bool> isFree() {
    co_await hopTo(executor());
    co_return !held_;
  }

  std::atomic<int> waiting_{0};  // mirrors waiters_.size() for tests on other threads

private:
  Task<void> cancelWaiter(int id) {
    co_await hopTo(executor());
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->id == id) {
        CheckedContinuation<void> continuation = it->continuation;
        waiters_.erase(it);
        waiting_ = static_cast<int>(waiters_.size());
        continuation.resumeThrowing(std::make_exception_ptr(CancellationError()));
        co_return;
      }
    }
  }

  struct Waiter {
    int id;
    CheckedContinuation<void> continuation;
  };
  bool held_ = false;
  int nextId_ = 0;
  std::deque<Waiter> waiters_;
};

TEST(ActorTest, KeyLockHandsOverFirstComeFirstServed) {
  TestMainLoop loop;
  KeyLock lock;
  std::vector<std::string> order;  // main actor only
  std::vector<TaskHandle<void>> handles;
  std::atomic<int> finished{0};  // tasks that got and released the lock
  std::atomic<bool> holderAcquired{false};
  std::optional<CheckedContinuation<void>> holderMayRelease;  // main actor only

  handles.push_back(spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await lock.acquire();
    holderAcquired = true;
    co_await withCheckedContinuation<void>([&](CheckedContinuation<void> c) { holderMayRelease.emplace(c); });
    co_await lock.release();
    // Straight back in line: the lock went to the oldest waiter, so this
    // request queues behind all of them.
    co_await lock.acquire();
    order.push_back("holder again");
    co_await lock.release();
    ++finished;
  }));
  ASSERT_TRUE(loop.runUntil([&] { return holderAcquired.load(); }));

  // Waiters arrive one after the other; the cancelled one (index 2) leaves
  // the queue.
  constexpr int kWaiters = 5;
  for (int i = 0; i < kWaiters; ++i) {
    handles.push_back(spawn(TaskPriority::medium, MainActor::executor(), [&, i]() -> Task<void> {
      try {
        co_await lock.acquire();
      } catch (const CancellationError&) {
        order.push_back("cancelled " + std::to_string(i));
        co_return;
      }
      order.push_back("waiter " + std::to_string(i));
      co_await lock.release();
      ++finished;
    }));
    ASSERT_TRUE(loop.runUntil([&] { return lock.waiting_.load() == i + 1; }));
  }
  handles[3].cancel();
  ASSERT_TRUE(loop.runUntil([&] { return order.size() == 1; }));
  EXPECT_EQ(order[0], "cancelled 2");

  holderMayRelease->resume();
  ASSERT_TRUE(loop.runUntil([&] { return order.size() == 6; }));
  EXPECT_EQ(order, (std::vector<std::string>{"cancelled 2", "waiter 0", "waiter 1", "waiter 3", "waiter 4",
                                             "holder again"}));
  ASSERT_TRUE(loop.runUntil([&] { return finished.load() == kWaiters; }));
  EXPECT_TRUE(blockingWait([&] { return lock.isFree(); }));
}

// Cancellation of a waiter races with the hand-over to it: the waiter gets
// the lock or CancellationError, never both, never neither, and the lock is
// never lost.
TEST(ActorTest, KeyLockCancellationRacingWithHandOver) {
  KeyLock lock;
  int acquired = 0, cancelled = 0;
  for (int round = 0; round < 300; ++round) {
    blockingWait([&] { return lock.acquire(); });
    std::atomic<int> outcome{0};  // 1 acquired, 2 cancelled
    auto waiter = spawnDetached(TaskPriority::medium, [&]() -> Task<void> {
      try {
        co_await lock.acquire();
      } catch (const CancellationError&) {
        outcome = 2;
        co_return;
      }
      outcome = 1;
      co_await lock.release();
    });
    while (lock.waiting_.load() != 1) std::this_thread::yield();

    std::atomic<bool> go{false};
    std::thread canceller([&] {
      while (!go.load()) {
      }
      waiter.cancel();
    });
    go = true;
    blockingWait([&] { return lock.release(); });
    canceller.join();
    blockingWait([waiter]() -> Task<void> { co_await waiter.value(); });

    ASSERT_NE(outcome.load(), 0);
    (outcome.load() == 1 ? acquired : cancelled) += 1;
    ASSERT_TRUE(blockingWait([&] { return lock.isFree(); })) << "round " << round;
    ASSERT_EQ(lock.waiting_.load(), 0);
  }
  // Both outcomes are legitimate; report how the race went.
  RecordProperty("acquired", acquired);
  RecordProperty("cancelled", cancelled);
}

}  // namespace
}  // namespace korvello
