// The capture histories under concurrent use: the fake unit delivers on a
// thread of its own while two threads read and purge. Built for the thread
// sanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "libs/lomarind/audio/audio_processor.h"
#include "platform/audio/testing/fake_audio_device_backend.h"
#include "platform/audio/testing/fake_direct_capture_backend.h"

namespace lomarind {
namespace {

// True when the samples are consecutive values of the fake's running counter.
bool threadsConsecutive(const std::vector<float>& samples) {
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i] != samples[i - 1] + 1) return false;
  }
  return true;
}

TEST(AudioCaptureThreadsTest, ReadersAndPurgesNeverSeeAHistoryHalfChanged) {
  auto devices = std::make_shared<korvello::FakeAudioDeviceBackend>();
  devices->setDefaultInputDevice(3);
  auto unit = std::make_shared<korvello::FakeDirectCaptureBackend>(
      korvello::AudioFormat::float32Interleaved(16000, 1), 800);
  AudioProcessor processor([unit] { return unit; }, devices);
  std::atomic<int> buffers{0};
  processor.startRecordingLive(std::nullopt, [&buffers](const std::vector<float>&) { buffers.fetch_add(1); });

  constexpr int kThreadsSlices = 120;  // 60 tap buffers
  std::atomic<bool> delivering{true};
  std::thread server([&] {
    for (int i = 0; i < kThreadsSlices; ++i) EXPECT_EQ(unit->deliver(800), 0);
    delivering.store(false);
  });
  std::atomic<int> brokenReads{0};
  std::thread reader([&] {
    std::size_t lastEnergy = 0;
    while (delivering.load() || buffers.load() < kThreadsSlices / 2) {
      if (!threadsConsecutive(processor.audioSamples())) brokenReads.fetch_add(1);
      const std::size_t energy = processor.relativeEnergy().size();
      if (energy < lastEnergy) brokenReads.fetch_add(1);
      lastEnergy = energy;
    }
  });
  std::thread purger([&] {
    while (delivering.load() || buffers.load() < kThreadsSlices / 2) {
      processor.purgeAudioSamples(2000);
      if (!threadsConsecutive(processor.audioSamples())) brokenReads.fetch_add(1);
    }
  });
  server.join();
  reader.join();
  purger.join();

  EXPECT_EQ(brokenReads.load(), 0);
  EXPECT_EQ(processor.audioEnergy().size(), static_cast<std::size_t>(kThreadsSlices / 2));
  const std::vector<float> kept = processor.audioSamples();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), static_cast<float>(kThreadsSlices * 800 - 1));
  processor.stopRecording();
}

}  // namespace
}  // namespace lomarind
