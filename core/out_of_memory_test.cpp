#include "core/out_of_memory.h"

#include <gtest/gtest.h>

#include <cerrno>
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

}  // namespace
}  // namespace korvello
