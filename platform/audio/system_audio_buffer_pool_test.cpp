/*
 * Checks the pool through its public calls: the order of loans, the handling of stale and repeated
 * releases, the wrap of the generation counter, the two error cases, and loans from several
 * threads at once. An exhausted pool serves as the probe in several tests: if acquire still gives
 * nothing, the release before it freed no slot. The last test covers how a captured buffer picks
 * its time stamp and sample rate.
 */
#include "platform/audio/system_audio_buffer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace korvello {
namespace {

const AudioFormat kPoolFormat = AudioFormat::float32Interleaved(48000, 2);

TEST(SystemAudioBufferPoolTest, LendsSlotsInOrderUntilEveryOneIsOut) {
  auto pool = SystemAudioBufferPool::make(kPoolFormat, 512, 130);
  std::vector<CapturedAudioBufferLease> leases;
  for (std::int64_t i = 0; i < 130; ++i) {
    auto lease = pool->acquire();
    ASSERT_TRUE(lease) << i;
    EXPECT_EQ(lease->slotIndex, i);
    // Each slot's counter starts at 0 and is advanced before it is lent, so a first loan carries
    // 1.
    EXPECT_EQ(lease->generation, 1u);
    EXPECT_EQ(lease->pool, pool);
    EXPECT_EQ(lease->buffer->frameLength(), 512u);  // a lent buffer shows its whole capacity
    EXPECT_EQ(lease->buffer->format(), kPoolFormat);
    leases.push_back(*lease);
  }
  EXPECT_FALSE(pool->acquire());
  std::set<AudioPCMBuffer*> distinct;
  for (const auto& l : leases) distinct.insert(l.buffer.get());
  EXPECT_EQ(distinct.size(), 130u);
}

TEST(SystemAudioBufferPoolTest, ReleasesAreLastInFirstOutAndStaleOnesAreIgnored) {
  auto pool = SystemAudioBufferPool::make(kPoolFormat, 256, 8);
  std::vector<CapturedAudioBufferLease> leases;
  for (int i = 0; i < 8; ++i) leases.push_back(*pool->acquire());

  CapturedAudioBufferLease five = leases[5];
  five.release();
  EXPECT_EQ(five.buffer->frameLength(), 0u);  // a returned buffer is empty
  five.release();                              // the second release changes nothing
  // Slot 5 is the only free one, so this loan must reuse it, now with generation 2 while `five`
  // still carries 1.
  auto again = pool->acquire();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->slotIndex, 5);
  EXPECT_EQ(again->generation, five.generation + 1);
  EXPECT_EQ(again->buffer, five.buffer);
  EXPECT_FALSE(pool->acquire()) << "a double release must not free the slot twice";

  // The old lease of slot 5 no longer takes the slot from its new holder.
  five.release();
  EXPECT_FALSE(pool->acquire());
  EXPECT_EQ(again->buffer->frameLength(), 256u);

  // Out-of-range and never-lent releases are ignored as well.
  pool->release(-1, 1);
  pool->release(8, 1);
  EXPECT_FALSE(pool->acquire());

  // Last in, first out.
  leases[2].release();
  again->release();
  // The stack holds 2 below 5, so 5 comes out first. Both leases are temporaries dropped without a
  // release, and the second loan still expects slot 2: dropping a lease is not expected to return
  // its slot.
  EXPECT_EQ(pool->acquire()->slotIndex, 5);
  EXPECT_EQ(pool->acquire()->slotIndex, 2);
}

TEST(SystemAudioBufferPoolTest, GenerationWrapsToOneNeverZero) {
  auto pool = SystemAudioBufferPool::make(kPoolFormat, 16, 1);
  // Set while the slot is free, so the next loan increments the maximum, wraps to 0 and moves on
  // to 1.
  pool->setGenerationForTesting(0, std::numeric_limits<std::uint64_t>::max());
  auto lease = pool->acquire();
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->generation, 1u);
  lease->release();
  EXPECT_EQ(pool->acquire()->generation, 2u);
}

