/*
 * Drives the tap backend through one long scenario on a private PulseAudio server: tap the default
 * sink, open the capture stream, change the default output, remove the sinks, kill the server.
 * Each stage builds on the server state left by the one before, so the order of the steps matters.
 * Listener and IO callbacks record what they saw in one mutex-guarded struct, and the test body
 * waits on its condition variable before it checks results.
 */
#include "platform/audio/production_system_audio_tap_backend.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "core/concurrency/serial_queue.h"
#include "platform/audio/production_audio_device_backend.h"
#include "platform/audio/testing/private_pulse_audio_server.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;
using testing::PrivatePulseAudioServer;

// Which listeners ran, and how many IO cycles came without input.
struct Seen {
  void note(std::uint32_t selector) {
    std::lock_guard lock(mutex);
    // A set keeps one entry per selector, so repeated notifications look the same as one. A wait
    // therefore succeeds at once if the selector has been seen at any earlier point in the test.
    selectors.insert(selector);
    changed.notify_all();
  }
  bool waitFor(std::uint32_t selector) {
    std::unique_lock lock(mutex);
    // The predicate form also covers a notification that came before the wait began. After ten
    // seconds without one it returns false, which fails the caller's assertion instead of hanging
    // the test.
    return changed.wait_for(lock, 10s, [&] { return selectors.contains(selector); });
  }
  bool waitForLostInput() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return cyclesWithoutInput > 0; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::uint32_t> selectors;  // guarded by mutex
  int cycles = 0;                     // guarded by mutex
  int cyclesWithoutInput = 0;         // guarded by mutex
};

