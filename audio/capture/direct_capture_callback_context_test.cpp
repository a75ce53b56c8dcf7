/*
 * Plays the capture unit by calling `handleInput` on the test thread, over a real pool and pump
 * and a render the test scripts. Handlers run on another thread, so the tests flush the pump
 * before they read what was delivered or reported. A table covers the failures of an unpaused
 * context, each checked for its status, a single interruption, no allocation and the return of its
 * slots. The other tests follow a successful slice through pause, resume and stop, and a unit that
 * fails while paused.
 */
#include "audio/capture/direct_capture_callback_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "audio/capture/direct_capture_error.h"
#include "audio/capture/testing/allocation_counter.h"
#include "core/concurrency/testing/event.h"
#include "platform/audio/audio_property.h"
#include "platform/audio/direct_capture_backend.h"

namespace korvello {
namespace {

using testing::AllocationCount;
using testing::Event;

const AudioFormat kFormat = AudioFormat::float32Interleaved(48000, 2);
// The limit is inclusive: a slice of 8 frames is accepted, one of 9 is refused.
constexpr std::uint32_t kMaximumFrames = 8;

// A context over its own pool and pump, with a render the test controls.
struct Rig {
  // `poolFormat` shapes the slots only; the context is built for `kFormat` regardless, which lets
  // a test hand it slots of the wrong layout. The lambdas keep `this`, so a rig must stay where it
  // was built.
  Rig(std::int64_t slots, std::int64_t ringCapacity, AudioFormat poolFormat = kFormat) {
    handlers->setBufferCaptured([this](const CapturedAudioBuffer& b) {
      if (onBuffer) onBuffer(b);
      // Counted after `onBuffer` returns, so a buffer whose handler is blocked does not show yet.
      delivered.fetch_add(1);
    });
    handlers->setCaptureInterrupted([this] { interruptions.fetch_add(1); });
    pool = SystemAudioBufferPool::make(poolFormat, kMaximumFrames, slots);
    pump = DirectCaptureDeliveryPump::make(ringCapacity, handlers);
    context = std::make_shared<DirectCaptureCallbackContext>(
        kFormat, kMaximumFrames, pool, pump,
        [this](std::uint32_t&, const AudioTimeStamp&, std::uint32_t frames, MutableAudioBufferList buffers) {
          renders.fetch_add(1);
          if (renderStatus != 0) return renderStatus;
          auto* out = static_cast<float*>(buffers[0].data);
          // Two interleaved channels hold `frames * 2` samples, each equal to its index: 3 frames
          // give 0 to 5.
          for (std::uint32_t i = 0; i < frames * 2; ++i) out[i] = static_cast<float>(i);
          // With a delta of -4, a slice of 4 frames reports 28 bytes instead of 32, which the
          // check after the render refuses.
          buffers[0].dataByteSize = static_cast<std::uint32_t>(buffers[0].dataByteSize + byteSizeDelta);
          return std::int32_t{0};
        });
  }

  // `onBuffer` and the counters are declared after `pump` and so are destroyed before it; the pump
  // has to be stopped while they still exist.
  ~Rig() { pump->stop(); }

  std::int32_t call(std::uint32_t frames) {
    std::uint32_t flags = 0;
    return context->handleInput(flags, AudioTimeStamp{}, frames);
  }

  // Empties the pool to count it, then gives the slots back; releasing inside the loop would keep
  // it from ever running dry. Flush the pump first, since queued buffers still hold their slots.
  int freeSlots() {
    std::vector<CapturedAudioBufferLease> taken;
    while (auto lease = pool->acquire()) taken.push_back(*lease);
    for (auto& lease : taken) lease.release();
    return static_cast<int>(taken.size());
  }

