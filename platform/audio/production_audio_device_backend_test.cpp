/*
 * Runs the device backend against private PulseAudio servers, so sources, default and failures are
 * under the tests' control. A test shapes the server by loading modules, opens the backend on that
 * server's address and compares what the interface reads with what was loaded. Where listeners
 * matter, the test hands over a serial queue and waits on an event or polls a record, since
 * notices arrive on another thread. The last two tests take the server away while the backend
 * lives on, one by leaving a scope and one by killing and restarting it.
 */
#include "platform/audio/production_audio_device_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/concurrency/run_synchronously.h"
#include "core/concurrency/serial_queue.h"
#include "core/concurrency/testing/event.h"
#include "platform/audio/testing/private_pulse_audio_server.h"

namespace korvello {
namespace {

using testing::Event;
using testing::PrivatePulseAudioServer;

// One device's answers to the four per-device reads, gathered so that a test can compare them
// together.
struct Described {
  std::string uid;
  std::string name;
  std::uint32_t transport = 0;
  std::uint32_t streamBytes = 0;
};

// Reads the device list, then queries each ID, and keys the result by UID because IDs are the
// server's choice and unknown to the tests. Two devices with the same UID would collapse into one
// entry, which the caller's size check then exposes. The checks are EXPECT because a fatal ASSERT
// can't be used in a function that returns a value.
std::map<std::string, std::pair<std::uint32_t, Described>> describeAll(AudioDeviceBackend& backend) {
  std::vector<std::uint32_t> ids;
  EXPECT_EQ(backend.readDeviceIDs(audio_object::system, ids), 0);
  std::map<std::string, std::pair<std::uint32_t, Described>> byUID;
  for (auto id : ids) {
    Described d;
    EXPECT_EQ(backend.readDeviceUID(id, d.uid), 0);
    EXPECT_EQ(backend.readDeviceName(id, d.name), 0);
    EXPECT_EQ(backend.readTransportType(id, d.transport), 0);
    EXPECT_EQ(backend.readInputStreamsByteSize(id, d.streamBytes), 0);
    byUID[d.uid] = {id, d};
  }
  return byUID;
}

// Covers the mapping from sources to devices: the transport follows the bus property, a monitor is
// virtual, and a remapped source takes the transport of its master.
TEST(ProductionAudioDeviceBackendTest, SourcesBecomeDevicesWithTheirTransportAndDefault) {
  PrivatePulseAudioServer server;
  server.addPipeSource("usb-mic", "USB Mic", 48000, 1, {"device.bus=usb"});
  server.addPipeSource("laptop-mic", "Laptop Mic", 48000, 2, {"device.bus=pci"});
  server.addPipeSource("headset", "Headset", 16000, 1, {"device.bus=bluetooth"});
  server.addPipeSource("pipe", "Pipe", 48000, 1);
  server.addNullSink("speakers", "Speakers", 48000, 2);
  // Filters as the modules make them: over a card, and over a sink's monitor.
  server.loadModule("module-remap-source", {"master=laptop-mic", "source_name=laptop-left", "channels=1"});
  server.loadModule("module-remap-source", {"master=speakers.monitor", "source_name=speakers-left", "channels=1"});
  // Set explicitly so that the default read below has one known answer.
  server.setDefaultSource("laptop-mic");

  ProductionAudioDeviceBackend backend(server.serverAddress());
  auto devices = describeAll(backend);
  // Four pipe sources, the monitor that comes with the null sink, and two remapped sources: 4 + 1
  // + 2 = 7. The sink itself is not listed.
  ASSERT_EQ(devices.size(), 7u);
  struct Expected {
    const char* uid;
    const char* name;
    std::uint32_t transport;
  };
  const Expected expected[] = {
      {"usb-mic", "USB Mic", audio_transport::usb},
      {"laptop-mic", "Laptop Mic", audio_transport::builtIn},
      {"headset", "Headset", audio_transport::bluetooth},
      // A source of unknown origin counts as the machine's own.
      {"pipe", "Pipe", audio_transport::builtIn},
      {"speakers.monitor", "Monitor of Speakers", audio_transport::virtualDevice},
      {"laptop-left", nullptr, audio_transport::builtIn},
      {"speakers-left", nullptr, audio_transport::virtualDevice},
  };
  for (const auto& e : expected) {
    // Must stop the test here: the subscript on the next line would quietly insert an empty entry
    // for a missing UID.
    ASSERT_TRUE(devices.contains(e.uid)) << e.uid;
    const auto& [id, d] = devices[e.uid];
    EXPECT_NE(id, 0u);
    // The remapped sources were loaded without a description, so their names are left unchecked.
    if (e.name) {
      EXPECT_EQ(d.name, e.name);
    }
    EXPECT_EQ(d.transport, e.transport) << e.uid;
    // The size is 4 for one-channel and two-channel sources alike, so it does not grow with the
    // channel count.
    EXPECT_EQ(d.streamBytes, 4u);
  }

  std::uint32_t defaultID = 0;
  ASSERT_EQ(backend.readDefaultInputDevice(audio_object::system, defaultID), 0);
  EXPECT_EQ(defaultID, devices["laptop-mic"].first);
  // Written back as the server's default source; a device that is gone is refused.
  ASSERT_EQ(backend.writeDefaultInputDevice(audio_object::system, devices["usb-mic"].first), 0);
  // Read again from the server, so the check does not rest on the write's status alone.
  ASSERT_EQ(backend.readDefaultInputDevice(audio_object::system, defaultID), 0);
  EXPECT_EQ(defaultID, devices["usb-mic"].first);
  EXPECT_NE(backend.writeDefaultInputDevice(audio_object::system, 9999), 0);
  // The default source is what "System Default" records, even a filter over a monitor.
  server.setDefaultSource("speakers-left");
  std::uint32_t transport = 0;
  // The same device read as virtual above. Only the default source has changed since, so this
  // shows that transport is worked out at read time and that being the default outweighs the
  // monitor behind it.
  ASSERT_EQ(backend.readTransportType(devices["speakers-left"].first, transport), 0);
  EXPECT_EQ(transport, audio_transport::builtIn);
  // The monitor is not the default itself, so it stays virtual.
  ASSERT_EQ(backend.readTransportType(devices["speakers.monitor"].first, transport), 0);
  EXPECT_EQ(transport, audio_transport::virtualDevice);

  // Reads of a device that is gone fail; the system object is the only object with devices.
  std::string uid;
  EXPECT_NE(backend.readDeviceUID(9999, uid), 0);
  EXPECT_NE(backend.readDeviceUID(0, uid), 0);
  std::vector<std::uint32_t> ids;
  EXPECT_EQ(backend.readDeviceIDs(42, ids), audio_status::badObject);
}

TEST(ProductionAudioDeviceBackendTest, ListenersHearDeviceAndDefaultChangesOnTheirQueue) {
  PrivatePulseAudioServer server;
  auto mic = server.addPipeSource("usb-mic", "USB Mic", 48000, 1, {"device.bus=usb"});
  ProductionAudioDeviceBackend backend(server.serverAddress());
  SerialQueue queue("test.listeners");

  std::atomic<int> deviceRuns{0}, defaultRuns{0};
  std::atomic<bool> onQueue{true};
  Event deviceChanged, defaultChanged;
  auto devicesListener = std::make_shared<const AudioDeviceBackend::Listener>(
      [&](std::span<const AudioPropertyAddress> addresses) {
        // Latches: one run off the queue leaves the flag false, whatever later runs see.
        onQueue = onQueue && queue.isCurrent();
        // Counts a run only when it carries exactly the one address that was registered.
        if (addresses.size() == 1 && addresses[0].selector == audio_selector::devices) ++deviceRuns;
        deviceChanged.set();
      });
  auto defaultListener =
      std::make_shared<const AudioDeviceBackend::Listener>([&](std::span<const AudioPropertyAddress>) {
        ++defaultRuns;
        defaultChanged.set();
      });
  const AudioPropertyAddress devices{audio_selector::devices, audio_scope::global, kAudioElementMain};
  const AudioPropertyAddress defaultInput{audio_selector::defaultInputDevice, audio_scope::global, kAudioElementMain};
  ASSERT_EQ(backend.addPropertyListener(audio_object::system, devices, queue, devicesListener), 0);
  ASSERT_EQ(backend.addPropertyListener(audio_object::system, defaultInput, queue, defaultListener), 0);

  // Unloading the module removes its source, which is the device change awaited next.
  server.unloadModule(mic.module);
  ASSERT_TRUE(deviceChanged.wait());
  server.addPipeSource("other-mic", "Other Mic", 48000, 1, {"device.bus=usb"});
  server.setDefaultSource("other-mic");
  ASSERT_TRUE(defaultChanged.wait());
  EXPECT_TRUE(onQueue.load());

  // Only the very same listener object removes a registration.
  auto stranger = std::make_shared<const AudioDeviceBackend::Listener>(*devicesListener);
  EXPECT_NE(backend.removePropertyListener(audio_object::system, devices, queue, stranger), 0);
  ASSERT_EQ(backend.removePropertyListener(audio_object::system, devices, queue, devicesListener), 0);
  // The registration went with the call above, so a second removal finds nothing.
  EXPECT_NE(backend.removePropertyListener(audio_object::system, devices, queue, devicesListener), 0);

  // A witness registered after the removal shows the next change has been delivered.
  Event witnessed;
  auto witness = std::make_shared<const AudioDeviceBackend::Listener>(
      [&](std::span<const AudioPropertyAddress>) { witnessed.set(); });
  ASSERT_EQ(backend.addPropertyListener(audio_object::system, devices, queue, witness), 0);
  // Taken after the removal, so the count must stay at this value through the next device change.
  const int before = deviceRuns.load();
  server.addPipeSource("third-mic", "Third Mic", 48000, 1, {"device.bus=usb"});
  ASSERT_TRUE(witnessed.wait());
  // The witness may run before other work queued for the same change. An empty task run behind it
  // lets such work finish before the count is compared.
  runSynchronously(queue, [] {});
  EXPECT_EQ(deviceRuns.load(), before);
}

// First half: with no socket at the path, reads, writes and registration all return a failure
// status. Second half: a registered listener hears that its server has gone.
TEST(ProductionAudioDeviceBackendTest, AMissingServerFailsEveryCallAndAVanishedOneTellsListeners) {
  std::vector<std::uint32_t> ids;
  {
    ProductionAudioDeviceBackend nowhere("unix:/nonexistent/korvello/native");
    EXPECT_NE(nowhere.readDeviceIDs(audio_object::system, ids), 0);
    std::uint32_t id = 0;
    EXPECT_NE(nowhere.readDefaultInputDevice(audio_object::system, id), 0);
    EXPECT_NE(nowhere.writeDefaultInputDevice(audio_object::system, 2), 0);
    SerialQueue queue("test.nowhere");
    auto listener = std::make_shared<const AudioDeviceBackend::Listener>([](std::span<const AudioPropertyAddress>) {});
    EXPECT_NE(nowhere.addPropertyListener(audio_object::system, {audio_selector::devices, audio_scope::global, 0},
                                          queue, listener),
              0);
  }

  SerialQueue queue("test.vanished");
  Event told;
  auto listener = std::make_shared<const AudioDeviceBackend::Listener>(
      [&](std::span<const AudioPropertyAddress>) { told.set(); });
  // Declared outside the block below so that it outlives the server, and after the queue and event
  // so that it is destroyed before them.
  std::unique_ptr<ProductionAudioDeviceBackend> backend;
  {
    PrivatePulseAudioServer server;
    backend = std::make_unique<ProductionAudioDeviceBackend>(server.serverAddress());
    ASSERT_EQ(backend->addPropertyListener(audio_object::system, {audio_selector::devices, audio_scope::global, 0},
                                           queue, listener),
              0);
  }
  EXPECT_TRUE(told.wait());
  EXPECT_NE(backend->readDeviceIDs(audio_object::system, ids), 0);
}

// A sound server that crashes and is started again on the same socket: the
// listeners hear of the loss and, without any call of theirs, of the
// return, when the list reads the devices of the new daemon.
TEST(ProductionAudioDeviceBackendTest, ListenersAreToldAgainWhenTheServerComesBackOnTheSameSocket) {
  PrivatePulseAudioServer server;
  server.addPipeSource("usb-mic", "USB Mic", 48000, 1, {"device.bus=usb"});
  ProductionAudioDeviceBackend backend(server.serverAddress());
  SerialQueue queue("test.restart");
  std::mutex mutex;
  std::vector<std::size_t> listedAtRuns;  // guarded by mutex
  auto listener = std::make_shared<const AudioDeviceBackend::Listener>([&](std::span<const AudioPropertyAddress>) {
    // What a catalog does when told: read the list again.
    std::vector<std::uint32_t> ids;
    // Calls back into the backend from inside a notice, so delivery must not hold anything this
    // read needs. A failed read is recorded as 0 devices, which is how the loss shows up.
    const std::size_t listed = backend.readDeviceIDs(audio_object::system, ids) == 0 ? ids.size() : 0;
    // Locked only after the read, so the polling thread is not held up by a call to the server.
    std::lock_guard lock(mutex);
    listedAtRuns.push_back(listed);
  });
  const AudioPropertyAddress devices{audio_selector::devices, audio_scope::global, 0};
  ASSERT_EQ(backend.addPropertyListener(audio_object::system, devices, queue, listener), 0);
  // Whether a run after the first `from` listed `count` devices.
  auto heard = [&](std::size_t from, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        for (std::size_t i = from; i < listedAtRuns.size(); ++i) {
          // Returns the position after the match, which serves as `from` for the next search and
          // keeps 0 free to mean a timeout. A match at index 0 returns 1, and the next search
          // starts at index 1.
          if (listedAtRuns[i] == count) return i + 1;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) return std::size_t{0};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the listener's record
    }
  };

  server.kill();
  // Waits for a run whose read failed or listed nothing, and remembers where the record stood.
  const std::size_t lost = heard(0, 0);
  ASSERT_NE(lost, 0u) << "the loss was never told";
  server.restart();
  // The first daemon's FIFO is still there: a source of another name.
  server.addPipeSource("usb-mic-again", "USB Mic", 48000, 1, {"device.bus=usb"});
  // Runs that still list 0 devices are skipped. Only one that sees the new source, a list of
  // exactly 1, proves the backend reached the restarted server.
  EXPECT_NE(heard(lost, 1), 0u) << "the listeners never heard that the server came back";
  EXPECT_EQ(backend.removePropertyListener(audio_object::system, devices, queue, listener), 0);
}

}  // namespace
}  // namespace korvello
