/*
 * Drives the monitor with a fake audio backend and a main loop run by hand, counting handler calls
 * in losses_. After start, a test changes the device list, fires a notification and runs the loop;
 * the check happens only in that last step, so a test can act between notification and check.
 * Injected add, remove and list failures cover the error paths of start, and a separate test
 * covers the gate without any device.
 */
#include "audio/capture/selected_microphone_device_loss_monitor.h"

#include <gtest/gtest.h>

#include "audio/capture/capture_error_description.h"
#include "core/concurrency/main_actor.h"
#include "platform/audio/testing/fake_audio_device_backend.h"

namespace korvello {
namespace {

constexpr std::uint32_t kLossMonitorDevices = audio_selector::devices;
constexpr std::uint32_t kLossMonitorDefaultInput = audio_selector::defaultInputDevice;

class LossMonitorTest : public ::testing::Test {
protected:
  void SetUp() override {
    backend_->setDevices({{.id = 1, .uid = "usb", .name = "USB Mic"}, {.id = 2, .uid = "builtin", .name = "Mic"}});
  }

  std::unique_ptr<DirectSelectedMicrophoneDeviceLossMonitor> makeMonitor() {
    return std::make_unique<DirectSelectedMicrophoneDeviceLossMonitor>(
        std::make_shared<DirectMicrophoneDeviceQuery>(backend_, MainActor::executor()));
  }