TEST(SystemAudioBufferPoolTest, RejectsInvalidSizesAndUnmakeableBuffers) {
  struct Case {
    AudioFormat format;
    std::uint32_t capacity;
    std::int64_t count;
    SystemAudioBufferPoolError::Case expected;
  };
  // The first three fail the size check before a buffer is tried. The last two pass it, with no
  // channels or a rate of 0, and must fail when the first buffer is made.
  const Case cases[] = {
      {kPoolFormat, 0, 130, SystemAudioBufferPoolError::Case::invalidConfiguration},
      {kPoolFormat, 512, 0, SystemAudioBufferPoolError::Case::invalidConfiguration},
      {kPoolFormat, 512, -1, SystemAudioBufferPoolError::Case::invalidConfiguration},
      {AudioFormat::float32Interleaved(48000, 0), 512, 4, SystemAudioBufferPoolError::Case::unableToAllocateBuffer},
      {AudioFormat::float32Interleaved(0, 2), 512, 4, SystemAudioBufferPoolError::Case::unableToAllocateBuffer},
  };
  for (const auto& c : cases) {
    try {
      SystemAudioBufferPool::make(c.format, c.capacity, c.count);
      ADD_FAILURE() << "no error for capacity " << c.capacity << " count " << c.count;
    } catch (const SystemAudioBufferPoolError& error) {
      EXPECT_EQ(error.errorCase(), c.expected) << "capacity " << c.capacity << " count " << c.count;
      EXPECT_EQ(error.domain(), "SystemAudioBufferPoolError");
    }
  }
}

TEST(SystemAudioBufferPoolTest, ConcurrentLoansNeverShareASlot) {
  auto pool = SystemAudioBufferPool::make(kPoolFormat, 64, 16);
  std::atomic<int> inUse[16] = {};
  std::atomic<bool> shared{false};
  {
    // Leaving the block destroys the jthreads, which joins them, so the checks below see the
    // finished counts.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 5000; ++i) {
          auto lease = pool->acquire();
          if (!lease) continue;
          // fetch_add returns the count before the addition; anything but 0 means another thread
          // holds this slot now.
          if (inUse[lease->slotIndex].fetch_add(1) != 0) shared = true;
          static_cast<float*>(lease->buffer->planeData(0))[0] = static_cast<float>(i);
          // Must come before the release: afterwards another thread could borrow the slot, still
          // read 1 and report sharing that never happened.
          inUse[lease->slotIndex].fetch_sub(1);
          lease->release();
          // By now another thread may hold the slot under a newer generation, so this repeat must
          // not take it away.
          lease->release();
        }
      });
    }
  }
  EXPECT_FALSE(shared.load());
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(pool->acquire()) << "slot lost after concurrent use";
}

TEST(CapturedAudioBufferTest, TimeStampAndRateComeFromTheTimeOrTheFormat) {
  auto pcm = std::make_shared<AudioPCMBuffer>(std::move(*AudioPCMBuffer::create(kPoolFormat, 16)));
  CapturedAudioBuffer untimed(pcm, std::nullopt, std::nullopt);
  EXPECT_FALSE(untimed.audioTimeStamp);
  EXPECT_EQ(untimed.sampleRate, 48000);
  EXPECT_FALSE(untimed.lease);

  // The rate differs from the format's 48000 on purpose, so the 44100 expected below can only come
  // from the time.
  AudioTime time{AudioTimeStamp{1024, 77, AudioTimeStamp::sampleTimeValid | AudioTimeStamp::hostTimeValid}, 44100};
  CapturedAudioBuffer timed(pcm, time, std::nullopt);
  ASSERT_TRUE(timed.audioTimeStamp);
  EXPECT_EQ(*timed.audioTimeStamp, time.audioTimeStamp);
  EXPECT_EQ(timed.sampleRate, 44100);

  // A copy shares the PCM buffer.
  CapturedAudioBuffer copy = timed;
  EXPECT_EQ(copy.buffer.get(), pcm.get());
}

}  // namespace
}  // namespace korvello
