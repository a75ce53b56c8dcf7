/*
 * Runs `DirectMicrophoneCaptureService` against fake devices and a fake capture unit, with real
 * threads only where one test needs a callback in flight. The fixture feeds frames through the
 * fake backend. Buffers reach `received_` on the delivery queue, while device-loss reports wait in
 * the main loop until a test runs it. Tests therefore call `pause` to flush audio and run the loop
 * to flush loss reports before they read any counts. The fake's call log shows the order of the
 * start steps and of the tear-down.
 */
#include "audio/capture/direct_microphone_capture_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/capture/testing/allocation_counter.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/event.h"
#include "platform/audio/audio_property.h"
#include "platform/audio/testing/fake_audio_device_backend.h"
#include "platform/audio/testing/fake_direct_capture_backend.h"
#include "platform/audio/testing/fake_microphone_authorization.h"

namespace korvello {
namespace {

using testing::AllocationCount;
using testing::Event;

constexpr std::uint32_t kDeviceID = 7;

// The backend calls of one successful start, in order. Preparing the pool and starting the loss
// monitor can fail too, but they are not backend calls and so are missing here.
const std::vector<std::string> kStartSteps = {
    "createCaptureUnit", "enableInput",          "disableOutput", "selectDevice", "verifyDevice", "inputFormat",
    "setClientFormat",   "configureMaximumFrames", "installInputCallback", "initialize",   "start"};

class CaptureServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    devices_->setDevices({{.id = kDeviceID, .uid = "usb", .name = "USB Mic", .transportType = audio_transport::usb}});
    service_ = makeService(backend_);
  }

  // Every service gets its own monitor and query, but all of them share `devices_`, so listener
  // registrations of any service show up there. The handlers capture the fixture and must not run
  // after it is gone.
  std::unique_ptr<DirectMicrophoneCaptureService> makeService(std::shared_ptr<FakeDirectCaptureBackend> backend,
                                                              bool authorized = true) {
    auto monitor = std::make_shared<DirectSelectedMicrophoneDeviceLossMonitor>(
        std::make_shared<DirectMicrophoneDeviceQuery>(devices_, MainActor::executor()));
    auto service = std::make_unique<DirectMicrophoneCaptureService>(
        kDeviceID, std::move(backend), std::move(monitor), std::make_shared<FakeMicrophoneAuthorization>(authorized));
    // The hook runs before the lock is taken. A hook that calls `pause` flushes inline and
    // re-enters this handler on the same thread, which would deadlock on `mutex_` if it were
    // already held.
    service->setOnBufferCaptured([this](const CapturedAudioBuffer& buffer) {
      if (onBuffer_) onBuffer_(buffer);
      std::lock_guard lock(mutex_);
      received_.push_back(buffer);
    });
    service->setOnCaptureInterrupted([this] { ++interruptions_; });
    return service;
  }

  // Joins channel 0 of the buffers in the order they were received, which is enough for the mono
  // format used here.
  std::vector<float> receivedSamples() {
    std::lock_guard lock(mutex_);
    std::vector<float> samples;
    for (const auto& b : received_) {
      for (std::uint32_t i = 0; i < b.buffer->frameLength(); ++i) samples.push_back(b.buffer->floatChannelData()[0][i]);
    }
    return samples;
  }

  std::size_t receivedCount() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }

  // Declared first and so destroyed last, after the service and the devices that post work to it.
  TestMainLoop loop_;
  std::shared_ptr<FakeAudioDeviceBackend> devices_ = std::make_shared<FakeAudioDeviceBackend>();
  std::shared_ptr<FakeDirectCaptureBackend> backend_ =
      std::make_shared<FakeDirectCaptureBackend>(AudioFormat::float32Interleaved(48000, 1), 256);
  std::unique_ptr<DirectMicrophoneCaptureService> service_;
  std::function<void(const CapturedAudioBuffer&)> onBuffer_;
  std::mutex mutex_;
  std::vector<CapturedAudioBuffer> received_;  // guarded by mutex_
  std::atomic<int> interruptions_{0};
};

