/*
 * Checks what delivery does with a buffer when the handlers are closed, replaced midway, or
 * changed by the closure being called. The first test uses a real pool to prove that slots come
 * back, the second holds a delivery open on another thread, and the third calls back into the
 * handlers from inside a delivery.
 */
#include "audio/segmented_capture/segmented_capture_source_handlers.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/audio/system_audio_buffer_pool.h"

namespace korvello {
namespace {

// The lease is taken from a pool with one slot, so every call after the first also checks that the
// previous buffer gave its slot back.
CapturedAudioBuffer leased(SystemAudioBufferPool& pool) {
  auto lease = pool.acquire();
  EXPECT_TRUE(lease.has_value());
  return CapturedAudioBuffer(lease->buffer, std::nullopt, lease);
}

TEST(SegmentedCaptureSourceHandlers, DroppedBuffersGiveTheirSlotBack) {
  auto pool = SystemAudioBufferPool::make(AudioFormat::float32NonInterleaved(48000, 2), 16, 1);
  SegmentedCaptureSourceHandlers handlers;
  int received = 0;

  handlers.deliver(leased(*pool));  // nothing installed yet
  handlers.setOnBufferCaptured([&](CapturedAudioBuffer buffer) {
    ++received;
    // An accepted buffer belongs to the closure, which must release the lease itself or the next
    // `leased` call finds no slot.
    buffer.lease->release();
  });
  handlers.deliver(leased(*pool));  // installed, but not accepting
  EXPECT_EQ(received, 0);

  handlers.setAcceptsBuffers(true);
  handlers.deliver(leased(*pool));
  EXPECT_EQ(received, 1);

  handlers.setAcceptsBuffers(false);
  handlers.deliver(leased(*pool));
  EXPECT_EQ(received, 1);
  EXPECT_TRUE(pool->acquire().has_value());  // the single slot is free again
}

TEST(SegmentedCaptureSourceHandlers, ARunningDeliveryFinishesWithTheClosureItStartedWith) {
  SegmentedCaptureSourceHandlers handlers;
  handlers.setAcceptsBuffers(true);
  std::promise<void> entered;
  std::promise<void> proceed;
  auto proceedFuture = proceed.get_future().share();
  std::vector<std::string> calls;
  std::mutex callsMutex;
  handlers.setOnBufferCaptured([&, proceedFuture](CapturedAudioBuffer) {
    entered.set_value();
    proceedFuture.wait();
    std::lock_guard lock(callsMutex);
    calls.push_back("old");
  });
  std::thread delivery([&] { handlers.deliver(CapturedAudioBuffer{}); });
  // Waits until the old closure is running; without this the thread could pick up the new closure
  // instead.
  entered.get_future().wait();
  handlers.setOnBufferCaptured([&](CapturedAudioBuffer) {
    std::lock_guard lock(callsMutex);
    calls.push_back("new");
  });
  proceed.set_value();
  delivery.join();
  handlers.deliver(CapturedAudioBuffer{});
  EXPECT_EQ(calls, (std::vector<std::string>{"old", "new"}));
}

TEST(SegmentedCaptureSourceHandlers, AClosureMayChangeTheHandlersItIsCalledFrom) {
  SegmentedCaptureSourceHandlers handlers;
  handlers.setAcceptsBuffers(true);
  int calls = 0;
  handlers.setOnBufferCaptured([&](CapturedAudioBuffer) {
    ++calls;
    // This takes the handlers' mutex again, which works only because delivery unlocks before
    // calling. The second delivery is then dropped, so the count stays 1.
    handlers.setAcceptsBuffers(false);
  });
  handlers.deliver(CapturedAudioBuffer{});
  handlers.deliver(CapturedAudioBuffer{});
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(handlers.acceptsBuffers());
}

}  // namespace
}  // namespace korvello
