/*
 * Checks the queue through its public interface: first the order and clamping of removals, then
 * the moments at which storage is compacted, seen through `headIndex` and `storageSize`.
 */
#include "core/sample_deque.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

TEST(SampleDeque, RemovesInArrivalOrderAndClampsTheCount) {
  SampleDeque<int> deque;
  for (int i = 0; i < 5; ++i) deque.append(i);
  EXPECT_TRUE(deque.removeFirst(0).empty());
  EXPECT_TRUE(deque.removeFirst(-3).empty());
  EXPECT_EQ(deque.removeFirst(2), (std::vector<int>{0, 1}));
  EXPECT_EQ(deque.popFirst(), 2);
  // Appended while the head stands at 3, so the next removal must join old and new elements; asked
  // for 10, it gets the 3 that are left.
  deque.append(5);
  EXPECT_EQ(deque.removeFirst(10), (std::vector<int>{3, 4, 5}));
  EXPECT_TRUE(deque.isEmpty());
  EXPECT_EQ(deque.popFirst(), std::nullopt);
}

TEST(SampleDeque, CompactsWhenEmptiedAndWhenTheConsumedPrefixDominates) {
  SampleDeque<int> deque;
  deque.append(1);
  deque.append(2);
  deque.popFirst();
  EXPECT_EQ(deque.headIndex(), 1u);  // small heads stay in place
  deque.popFirst();
  EXPECT_EQ(deque.headIndex(), 0u);
  EXPECT_EQ(deque.storageSize(), 0u);

  for (int i = 0; i < 10000; ++i) deque.append(i);
  deque.removeFirst(4097);  // 4097 > 4096 but 10000 >= 2 * 4097: kept
  EXPECT_EQ(deque.headIndex(), 4097u);
  deque.removeFirst(904);  // head 5001: 10000 < 10002, shifted down
  EXPECT_EQ(deque.headIndex(), 0u);
  EXPECT_EQ(deque.storageSize(), 4999u);
  // The values equal their arrival positions, so 5001 at the front shows that the shift dropped
  // exactly the consumed 5001 elements.
  EXPECT_EQ(deque.popFirst(), 5001);
}

}  // namespace
}  // namespace korvello
