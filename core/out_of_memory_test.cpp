#include "core/out_of_memory.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/file_error.h"

namespace korvello {
namespace {

class FlaggedMemoryError : public std::runtime_error, public OutOfMemoryCause {
public:
  explicit FlaggedMemoryError(bool short_) : std::runtime_error("flagged"), short_(short_) {}
  bool isOutOfMemory() const noexcept override { return short_; }

private:
  bool short_;
};

std::exception_ptr captured(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(OutOfMemoryTest, MemoryRunningShortIsRecognisedWhateverCarriesIt) {
  struct Case {
    std::string name;
    std::function<void()> thrower;
    bool outOfMemory;
  };
  const std::vector<Case> cases = {
      {"an allocation", [] { throw std::bad_alloc(); }, true},
      {"an array's length", [] { throw std::bad_array_new_length(); }, true},
      {"a mapping refused", [] { throwFileError("mmap", "/m.bin", ENOMEM); }, true},
      {"a file that is not there", [] { throwFileError("open", "/m.bin", ENOENT); }, false},
      {"a read that would block", [] { throwFileError("read", "/m.bin", EAGAIN); }, false},
      {"a thread not started",
       [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }, true},
      {"system error ENOMEM", [] { throw std::system_error(ENOMEM, std::system_category()); }, true},
      {"system error EACCES", [] { throw std::system_error(EACCES, std::system_category()); }, false},
      {"a flag of a higher layer", [] { throw FlaggedMemoryError(true); }, true},
      {"a flag that says no", [] { throw FlaggedMemoryError(false); }, false},
      {"nested inside another error",
       [] {
         try {
           throw std::bad_alloc();
         } catch (...) {
           std::throw_with_nested(std::runtime_error("the model did not load"));
         }
       },
       true},
      {"a plain error", [] { throw std::runtime_error("Cannot allocate memory"); }, false},
      {"no standard type", [] { throw 12; }, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isOutOfMemory(captured(c.thrower)), c.outOfMemory) << c.name;
  }
  EXPECT_FALSE(isOutOfMemory(std::exception_ptr()));
}

std::size_t virtualMemoryBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

std::atomic<bool> go{false};

void* allocateAndWait(void*) {
  void* block = std::malloc(64);
  while (!go.load()) ::usleep(1000);
  std::free(block);
  return nullptr;
}

// In a process of its own with `room` bytes of address space beyond what it
// maps: 2 when the check refuses `count` threads, else 0 when that many
// threads, each allocating as it starts, all start, and 1 when one did not.
int startThreadsIn(std::size_t room, int count) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{virtualMemoryBytes() + room, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    if (!threadStacksFit(count)) ::_exit(2);
    std::vector<pthread_t> threads;
    for (int i = 0; i < count; ++i) {
      pthread_t thread;
      if (::pthread_create(&thread, nullptr, &allocateAndWait, nullptr) != 0) break;
      threads.push_back(thread);
      ::usleep(2000);  // each one's allocation made before the next starts, as a pool starts them
    }
    go = true;
    for (pthread_t thread : threads) ::pthread_join(thread, nullptr);
    ::_exit(static_cast<int>(threads.size()) == count ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 3;
  return WEXITSTATUS(status);
}

// Exits 0 when, at every room from none to plenty, the check lets threads
// start only where they all can, and does at the top.
[[noreturn]] void sweepTheRoomForThreads(int count) {
  ::alarm(60);
  int last = -1;
  for (std::size_t room = 0; room <= std::size_t(count) * (100u << 20); room += 8u << 20) {
    last = startThreadsIn(room, count);
    if (last == 1 || last == 3) {
      std::fprintf(stderr, "with %zu MiB of room: %s\n", room >> 20, last == 1 ? "a thread did not start" : "no child");
      std::_Exit(1);
    }
  }
  std::_Exit(last == 0 ? 0 : 2);
}

// A library's thread pool that is refused a thread hangs, so the check must
// leave room for what each started thread takes: its stack, and the malloc
// arena its first allocation maps, which would take the room a later
// thread's stack needs.
TEST(OutOfMemoryDeathTest, ThreadsTheCheckLetsStartAllStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sweepTheRoomForThreads(4), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvello
