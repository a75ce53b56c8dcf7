// Test helper: runs an async operation as a task on the main actor and drives
// the test's main loop until it ends. Returns what it threw (null when it
// returned normally); a run that does not end in time fails the test.
#pragma once

#include <exception>
#include <functional>

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"

namespace korvello::testing {

// With `cancelled`, the task is cancelled before it first runs.
inline std::exception_ptr runOnMainActor(TestMainLoop& loop, std::function<Task<void>()> action,
                                         bool cancelled = false) {
  std::exception_ptr error;
  bool done = false;
  TaskHandle<void> handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      co_await action();
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  });
  if (cancelled) handle.cancel();
  EXPECT_TRUE(loop.runUntil([&] { return done; }));
  return error;
}

}  // namespace korvello::testing