  TestMainLoop loop_;
  std::shared_ptr<FakeAudioDeviceBackend> backend_ = std::make_shared<FakeAudioDeviceBackend>();
  int losses_ = 0;
};

TEST_F(LossMonitorTest, AMissingDeviceIsReportedOnceBeforeStartReturns) {
  auto monitor = makeMonitor();
  monitor->start(9, [&] { ++losses_; });
  // The loop has not run yet, so this loss comes from the check start makes itself: 9 is not in
  // the list of 1 and 2.
  EXPECT_EQ(losses_, 1);
  backend_->fire({kLossMonitorDevices, kLossMonitorDefaultInput});
  loop_.runUntilIdle();
  EXPECT_EQ(losses_, 1);
}

TEST_F(LossMonitorTest, AnUnpluggedDeviceIsReportedOncePerStart) {
  auto monitor = makeMonitor();
  monitor->start(1, [&] { ++losses_; });
  backend_->fire({kLossMonitorDefaultInput});  // a default change checks, but the device is there
  loop_.runUntilIdle();
  EXPECT_EQ(losses_, 0);

  backend_->removeDevice(1);
  backend_->fire({kLossMonitorDevices});
  loop_.runUntilIdle();
  EXPECT_EQ(losses_, 1);
  // Device 1 is still missing, but didReportLoss is set, so the check ends before reading the
  // list.
  backend_->fire({kLossMonitorDevices});
  loop_.runUntilIdle();
  EXPECT_EQ(losses_, 1);

  // Watching another device is a new period.
  monitor->start(2, [&] { ++losses_; });
  backend_->removeDevice(2);
  backend_->fire({kLossMonitorDevices});
  loop_.runUntilIdle();
  EXPECT_EQ(losses_, 2);
}

TEST_F(LossMonitorTest, ANotificationQueuedBeforeStopDoesNothing) {
  auto monitor = makeMonitor();
  monitor->start(1, [&] { ++losses_; });
  backend_->removeDevice(1);
  backend_->fire({kLossMonitorDevices});
  // The notification has fired but its check has not run; stop changes the generation first, so
  // nothing is reported although device 1 is gone.
  monitor->stop();
  EXPECT_TRUE(backend_->registrations().empty());
  loop_.runUntilIdle();
  EXPECT_EQ(losses_, 0);
}

TEST_F(LossMonitorTest, SetupFailuresComeBackAloneOrWithTheirCleanupFailure) {
  // Registration fails, clean-up works: the registration error unchanged.
  {
    auto monitor = makeMonitor();
    backend_->failAdd(kLossMonitorDevices, -50);
    try {
      monitor->start(1, [&] { ++losses_; });
      ADD_FAILURE() << "no error";
    } catch (const DirectMicrophoneDeviceQueryError& error) {
      EXPECT_EQ(error, DirectMicrophoneDeviceQueryError::listenerRegistrationFailed(kLossMonitorDevices, -50, std::nullopt));
    }
    backend_->failAdd(kLossMonitorDevices, 0);
  }
  // The first device-list read fails: that error, and no listener is left.
  {
    auto monitor = makeMonitor();
    backend_->setDeviceListStatus(-50);
    // Registration succeeds here and the first check throws, so the empty registrations show that
    // start removed the listeners again.
    EXPECT_THROW(monitor->start(1, [&] { ++losses_; }), DirectMicrophoneDeviceQueryError);
    EXPECT_TRUE(backend_->registrations().empty());
    backend_->setDeviceListStatus(0);
  }
  // Registration fails and so does every removal: both texts in one error.
  {
    auto monitor = makeMonitor();
    backend_->failAdd(kLossMonitorDefaultInput, -50);
    // The devices listener is in place when the default-input one fails. Its removal then fails
    // twice, once in the query's rollback and once in start's own clean-up, which is why 560947818
    // appears in both halves of the text.
    backend_->failRemove(kLossMonitorDevices, 560947818);
    try {
      monitor->start(1, [&] { ++losses_; });
      ADD_FAILURE() << "no error";
    } catch (const SelectedMicrophoneDeviceLossMonitorError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Selected microphone monitor failed during setup (listenerRegistrationFailed(selector: 1682533920, "
                "status: -50, rollbackStatus: Optional(560947818))) and cleanup (listenerRemovalFailed(selector: "
                "1684370979, status: 560947818))");
      EXPECT_EQ(captureErrorDescription(error), "SelectedMicrophoneDeviceLossMonitorError code 0");
    }
    // The failed start left the monitor idle: a change reports nothing.
    backend_->removeDevice(1);
    // The devices listener could not be removed and may still deliver; the reset in start's
    // failure path keeps losses_ at 0.
    backend_->fire({kLossMonitorDevices});
    loop_.runUntilIdle();
    backend_->failAdd(kLossMonitorDefaultInput, 0);
    backend_->failRemove(kLossMonitorDevices, 0);
  }
  EXPECT_EQ(losses_, 0);
}

TEST_F(LossMonitorTest, AStartWhoseFirstRemovalFailsKeepsWatchingTheOldDevice) {
  auto monitor = makeMonitor();
  monitor->start(1, [&] { ++losses_; });
  backend_->failRemove(kLossMonitorDevices, -50);
  // This start throws at its first removal, before the state is touched, so device 1 and its
  // handler stay in force and losses_ reaches 1 below.
  EXPECT_THROW(monitor->start(2, [] { FAIL() << "the new handler never runs"; }), DirectMicrophoneDeviceQueryError);
  backend_->failRemove(kLossMonitorDevices, 0);
  backend_->removeDevice(1);
  backend_->fire({kLossMonitorDevices});
  loop_.runUntilIdle();
  EXPECT_EQ(losses_, 1);
}

TEST(LossGenerationGateTest, PassesOneReportOfTheArmedGenerationOnly) {
  MicrophoneDeviceLossGenerationGate gate;
  int calls = 0;
  const Uuid old = Uuid::random();
  const Uuid current = Uuid::random();
  gate.reportLoss(current);  // disarmed
  gate.arm(current, [&] {
    ++calls;
    gate.disarm();  // a handler may call back into the gate
  });
  gate.reportLoss(old);
  EXPECT_EQ(calls, 0);
  gate.reportLoss(current);
  // The handler has disarmed the gate, so this report fails on the empty generation, not on the
  // delivered flag.
  gate.reportLoss(current);
  EXPECT_EQ(calls, 1);

  // Arming the same generation again clears the delivered flag; taking the handler without running
  // it leaves calls at 1.
  gate.arm(current, [&] { ++calls; });
  EXPECT_TRUE(gate.takeLossHandler(current));
  EXPECT_FALSE(gate.takeLossHandler(current));
  gate.disarm();
  EXPECT_FALSE(gate.takeLossHandler(current));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace korvello
