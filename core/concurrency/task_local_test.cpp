/*
 * Checks which value of one shared `requestId` a reader gets, depending on how its code came to
 * run: awaited, spawned, detached, hopped to an actor, blocking, or on a plain thread. Tasks and
 * threads store what they read into locals of the test, and the expectations compare those after
 * the waits. The object is global with the default "none", so reading "none" means that no binding
 * reaches the reader.
 */
#include "core/concurrency/task_local.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"

namespace korvello {
namespace {

using testing::blockingWait;

TaskLocal<std::string> requestId{"none"};

Task<std::string> readLocal() { co_return requestId.get(); }

struct Seen {
  std::string spawned, detached, awaitedChild, afterHop, blocking, afterScope, spawnedAfterRebind;
  bool operator==(const Seen&) const = default;
};

class Hopper : public Actor {
public:
  Task<std::string> read() {
    // Moves the task to the actor's executor before it reads, so the test shows that bindings
    // follow the task and not the thread it started on.
    co_await hopTo(executor());
    co_return requestId.get();
  }
};

TEST(TaskLocalTest, SpawnInheritsDetachedDoesNot) {
  Hopper hopper;
  Seen seen = blockingWait([&]() -> Task<Seen> {
    Seen result;
    // Declared outside both scopes so that the handle set under "r-2" can still be awaited once
    // both bindings are gone.
    std::optional<TaskHandle<std::string>> spawnedLater;
    co_await requestId.withValue("r-1", [&]() -> Task<void> {
      auto spawned = spawn(TaskPriority::medium, [] { return readLocal(); });
      auto detached = spawnDetached(TaskPriority::medium, [] { return readLocal(); });
      result.spawned = co_await spawned.value();
      result.detached = co_await detached.value();
      result.awaitedChild = co_await readLocal();
      result.afterHop = co_await hopper.read();
      result.blocking = co_await runBlocking([] { return requestId.get(); });
      // A nested binding shadows and then restores; a task spawned inside
      // it keeps the value it was spawned with.
      co_await requestId.withValue("r-2", [&]() -> Task<void> {
        spawnedLater = spawn(TaskPriority::medium, [] { return readLocal(); });
        co_return;
      });
    });
    result.afterScope = requestId.get();
    // The child may run before or after "r-2" is unbound. Both give "r-2", because restoring a
    // chain replaces only the parent's head and the child keeps its own share of the nodes.
    result.spawnedAfterRebind = co_await spawnedLater->value();
    co_return result;
  });
  EXPECT_EQ(seen, (Seen{"r-1", "none", "r-1", "r-1", "r-1", "none", "r-2"}));
}

TEST(TaskLocalTest, PlainThreadBindingsAreTheirOwnAndInheritedBySpawn) {
  EXPECT_EQ(requestId.get(), "none");
  std::string inThread, spawnedFromThread;
  std::thread other([&] {
    // This callable returns void, not a Task, so `withValue` runs it synchronously, and with no
    // task running the binding goes on this thread's own chain.
    requestId.withValue("thread", [&] {
      inThread = requestId.get();
      auto handle = spawn(TaskPriority::medium, [] { return readLocal(); });
      // `blockingWait` awaits the handle from a detached task without bindings. That does not
      // affect the result, since the value was read inside the spawned task.
      spawnedFromThread = blockingWait([handle] { return handle.value(); });
    });
  });
  other.join();
  EXPECT_EQ(inThread, "thread");
  EXPECT_EQ(spawnedFromThread, "thread");
  EXPECT_EQ(requestId.get(), "none") << "other threads' bindings do not leak";
}

// Two tasks bind the same local concurrently; neither sees the other's.
TEST(TaskLocalTest, ConcurrentTasksKeepTheirOwnBindings) {
  std::vector<TaskHandle<bool>> handles;
  for (int i = 0; i < 16; ++i) {
    // Detached, so the sixteen tasks start without inherited bindings and differ only by what they
    // bind themselves.
    handles.push_back(spawnDetached(TaskPriority::medium, [i]() -> Task<bool> {
      std::string mine = "task-" + std::to_string(i);
      auto body = [mine]() -> Task<bool> {
        bool matched = true;
        for (int round = 0; round < 200; ++round) {
          co_await hopTo(globalExecutor());  // already there: a no-op
          auto child = spawn(TaskPriority::medium, [] { return readLocal(); });
          std::string seen = co_await child.value();
          // Tests both sides in every round: what the child inherited, and what this task still
          // reads after it was suspended and resumed.
          matched = matched && seen == mine && requestId.get() == mine;
        }
        co_return matched;
      };
      Task<bool> scoped = requestId.withValue(mine, std::move(body));
      bool allMatched = co_await std::move(scoped);
      co_return allMatched;
    }));
  }
  for (auto& handle : handles) EXPECT_TRUE(blockingWait([handle] { return handle.value(); }));
}

}  // namespace
}  // namespace korvello
