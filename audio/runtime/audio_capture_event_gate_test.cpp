/*
 * Exercises the gate against a real stream and a four-slot buffer pool. The fixture makes lost
 * leases visible: a buffer in the stream occupies a slot and a refused or dropped one gives it
 * back, so counting free slots tells where the leases are. Tests drive the gate first and then
 * call `drain`, which finishes the stream, consumes its events and returns their names in order
 * for comparison. One test leaves the gate out and checks a boundary's waiters alone.
 */
#include "audio/runtime/audio_capture_event_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/system_audio_buffer_pool.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"

namespace korvello {
namespace {

using Reason = SystemAudioCaptureHealthState::RecoveryReason;
using testing::blockingWait;

const RecordingRuntimeToken kRuntime{Uuid::random()};

// Member order matters: `gate` is built from `made.continuation`, so `made` must be declared
// before it. `pool` comes before both and is therefore destroyed after the stream, which may still
// hold leased buffers.
struct Fixture {
  explicit Fixture(std::optional<RecordingRuntimeToken> overflowToken = std::nullopt,
                   AsyncStreamBuffering buffering = AsyncStreamBuffering::unbounded())
      : made(CapturedAudioEventStream::makeStream(buffering)), gate(made.continuation, overflowToken) {}

  CapturedAudioBuffer leasedBuffer() {
    auto lease = pool->acquire();
    EXPECT_TRUE(lease);
    return CapturedAudioBuffer(lease->buffer, std::nullopt, *lease);
  }
  // Slots not lent out: acquires them all and gives them back.
  int freeSlots() {
    // Holding what it acquires keeps the loop from being handed the same slot twice; an empty
    // answer from `acquire` ends it. The leases go back afterwards, so counting leaves the pool as
    // it was.
    std::vector<CapturedAudioBufferLease> taken;
    while (auto lease = pool->acquire()) taken.push_back(*lease);
    for (const auto& lease : taken) lease.release();
    return static_cast<int>(taken.size());
  }
  // Finishes the stream and names every event in it ("buffer", "boundary", …).
  std::vector<std::string> drain() {
    // Finishing first lets the loop below end once the buffered events run out; on an open stream
    // `next` would go on waiting. Events already buffered are still delivered.
    made.continuation.finish();
    return blockingWait([this]() -> Task<std::vector<std::string>> {
      std::vector<std::string> names;
      while (auto event = co_await made.stream.next()) {
        std::visit(
            [&](auto& e) {
              using E = std::decay_t<decltype(e)>;
              if constexpr (std::is_same_v<E, CapturedAudioEvent::Buffer>) {
                names.push_back("buffer");
                // Plays the consumer's part: without this release, the later checks for four free
                // slots would fail.
                if (e.buffer.lease) e.buffer.lease->release();
              } else if constexpr (std::is_same_v<E, CapturedAudioEvent::FlushBoundary>) {
                names.push_back("boundary");
                e.boundary->complete();
              } else if constexpr (std::is_same_v<E, CapturedAudioEvent::CaptureInterrupted>) {
                // A token that differs from the one the tests pass in yields another name, so a
                // mixed-up token fails the comparison of names.
                names.push_back(e.runtimeToken == kRuntime ? "interrupted" : "interrupted(other)");
              } else if constexpr (std::is_same_v<E, CapturedAudioEvent::MicrophoneCaptureInterrupted>) {
                names.push_back("microphoneInterrupted");
              } else {
                names.push_back("health");
              }
            },
            event->value);
      }
      co_return names;
    });
  }

