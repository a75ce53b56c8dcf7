/*
 * Runs the capture unit against a private PulseAudio server whose pipe sources play samples
 * written by the test. The usual path is to look up a source's device ID, bring the unit up with
 * startUnit, write samples and wait on the Recorder, whose onInput runs inside the unit's input
 * callback and renders back from that same unit. The Recorder's mutex guards all its counters, so
 * a test reads them through waitFor or under that lock. The tests cover exact sample delivery, the
 * checks between set-up steps, and a stream that ends because its source or its server disappears.
 */
#include "platform/audio/production_direct_capture_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/testing/capturing_log_sink.h"
#include "platform/audio/audio_property.h"
#include "platform/audio/production_audio_device_backend.h"
#include "platform/audio/testing/private_pulse_audio_server.h"

namespace korvello {
namespace {

using testing::PrivatePulseAudioServer;

// Asks the server afresh on each call, so a test can also use it to see that a source has gone. A
// device whose UID cannot be read is skipped, and 0 means that no device has this UID.
std::uint32_t deviceIDOf(const std::string& serverAddress, const std::string& uid) {
  ProductionAudioDeviceBackend devices(serverAddress);
  std::vector<std::uint32_t> ids;
  EXPECT_EQ(devices.readDeviceIDs(audio_object::system, ids), 0);
  for (auto id : ids) {
    std::string candidate;
    if (devices.readDeviceUID(id, candidate) == 0 && candidate == uid) return id;
  }
  return 0;
}

// Collects what the unit renders, as a capture's callback would: into
// storage made beforehand, without allocating on the server's thread.
struct Recorder {
  explicit Recorder(std::size_t capacity) : samples(capacity) {}

  // Runs while the unit is calling back, with the mutex held through the render, so a waiting test
  // sees count and samples change together.
  std::int32_t onInput(DirectCaptureBackend& backend, const AudioTimeStamp& time, std::uint32_t frames) {
    std::lock_guard lock(mutex);
    ++callbacks;
    maximumSeen = std::max(maximumSeen, frames);
    // The sample time must equal the frames stored so far: after two slices of 480 the next has to
    // say 960. A gap or a repeat clears the flag for good.
    if (!time.hasSampleTime() || time.sampleTime != static_cast<double>(count)) continuous = false;
    if (time.hasHostTime()) ++hostTimes;
    // Checked before rendering, since the buffer points straight into samples and a slice past the
    // end would write beyond it.
    if (count + frames > samples.size()) return audio_status::paramError;
    // One channel, so frames and floats are the same count: 480 frames are 1920 bytes, placed
    // right after what is already stored.
    MutableAudioBuffer buffer{1, static_cast<std::uint32_t>(frames * sizeof(float)), samples.data() + count};
    std::uint32_t flags = 0;
    std::int32_t status = backend.render(flags, time, frames, MutableAudioBufferList(&buffer, 1));
    // A failed render leaves count alone, so the stored samples stay contiguous and the status is
    // kept for the test to wait on.
    if (status != 0) {
      lastFailure = status;
    } else {
      count += frames;
    }
    changed.notify_all();
    return status;
  }

