#include "core/concurrency/concurrent_perform.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace korvello {

namespace {

// Shared with the pool jobs, which may start after the loop returned: they
// then find no index left and touch nothing but this state.
struct ConcurrentLoopState {
  std::int64_t iterations = 0;
  const std::function<void(std::int64_t)>* body = nullptr;  // valid while an index remains unfinished
  std::atomic<std::int64_t> next{0};
  std::atomic<std::int64_t> finished{0};

  void work() noexcept {
    for (;;) {
      const std::int64_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= iterations) return;
      (*body)(index);
      if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == iterations) finished.notify_all();
    }
  }
};

}  // namespace

void concurrentPerform(std::int64_t iterations, const std::function<void(std::int64_t)>& body,
                       ThreadPoolExecutor& pool) {
  if (iterations <= 0) return;
  if (iterations == 1) {
    body(0);
    return;
  }
  auto state = std::make_shared<ConcurrentLoopState>();
  state->iterations = iterations;
  state->body = &body;
  const auto helpers = std::min<std::int64_t>(iterations - 1, static_cast<std::int64_t>(pool.threadCount()));
  for (std::int64_t i = 0; i < helpers; ++i) {
    pool.enqueue([state] { state->work(); }, TaskPriority::high);
  }
  state->work();
  // Every index is claimed; wait for the ones still running on pool threads.
  for (std::int64_t done = state->finished.load(std::memory_order_acquire); done < iterations;
       done = state->finished.load(std::memory_order_acquire)) {
    state->finished.wait(done, std::memory_order_acquire);
  }
}

}  // namespace korvello