  // The last argument gives four slots, which is what `freeSlots` returns when no buffer is out.
  std::shared_ptr<SystemAudioBufferPool> pool =
      SystemAudioBufferPool::make(AudioFormat::float32Interleaved(48000, 2), 64, 4);
  CapturedAudioEventStream::MadeStream made;
  AudioCaptureEventGate gate;
};

using Names = std::vector<std::string>;

TEST(AudioCaptureEventGateTest, AdmitsOnlyOpenGateAndActiveMicrophoneToken) {
  const MicrophoneCaptureToken older{Uuid::random()};
  const MicrophoneCaptureToken current{Uuid::random()};
  struct Case {
    const char* name;
    bool open;
    std::optional<MicrophoneCaptureToken> active;
    std::optional<MicrophoneCaptureToken> offered;
    bool admitted;
  };
  const Case cases[] = {
      {"system buffer, open, no active token", true, std::nullopt, std::nullopt, true},
      {"system buffer, open, any active token", true, current, std::nullopt, true},
      {"microphone buffer, no active token", true, std::nullopt, current, false},
      {"microphone buffer of the active capture", true, current, current, true},
      {"microphone buffer of an earlier capture", true, current, older, false},
      {"closed gate", false, current, current, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.active) f.gate.setActiveMicrophoneCaptureToken(*c.active);
    if (!c.open) f.gate.close();
    f.gate.yield(f.leasedBuffer(), c.offered);
    EXPECT_EQ(f.freeSlots(), c.admitted ? 3 : 4) << c.name;  // a refused buffer's lease is back at once
    EXPECT_EQ(f.drain(), c.admitted ? Names{"buffer"} : Names{}) << c.name;
    EXPECT_EQ(f.freeSlots(), 4) << c.name;
  }
}

TEST(AudioCaptureEventGateTest, BoundaryClosesGateUntilOpenAndCompletesBehindEarlierEvents) {
  Fixture f;
  f.gate.yield(f.leasedBuffer(), std::nullopt);
  auto boundary = f.gate.enqueueFlushBoundary();
  EXPECT_FALSE(f.gate.acceptsBuffers());
  f.gate.yield(f.leasedBuffer(), std::nullopt);  // refused
  EXPECT_FALSE(boundary->isCompleted());
  EXPECT_EQ(f.gate.pendingBoundaryCount(), 1u);
  // Two buffers were offered but one slot is taken: the refused buffer's lease came back while the
  // first buffer still waits in the stream.
  EXPECT_EQ(f.freeSlots(), 3);

  EXPECT_EQ(f.drain(), (Names{"buffer", "boundary"}));
  EXPECT_TRUE(boundary->isCompleted());
  f.gate.open();  // prunes the completed boundary
  EXPECT_TRUE(f.gate.acceptsBuffers());
  EXPECT_EQ(f.gate.pendingBoundaryCount(), 0u);
  EXPECT_EQ(f.freeSlots(), 4);
}

TEST(AudioCaptureEventGateTest, AfterTheStreamEndedBuffersReturnLeasesAndBoundariesCompleteAtOnce) {
  Fixture f;
  f.made.continuation.finish();
  // The gate itself is still open and lets the buffer through; the lease returns because the
  // stream answers the yield as terminated.
  f.gate.yield(f.leasedBuffer(), std::nullopt);
  EXPECT_EQ(f.freeSlots(), 4);
  auto boundary = f.gate.enqueueFlushBoundary();
  EXPECT_TRUE(boundary->isCompleted());
  blockingWait([&]() -> Task<void> { co_await boundary->wait(); });  // returns at once
}

TEST(AudioCaptureEventGateTest, CloseCompletesBoundariesStillInsideTheStream) {
  Fixture f;
  auto first = f.gate.enqueueFlushBoundary();
  // A closed gate turns away buffers but still takes boundaries. The `open` that follows prunes
  // neither boundary, since both are incomplete.
  auto second = f.gate.enqueueFlushBoundary();
  f.gate.open();
  f.gate.close();
  EXPECT_TRUE(first->isCompleted());
  EXPECT_TRUE(second->isCompleted());
  EXPECT_FALSE(f.gate.acceptsBuffers());
  // The consumer still finds them and completing again changes nothing.
  EXPECT_EQ(f.drain(), (Names{"boundary", "boundary"}));
  f.gate.close();
}

TEST(AudioCaptureEventGateTest, BoundaryWaitersResumeInTheOrderTheyBeganToWait) {
  TestMainLoop loop;
  auto boundary = std::make_shared<CapturedAudioFlushBoundary>();
  std::vector<int> order;
  std::vector<TaskHandle<void>> waiters;
  for (int i = 1; i <= 4; ++i) {
    waiters.push_back(spawn(TaskPriority::medium, MainActor::executor(), [&, i]() -> Task<void> {
      co_await boundary->wait();
      order.push_back(i);
    }));
  }
  // Runs the four tasks up to their wait, so that they are suspended before the boundary
  // completes.
  loop.runUntilIdle();
  EXPECT_TRUE(order.empty());
  boundary->complete();
  // The repeat must not wake a waiter again, or `order` would hold more than four entries.
  boundary->complete();
  // The waiters run on the main executor, so the loop has to turn again before `order` fills.
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(AudioCaptureEventGateTest, InterruptionReports) {
  const MicrophoneCaptureToken active{Uuid::random()};
  Fixture f;
  f.gate.setActiveMicrophoneCaptureToken(active);
  f.gate.reportMicrophoneInterruption(kRuntime, MicrophoneCaptureToken{Uuid::random()});
  EXPECT_TRUE(f.gate.acceptsBuffers()) << "an earlier capture's report leaves the gate open";
  f.gate.reportMicrophoneInterruption(kRuntime, active);
  EXPECT_FALSE(f.gate.acceptsBuffers());
  f.gate.open();
  f.gate.reportCaptureInterruption(kRuntime);
  EXPECT_FALSE(f.gate.acceptsBuffers());
  // Both microphone reports reach the stream, though just the second one closed the gate.
  EXPECT_EQ(f.drain(), (Names{"microphoneInterrupted", "microphoneInterrupted", "interrupted"}));
}

TEST(AudioCaptureEventGateTest, HealthEventsPassForTheActiveGenerationAndOneRecoveryRequestEach) {
  auto recovery = [](std::uint64_t g) { return SystemAudioCaptureHealthEvent::recoveryRequested(Reason::callbackTimeout, g); };
  Fixture f;
  // An unset generation does not equal 0, so this event is not forwarded.
  f.gate.reportSystemCaptureHealth(SystemAudioCaptureHealthEvent::signalUnconfirmed(0), kRuntime);  // no generation yet
  f.gate.setActiveSystemCaptureGeneration(1);
  f.gate.reportSystemCaptureHealth(SystemAudioCaptureHealthEvent::signalConfirmed(2), kRuntime);  // other generation
  f.gate.reportSystemCaptureHealth(recovery(1), kRuntime);
  EXPECT_FALSE(f.gate.acceptsBuffers());
  EXPECT_EQ(f.gate.recoveryRequestedGeneration(), 1u);
  f.gate.open();
  f.gate.reportSystemCaptureHealth(recovery(1), kRuntime);  // duplicate: dropped, gate untouched
  EXPECT_TRUE(f.gate.acceptsBuffers());
  f.gate.reportSystemCaptureHealth(SystemAudioCaptureHealthEvent::signalConfirmed(1), kRuntime);
  EXPECT_EQ(f.gate.recoveryRequestedGeneration(), std::nullopt);
  f.gate.reportSystemCaptureHealth(recovery(1), kRuntime);  // asked again after confirmation
  // A restart carries the mark to the new generation.
  f.gate.setActiveSystemCaptureGeneration(2);
  EXPECT_EQ(f.gate.recoveryRequestedGeneration(), 2u);
  // Suppressed by the mark carried over to 2. The request after it fails the earlier check,
  // because generation 1 is no longer active.
  f.gate.reportSystemCaptureHealth(recovery(2), kRuntime);
  f.gate.reportSystemCaptureHealth(recovery(1), kRuntime);
  f.gate.reportSystemCaptureHealth(SystemAudioCaptureHealthEvent::signalConfirmed(2), kRuntime);
  f.gate.reportSystemCaptureHealth(recovery(2), kRuntime);
  // The five are the first request for 1, its confirmation, the second request for 1, the
  // confirmation of 2 and the request for 2 that follows it.
  EXPECT_EQ(f.drain(), (Names{"health", "health", "health", "health", "health"}));
}

TEST(AudioCaptureEventGateTest, OverflowInterruptsOnlyWithAToken) {
  for (bool withToken : {true, false}) {
    Fixture f(withToken ? std::optional(kRuntime) : std::nullopt, AsyncStreamBuffering::bufferingNewest(2));
    f.gate.yield(f.leasedBuffer(), std::nullopt);
    f.gate.yield(f.leasedBuffer(), std::nullopt);
    f.gate.yield(f.leasedBuffer(), std::nullopt);  // drops the first
    EXPECT_EQ(f.gate.acceptsBuffers(), !withToken);
    // With a token, the interruption overflows the stream too and drops the
    // second buffer; every dropped lease is back.
    EXPECT_EQ(f.freeSlots(), withToken ? 3 : 2);
    // With a token, the third buffer and the interruption remain, so one of the four slots is
    // taken. Without one, the second and third buffers remain and take two.
    EXPECT_EQ(f.drain(), withToken ? (Names{"buffer", "interrupted"}) : (Names{"buffer", "buffer"}));
    EXPECT_EQ(f.freeSlots(), 4);
  }
}

}  // namespace
}  // namespace korvello
