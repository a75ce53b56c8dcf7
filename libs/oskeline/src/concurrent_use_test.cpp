// Tests where threads meet: the custom rules under concurrent changes and
// lookups, a table and a lazy value that several threads use first at once,
// and a language's grammars loaded by concurrent first calls.
#include "libs/oskeline/src/custom_rules.h"
#include "libs/oskeline/src/fst/pipelines.h"
#include "libs/oskeline/src/itn/es/ordinal.h"
#include "libs/oskeline/src/lazy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>

namespace oskeline {
namespace {

TEST(ConcurrentUse, CustomRulesStayConsistentUnderEightThreads) {
  custom_rules::clear_rules();
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  const std::vector<std::string> spoken = {"alpha", "Beta", "GAMMA", "delta"};
  // Every written form any thread adds: "<form>/<thread>/<round>".
  auto writtenFor = [](std::string_view form, int thread, int round) {
    return std::string(form) + "/" + std::to_string(thread) + "/" + std::to_string(round);
  };
  // Per thread: (spoken form looked up, written form found).
  std::vector<std::vector<std::pair<std::string, std::string>>> seen(kThreads);
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
          const std::string& form = spoken[static_cast<std::size_t>((t + round) % spoken.size())];
          switch ((t + round) % 5) {
            case 0:
            case 1: custom_rules::add_rule(form, writtenFor(form, t, round)); break;
            case 2: custom_rules::remove_rule(form); break;
            case 3: EXPECT_LE(custom_rules::rule_count(), spoken.size()); break;
            default: break;
          }
          if (auto written = custom_rules::parse(" " + form + " ")) {
            seen[static_cast<std::size_t>(t)].emplace_back(form, std::move(*written));
          }
        }
      });
    }
  }
  // Every answer was a written form some thread added for that spoken form.
  std::set<std::string> added;
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string& form = spoken[static_cast<std::size_t>((t + round) % spoken.size())];
      if ((t + round) % 5 < 2) added.insert(writtenFor(form, t, round));
    }
  }
  std::size_t answers = 0;
  for (const auto& lookups : seen) {
    for (const auto& [form, written] : lookups) {
      EXPECT_TRUE(added.contains(written)) << written;
      EXPECT_TRUE(written.starts_with(form + "/")) << form << " gave " << written;
      ++answers;
    }
  }
  EXPECT_GT(answers, 0u);
  // No two rules share a spoken form: removing each form once empties the store.
  const std::size_t count = custom_rules::rule_count();
  EXPECT_LE(count, spoken.size());
  std::size_t removed = 0;
  for (const auto& form : spoken) removed += custom_rules::remove_rule(form) ? 1 : 0;
  EXPECT_EQ(removed, count);
  EXPECT_EQ(custom_rules::rule_count(), 0u);
}

TEST(ConcurrentUse, ThreadsUsingAnUnbuiltTableFirstShareOneBuild) {
  // No other test of this program reads this table, and each test runs in a
  // process of its own.
  constexpr int kThreads = 4;
  std::latch start(kThreads);
  std::vector<const itn::es::ordinal::OrdinalTable*> tables(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        tables[static_cast<std::size_t>(t)] = &itn::es::ordinal::ORDINAL_UNITS.deref();
      });
    }
  }
  for (const auto* table : tables) {
    EXPECT_EQ(table, tables.front());
    EXPECT_EQ(table->size(), 22u);
  }
}

TEST(GrammarPipelines, ConcurrentFirstCallsLoadOnceAndAgreeWithOneThread) {
  const auto before = fst::loadCount();
  const std::string input = "東京 Tower (12) 大阪";
  std::vector<std::optional<std::string>> results(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      threads.emplace_back([&, i] { results[i] = fst::ja::normalize(input); });
    }
  }
  EXPECT_EQ(fst::loadCount() - before, 2u);
  const auto single = fst::ja::normalize(input);
  ASSERT_TRUE(single.has_value());
  for (const auto& result : results) EXPECT_EQ(result, single);
}

std::atomic<int> lazyBuilds{0};

int countedLazyBuild(const void*) {
  lazyBuilds.fetch_add(1);
  return 42;
}

TEST(LazyGlobal, ConcurrentFirstUsersShareOneBuild) {
  static const Lazy<int> value(countedLazyBuild);
  std::latch start(2);
  const int* seen[2] = {};
  {
    std::jthread a([&] { start.arrive_and_wait(); seen[0] = &value.deref(); });
    std::jthread b([&] { start.arrive_and_wait(); seen[1] = &value.deref(); });
  }
  EXPECT_EQ(lazyBuilds.load(), 1);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(*seen[0], 42);
  value.initialize();
  EXPECT_EQ(lazyBuilds.load(), 1);
}

}  // namespace
}  // namespace oskeline