TEST_F(CaptureServiceTest, StartsStepByStepAndDeliversCopiesInCaptureOrder) {
  EXPECT_EQ(service_->source(), AudioInputSource::microphone);
  service_->start();
  EXPECT_TRUE(service_->isRunning());
  EXPECT_EQ(backend_->calls(), kStartSteps);
  // One registration is for the device list and one for the default input device, as
  // `startListening` adds both.
  EXPECT_EQ(devices_->registrations().size(), 2u) << "the loss monitor listens";
  service_->start();  // running: nothing
  EXPECT_EQ(backend_->calls().size(), kStartSteps.size());

  // All deliveries carry this same time, so each received buffer can be compared with it.
  const AudioTimeStamp time{480, 99, AudioTimeStamp::sampleTimeValid | AudioTimeStamp::hostTimeValid};
  std::size_t allocations = 0;
  {
    // The count is read before `pause`, so that it covers the callbacks and not the test's own
    // reading of the results. Twenty deliveries also fit into the 130 slots of the pool even if
    // the delivery queue has not run yet.
    AllocationCount count;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(backend_->deliver(100, time), 0);
    allocations = count.sinceStart();
  }
  EXPECT_EQ(allocations, 0u) << "the real-time callback allocates nothing";
  service_->pause();  // delivers what was queued
  auto samples = receivedSamples();
  ASSERT_EQ(samples.size(), 2000u);
  // The fake renders a rising sequence from 0 across callbacks, so 20 callbacks of 100 frames give
  // 0 to 1999. A lost, repeated or swapped slot would break the match at its first sample.
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], static_cast<float>(i));
  {
    std::lock_guard lock(mutex_);
    for (const auto& b : received_) {
      // What the handler keeps is a copy, so it holds no claim on a pool slot that the next
      // callbacks need.
      EXPECT_FALSE(b.lease);
      EXPECT_EQ(b.audioTimeStamp, time);
      EXPECT_EQ(b.sampleRate, 48000);
    }
  }
  // Resumed first, so that `stop` is tested on a capture that is taking audio rather than on a
  // paused one.
  service_->resume();

  service_->stop();
  EXPECT_FALSE(service_->isRunning());
  auto calls = backend_->calls();
  // Only the tail is compared: the unit must be stopped before it is uninitialized, and disposed
  // last.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"stop", "uninitialize", "dispose"}));
  EXPECT_TRUE(devices_->registrations().empty());
  service_->stop();
  EXPECT_EQ(backend_->calls().size(), calls.size()) << "a second stop does nothing";
}

// Each case breaks one step, then checks both the error and that the unit, the callback, the
// context and the device listeners are gone.
TEST_F(CaptureServiceTest, AStartFailingAtAnyStepLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(FakeDirectCaptureBackend&, FakeAudioDeviceBackend&)> arrange;
    DirectCaptureError expected;
    const char* text;
    // Zero makes the pool preparation fail; the other cases keep 256.
    std::uint32_t maximumFrames = 256;
  };
  // Captures by value, because the returned function is called after this lambda's parameters are
  // gone.
  auto failing = [](const char* step, std::int32_t status) {
    return [=](FakeDirectCaptureBackend& b, FakeAudioDeviceBackend&) { b.failAt(step, status); };
  };
  using Op = DirectCaptureOperation;
  // Where no backend step can be told to fail, the surroundings are changed instead. For
  // `verifyDevice` the unit reports device 99 although 7 was selected, and the service itself
  // turns the mismatch into -50. For `monitorSelectedDevice` the first listener is refused, so
  // there is nothing to roll back and the text ends in nil.
  const Case cases[] = {
      {"createCaptureUnit", failing("createCaptureUnit", -4), DirectCaptureError::audioSystem(Op::createCaptureUnit, -4),
       "Direct microphone capture failed at createCaptureUnit (status -4)"},
      {"enableInput", failing("enableInput", 6), DirectCaptureError::audioSystem(Op::enableInput, 6), nullptr},
      {"disableOutput", failing("disableOutput", 6), DirectCaptureError::audioSystem(Op::disableOutput, 6), nullptr},
      {"selectDevice", failing("selectDevice", 5), DirectCaptureError::audioSystem(Op::selectDevice, 5),
       "Direct microphone capture failed at selectDevice (status 5)"},
      {"verifyDevice", [](FakeDirectCaptureBackend& b, FakeAudioDeviceBackend&) { b.setReportedDevice(99); },
       DirectCaptureError::audioSystem(Op::verifyDevice, -50),
       "Direct microphone capture failed at verifyDevice (status -50)"},
      {"readInputFormat", failing("inputFormat", -50), DirectCaptureError::audioSystem(Op::readInputFormat, -50),
       nullptr},
      {"setClientFormat", failing("setClientFormat", -50), DirectCaptureError::audioSystem(Op::setClientFormat, -50),
       nullptr},
      {"configureMaximumFrames", failing("configureMaximumFrames", -50),
       DirectCaptureError::audioSystem(Op::configureMaximumFrames, -50), nullptr},
      {"prepareBufferPool", [](FakeDirectCaptureBackend&, FakeAudioDeviceBackend&) {},
       DirectCaptureError::audioSystem(Op::prepareBufferPool, -108),
       "Direct microphone capture failed at prepareBufferPool (status -108)", 0},
      {"installInputCallback", failing("installInputCallback", 11),
       DirectCaptureError::audioSystem(Op::installInputCallback, 11), nullptr},
      {"initialize", failing("initialize", 11), DirectCaptureError::audioSystem(Op::initialize, 11), nullptr},
      {"start", failing("start", 11), DirectCaptureError::audioSystem(Op::start, 11), nullptr},
      {"monitorSelectedDevice",
       [](FakeDirectCaptureBackend&, FakeAudioDeviceBackend& d) { d.failAdd(audio_selector::devices, -50); },
       DirectCaptureError::selectedDeviceMonitoringFailed(
           "listenerRegistrationFailed(selector: 1684370979, status: -50, rollbackStatus: nil)"),
       "Direct microphone capture failed at monitorSelectedDevice (listenerRegistrationFailed(selector: 1684370979, "
       "status: -50, rollbackStatus: nil))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<FakeDirectCaptureBackend>(AudioFormat::float32Interleaved(48000, 1), c.maximumFrames);
    // `devices_` outlives the single case, unlike the backend, so a refusal set by an earlier case
    // must be cleared before the next is arranged.
    devices_->failAdd(audio_selector::devices, 0);
    c.arrange(*backend, *devices_);
    auto service = makeService(backend);
    try {
      service->start();
      ADD_FAILURE() << "no error";
    } catch (const DirectCaptureError& error) {
      EXPECT_EQ(error, c.expected);
      if (c.text) {
        EXPECT_EQ(std::string(error.what()), c.text);
      }
    }
    EXPECT_FALSE(service->isRunning());
    EXPECT_FALSE(backend->hasUnit());
    EXPECT_FALSE(backend->isInitialized());
    EXPECT_FALSE(backend->isStarted());
    EXPECT_FALSE(backend->hasCallback());
    EXPECT_FALSE(service->callbackContextForTesting());
    EXPECT_TRUE(devices_->registrations().empty());
    auto calls = backend->calls();
    // Guards the iterator arithmetic below. The three tear-down calls are expected even when
    // `createCaptureUnit` itself failed.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"stop", "uninitialize", "dispose"}));
    service->stop();
    EXPECT_EQ(backend->calls().size(), calls.size());
  }
  devices_->failAdd(audio_selector::devices, 0);
}

