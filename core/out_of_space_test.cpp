/*
 * Runs a table of throwers through `isOutOfSpace` and compares each answer with the one expected.
 * `capture` turns what a thrower throws into an `exception_ptr`, so each case enters by the
 * pointer overload and goes on to the reference one when the error is a standard exception.
 */
#include "core/out_of_space.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/durable_write.h"
#include "core/file_error.h"

namespace korvello {
namespace {

// Plays a higher layer's error: only its flag tells of a full disk, and its text does not.
class FlaggedError : public std::runtime_error, public OutOfSpaceCause {
public:
  explicit FlaggedError(bool full) : std::runtime_error("flagged"), full_(full) {}
  bool isOutOfSpace() const noexcept override { return full_; }

private:
  bool full_;
};

// A thrower that returns normally gives null, which `isOutOfSpace` answers with false.
std::exception_ptr capture(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(OutOfSpaceTest, AFullDiskIsRecognisedWhateverCarriesIt) {
  struct Case {
    std::string name;
    std::function<void()> thrower;
    bool outOfSpace;
  };
  // The last two rows show that neither a message's wording nor a bare thrown number counts as a
  // cause.
  const std::vector<Case> cases = {
      {"file error ENOSPC", [] { throwFileError("write", "/x", ENOSPC); }, true},
      {"file error EDQUOT", [] { throwFileError("write", "/x", EDQUOT); }, true},
      {"file error EIO", [] { throwFileError("write", "/x", EIO); }, false},
      {"system error ENOSPC", [] { throw std::system_error(ENOSPC, std::generic_category()); }, true},
      {"system error EACCES", [] { throw std::system_error(EACCES, std::system_category()); }, false},
      {"publication ENOSPC", [] { throw ExclusiveFilePublicationError::publicationFailed(ENOSPC); }, true},
      {"publication: name taken", [] { throw ExclusiveFilePublicationError::destinationAlreadyExists(); }, false},
      {"a flag of a higher layer", [] { throw FlaggedError(true); }, true},
      {"a flag that says no", [] { throw FlaggedError(false); }, false},
      {"nested inside another error",
       [] {
         try {
           // This error must still be being handled when the outer one is thrown, since
           // `throw_with_nested` stores the current exception.
           throwFileError("fsync", "/x", ENOSPC);
         } catch (...) {
           std::throw_with_nested(std::runtime_error("the transcript was not saved"));
         }
       },
       true},
      {"a plain error", [] { throw std::runtime_error("No space left on device"); }, false},
      {"no standard type", [] { throw 28; }, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isOutOfSpace(capture(c.thrower)), c.outOfSpace) << c.name;
  }
  EXPECT_FALSE(isOutOfSpace(std::exception_ptr()));
}

}  // namespace
}  // namespace korvello
