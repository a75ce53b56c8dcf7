#include "audio/capture/direct_capture_delivery_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/audio/system_audio_buffer_pool.h"
#include "core/concurrency/testing/event.h"

namespace korvello {
namespace {

using testing::Event;

const AudioFormat kPumpFormat = AudioFormat::float32Interleaved(48000, 1);

class DeliveryPumpTest : public ::testing::Test {
protected:
  void SetUp() override {
    handlers_ = std::make_shared<DirectCaptureHandlers>();
    handlers_->setBufferCaptured([this](const CapturedAudioBuffer& buffer) {
      if (onBuffer_) onBuffer_(buffer);
      std::lock_guard lock(mutex_);
      delivered_.push_back(buffer);
      deliveredChanged_.notify_all();
    });
    handlers_->setCaptureInterrupted([this] { ++interruptions_; });
  }

  // A leased slot holding `marker` in every frame, stamped with it as sample time.
  CapturedAudioBuffer leased(SystemAudioBufferPool& pool, float marker, std::uint32_t frames = 4) {
    auto lease = pool.acquire();
    EXPECT_TRUE(lease);
    lease->buffer->setFrameLength(frames);
    for (std::uint32_t i = 0; i < frames; ++i) lease->buffer->floatChannelData()[0][i] = marker;
    AudioTime time{AudioTimeStamp{marker, 0, AudioTimeStamp::sampleTimeValid}, 48000};
    return CapturedAudioBuffer(lease->buffer, time, *lease);
  }

  std::vector<float> markers() {
    std::lock_guard lock(mutex_);
    std::vector<float> values;
    for (const auto& b : delivered_) values.push_back(b.buffer->floatChannelData()[0][0]);
    return values;
  }

  bool waitForDeliveries(std::size_t count) {
    std::unique_lock lock(mutex_);
    return deliveredChanged_.wait_for(lock, std::chrono::seconds(20), [&] { return delivered_.size() >= count; });
  }

  static int freeSlots(SystemAudioBufferPool& pool) {
    std::vector<CapturedAudioBufferLease> taken;
    while (auto lease = pool.acquire()) taken.push_back(*lease);
    for (auto& lease : taken) lease.release();
    return static_cast<int>(taken.size());
  }

