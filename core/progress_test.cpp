/*
 * Checks how children's shares add up in a parent, and that counts stay right while several
 * threads use them. The threaded tests join their threads before the final check, so the end value
 * does not depend on timing.
 */
#include "core/progress.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvello {
namespace {

TEST(ProgressTest, AParentFollowsItsChildrenShares) {
  auto overall = Progress::make(2);
  auto first = Progress::make(100);
  auto second = Progress::make(100);
  overall->addChild(first, 1);
  overall->addChild(second, 1);
  first->setCompletedUnitCount(50);
  // Half of the first child's one unit, over a total of 2.
  EXPECT_DOUBLE_EQ(overall->fractionCompleted(), 0.25);
  first->setCompletedUnitCount(250);  // a child never counts for more than its units
  second->setCompletedUnitCount(100);
  EXPECT_DOUBLE_EQ(overall->fractionCompleted(), 1.0);
  EXPECT_DOUBLE_EQ(Progress::make(0)->fractionCompleted(), 0.0);
  overall->setThroughput(1e6);
  EXPECT_EQ(overall->throughput(), 1e6);
}

TEST(ProgressTest, ConcurrentRaisesNeverLowerTheCount) {
  auto progress = Progress::make(100);
  EXPECT_TRUE(progress->raiseCompletedUnitCount(40));
  // An equal count is not a raise, so this must return false too.
  EXPECT_FALSE(progress->raiseCompletedUnitCount(40));
  EXPECT_FALSE(progress->raiseCompletedUnitCount(10));
  EXPECT_EQ(progress->completedUnitCount(), 40);
  // Two raisers climbing at once: each successful raise is above every
  // earlier one, so the count ends at the highest.
  std::thread up([&] {
    for (int i = 41; i <= 100; ++i) progress->raiseCompletedUnitCount(i);
  });
  std::thread down([&] {
    // Once 100 is stored, every later raise by either thread is refused.
    for (int i = 100; i >= 41; --i) progress->raiseCompletedUnitCount(i);
  });
  up.join();
  down.join();
  EXPECT_EQ(progress->completedUnitCount(), 100);
}

TEST(ProgressTest, ReadersAndWritersMeetSafely) {
  auto overall = Progress::make(1);
  auto child = Progress::make(1000);
  overall->addChild(child, 1);
  std::thread writer([&] {
    for (int i = 0; i <= 1000; ++i) child->setCompletedUnitCount(i);
  });
  double last = 0;
  for (int i = 0; i < 1000; ++i) {
    double now = overall->fractionCompleted();
    // The writer only counts upward, so a reading below the one before would mean the reader saw a
    // stale or torn count.
    EXPECT_GE(now, last);
    last = now;
  }
  writer.join();
  EXPECT_DOUBLE_EQ(overall->fractionCompleted(), 1.0);
}

}  // namespace
}  // namespace korvello