TEST_F(CaptureServiceTest, DeviceLossInterruptsOncePerStart) {
  // Gone before the monitor starts: reported during start, which still succeeds.
  devices_->setDevices({});
  service_->start();
  // The loop has not run yet, so this report was made within `start` itself.
  EXPECT_EQ(interruptions_.load(), 1);
  EXPECT_TRUE(service_->isRunning());
  // The device is still missing, but this start has already used its one report.
  devices_->fire({audio_selector::devices});
  loop_.runUntilIdle();
  EXPECT_EQ(interruptions_.load(), 1);
  service_->stop();

  // Unplugged while running.
  devices_->setDevices({{.id = kDeviceID, .uid = "usb", .name = "USB Mic", .transportType = audio_transport::usb}});
  service_->start();
  devices_->removeDevice(kDeviceID);
  devices_->fire({audio_selector::devices, audio_selector::defaultInputDevice});
  // The listener only queues its handler on the main queue, so nothing is counted until the loop
  // runs.
  loop_.runUntilIdle();
  EXPECT_EQ(interruptions_.load(), 2);

  // A report of an earlier start that arrives after a restart is dropped.
  devices_->fire({audio_selector::devices});
  // The loop has not run since the change was fired, so that report is still queued across the
  // stop and the new start.
  service_->stop();
  // With the device back, the new start has no loss of its own to report, and any rise in the
  // count would come from the old report.
  devices_->setDevices({{.id = kDeviceID, .uid = "usb", .name = "USB Mic", .transportType = audio_transport::usb}});
  service_->start();
  loop_.runUntilIdle();
  EXPECT_EQ(interruptions_.load(), 2);
  service_->stop();
}

