// Test support: the processor time the calling thread has used. A test that
// bounds what a computation costs (that it stays linear, say) measures this:
// a loaded machine stretches the time on the clock, not the work.
#pragma once

#include <time.h>

#include <chrono>

namespace korvello::testing {

inline std::chrono::nanoseconds threadProcessorTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace korvello::testing
