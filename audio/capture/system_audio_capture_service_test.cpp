// The delivery path and the capture service on the fake tap layer.
#include "audio/capture/system_audio_capture_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "audio/capture/system_audio_delivery_path.h"
#include "audio/capture/system_audio_property_listener_registry.h"
#include "core/concurrency/run_synchronously.h"
#include "core/testing/capturing_log_sink.h"
#include "platform/audio/testing/fake_system_audio_tap_backend.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;
using HealthEvent = SystemAudioCaptureHealthEvent;

AudioStreamDescription floatFormat(bool nonInterleaved, std::uint32_t channels = 2) {
  AudioStreamDescription d;
  d.sampleRate = 48000;
  d.formatID = AudioStreamDescription::linearPCM;
  d.formatFlags = AudioStreamDescription::isFloat | AudioStreamDescription::isPacked |
                  (nonInterleaved ? AudioStreamDescription::isNonInterleaved : 0u);
  d.bytesPerFrame = nonInterleaved ? 4 : 4 * channels;
  d.bytesPerPacket = d.bytesPerFrame;
  d.framesPerPacket = 1;
  d.channelsPerFrame = channels;
  d.bitsPerChannel = 32;
  return d;
}

// The input of one IO cycle: `buffers` planes of `channels` channels, every
// sample `value`.
struct Cycle {
  Cycle(std::uint32_t buffers, std::uint32_t channels, std::uint32_t frames, float value) {
    for (std::uint32_t b = 0; b < buffers; ++b) planes.emplace_back(frames * channels, value);
    for (auto& plane : planes) {
      list.push_back({channels, static_cast<std::uint32_t>(plane.size() * sizeof(float)), plane.data()});
    }
  }
  std::span<const AudioInputBuffer> input() const { return list; }

  std::vector<std::vector<float>> planes;
  std::vector<AudioInputBuffer> list;
};

// What reached the handlers, in order: "b<first sample>" and "i".
class Received {
public:
  void buffer(const CapturedAudioBuffer& b) {
    EXPECT_FALSE(b.lease);
    const float first = static_cast<const float*>(b.buffer->audioBufferList()[0].data)[0];
    std::lock_guard lock(mutex_);
    log_.push_back("b" + std::to_string(static_cast<int>(first)));
    frames_.push_back(b.buffer->frameLength());
    changed_.notify_all();
  }
  void interrupted() {
    std::lock_guard lock(mutex_);
    log_.push_back("i");
    changed_.notify_all();
  }
  void health(const HealthEvent& event) {
    std::lock_guard lock(mutex_);
    health_.push_back(event);
    changed_.notify_all();
  }
  template <class P>
  bool waitFor(P predicate) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return predicate(log_, health_); });
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<std::uint32_t> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<HealthEvent> health() {
    std::lock_guard lock(mutex_);
    return health_;
  }
  void attach(SystemAudioCaptureService& service) {
    service.setOnBufferCaptured([this](const CapturedAudioBuffer& b) { buffer(b); });
    service.setOnCaptureInterrupted([this] { interrupted(); });
    service.setOnHealthEvent([this](const HealthEvent& e) { health(e); });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::vector<std::uint32_t> frames_;
  std::vector<HealthEvent> health_;
};

// A handler that, when armed, holds the delivery queue until released.
class Gate {
public:
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    entered_ = false;
    open_ = false;
  }
  void passThrough() {
    std::unique_lock lock(mutex_);
    if (!armed_) return;
    armed_ = false;
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool waitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool entered_ = false;
  bool open_ = false;
};