TEST_F(CaptureServiceTest, ARealTimeFailureInterruptsOnceAndResumeThenFails) {
  service_->start();
  // A callback of zero frames is refused, which is the real-time failure this test needs.
  EXPECT_EQ(backend_->deliver(0), direct_capture_status::tooManyFramesToProcess);
  const float next = backend_->nextSample();
  EXPECT_EQ(backend_->deliver(100), 0);
  EXPECT_EQ(backend_->nextSample(), next) << "later callbacks render nothing";
  // The report comes through the delivery queue, so the flush makes sure it has run before the
  // count is read.
  service_->pause();
  EXPECT_EQ(interruptions_.load(), 1);
  try {
    service_->resume();
    ADD_FAILURE() << "resumed after an interruption";
  } catch (const DirectCaptureError& error) {
    EXPECT_EQ(error, DirectCaptureError::audioSystem(DirectCaptureOperation::resume, 1937010544));
    EXPECT_EQ(std::string(error.what()), "Direct microphone capture failed at resume (status 1937010544)");
  }
  service_->start();  // still running, interrupted: nothing
  EXPECT_EQ(backend_->calls().size(), kStartSteps.size());

  // Stop and start again: a new run.
  service_->stop();
  // The interruption belonged to the old run, so audio is taken again and the count stays at 1.
  service_->start();
  EXPECT_EQ(backend_->deliver(10), 0);
  service_->pause();
  EXPECT_EQ(receivedCount(), 1u);
  EXPECT_EQ(interruptions_.load(), 1);
}

// Holds a render open on one thread while a second one pauses, so the order of events is forced by
// `entered` and `release` and not by timing.
TEST_F(CaptureServiceTest, PauseWaitsForACallbackInFlightAndDeliversWhatWasQueued) {
  Event entered, release;
  std::atomic<bool> renderFinished{false};
  backend_->setRenderHook([&](std::uint32_t frames, MutableAudioBufferList buffers) {
    entered.set();
    release.wait();
    // Four bytes per mono float frame: 16 frames make 64 bytes.
    buffers[0].dataByteSize = frames * 4;
    renderFinished = true;
    return std::int32_t{0};
  });
  service_->start();
  std::thread producer([&] { EXPECT_EQ(backend_->deliver(16), 0); });
  // Pausing before the render has begun would find no callback to wait for and prove nothing.
  ASSERT_TRUE(entered.wait());

  std::atomic<bool> pauseReturned{false};
  std::size_t receivedAtReturn = 0;
  std::thread pauser([&] {
    service_->pause();
    // Taken on the pausing thread right after `pause` returns, so a later delivery cannot hide a
    // missing flush. It is a plain variable because it is read only after the join.
    receivedAtReturn = receivedCount();
    pauseReturned = true;
  });
  auto context = service_->callbackContextForTesting();
  ASSERT_TRUE(context);
  // The pause is parked in the barrier behind the callback.
  for (int spins = 0; !context->hasCallbackBarrierWaiter() && spins < 10'000'000; ++spins) std::this_thread::yield();
  // The number of spins is bounded, so a pause that never reaches the barrier fails here instead
  // of looping forever.
  ASSERT_TRUE(context->hasCallbackBarrierWaiter());
  // Means something only now that the waiter has been seen; earlier, the thread might simply not
  // have called `pause` yet.
  EXPECT_FALSE(pauseReturned.load());
  release.set();
  pauser.join();
  producer.join();
  EXPECT_TRUE(renderFinished.load());
  EXPECT_EQ(receivedAtReturn, 1u) << "the buffer of the callback in flight was delivered before pause returned";

  // Paused: audio is dropped; resumed: taken again.
  backend_->setRenderHook(nullptr);
  // Dropped audio still returns 0 to the caller. The final count is therefore 2, the buffer in
  // flight and the one after `resume`; it would be 3 if this one had been kept.
  EXPECT_EQ(backend_->deliver(16), 0);
  service_->resume();
  EXPECT_EQ(backend_->deliver(16), 0);
  service_->pause();
  EXPECT_EQ(receivedCount(), 2u);
  service_->stop();
}

// A flush that waited for the delivery queue from a handler on that same queue would never end.
TEST_F(CaptureServiceTest, PauseFromAHandlerFlushesInline) {
  std::atomic<int> pauses{0};
  onBuffer_ = [&](const CapturedAudioBuffer&) {
    // Only the first call pauses, since a buffer delivered by the inline flush enters this hook
    // again.
    if (pauses.fetch_add(1) == 0) service_->pause();
  };
  service_->start();
  EXPECT_EQ(backend_->deliver(8), 0);
  EXPECT_EQ(backend_->deliver(8), 0);
  service_->pause();
  EXPECT_EQ(receivedCount(), 2u);
  service_->stop();
}

TEST_F(CaptureServiceTest, AuthorizationIsTheSeamsAnswer) {
  auto refused = makeService(std::make_shared<FakeDirectCaptureBackend>(), false);
  std::optional<bool> granted, denied;
  auto asking = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    bool first = co_await service_->requestAuthorization();
    bool second = co_await refused->requestAuthorization();
    // Both answers are stored after the second await, `denied` last, so the loop's condition on
    // `denied` implies that `granted` is set too.
    granted = first;
    denied = second;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return denied.has_value(); }));
  EXPECT_EQ(granted, true);
  EXPECT_EQ(denied, false);
}

}  // namespace
}  // namespace korvello
