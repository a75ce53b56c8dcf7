/*
 * Checks by a table that a held exception matches its own type and its bases, and that unrelated
 * types and a null pointer do not match.
 */
#include "core/error_causes.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace korvello {
namespace {

// Has no base, so a handler for `std::exception` cannot catch it.
struct Interruption {};

TEST(HoldsExceptionTest, AnswersForTheHeldTypeItsBasesAndNothingElse) {
  const std::exception_ptr outOfRange = std::make_exception_ptr(std::out_of_range("index"));
  const std::exception_ptr plain = std::make_exception_ptr(Interruption{});
  struct Case {
    std::string name;
    bool answer;
    bool expected;
  };
  // The template argument differs by row, so the answers are worked out here and the loop only
  // compares them.
  const Case cases[] = {
      {"the type itself", holdsException<std::out_of_range>(outOfRange), true},
      {"a base of it", holdsException<std::logic_error>(outOfRange), true},
      {"an unrelated standard type", holdsException<std::runtime_error>(outOfRange), false},
      {"a type of no standard base", holdsException<Interruption>(plain), true},
      {"a standard type for one of no standard base", holdsException<std::exception>(plain), false},
      {"a null pointer", holdsException<std::exception>(std::exception_ptr()), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.answer, c.expected) << c.name;
}

}  // namespace
}  // namespace korvello