class SystemAudioCaptureServiceTest : public ::testing::Test {
protected:
  SystemAudioCaptureServiceConfiguration configuration() {
    SystemAudioCaptureServiceConfiguration c;
    c.healthNow = [clock = clock_] { return clock->now().time_since_epoch(); };
    c.healthTimerClock = clock_;
    return c;
  }
  std::unique_ptr<SystemAudioCaptureService> makeService() {
    auto service = std::make_unique<SystemAudioCaptureService>(backend_, configuration());
    received_.attach(*service);
    return service;
  }
  void expectNothingBuilt(const SystemAudioCaptureService& service) {
    EXPECT_TRUE(backend_->liveTaps().empty());
    EXPECT_TRUE(backend_->liveAggregateDevices().empty());
    EXPECT_TRUE(backend_->liveIOProcs().empty());
    EXPECT_TRUE(backend_->registrations().empty());
    EXPECT_FALSE(service.isRunning());
    EXPECT_FALSE(service.activeGenerationForTesting());
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<FakeSystemAudioTapBackend> backend_ = std::make_shared<FakeSystemAudioTapBackend>();
  Received received_;
};

TEST(SystemAudioTapOperationTest, RawValues) {
  EXPECT_EQ(systemAudioTapOperationFromRawValue("startDevice"), SystemAudioTapOperation::startDevice);
  for (auto operation : kAllSystemAudioTapOperations) {
    EXPECT_EQ(systemAudioTapOperationFromRawValue(rawValue(operation)), operation);
  }
  EXPECT_EQ(kAllSystemAudioTapOperations.size(), 12u);
  for (const char* text : {"", "StartDevice", "startDevice ", "CreateProcessTap"}) {
    EXPECT_FALSE(systemAudioTapOperationFromRawValue(text)) << text;
  }
  EXPECT_STREQ(SystemAudioCaptureError::audioSystem(SystemAudioTapOperation::readTapFormat, -50).what(),
               "System audio capture failed at readTapFormat (status -50)");
}

TEST(SystemAudioCaptureHandlersTest, HandlersAnswerOnlyForTheActiveGeneration) {
  SystemAudioCaptureHandlers handlers;
  handlers.setBufferCaptured([](const CapturedAudioBuffer&) {});
  handlers.setCaptureInterrupted([] {});
  handlers.setHealthEvent([](const HealthEvent&) {});
  EXPECT_FALSE(handlers.bufferCapturedFor(1));  // none active yet
  handlers.setActiveGeneration(2);
  EXPECT_FALSE(handlers.bufferCapturedFor(1));
  EXPECT_FALSE(handlers.captureInterruptedFor(1));
  EXPECT_FALSE(handlers.healthEventFor(1));
  EXPECT_TRUE(handlers.bufferCapturedFor(2));
  EXPECT_TRUE(handlers.captureInterruptedFor(2));
  EXPECT_TRUE(handlers.healthEventFor(2));
  handlers.clearActiveGenerationIf(1);
  EXPECT_EQ(handlers.activeGeneration(), 2u);
  handlers.clearActiveGenerationIf(2);
  EXPECT_FALSE(handlers.healthEventFor(2));
}

TEST(SystemAudioCaptureDeliveryPumpTest, AfterShutdownTheRingRefusesAndTheIOSideInterruptsSilently) {
  auto handlers = std::make_shared<SystemAudioCaptureHandlers>();
  int interruptions = 0;
  handlers->setCaptureInterrupted([&] { ++interruptions; });
  handlers->setActiveGeneration(1);
  const AudioFormat format = AudioFormat::float32Interleaved(48000, 2);
  auto pool = SystemAudioBufferPool::make(format, 480, 4);
  auto pump = SystemAudioCaptureDeliveryPump::make(4, handlers, nullptr, 1);
  SystemAudioCaptureCallbackContext context(format, pool, pump, 1, 2, 8, 1, false);
  pump->shutdown();
  pump->shutdown();
  auto lease = pool->acquire();
  ASSERT_TRUE(lease);
  CapturedAudioBuffer buffer;
  buffer.buffer = lease->buffer;
  buffer.lease = lease;
  EXPECT_FALSE(pump->enqueue(buffer));
  ASSERT_TRUE(buffer.lease);  // left to the caller
  buffer.lease->release();

  Cycle cycle(1, 2, 480, 1);
  context.handleIOCycle(cycle.input(), nullptr);
  EXPECT_TRUE(context.isInterrupted());
  EXPECT_FALSE(context.resume());
  runSynchronously(pump->queue(), [] {});
  EXPECT_EQ(interruptions, 0);  // a shut pump reports nothing more
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(pool->acquire()) << "slot " << i << " went home";
}

TEST_F(SystemAudioCaptureServiceTest, CycleShapes) {
  struct Row {
    const char* name;
    bool nonInterleaved;
    std::uint32_t buffers;
    std::uint32_t channels;
    std::uint32_t frames;
    std::uint32_t byteSize;  // of the first buffer when not 0
    bool delivered;
  };
  const std::vector<Row> rows = {
      {"interleaved stereo", false, 1, 2, 480, 0, true},
      {"interleaved, one frame", false, 1, 2, 1, 0, true},
      {"interleaved, two buffers", false, 2, 1, 480, 0, false},
      {"interleaved, one channel", false, 1, 1, 480, 0, false},
      {"interleaved, 4095 bytes", false, 1, 2, 512, 4095, false},
      {"interleaved, no bytes", false, 1, 2, 480, 0xFFFFFFFF, false},
      {"interleaved, more frames than a slot", false, 1, 2, 481, 0, false},
      {"non-interleaved stereo", true, 2, 1, 480, 0, true},
      {"non-interleaved, one buffer", true, 1, 2, 480, 0, false},
      {"non-interleaved, three buffers", true, 3, 1, 480, 0, false},
      {"non-interleaved, unequal buffers", true, 2, 1, 480, 400 * 4, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    backend_ = std::make_shared<FakeSystemAudioTapBackend>();
    backend_->setTapFormat(floatFormat(row.nonInterleaved));
    backend_->setBufferFrameSize(480);
    Received received;
    auto service = std::make_unique<SystemAudioCaptureService>(backend_, configuration());
    service->setOnBufferCaptured([&](const CapturedAudioBuffer& b) { received.buffer(b); });
    service->setOnCaptureInterrupted([&] { received.interrupted(); });
    service->start();
    Cycle cycle(row.buffers, row.channels, row.frames, 3);
    if (row.byteSize == 0xFFFFFFFF) {
      cycle.list[0].dataByteSize = 0;
    } else if (row.byteSize != 0) {
      cycle.list[0].dataByteSize = row.byteSize;
    }
    ASSERT_TRUE(backend_->runIOCycle(cycle.input()));
    // Interrupted is final: a good cycle afterwards brings nothing.
    Cycle good(row.nonInterleaved ? 2 : 1, row.nonInterleaved ? 1 : 2, 480, 4);
    backend_->runIOCycle(good.input());
    service->stop();
    if (row.delivered) {
      EXPECT_EQ(received.log(), (std::vector<std::string>{"b3", "b4"}));
      EXPECT_EQ(received.frames(), (std::vector<std::uint32_t>{row.frames, 480}));
    } else {
      EXPECT_EQ(received.log(), std::vector<std::string>{"i"});
    }
  }
}

TEST_F(SystemAudioCaptureServiceTest, AbsentInputInterruptsOnce) {
  auto service = makeService();
  service->start();
  backend_->runIOCycle(std::nullopt);
  backend_->runIOCycle(std::nullopt);
  ASSERT_TRUE(received_.waitFor([](auto& log, auto&) { return log.size() == 1; }));
  service->callbackContextForTesting()->interrupt();  // a second interrupt signals nothing
  service->stop();
  EXPECT_EQ(received_.log(), std::vector<std::string>{"i"});
}

TEST_F(SystemAudioCaptureServiceTest, ABlockedQueueRunsThePoolDryAndInterruptsAfterTheQueuedBuffers) {
  Gate gate;
  auto service = std::make_unique<SystemAudioCaptureService>(backend_, configuration());
  service->setOnBufferCaptured([&](const CapturedAudioBuffer& b) {
    gate.passThrough();
    received_.buffer(b);
  });
  service->setOnCaptureInterrupted([&] { received_.interrupted(); });
  service->start();

  gate.arm();
  Cycle first(1, 2, 480, 1);
  backend_->runIOCycle(first.input());
  ASSERT_TRUE(gate.waitEntered());
  for (int i = 2; i <= 140; ++i) {
    Cycle cycle(1, 2, 480, static_cast<float>(i));
    backend_->runIOCycle(cycle.input());
    // Cycle 131 finds no free slot; from then on cycles return at once.
    EXPECT_EQ(service->callbackContextForTesting()->isInterrupted(), i >= 131) << "cycle " << i;
  }
  gate.open();
  ASSERT_TRUE(received_.waitFor([](auto& log, auto&) { return !log.empty() && log.back() == "i"; }));
  std::vector<std::string> expected;
  for (int i = 1; i <= 130; ++i) expected.push_back("b" + std::to_string(i));
  expected.push_back("i");
  EXPECT_EQ(received_.log(), expected);

  // Interrupted is final for the build; a rebuild brings audio back.
  try {
    service->resume();
    ADD_FAILURE() << "resumed";
  } catch (const SystemAudioCaptureError& error) {
    EXPECT_EQ(error, SystemAudioCaptureError::audioSystem(SystemAudioTapOperation::resumeInterruptedCapture,
                                                          audio_status::notRunning));
  }
  EXPECT_EQ(service->restartCapture(1, false), 2u);
  Cycle again(1, 2, 480, 500);
  backend_->runIOCycle(again.input());
  service->stop();
  EXPECT_EQ(received_.log().back(), "b500");
}

TEST_F(SystemAudioCaptureServiceTest, ARestartDropsQueuedBuffersAndStopDeliversThem) {
  Gate gate;
  auto service = std::make_unique<SystemAudioCaptureService>(backend_, configuration());
  service->setOnBufferCaptured([&](const CapturedAudioBuffer& b) {
    gate.passThrough();
    received_.buffer(b);
  });
  // Teardown stops the device before it shuts the pump: the queue runs on from there.
  backend_->setOnStopDevice([&] { gate.open(); });
  service->start();

  auto queueWhileBlocked = [&](int from, int to) {
    gate.arm();
    for (int i = from; i <= to; ++i) {
      Cycle cycle(1, 2, 480, static_cast<float>(i));
      backend_->runIOCycle(cycle.input());
      if (i == from) {
        ASSERT_TRUE(gate.waitEntered());
      }
    }
  };
  queueWhileBlocked(1, 6);
  EXPECT_EQ(service->restartCapture(1, false), 2u);
  EXPECT_EQ(received_.log(), std::vector<std::string>{"b1"});  // 2 to 6 were of the old build

  queueWhileBlocked(7, 12);
  service->stop();
  EXPECT_EQ(received_.log(), (std::vector<std::string>{"b1", "b7", "b8", "b9", "b10", "b11", "b12"}));
  expectNothingBuilt(*service);
}

TEST_F(SystemAudioCaptureServiceTest, ControlSurfaceAndStaleRestarts) {
  auto service = makeService();
  EXPECT_EQ(service->source(), AudioInputSource::systemAudio);
  service->pause();  // before any start: nothing, no error
  service->resume();
  service->start();
  service->start();
  EXPECT_EQ(service->captureGeneration(), 1u);
  ASSERT_EQ(backend_->liveAggregateDevices().size(), 1u);
  const auto first = backend_->liveAggregateDevices()[0];
  EXPECT_EQ(first.name, "Korvello System Audio Tap");
  EXPECT_TRUE(first.uid.starts_with("com.korvello.systemaudiotap."));
  EXPECT_EQ(first.taps, (std::vector<SystemAudioSubTap>{{"fake.monitor", true}}));
  EXPECT_FALSE(first.tapAutostart);
  EXPECT_TRUE(first.isPrivate);

  service->pause();
  Cycle dropped(1, 2, 480, 1);
  backend_->runIOCycle(dropped.input());
  service->resume();
  Cycle kept(1, 2, 480, 2);
  backend_->runIOCycle(kept.input());
  // Delivered before the restart begins: what is still queued then is dropped.
  ASSERT_TRUE(received_.waitFor([](auto& log, auto&) { return log.size() == 1; }));

  EXPECT_EQ(service->restartCapture(1, false), 2u);
  const auto second = backend_->liveAggregateDevices();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0].uid, first.uid);
  EXPECT_EQ(service->restartCapture(1, false), 2u);  // stale: nothing changes
  EXPECT_EQ(backend_->liveAggregateDevices(), second);
  EXPECT_EQ(service->activeGenerationForTesting(), 2u);
  Cycle afterStale(1, 2, 480, 3);
  backend_->runIOCycle(afterStale.input());
  ASSERT_TRUE(received_.waitFor([](auto& log, auto&) { return log.size() == 2; }));

