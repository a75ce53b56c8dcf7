// The microphone side against a private sound server: the catalog, the loss
// monitor and the capture on the production device layer and capture unit.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/capture/direct_microphone_capture_service.h"
#include "audio/capture/microphone_device_catalog.h"
#include "core/concurrency/main_actor.h"
#include "platform/audio/production_audio_device_backend.h"
#include "platform/audio/production_direct_capture_backend.h"
#include "platform/audio/testing/private_pulse_audio_server.h"

namespace korvello {
namespace {

using testing::PrivatePulseAudioServer;

std::shared_ptr<DirectMicrophoneDeviceQuery> queryOn(const PrivatePulseAudioServer& server) {
  return std::make_shared<DirectMicrophoneDeviceQuery>(
      std::make_shared<ProductionAudioDeviceBackend>(server.serverAddress()), MainActor::executor());
}

// A 440 Hz tone made by sox, as signed 16-bit samples.
std::vector<std::int16_t> soxTone(double seconds) {
  std::string raw = PrivatePulseAudioServer::runProgram({"sox", "-D", "-n", "-r", "48000", "-c", "1", "-b", "16",
                                                         "-e", "signed-integer", "-L", "-t", "raw", "-", "synth",
                                                         std::to_string(seconds), "sine", "440", "vol", "0.5"});
  std::vector<std::int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

class Collected {
public:
  void add(const CapturedAudioBuffer& buffer) {
    std::lock_guard lock(mutex_);
    const float* data = buffer.buffer->floatChannelData()[0];
    samples_.insert(samples_.end(), data, data + buffer.buffer->frameLength());
    changed_.notify_all();
  }
  bool waitForCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return samples_.size() >= count; });
  }
  std::vector<float> samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> samples_;
};

TEST(DirectMicrophoneSoundServerTest, CatalogCaptureAndLossOnARealServer) {
  TestMainLoop loop;
  PrivatePulseAudioServer server;

  // The catalog lists a USB source once it appears, telling observers once per change.
  MicrophoneDeviceCatalog catalog(queryOn(server));
  int notifications = 0;
  auto token = catalog.observationRegistrar().observe(MicrophoneDeviceCatalog::devicesProperty,
                                                      [&] { ++notifications; });
  EXPECT_TRUE(catalog.devices().empty());
  auto mic = server.addPipeSource("usb-mic", "USB Mic", 48000, 1, {"device.bus=usb"});
  ASSERT_TRUE(loop.runUntil([&] { return catalog.devices().size() == 1; }));
  EXPECT_EQ(notifications, 1);
  const MicrophoneDevice usb = catalog.devices()[0];
  EXPECT_EQ(usb.uid, "usb-mic");
  EXPECT_EQ(usb.name, "USB Mic");
  // The system's default is listed whatever it is, so it is the USB source
  // before the others come.
  server.setDefaultSource("usb-mic");
  loop.runUntil([&] { return catalog.systemDefaultDevice() == usb; });
  EXPECT_EQ(catalog.systemDefaultDevice(), usb);
  // A null source records nothing: never listed.
  server.loadModule("module-null-source", {"source_name=silence"});
  server.addPipeSource("laptop-mic", "Laptop Mic", 48000, 1, {"device.bus=pci"});
  ASSERT_TRUE(loop.runUntil([&] { return catalog.devices().size() == 2; }));
  EXPECT_EQ(notifications, 2);
  EXPECT_EQ(catalog.devices()[0].name, "Laptop Mic");
  EXPECT_EQ(catalog.systemDefaultDevice(), usb);

  // Capture: a tone and then a marker sequence come out sample-exact and in order.
  DirectMicrophoneCaptureService capture(
      usb.audioDeviceID, std::make_shared<ProductionDirectCaptureBackend>(server.serverAddress()),
      std::make_shared<DirectSelectedMicrophoneDeviceLossMonitor>(queryOn(server)),
      std::make_shared<ProductionMicrophoneAuthorization>());
  Collected collected;
  std::atomic<int> interruptions{0};
  capture.setOnBufferCaptured([&](const CapturedAudioBuffer& buffer) { collected.add(buffer); });
  capture.setOnCaptureInterrupted([&] { ++interruptions; });
  capture.start();

  std::vector<std::int16_t> written = soxTone(0.25);
  ASSERT_EQ(written.size(), 12000u);
  std::vector<std::int16_t> markers;
  for (int i = 0; i < 4800; ++i) markers.push_back(static_cast<std::int16_t>(-30000 + i * 12));
  server.writeToPipeSource(mic, written);
  ASSERT_TRUE(collected.waitForCount(written.size()));
  server.writeToPipeSource(mic, markers);
  written.insert(written.end(), markers.begin(), markers.end());
  ASSERT_TRUE(collected.waitForCount(written.size()));
  auto samples = collected.samples();
  ASSERT_EQ(samples.size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    ASSERT_EQ(samples[i], static_cast<float>(written[i]) / 32768.0f) << "sample " << i;
  }

  // Unplugged: the loss monitor interrupts the capture once, and the catalog drops it.
  server.unloadModule(mic.module);
  ASSERT_TRUE(loop.runUntil([&] { return interruptions.load() == 1 && catalog.devices().size() == 1; }));
  capture.pause();  // anything the capture itself had to report arrives now
  loop.runUntilIdle();
  EXPECT_EQ(interruptions.load(), 1);
  EXPECT_EQ(notifications, 3);
  capture.stop();
}

}  // namespace
}  // namespace korvello
