// Test helper: runs `fn()` (a Task) on the main actor and drives the test's
// main loop until it ends; returns its value or rethrows what it threw. A
// run that does not end in time fails the test.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"

namespace korvello::testing {

template <class F>
auto runOnTestMainLoop(TestMainLoop& loop, F fn,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  using T = typename std::invoke_result_t<F&>::value_type;
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  // Shared with the task, which may outlive a run that timed out.
  struct Outcome {
    std::optional<Stored> value;
    std::exception_ptr error;
    std::atomic<bool> done{false};
  };
  auto outcome = std::make_shared<Outcome>();
  spawn(TaskPriority::medium, MainActor::executor(), [outcome, fn = std::move(fn)]() mutable -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await fn();
        outcome->value = true;
      } else {
        outcome->value = co_await fn();
      }
    } catch (...) {
      outcome->error = std::current_exception();
    }
    outcome->done = true;
  });
  if (!loop.runUntil([&] { return outcome->done.load(); }, timeout)) {
    ADD_FAILURE() << "the main-actor task did not end in time";
    throw std::runtime_error("main-actor task did not end in time");
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace korvello::testing