  std::shared_ptr<DirectCaptureHandlers> handlers = std::make_shared<DirectCaptureHandlers>();
  std::shared_ptr<SystemAudioBufferPool> pool;
  std::shared_ptr<DirectCaptureDeliveryPump> pump;
  std::shared_ptr<DirectCaptureCallbackContext> context;
  std::function<void(const CapturedAudioBuffer&)> onBuffer;
  std::int32_t renderStatus = 0;
  int byteSizeDelta = 0;
  // Atomic because the handlers count on the pump's thread while the test reads.
  std::atomic<int> renders{0};
  std::atomic<int> delivered{0};
  std::atomic<int> interruptions{0};
};

TEST(DirectCaptureCallbackContextTest, EveryRealTimeFailureInterruptsOnceWithoutAllocating) {
  struct Case {
    const char* name;
    std::int64_t slots = 4;
    std::int64_t ring = 4;
    AudioFormat poolFormat = kFormat;
    std::function<void(Rig&)> arrange = [](Rig&) {};
    std::function<void(Rig&)> beforeFailure = [](Rig&) {};
    std::uint32_t frames = 4;
    std::int32_t expected = 0;
    int deliveredBefore = 0;
  };
  std::vector<CapturedAudioBufferLease> held;
  // Fresh for every case.
  std::unique_ptr<Event> entered, release;
  const Case cases[] = {
      {.name = "no frames", .frames = 0, .expected = direct_capture_status::tooManyFramesToProcess},
      {.name = "more than the maximum", .frames = kMaximumFrames + 1,
       .expected = direct_capture_status::tooManyFramesToProcess},
      {.name = "pool exhausted", .slots = 2,
       .arrange = [&](Rig& rig) {
         // Takes both of the pool's two slots, so the callback finds none.
         held.push_back(*rig.pool->acquire());
         held.push_back(*rig.pool->acquire());
       },
       .expected = direct_capture_status::cannotDoInCurrentContext},
      {.name = "ring full", .ring = 1,
       .beforeFailure =
           [&](Rig& rig) {
             // The first slot sits in a blocked handler, the second fills the ring.
             rig.onBuffer = [&](const CapturedAudioBuffer&) {
               entered->set();
               release->wait();
             };
             ASSERT_EQ(rig.call(4), 0);
             // The second call may come only when the handler has the first buffer; before that,
             // the ring's single place could still be taken and the call refused too early.
             ASSERT_TRUE(entered->wait());
             ASSERT_EQ(rig.call(4), 0);
           },
       .expected = direct_capture_status::cannotDoInCurrentContext, .deliveredBefore = 1},
      {.name = "render failure", .arrange = [](Rig& rig) { rig.renderStatus = 1234; }, .expected = 1234},
      {.name = "byte-size mismatch", .arrange = [](Rig& rig) { rig.byteSizeDelta = -4; },
       .expected = audio_status::paramError},
      {.name = "slot of another layout", .poolFormat = AudioFormat::float32NonInterleaved(48000, 2),
       .expected = audio_status::paramError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    held.clear();
    entered = std::make_unique<Event>();
    release = std::make_unique<Event>();
    Rig rig(c.slots, c.ring, c.poolFormat);
    c.arrange(rig);
    c.beforeFailure(rig);
    // A baseline is needed because the ring-full case has already rendered twice.
    const int rendersBefore = rig.renders.load();

    std::int32_t status = 0;
    std::size_t allocations = 0;
    {
      // The block holds nothing but the callback, since a test assertion could allocate memory
      // itself and spoil the count.
      AllocationCount count;
      status = rig.call(c.frames);
      allocations = count.sinceStart();
    }
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(rig.context->isInterrupted());

    // Later callbacks return at once, rendering nothing.
    const int rendersAfterFailure = rig.renders.load();
    EXPECT_EQ(rig.call(4), 0);
    EXPECT_EQ(rig.renders.load(), rendersAfterFailure);
    // A bad frame count, an empty pool and a wrong slot layout fail before the render; the other
    // cases render once.
    EXPECT_LE(rendersAfterFailure - rendersBefore, 1);
    EXPECT_FALSE(rig.context->resume());

    // Lets the blocked handler of the ring-full case go on, so it must come before the flush; in
    // the other cases nobody waits for it.
    release->set();
    rig.pump->flush();
    EXPECT_EQ(rig.interruptions.load(), 1);
    EXPECT_EQ(rig.delivered.load(), c.deliveredBefore);
    // The pool-exhausted case holds its slots itself, and they would be missing from the count
    // below.
    for (auto& lease : held) lease.release();
    EXPECT_EQ(rig.freeSlots(), c.slots) << "every slot went back to the pool";
  }
}

TEST(DirectCaptureCallbackContextTest, ASuccessfulCallbackQueuesTheSlotWithoutAllocating) {
  {
    AllocationCount count;
    // One deliberate allocation proves that the counter works; without it, a count of 0 would mean
    // nothing.
    auto probe = std::make_unique<int>(1);
    ASSERT_EQ(count.sinceStart(), 1u) << "the allocation hook is not installed";
  }
  CapturedAudioBuffer seen;  // outlives the rig, whose queue writes it
  Rig rig(4, 4);
  rig.onBuffer = [&](const CapturedAudioBuffer& b) { seen = b; };
  std::uint32_t flags = 0;
  AudioTimeStamp time{960, 5, AudioTimeStamp::sampleTimeValid | AudioTimeStamp::hostTimeValid};
  std::int32_t status = 0;
  std::size_t allocations = 0;
  {
    AllocationCount count;
    status = rig.context->handleInput(flags, time, 3);
    allocations = count.sinceStart();
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(allocations, 0u);
  rig.pump->flush();
  ASSERT_TRUE(seen.buffer);
  EXPECT_EQ(seen.buffer->frameLength(), 3u);
  // Index 5 is the second channel of the third frame, 2 * 2 + 1, the last sample the render wrote.
  EXPECT_EQ(seen.buffer->floatChannelData()[0][5], 5.0f);
  EXPECT_EQ(seen.audioTimeStamp, time);
  EXPECT_EQ(seen.sampleRate, 48000);
  // All four are free although `seen` still keeps a copy of the delivered buffer.
  EXPECT_EQ(rig.freeSlots(), 4);
  EXPECT_EQ(rig.interruptions.load(), 0);

  // Paused: callbacks return at once; resumed: they render again.
  rig.context->pauseAndWait();
  EXPECT_EQ(rig.call(3), 0);
  EXPECT_EQ(rig.renders.load(), 1);
  EXPECT_TRUE(rig.context->resume());
  EXPECT_EQ(rig.call(3), 0);
  EXPECT_EQ(rig.renders.load(), 2);
  // Unlike the pause above, this cannot be undone: the resume at the end is refused.
  rig.context->stopAcceptingAndWait();
  EXPECT_EQ(rig.call(3), 0);
  EXPECT_EQ(rig.renders.load(), 2);
  EXPECT_FALSE(rig.context->resume());
}

// A sound server that goes away while the capture is paused: the unit's one
// callback that tells of its failure interrupts the paused context, which
// would otherwise wait for audio that never comes; the resume is refused.
TEST(DirectCaptureCallbackContextTest, AUnitThatFailsWhilePausedInterruptsTheContext) {
  Rig rig(4, 4);
  rig.context->pauseAndWait();
  EXPECT_EQ(rig.call(3), 0);
  EXPECT_FALSE(rig.context->isInterrupted()) << "a plain callback while paused is ignored";
  std::uint32_t failed = kDirectCaptureUnitFailedFlag;
  // The unit gets 0 back even though this very call interrupts the context.
  EXPECT_EQ(rig.context->handleInput(failed, AudioTimeStamp{}, 1), 0);
  EXPECT_TRUE(rig.context->isInterrupted());
  rig.pump->flush();
  EXPECT_EQ(rig.interruptions.load(), 1);
  EXPECT_EQ(rig.renders.load(), 0) << "nothing of the failed unit is rendered";
  EXPECT_FALSE(rig.context->resume());
  // The context is interrupted by now, so the callback is turned away before its flag is looked
  // at.
  EXPECT_EQ(rig.context->handleInput(failed, AudioTimeStamp{}, 1), 0);
  rig.pump->flush();
  EXPECT_EQ(rig.interruptions.load(), 1) << "told once";
}

}  // namespace
}  // namespace korvello
