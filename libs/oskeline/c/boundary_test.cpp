/*
 * Checks the border helpers from C++: thrown failures turn into fallback values, results become
 * separate copies, and arguments are refused unless they are valid UTF-8. The failure test runs
 * every thrower through all three guarded forms, so a new kind of failure needs only one more
 * entry in the list.
 */
#include "libs/oskeline/c/boundary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace oskeline::c_boundary {
namespace {

// Each operation throws one kind of failure: the allocator's, the library's,
// and a value that is no exception class at all.
const std::vector<std::function<void()>>& boundaryThrowers() {
  static const std::vector<std::function<void()>> throwers = {
      [] { throw std::bad_alloc(); },
      [] { throw std::runtime_error("library fault"); },
      [] { throw 42; },
  };
  return throwers;
}

TEST(CBoundary, EveryFailureBecomesTheCallsFailureValue) {
  for (std::size_t i = 0; i < boundaryThrowers().size(); ++i) {
    const auto& fail = boundaryThrowers()[i];
    EXPECT_EQ(guarded_text([&]() -> std::optional<std::string> {
                fail();
                return "never";
              }),
              nullptr)
        << i;
    EXPECT_FALSE(guarded(false, [&] {
      fail();
      return true;
    })) << i;
    // The fallback is typed std::size_t because guarded takes its return type from it.
    EXPECT_EQ(guarded(std::size_t{0},
                      [&] {
                        fail();
                        return std::size_t{7};
                      }),
              0u)
        << i;
    // The throw comes before the increment, so a count of 0 shows that the operation stopped there
    // and that the exception went no further.
    int effects = 0;
    guarded_effect([&] {
      fail();
      ++effects;
    });
    EXPECT_EQ(effects, 0) << i;
  }
}

TEST(CBoundary, ResultsAreMallocCopiesWithoutInnerNuls) {
  char* copy = guarded_text([] { return std::optional<std::string>("grüß dich"); });
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "grüß dich");
  std::free(copy);
  char* empty = guarded_text([] { return std::optional<std::string>(""); });
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  std::free(empty);
  // The explicit length 3 keeps the inner NUL; built from the bare literal the string would end
  // after "a" and the case would test nothing.
  EXPECT_EQ(guarded_text([] { return std::optional<std::string>(std::string("a\0b", 3)); }), nullptr);
  EXPECT_EQ(guarded_text([] { return std::optional<std::string>(); }), nullptr);
  EXPECT_EQ(guarded(std::size_t{0}, [] { return std::size_t{7}; }), 7u);
}

TEST(CBoundary, ArgumentsMustBeValidUtf8) {
  EXPECT_EQ(read_text(nullptr), std::nullopt);
  EXPECT_EQ(read_text(""), std::string_view(""));
  EXPECT_EQ(read_text("caf\xC3\xA9"), std::string_view("café"));
  // In order: a lone continuation byte, an overlong form, an encoded surrogate, a lead byte beyond
  // the Unicode range after valid text, and a sequence cut short.
  for (const char* bad : {"\x80", "\xC0\xAF", "\xED\xA0\x80", "ok\xF5", "\xE2\x82"}) {
    EXPECT_EQ(read_text(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace oskeline::c_boundary