  // A restart that starts paused takes no audio until resumed.
  EXPECT_EQ(service->restartCapture(2, true), 3u);
  Cycle whilePaused(1, 2, 480, 4);
  backend_->runIOCycle(whilePaused.input());
  EXPECT_FALSE(service->healthMonitor()->state().isLivenessEnabled);
  service->resume();
  EXPECT_TRUE(service->healthMonitor()->state().isLivenessEnabled);
  Cycle resumed(1, 2, 480, 5);
  backend_->runIOCycle(resumed.input());
  service->stop();
  service->stop();
  EXPECT_EQ(received_.log(), (std::vector<std::string>{"b2", "b3", "b5"}));
  expectNothingBuilt(*service);
  EXPECT_FALSE(service->healthMonitor());
}

TEST_F(SystemAudioCaptureServiceTest, AStartFailingAtAnyStepLeavesNothingBuilt) {
  struct Row {
    const char* name;
    std::function<void(FakeSystemAudioTapBackend&, SystemAudioCaptureServiceConfiguration&)> arrange;
    SystemAudioTapOperation operation;
    std::int32_t status;
  };
  using Fake = FakeSystemAudioTapBackend;
  using Config = SystemAudioCaptureServiceConfiguration;
  auto format = [](auto change) {
    return [change](Fake& fake, Config&) {
      auto d = floatFormat(false);
      change(d);
      fake.setTapFormat(d);
    };
  };
  const std::int32_t badObject = audio_status::badObject;
  const std::vector<Row> rows = {
      {"tap", [](Fake& f, Config&) { f.fail("createProcessTap", 5); }, SystemAudioTapOperation::createProcessTap, 5},
      {"tap ID 0", [](Fake& f, Config&) { f.returnZeroID("createProcessTap"); },
       SystemAudioTapOperation::createProcessTap, badObject},
      {"tap UID", [](Fake& f, Config&) { f.fail("readTapUID", 6); }, SystemAudioTapOperation::readTapUID, 6},
      {"tap format", [](Fake& f, Config&) { f.fail("readTapFormat", 7); }, SystemAudioTapOperation::readTapFormat, 7},
      {"not linear PCM", format([](auto& d) { d.formatID = fourCharCode("aac "); }),
       SystemAudioTapOperation::readTapFormat, -50},
      {"no bytes per frame", format([](auto& d) { d.bytesPerFrame = 0; }), SystemAudioTapOperation::readTapFormat, -50},
      {"no channels", format([](auto& d) { d.channelsPerFrame = 0; }), SystemAudioTapOperation::readTapFormat, -50},
      {"24-bit samples", format([](auto& d) { d.bitsPerChannel = 24; }), SystemAudioTapOperation::readTapFormat, -50},
      {"aggregate", [](Fake& f, Config&) { f.fail("createAggregateDevice", 8); },
       SystemAudioTapOperation::createAggregateDevice, 8},
      {"aggregate ID 0", [](Fake& f, Config&) { f.returnZeroID("createAggregateDevice"); },
       SystemAudioTapOperation::createAggregateDevice, badObject},
      {"frame size", [](Fake& f, Config&) { f.fail("readBufferFrameSize", 9); },
       SystemAudioTapOperation::readAggregateBufferFrameSize, 9},
      {"frame size 0", [](Fake& f, Config&) { f.setBufferFrameSize(0); },
       SystemAudioTapOperation::readAggregateBufferFrameSize, -50},
      {"pool", [](Fake&, Config& c) { c.poolCapacity = 0; }, SystemAudioTapOperation::prepareBufferPool, -108},
      {"listener", [](Fake& f, Config&) { f.failAddListener(audio_selector::deviceIsAlive, 10); },
       SystemAudioTapOperation::registerHealthListener, 10},
      {"default output", [](Fake& f, Config&) { f.setDefaultOutputDevice(41, 11); },
       SystemAudioTapOperation::readDefaultOutputDevice, 11},
      {"IO procedure", [](Fake& f, Config&) { f.fail("createIOProcID", 12); }, SystemAudioTapOperation::createIOProc, 12},
      {"IO procedure ID 0", [](Fake& f, Config&) { f.returnZeroID("createIOProcID"); },
       SystemAudioTapOperation::createIOProc, badObject},
      {"device start", [](Fake& f, Config&) { f.fail("startDevice", 13); }, SystemAudioTapOperation::startDevice, 13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    backend_ = std::make_shared<FakeSystemAudioTapBackend>();
    auto config = configuration();
    row.arrange(*backend_, config);
    SystemAudioCaptureService service(backend_, config);
    try {
      service.start();
      ADD_FAILURE() << "started";
    } catch (const SystemAudioCaptureError& error) {
      EXPECT_EQ(error, SystemAudioCaptureError::audioSystem(row.operation, row.status));
    }
    expectNothingBuilt(service);
    EXPECT_FALSE(service.healthMonitor());
    EXPECT_EQ(service.captureGeneration(), 1u);
    EXPECT_EQ(clock_->sleeperCount(), 0u);  // no health timer left behind
  }
}

TEST_F(SystemAudioCaptureServiceTest, AFailedRestartInvalidatesTheMonitor) {
  auto service = makeService();
  service->start();
  auto monitor = service->healthMonitor();
  backend_->fail("startDevice", 13);
  EXPECT_THROW(service->restartCapture(1, false), SystemAudioCaptureError);
  EXPECT_TRUE(monitor->isInvalidated());
  EXPECT_FALSE(service->healthMonitor());
  EXPECT_EQ(service->captureGeneration(), 2u);
  expectNothingBuilt(*service);
}

TEST_F(SystemAudioCaptureServiceTest, HealthEventsReachTheHandlerOfTheirGeneration) {
  auto service = makeService();
  service->start();
  Cycle signal(1, 2, 480, 1);
  backend_->runIOCycle(signal.input());
  ASSERT_TRUE(received_.waitFor([](auto& log, auto&) { return log.size() == 1; }));
  // The capture stream died: one structural event, a recovery request at the next tick.
  const std::uint32_t aggregate = service->listenerRegistryForTesting()->registrations()[3].objectID;
  backend_->fire(aggregate, audio_selector::deviceIsAlive);
  runSynchronously(service->healthMonitor()->queue(), [] {});
  clock_->advance(1s);
  ASSERT_TRUE(received_.waitFor([](auto&, auto& health) { return health.size() == 1; }));
  EXPECT_EQ(received_.health()[0], HealthEvent::recoveryRequested(SystemAudioCaptureHealthState::RecoveryReason::structuralEvent, 1));

  EXPECT_EQ(service->restartCapture(1, false), 2u);
  Cycle silence(1, 2, 480, 0);
  backend_->runIOCycle(silence.input());
  Cycle back(1, 2, 480, 2);
  backend_->runIOCycle(back.input());
  backend_->runIOCycle(back.input());
  ASSERT_TRUE(received_.waitFor([](auto& log, auto&) { return log.size() == 4; }));
  service->stop();
  EXPECT_EQ(received_.health(),
            (std::vector<HealthEvent>{HealthEvent::recoveryRequested(SystemAudioCaptureHealthState::RecoveryReason::structuralEvent, 1),
                                HealthEvent::signalConfirmed(2)}));
}

TEST_F(SystemAudioCaptureServiceTest, AServiceReleasedWhileRunningStillTearsDown) {
  testing::CapturingLogSink log;
  auto stopped = makeService();
  stopped->start();
  stopped->stop();
  stopped.reset();
  EXPECT_FALSE(log.contains("released while running"));

  auto running = makeService();
  running->start();
  Cycle queued(1, 2, 480, 9);
  backend_->runIOCycle(queued.input());
  running.reset();
  EXPECT_TRUE(backend_->liveTaps().empty());
  EXPECT_TRUE(backend_->liveAggregateDevices().empty());
  EXPECT_TRUE(backend_->liveIOProcs().empty());
  EXPECT_TRUE(backend_->registrations().empty());
  EXPECT_FALSE(backend_->isDeviceStarted());
  EXPECT_TRUE(log.contains("System audio capture released while running", LogLevel::error));
  EXPECT_EQ(received_.log(), std::vector<std::string>{"b9"});
}

}  // namespace
}  // namespace korvello
