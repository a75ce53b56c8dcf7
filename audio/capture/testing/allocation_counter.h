// Test support: counts the allocations made through operator new on the
// calling thread, so a test can show that a real-time path allocates
// nothing. Linking this replaces the global operator new of the test
// program.
//
//   AllocationCount count;
//   callback();
//   EXPECT_EQ(count.sinceStart(), 0u);
#pragma once

#include <cstddef>

namespace korvello::testing {

std::size_t allocationsOnThisThread();

class AllocationCount {
public:
  AllocationCount() : start_(allocationsOnThisThread()) {}
  std::size_t sinceStart() const { return allocationsOnThisThread() - start_; }

private:
  std::size_t start_;
};

}  // namespace korvello::testing
