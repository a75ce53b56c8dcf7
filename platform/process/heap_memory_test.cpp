#include "platform/process/heap_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace korvello {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Keeps the compiler from dropping an allocation it can see is unused.
void touch(void* block, std::size_t size) {
  std::memset(block, 1, size);
  asm volatile("" : : "g"(block) : "memory");
}

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t mappedBlockBytes() { return ::mallinfo2().hblkhd; }

TEST(HeapMemoryTest, ALargeBlockFreedAfterALargerOneStillGoesBackToTheSystem) {
  boundHeapRetention();
  // Freeing this one would raise glibc's own threshold to its size.
  void* larger = std::malloc(16 * kMiB);
  touch(larger, 16 * kMiB);
  std::free(larger);

  const std::size_t before = mappedBlockBytes();
  void* block = std::malloc(2 * kMiB);
  touch(block, 2 * kMiB);
  EXPECT_GE(mappedBlockBytes(), before + 2 * kMiB) << "the block is mapped on its own";
  std::free(block);
  EXPECT_EQ(mappedBlockBytes(), before) << "and unmapped when freed";

  void* small = std::malloc(kHeapMappedBlockThreshold / 2);
  touch(small, kHeapMappedBlockThreshold / 2);
  EXPECT_EQ(mappedBlockBytes(), before) << "smaller blocks stay in the arena";
  std::free(small);
}

TEST(HeapMemoryTest, FreePagesBetweenBlocksInUseGoBackOnRelease) {
  // Blocks below the threshold, each followed by a small one that stays, so
  // that freeing them leaves holes no trim of the heap's top can reach.
  constexpr std::size_t kBlocks = 2000, kBlockSize = 32 * 1024;
  std::vector<void*> blocks, kept;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks.push_back(std::malloc(kBlockSize));
    touch(blocks.back(), kBlockSize);
    kept.push_back(std::malloc(64));
    touch(kept.back(), 64);
  }
  for (void* block : blocks) std::free(block);

  const std::size_t held = residentBytes();
  releaseFreeHeapMemory();
  const std::size_t released = residentBytes();
  EXPECT_GE(held, released + 40 * kMiB) << "held " << held / kMiB << " MiB, after the release " << released / kMiB;

  for (void* block : kept) std::free(block);
}

}  // namespace
}  // namespace korvello