  std::shared_ptr<DirectCaptureHandlers> handlers_;
  std::function<void(const CapturedAudioBuffer&)> onBuffer_;
  std::mutex mutex_;
  std::condition_variable deliveredChanged_;
  std::vector<CapturedAudioBuffer> delivered_;  // guarded by mutex_
  std::atomic<int> interruptions_{0};
};

TEST_F(DeliveryPumpTest, AFullRingRefusesAndEverythingTakenArrivesInOrder) {
  auto pool = SystemAudioBufferPool::make(kPumpFormat, 8, 140);
  auto pump = DirectCaptureDeliveryPump::make(130, handlers_);
  Event entered, release;
  onBuffer_ = [&](const CapturedAudioBuffer& b) {
    if (b.buffer->floatChannelData()[0][0] == 0) {
      entered.set();
      release.wait();
    }
  };
  auto first = leased(*pool, 0);
  ASSERT_TRUE(pump->enqueue(first));
  ASSERT_TRUE(entered.wait());  // buffer 0 is out of the ring, in its handler
  for (int i = 1; i <= 130; ++i) {
    auto b = leased(*pool, static_cast<float>(i));
    ASSERT_TRUE(pump->enqueue(b)) << i;
  }
  auto refused = leased(*pool, 131);
  EXPECT_FALSE(pump->enqueue(refused));
  ASSERT_TRUE(refused.buffer) << "a refused buffer stays the caller's";
  release.set();
  pump->flush();

  auto values = markers();
  ASSERT_EQ(values.size(), 131u);
  for (int i = 0; i <= 130; ++i) EXPECT_EQ(values[i], static_cast<float>(i));
  // Every delivered slot went home; the refused one is still lent.
  EXPECT_EQ(freeSlots(*pool), 139);
  refused.lease->release();
  pump->stop();
}

TEST_F(DeliveryPumpTest, OrderHoldsAcrossTheWrapOfTheRing) {
  auto pool = SystemAudioBufferPool::make(kPumpFormat, 8, 8);
  auto pump = DirectCaptureDeliveryPump::make(3, handlers_);
  for (int i = 0; i < 50; ++i) {
    auto b = leased(*pool, static_cast<float>(i));
    while (!pump->enqueue(b)) pump->flush();
  }
  pump->flush();
  auto values = markers();
  ASSERT_EQ(values.size(), 50u);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(values[i], static_cast<float>(i));
  for (const auto& b : delivered_) {
    EXPECT_FALSE(b.lease);
    ASSERT_TRUE(b.audioTimeStamp);
    EXPECT_EQ(b.audioTimeStamp->sampleTime, b.buffer->floatChannelData()[0][0]);
    EXPECT_EQ(b.sampleRate, 48000);
    EXPECT_EQ(b.buffer->frameLength(), 4u);
  }
  EXPECT_EQ(freeSlots(*pool), 8);
  pump->stop();
}

TEST_F(DeliveryPumpTest, InterruptionComesOnceAfterTheBufferInFlightAndDropsTheRest) {
  auto pool = SystemAudioBufferPool::make(kPumpFormat, 8, 10);
  auto pump = DirectCaptureDeliveryPump::make(10, handlers_);
  Event entered, release;
  onBuffer_ = [&](const CapturedAudioBuffer& b) {
    if (b.buffer->floatChannelData()[0][0] == 0) {
      entered.set();
      release.wait();
    }
    EXPECT_EQ(interruptions_.load(), 0) << "the interruption comes after the buffers delivered before it";
  };
  auto first = leased(*pool, 0);
  ASSERT_TRUE(pump->enqueue(first));
  ASSERT_TRUE(entered.wait());
  for (int i = 1; i <= 4; ++i) {
    auto b = leased(*pool, static_cast<float>(i));
    ASSERT_TRUE(pump->enqueue(b));
  }
  pump->signalInterruption();
  pump->signalInterruption();
  auto late = leased(*pool, 9);
  EXPECT_FALSE(pump->enqueue(late));
  late.lease->release();
  release.set();
  pump->flush();
  pump->signalInterruption();
  pump->flush();

  EXPECT_EQ(markers(), std::vector<float>{0});
  EXPECT_EQ(interruptions_.load(), 1);
  EXPECT_EQ(freeSlots(*pool), 10) << "queued buffers were dropped and their slots returned";
  pump->stop();
}

TEST_F(DeliveryPumpTest, FlushFromAHandlerDeliversTheRestInline) {
  auto pool = SystemAudioBufferPool::make(kPumpFormat, 8, 10);
  auto pump = DirectCaptureDeliveryPump::make(10, handlers_);
  Event entered, release;
  std::atomic<bool> flushed{false};
  onBuffer_ = [&](const CapturedAudioBuffer& b) {
    if (b.buffer->floatChannelData()[0][0] != 0) return;
    entered.set();
    release.wait();
    pump->flush();  // on the delivery queue: runs inline
    flushed = true;
  };
  auto first = leased(*pool, 0);
  ASSERT_TRUE(pump->enqueue(first));
  ASSERT_TRUE(entered.wait());
  for (int i = 1; i <= 5; ++i) {
    auto b = leased(*pool, static_cast<float>(i));
    ASSERT_TRUE(pump->enqueue(b));
  }
  release.set();
  ASSERT_TRUE(waitForDeliveries(6));
  pump->flush();
  EXPECT_TRUE(flushed.load());
  // Recorded after each handler returns: the nested ones first, buffer 0 last.
  EXPECT_EQ(markers(), (std::vector<float>{1, 2, 3, 4, 5, 0}));
  pump->stop();
}

TEST_F(DeliveryPumpTest, StopIsFinalRepeatableAndReturnsQueuedSlots) {
  auto pool = SystemAudioBufferPool::make(kPumpFormat, 8, 10);
  auto pump = DirectCaptureDeliveryPump::make(10, handlers_);
  Event entered, release;
  // The consumer stops the capture from its handler, with buffers queued
  // behind it and an interruption pending.
  onBuffer_ = [&](const CapturedAudioBuffer& b) {
    if (b.buffer->floatChannelData()[0][0] != 0) return;
    entered.set();
    release.wait();
    pump->stop();
  };
  auto first = leased(*pool, 0);
  ASSERT_TRUE(pump->enqueue(first));
  ASSERT_TRUE(entered.wait());
  for (int i = 1; i <= 3; ++i) {
    auto b = leased(*pool, static_cast<float>(i));
    ASSERT_TRUE(pump->enqueue(b));
  }
  pump->signalInterruption();
  release.set();
  pump->stop();  // waits for the queue; the second stop changes nothing
  auto after = leased(*pool, 7);
  EXPECT_FALSE(pump->enqueue(after));
  after.lease->release();
  pump->signalInterruption();

  EXPECT_EQ(markers(), std::vector<float>{0});
  EXPECT_EQ(interruptions_.load(), 0) << "a stopped pump drops its pending interruption";
  EXPECT_EQ(freeSlots(*pool), 10);
}

TEST_F(DeliveryPumpTest, TheSlotGoesBackRightAfterTheHandlerAndTheCopyOutlivesIt) {
  auto pool = SystemAudioBufferPool::make(kPumpFormat, 8, 1);
  auto pump = DirectCaptureDeliveryPump::make(4, handlers_);
  std::atomic<bool> slotLentDuringHandler{false};
  onBuffer_ = [&](const CapturedAudioBuffer& b) {
    EXPECT_FALSE(b.lease);
    slotLentDuringHandler = !pool->acquire().has_value();
  };
  auto b = leased(*pool, 3);
  ASSERT_TRUE(pump->enqueue(b));
  pump->flush();
  EXPECT_TRUE(slotLentDuringHandler.load());
  auto reused = pool->acquire();
  ASSERT_TRUE(reused) << "the slot was handed back once the handler returned";
  reused->buffer->floatChannelData()[0][0] = -1;
  EXPECT_EQ(markers(), std::vector<float>{3}) << "the delivered copy owns its frames";
  reused->release();

  // Without a handler the slot still goes back.
  handlers_->setBufferCaptured(nullptr);
  auto unheard = leased(*pool, 4);
  ASSERT_TRUE(pump->enqueue(unheard));
  pump->flush();
  EXPECT_TRUE(pool->acquire());
  pump->stop();
}

TEST(CopyPCMBufferTest, CopiesTheValidFramesOfEveryPlane) {
  auto source = *AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(44100, 2), 16);
  source.setFrameLength(5);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 16; ++i) source.floatChannelData()[c][i] = static_cast<float>(c * 100 + i);
  }
  auto copy = copyPCMBuffer(source);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->format(), source.format());
  EXPECT_EQ(copy->frameLength(), 5u);
  EXPECT_EQ(copy->frameCapacity(), 5u);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(copy->floatChannelData()[c][i], static_cast<float>(c * 100 + i));
  }
  // A producer that claims more bytes than the copy holds makes the copy fail.
  source.mutableAudioBufferList()[1].dataByteSize = 64;
  EXPECT_FALSE(copyPCMBuffer(source));
}

}  // namespace
}  // namespace korvello
