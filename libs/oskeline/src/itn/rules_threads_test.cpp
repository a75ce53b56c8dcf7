// The spoken-to-written rules where threads meet: eight threads that use
// every table first, together, and must agree with one thread alone; and,
// in the address-sanitizer build, random texts given to the Spanish rules.
#include "libs/oskeline/src/itn/es/spanish_random_texts_test_support.h"
#include "libs/oskeline/src/normalize.h"
#include "libs/oskeline/testing/spanish_chain_rows.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace oskeline {
namespace {

// CTest runs each test in a process of its own, so the threads below are the
// first to use every Spanish table and build it together.
TEST(SpanishRulesThreads, EightThreadsBuildingTheTablesTogetherAgreeWithOne) {
  constexpr int kThreads = 8;
  const auto& rows = testing::kSpanishChainRows;
  std::vector<std::vector<std::string>> answers(kThreads);
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        // Each thread starts at another row, so that first uses differ.
        for (std::size_t i = 0; i < rows.size(); ++i) {
          const std::size_t row = (i + static_cast<std::size_t>(t) * 17) % rows.size();
          answers[static_cast<std::size_t>(t)].push_back(normalize_with_lang(rows[row].spoken, "es"));
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::size_t row = (i + static_cast<std::size_t>(t) * 17) % rows.size();
      const std::string alone = normalize_with_lang(rows[row].spoken, "es");
      EXPECT_EQ(alone, rows[row].written) << rows[row].spoken;
      EXPECT_EQ(answers[static_cast<std::size_t>(t)][i], alone) << rows[row].spoken;
    }
  }
}

// The normal build gives 20000 texts in the property test; here a few
// thousand are enough for the address and undefined-behaviour checks.
TEST(SpanishRulesUnderTheAddressSanitizer, RandomTextsAnswerValidUtf8OrNothing) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the normal build covers it in the property test";
#else
  testing::expectSpanishRulesAnswerValidUtf8(2000);
#endif
}

}  // namespace
}  // namespace oskeline