  // The condition runs with the mutex held and may read the fields directly. The result is false
  // if it still does not hold after 20 seconds.
  bool waitFor(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), condition);
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<float> samples;
  std::size_t count = 0;
  int callbacks = 0;
  int hostTimes = 0;
  std::uint32_t maximumSeen = 0;
  bool continuous = true;
  std::int32_t lastFailure = 0;
};

// Brings the unit up to a started stream on `deviceID`.
void startUnit(ProductionDirectCaptureBackend& unit, std::uint32_t deviceID, Recorder& recorder,
               AudioFormat& format, std::uint32_t& maximumFrames) {
  // Results go out through references because the ASSERT macros need a function that returns void.
  ASSERT_EQ(unit.createCaptureUnit(), 0);
  ASSERT_EQ(unit.enableInput(), 0);
  ASSERT_EQ(unit.disableOutput(), 0);
  ASSERT_EQ(unit.selectDevice(deviceID), 0);
  ASSERT_EQ(unit.verifyDevice(deviceID), 0);
  ASSERT_EQ(unit.inputFormat(1, format), 0);
  // The source's own format is handed back as the client format. This has to come before
  // configureMaximumFrames, which refuses a unit without one.
  ASSERT_EQ(unit.setClientFormat(format), 0);
  ASSERT_EQ(unit.configureMaximumFrames(deviceID, maximumFrames), 0);
  ASSERT_EQ(unit.installInputCallback([&](std::uint32_t&, const AudioTimeStamp& time, std::uint32_t frames) {
    return recorder.onInput(unit, time, frames);
  }),
            0);
  ASSERT_EQ(unit.initialize(), 0);
  ASSERT_EQ(unit.start(), 0);
}

TEST(ProductionDirectCaptureBackendTest, DeliversTheSourceSampleExactInSlicesOfTheFragmentSize) {
  PrivatePulseAudioServer server;
  auto mic = server.addPipeSource("usb-mic", "USB Mic", 48000, 1, {"device.bus=usb"});
  const std::uint32_t deviceID = deviceIDOf(server.serverAddress(), "usb-mic");
  ASSERT_NE(deviceID, 0u);

  ProductionDirectCaptureBackend unit(server.serverAddress());
  Recorder recorder(48000);
  AudioFormat format;
  std::uint32_t maximumFrames = 0;
  startUnit(unit, deviceID, recorder, format, maximumFrames);
  EXPECT_EQ(format, AudioFormat::float32Interleaved(48000, 1));
  EXPECT_GT(maximumFrames, 0u);

  // Values spread over the whole 16-bit range, the extremes included: each
  // must come out as exactly value / 32768, in order.
  std::vector<std::int16_t> samples = {-32768, 32767, 0, -1, 1};
  // The product is cut to 16 bits and read as signed: i = 5 gives 39595, stored as -25941. The
  // multiplier is odd, so these values do not repeat within 65536 steps and a lost or swapped
  // sample shows.
  for (std::uint32_t i = 0; samples.size() < 12000; ++i) {
    samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(i * 7919u)));
  }
  server.writeToPipeSource(mic, samples);
  ASSERT_TRUE(recorder.waitFor([&] { return recorder.count >= samples.size(); }));

  std::lock_guard lock(recorder.mutex);
  // Equality rather than a lower bound, so frames that were never written would fail the test too.
  ASSERT_EQ(recorder.count, samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // An exact comparison is sound here: a 16-bit integer divided by a power of two fits a float
    // without rounding.
    ASSERT_EQ(recorder.samples[i], static_cast<float>(samples[i]) / 32768.0f) << "sample " << i;
  }
  EXPECT_LE(recorder.maximumSeen, maximumFrames);
  // No slice may exceed maximumFrames, which bounds the callbacks from below: 12000 samples at 480
  // frames each need at least 25.
  EXPECT_GE(recorder.callbacks, static_cast<int>(samples.size() / maximumFrames));
  EXPECT_TRUE(recorder.continuous);
  EXPECT_GT(recorder.hostTimes, 0);
}

