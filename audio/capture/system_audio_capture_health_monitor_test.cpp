/*
 * Drives the monitor through a manual clock and a fake tap backend, so ticks happen only when a
 * test advances time. One clock feeds both the timer and the monitor's `now`, and the handler
 * stores each event with the time it arrived. Tests alternate recorded buffers with one-second
 * steps, then compare the stored events and the number of probes.
 */
#include "audio/capture/system_audio_capture_health_monitor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/concurrency/run_synchronously.h"
#include "platform/audio/testing/fake_system_audio_tap_backend.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;
using HealthEvent = SystemAudioCaptureHealthEvent;
using Reason = SystemAudioCaptureHealthState::RecoveryReason;

class SystemAudioHealthMonitorTest : public ::testing::Test {
protected:
  std::shared_ptr<SystemAudioCaptureHealthMonitor> makeMonitor() {
    return SystemAudioCaptureHealthMonitor::make(
        1, SystemAudioCaptureHealthState::Configuration::standard(),
        [clock = clock_] { return clock->now().time_since_epoch(); }, true, backend_, clock_,
        [this](const HealthEvent& event) {
          // Timer events arrive on the health queue and confirmations on the thread that records,
          // so the list needs a lock.
          std::lock_guard lock(mutex_);
          events_.push_back({clock_->now().time_since_epoch(), event});
        });
  }
  // Advances one second at a time, letting each tick finish on the health queue.
  void advanceSeconds(std::shared_ptr<SystemAudioCaptureHealthMonitor>& monitor, int seconds, bool zeros = true) {
    for (int i = 0; i < seconds; ++i) {
      // Buffers come 1 s apart, under the 2 s callback timeout, so the zeros raise the suspicion
      // and not a stall.
      if (zeros) monitor->recordBuffer(monitor->state().generation, true);
      clock_->advance(1s);
      // The empty block waits behind the tick on the serial queue, so the tick's event is stored
      // when this returns.
      runSynchronously(monitor->queue(), [] {});
    }
  }
  std::vector<std::pair<HealthInstant, HealthEvent>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<FakeSystemAudioTapBackend> backend_ = std::make_shared<FakeSystemAudioTapBackend>();
  std::mutex mutex_;
  std::vector<std::pair<HealthInstant, HealthEvent>> events_;  // guarded by mutex_
};

TEST_F(SystemAudioHealthMonitorTest, TheTimerTicksEverySecondAndConfirmsWithTheProbe) {
  auto monitor = makeMonitor();
  monitor->recordBuffer(1, false);
  monitor->startTimer();
  monitor->startTimer();  // one timer only
  advanceSeconds(monitor, 12);
  // Suspect at the first tick (1 s), confirmed at the first tick 10 s later.
  const std::vector<std::pair<HealthInstant, HealthEvent>> expected = {
      {11s, HealthEvent::recoveryRequested(Reason::exactZeroBuffers, 1)}};
  EXPECT_EQ(events(), expected);
  // The ticks from 1 s to 11 s each probe because the zero run is open; the one at 12 s finds the
  // request outstanding.
  EXPECT_EQ(backend_->probeCalls(), 11);  // not once recovery is requested

  // A rebuild: the first signal of the new generation is confirmed once, on the caller.
  monitor->beginGeneration(2);
  EXPECT_FALSE(monitor->hasTimer());
  monitor->recordBuffer(2, false);
  monitor->recordBuffer(2, false);
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[1].second, HealthEvent::signalConfirmed(2));
}

TEST_F(SystemAudioHealthMonitorTest, AFailedProbeNeverConfirms) {
  backend_->setProbeAnswer(std::unexpected(5));
  auto monitor = makeMonitor();
  monitor->recordBuffer(1, false);
  monitor->startTimer();
  advanceSeconds(monitor, 30);
  EXPECT_TRUE(events().empty());
  // Clearing the suspicion leaves the zero run open, so each of the 30 ticks asks again.
  EXPECT_EQ(backend_->probeCalls(), 30);
}

TEST_F(SystemAudioHealthMonitorTest, AnInvalidatedMonitorIgnoresEverything) {
  auto monitor = makeMonitor();
  monitor->recordBuffer(1, false);
  // A tick that survived `invalidate` would turn this event into a request at 1 s, past the 0.25 s
  // debounce.
  monitor->recordStructuralEvent(1);
  monitor->startTimer();
  monitor->invalidate();
  EXPECT_FALSE(monitor->hasTimer());
  const auto before = monitor->state();
  monitor->recordStructuralEvent(1);
  monitor->pauseLiveness();
  monitor->startTimer();
  EXPECT_FALSE(monitor->hasTimer());
  advanceSeconds(monitor, 3, false);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(monitor->state(), before);
  EXPECT_EQ(clock_->sleeperCount(), 0u);
}

}  // namespace
}  // namespace korvello