TEST(ProductionSystemAudioTapBackendTest, TapCaptureStreamAndListenersOnAPrivateServer) {
  PrivatePulseAudioServer server;
  // The two sinks differ in rate, 44100 against 48000, so the format check further down also shows
  // which of them was tapped.
  server.addNullSink("speakers", "Speakers", 44100, 2);
  const std::uint32_t headsetModule = server.addNullSink("headset", "Headset", 48000, 2);
  server.setDefaultSink("speakers");
  ProductionSystemAudioTapBackend backend(server.serverAddress());

  // The tap is the default sink's monitor, at the sink's rate.
  std::uint32_t tapID = 0;
  ASSERT_EQ(backend.createProcessTap(SystemAudioTapDescription{}, tapID), 0);
  std::string uid;
  ASSERT_EQ(backend.readTapUID(tapID, uid), 0);
  EXPECT_EQ(uid, "speakers.monitor");
  std::uint32_t monitorDevice = 0;
  // A second, independent backend on the same server supplies the expected ID. If no source
  // carries the monitor's name, monitorDevice stays 0 and the comparison below fails, because a
  // tap ID is an index plus one.
  ProductionAudioDeviceBackend devices(server.serverAddress());
  std::vector<std::uint32_t> ids;
  ASSERT_EQ(devices.readDeviceIDs(audio_object::system, ids), 0);
  for (auto id : ids) {
    std::string name;
    if (devices.readDeviceUID(id, name) == 0 && name == "speakers.monitor") monitorDevice = id;
  }
  EXPECT_EQ(tapID, monitorDevice);  // the same ID as the device layer gives it
  AudioStreamDescription format;
  ASSERT_EQ(backend.readTapFormat(tapID, format), 0);
  EXPECT_EQ(format.sampleRate, 44100);
  EXPECT_EQ(format.formatID, AudioStreamDescription::linearPCM);
  EXPECT_EQ(format.channelsPerFrame, 2u);
  // Two channels of 4-byte floats make 8 bytes. Because the samples are interleaved, one frame
  // covers both channels.
  EXPECT_EQ(format.bytesPerFrame, 8u);
  EXPECT_EQ(format.formatFlags & AudioStreamDescription::isNonInterleaved, 0u);

  // The capture stream: visible only as a source output, under its name.
  SystemAudioAggregateDescription description{"Korvello System Audio Tap", "com.korvello.systemaudiotap.X",
                                              {{uid, true}}, false, true};
  std::uint32_t deviceID = 0;
  ASSERT_EQ(backend.createAggregateDevice(description, deviceID), 0);
  EXPECT_NE(deviceID, 0u);
  EXPECT_NE(server.pactl({"list", "source-outputs"}).find("Korvello System Audio Tap"), std::string::npos);
  // Capturing must not look like playback: with nothing else playing, the server lists no sink
  // inputs even though the stream exists.
  EXPECT_TRUE(server.pactl({"list", "short", "sink-inputs"}).empty());
  std::uint32_t frames = 0;
  ASSERT_EQ(backend.readBufferFrameSize(deviceID, frames), 0);
  EXPECT_GT(frames, 0u);
  std::uint32_t output = 0;
  ASSERT_EQ(backend.readDefaultOutputDevice(output), 0);
  EXPECT_NE(output, 0u);

  Seen seen;
  SerialQueue queue("com.korvello.system-audio-health");
  struct Registered {
    std::uint32_t object;
    std::uint32_t selector;
    SystemAudioTapBackend::ListenerRef listener;
  };
  std::vector<Registered> registered;
  auto listen = [&](std::uint32_t object, std::uint32_t selector) {
    // The listener is kept in `registered` because removal at the end passes the same reference
    // that was added.
    auto listener = std::make_shared<const SystemAudioTapBackend::Listener>(
        [&seen, selector](std::span<const AudioPropertyAddress>) { seen.note(selector); });
    const std::int32_t status =
        backend.addPropertyListener(object, {selector, audio_scope::global, kAudioElementMain}, queue, listener);
    // Only accepted registrations are remembered, so the two deliberately rejected ones below are
    // not removed later.
    if (status == 0) registered.push_back({object, selector, listener});
    return status;
  };
  EXPECT_EQ(listen(audio_object::system, audio_selector::serviceRestarted), 0);
  EXPECT_EQ(listen(audio_object::system, audio_selector::defaultOutputDevice), 0);
  EXPECT_EQ(listen(output, audio_selector::nominalSampleRate), 0);
  EXPECT_EQ(listen(deviceID, audio_selector::deviceIsAlive), 0);
  EXPECT_EQ(listen(tapID, audio_selector::tapFormat), 0);
  // An object ID that belongs to nothing is refused as a bad object, while a known object with an
  // unsupported selector is refused as an unknown property.
  EXPECT_EQ(listen(deviceID + 1, audio_selector::deviceIsAlive), audio_status::badObject);
  EXPECT_EQ(listen(audio_object::system, audio_selector::devices), audio_status::unknownProperty);

  std::uint32_t procID = 0;
  ASSERT_EQ(backend.createIOProcID(
                deviceID,
                [&seen](std::optional<std::span<const AudioInputBuffer>> input, const AudioTimeStamp*) {
                  // The counters are shared with the waiting test body, so they change under the
                  // same mutex that its predicates read them with.
                  std::lock_guard lock(seen.mutex);
                  ++seen.cycles;
                  if (!input) ++seen.cyclesWithoutInput;
                  seen.changed.notify_all();
                },
                procID),
            0);
  ASSERT_EQ(backend.startDevice(deviceID, procID), 0);
  {
    // The sink's silence arrives in slices of at most the buffer frame size.
    std::unique_lock lock(seen.mutex);
    ASSERT_TRUE(seen.changed.wait_for(lock, 10s, [&] { return seen.cycles > 0; }));
  }

  // Another default output.
  server.setDefaultSink("headset");
  ASSERT_TRUE(seen.waitFor(audio_selector::defaultOutputDevice));
  std::uint32_t newOutput = 0;
  ASSERT_EQ(backend.readDefaultOutputDevice(newOutput), 0);
  // The old ID still names the sink being tapped, so a different ID here shows that the default
  // moved while the tap did not.
  EXPECT_NE(newOutput, output);
  {
    std::lock_guard lock(seen.mutex);
    // A new default alone must not end the running stream, since it stays on the monitor it was
    // opened for.
    EXPECT_FALSE(seen.selectors.contains(audio_selector::deviceIsAlive));
  }

  // The tapped sink goes away: the stream dies, and its IO procedure hears of it once.
  server.unloadModule(headsetModule);
  server.setDefaultSink("speakers");
  // Unloading by module name rather than by index removes every null sink still loaded, including
  // the tapped one.
  server.pactl({"unload-module", "module-null-sink"});
  ASSERT_TRUE(seen.waitFor(audio_selector::deviceIsAlive));
  ASSERT_TRUE(seen.waitForLostInput());
  EXPECT_EQ(backend.stopDevice(deviceID, procID), 0);
  EXPECT_EQ(backend.destroyIOProcID(deviceID, procID), 0);
  {
    std::lock_guard lock(seen.mutex);
    // Checked after the IO procedure is destroyed, so the count is final: one cycle without input
    // for the lost stream, not one for each failed slice.
    EXPECT_EQ(seen.cyclesWithoutInput, 1);
  }
  EXPECT_EQ(backend.destroyAggregateDevice(deviceID), 0);
  EXPECT_EQ(backend.destroyProcessTap(tapID), 0);

  // The server goes away: the connection's end is a restart of the service.
  ::kill(server.pid(), SIGKILL);
  // The kill gives the server no chance to say goodbye, so the listener has to be triggered by the
  // connection breaking.
  ASSERT_TRUE(seen.waitFor(audio_selector::serviceRestarted));
  // The query has to report an error here. Answering false would claim that no other process
  // plays, which nobody can know without a server.
  EXPECT_FALSE(backend.isAnyOtherProcessRunningOutput(::getpid()).has_value());
  for (const auto& r : registered) {
    // Removal is expected to succeed even for listeners whose tap or device was destroyed earlier
    // and whose server is gone.
    EXPECT_EQ(backend.removePropertyListener(r.object, {r.selector, audio_scope::global, kAudioElementMain}, queue,
                                             r.listener),
              0);
  }
}

}  // namespace
}  // namespace korvello
