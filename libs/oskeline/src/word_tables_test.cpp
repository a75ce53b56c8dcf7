#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/itn/fr/whitelist.h"
#include "libs/oskeline/src/tn/en/whitelist.h"
#include "libs/oskeline/src/tn/es/whitelist.h"
#include "libs/oskeline/src/tn/fr/whitelist.h"
#include "libs/oskeline/src/tn/zh/whitelist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace oskeline {
namespace {

TEST(WordTables, HoldTheirEntries) {
  EXPECT_EQ(tn::en::whitelist::WHITELIST.deref().size(), 41u);
  EXPECT_EQ(tn::es::whitelist::WHITELIST.deref().size(), 43u);
  EXPECT_EQ(tn::fr::whitelist::WHITELIST.deref().size(), 23u);
  EXPECT_EQ(tn::zh::whitelist::WHITELIST.deref().size(), 19u);
  EXPECT_EQ(itn::fr::whitelist::WHITELIST.deref().size(), 8u);
  EXPECT_EQ(itn::en::cardinal::ONES.deref().size(), 20u);
  EXPECT_EQ(itn::en::cardinal::TENS.deref().size(), 8u);
  EXPECT_EQ(itn::en::cardinal::SCALES.deref().size(), 10u);
}

TEST(WordTables, KeysAreExactAndValuesKeepTheirForms) {
  const auto& en = tn::en::whitelist::WHITELIST.deref();
  EXPECT_FALSE(en.contains("dr."));
  EXPECT_EQ(en.at("Dr."), "doctor");
  EXPECT_EQ(en.at("Dr"), "doctor");
  EXPECT_EQ(en.at("401(k)"), "four oh one k");
  EXPECT_EQ(tn::es::whitelist::WHITELIST.deref().at("Prof"), "profesor");
  EXPECT_FALSE(en.contains("Prof"));
  EXPECT_FALSE(tn::fr::whitelist::WHITELIST.deref().contains("Prof"));
  EXPECT_FALSE(tn::zh::whitelist::WHITELIST.deref().contains("Prof"));
  EXPECT_EQ(tn::fr::whitelist::WHITELIST.deref().at("c.-à-d."), "c'est-a-dire");
  EXPECT_EQ(itn::fr::whitelist::WHITELIST.deref().at("madame"), "M\u1D50\u1D49");
  EXPECT_FALSE(itn::fr::whitelist::WHITELIST.deref().contains("Madame"));

  __int128 sextillion = 1;
  for (int i = 0; i < 21; ++i) sextillion *= 10;
  EXPECT_TRUE(itn::en::cardinal::SCALES.deref().at("sextillion") == sextillion);
  EXPECT_TRUE(itn::en::cardinal::SCALES.deref().at("crore") == 10'000'000);
  EXPECT_EQ(itn::en::cardinal::ONES.deref().at("nineteen"), 19);
  EXPECT_EQ(itn::en::cardinal::TENS.deref().at("ninety"), 90);
}

std::atomic<int> builds{0};

int countedBuild(const void*) {
  builds.fetch_add(1);
  return 42;
}

TEST(LazyGlobal, ConcurrentFirstUsersShareOneBuild) {
  static const Lazy<int> value(countedBuild);
  std::latch start(2);
  const int* seen[2] = {};
  {
    std::jthread a([&] { start.arrive_and_wait(); seen[0] = &value.deref(); });
    std::jthread b([&] { start.arrive_and_wait(); seen[1] = &value.deref(); });
  }
  EXPECT_EQ(builds.load(), 1);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(*seen[0], 42);
  value.initialize();
  EXPECT_EQ(builds.load(), 1);
}

}  // namespace
}  // namespace oskeline