TEST(ProductionDirectCaptureBackendTest, StepsCheckTheirUnitDeviceAndFormat) {
  PrivatePulseAudioServer server;
  server.addPipeSource("usb-mic", "USB Mic", 44100, 2, {"device.bus=usb"});
  server.addPipeSource("other-mic", "Other Mic", 48000, 1, {"device.bus=usb"});
  const std::uint32_t deviceID = deviceIDOf(server.serverAddress(), "usb-mic");
  const std::uint32_t otherID = deviceIDOf(server.serverAddress(), "other-mic");

  ProductionDirectCaptureBackend unit(server.serverAddress());
  AudioFormat format;
  std::uint32_t frames = 0;
  // Before createCaptureUnit there is no unit to act on, so each step tried here answers
  // badObject.
  EXPECT_EQ(unit.enableInput(), audio_status::badObject);
  EXPECT_EQ(unit.selectDevice(deviceID), audio_status::badObject);
  EXPECT_EQ(unit.inputFormat(1, format), audio_status::badObject);
  // Tear-down of what never happened changes nothing and logs nothing.
  {
    testing::CapturingLogSink logs;
    unit.stop();
    unit.uninitialize();
    unit.dispose();
    EXPECT_TRUE(logs.lines().empty());
  }

  ASSERT_EQ(unit.createCaptureUnit(), 0);
  // The failed selection must not spoil the unit: the next line selects a real device on it.
  EXPECT_NE(unit.selectDevice(9999), 0);
  ASSERT_EQ(unit.selectDevice(deviceID), 0);
  EXPECT_EQ(unit.verifyDevice(otherID), audio_status::paramError);
  EXPECT_EQ(unit.verifyDevice(deviceID), 0);
  EXPECT_EQ(unit.inputFormat(0, format), audio_status::paramError);
  ASSERT_EQ(unit.inputFormat(1, format), 0);
  EXPECT_EQ(format, AudioFormat::float32Interleaved(44100, 2));
  // Rate and channels match, but the planar layout is refused. The refusal must not store a
  // format, which the next check relies on.
  EXPECT_EQ(unit.setClientFormat(AudioFormat::float32NonInterleaved(44100, 2)), audio_status::paramError);
  EXPECT_EQ(unit.configureMaximumFrames(deviceID, frames), audio_status::paramError);  // no client format yet
  ASSERT_EQ(unit.setClientFormat(format), 0);
  ASSERT_EQ(unit.configureMaximumFrames(deviceID, frames), 0);
  EXPECT_GT(frames, 0u);
  unit.dispose();
  // Disposing puts the unit back to where it was before createCaptureUnit.
  EXPECT_EQ(unit.verifyDevice(deviceID), audio_status::badObject);

  // A unit on a server that is not there cannot be made.
  ProductionDirectCaptureBackend nowhere("unix:/nonexistent/korvello/native");
  EXPECT_NE(nowhere.createCaptureUnit(), 0);
}

TEST(ProductionDirectCaptureBackendTest, AnEndedStreamFailsTheNextRenderUnlessItsSourceWentAway) {
  // Held by pointer so that the test can destroy the server while a unit is still connected to it.
  auto server = std::make_unique<PrivatePulseAudioServer>();
  auto mic = server->addPipeSource("usb-mic", "USB Mic", 48000, 1, {"device.bus=usb"});
  auto spare = server->addPipeSource("spare-mic", "Spare Mic", 48000, 1, {"device.bus=usb"});
  // With the spare source as default, a stream that the server moved would land there and record
  // the noise written below.
  server->setDefaultSource("spare-mic");

  // Its source unplugged: the stream is not moved to the default source and
  // reports nothing itself (the device monitor does).
  {
    const std::uint32_t deviceID = deviceIDOf(server->serverAddress(), "usb-mic");
    ProductionDirectCaptureBackend unit(server->serverAddress());
    Recorder recorder(48000);
    AudioFormat format;
    std::uint32_t frames = 0;
    startUnit(unit, deviceID, recorder, format, frames);
    server->unloadModule(mic.module);
    std::vector<std::int16_t> noise(4800, 1000);
    server->writeToPipeSource(spare, noise);
    EXPECT_EQ(deviceIDOf(server->serverAddress(), "usb-mic"), 0u);
    // An empty list shows that the stream has ended on the server and was not attached elsewhere.
    EXPECT_EQ(server->pactl({"list", "short", "source-outputs"}), "");
    unit.stop();
    unit.uninitialize();
    unit.dispose();
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.lastFailure, 0);
    // Nothing was written to the unplugged source, so any frame here would have come from the
    // spare one.
    EXPECT_EQ(recorder.count, 0u);
  }

  // The server gone: the capture hears of it through a failing render, and
  // tear-down still completes.
  const std::uint32_t deviceID = deviceIDOf(server->serverAddress(), "spare-mic");
  ProductionDirectCaptureBackend unit(server->serverAddress());
  Recorder recorder(48000);
  AudioFormat format;
  std::uint32_t frames = 0;
  startUnit(unit, deviceID, recorder, format, frames);
  server.reset();
  // The failure arrives as an input callback whose render returns the error; onInput stores it and
  // wakes this wait.
  ASSERT_TRUE(recorder.waitFor([&] { return recorder.lastFailure != 0; }));
  unit.stop();
  unit.uninitialize();
  unit.dispose();
}

}  // namespace
}  // namespace korvello
