// Mixing and encoding a recording: one hour of 48 kHz stereo system audio
// and 48 kHz mono microphone audio in 10 ms buffers, through the stereo
// mixer into the streaming AAC writer, with the whole process pinned to one
// core. Reports the real-time factor (audio seconds per wall-clock second).
//
// The capture paths: CPU time of the process per second of audio for 10 ms
// buffers through the microphone path (callback render into a pooled slot,
// ring, delivery copy) and the system-audio path (plus the exact-zero test
// and the health update), on fake backends.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio/capture/direct_capture_callback_context.h"
#include "audio/capture/direct_capture_delivery_pump.h"
#include "audio/capture/direct_capture_handlers.h"
#include "platform/audio/system_audio_buffer_pool.h"
#include "audio/capture/system_audio_capture_handlers.h"
#include "audio/capture/system_audio_capture_health_monitor.h"
#include "audio/capture/system_audio_delivery_path.h"
#include "platform/audio/testing/fake_system_audio_tap_backend.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <random>
#include <string>

#include "audio/mixing/audio_converter_streaming_aac_writer.h"
#include "audio/mixing/production_audio_converter_streaming_aac_backend.h"
#include "audio/mixing/stereo_audio_mixer.h"
#include "core/concurrency/task_handle.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "bench/pinned_core.h"

namespace korvello {
namespace {

// One second of noise-like signal in 10 ms buffers, cycled: a single
// buffer repeated would be a 100 Hz tone, which costs the AAC encoder far
// more than speech or room sound does.
std::vector<std::shared_ptr<AudioPCMBuffer>> noise(std::uint32_t channels, std::uint32_t frames, unsigned seed) {
  // A fixed seed gives the same samples on every run, so timings stay comparable. The two callers
  // pass different seeds, which keeps the microphone and system signals from being copies of each
  // other.
  std::minstd_rand generator(seed);
  std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
  std::vector<std::shared_ptr<AudioPCMBuffer>> buffers;
  // The filter state of each channel lives outside the buffer loop, so the signal runs on smoothly
  // from one buffer to the next. Resetting it per buffer would add a step every 10 ms.
  std::vector<float> last(channels, 0.0f);
  // 100 buffers of 480 frames make 48000 frames, one second at 48 kHz.
  for (int b = 0; b < 100; ++b) {
    auto buffer = std::make_shared<AudioPCMBuffer>(
        *AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(48000, channels), frames));
    buffer->setFrameLength(frames);
    for (std::uint32_t c = 0; c < channels; ++c) {
      for (std::uint32_t i = 0; i < frames; ++i) {
        // A gentle low-pass keeps most energy below a few kilohertz.
        last[c] = 0.9f * last[c] + 0.1f * uniform(generator) * 3.0f;
        // The value cannot clip: each step adds at most 0.1 * 0.3 * 3 = 0.09, and the 0.9 feedback
        // sums that to at most 0.09 / (1 - 0.9) = 0.9.
        buffer->floatChannelData()[c][i] = last[c];
      }
    }
    buffers.push_back(std::move(buffer));
  }
  return buffers;
}

void BM_MixAndEncodeOneHour(benchmark::State& state) {
  bench::pinProcessToOneCore();
  const std::int64_t seconds = state.range(0);
  constexpr std::uint32_t frames = 480;  // 10 ms
  // Both signals are built once, outside the timed region, so generating random numbers does not
  // count against the mixer or encoder.
  const auto microphone = noise(1, frames, 1);
  const auto system = noise(2, frames, 2);
  for (auto _ : state) {
    // Declared first in the iteration, so it is destroyed after the local writer and mixer handles
    // that depend on the output path.
    PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-mix-bench");
    auto writer = std::make_shared<AudioConverterStreamingAACWriter>(
        FileURL::file(joinPath(scratch.path(), "mix.m4a")), std::make_unique<ProductionAudioConverterStreamingAACBackend>());
    auto mixer = std::make_shared<StereoAudioMixer>(writer);
    // Carries the frame count from the detached task back to this thread. The task uses the locals
    // here by reference, so the wait on the future is also what keeps them alive while it works.
    std::promise<std::int64_t> result;
    auto future = result.get_future();
    const auto started = std::chrono::steady_clock::now();
    spawnDetached(TaskPriority::high, [&]() -> Task<void> {
      co_await writer->prepare();
      co_await mixer->setInputMode(RecordingInputMode::microphoneAndSystemAudio);
      // For 3600 seconds this is 360000 buffers per source, with i % 100 cycling through the one
      // second of prepared noise.
      for (std::int64_t i = 0; i < seconds * 100; ++i) {
        // The sources alternate buffer by buffer, so neither gets more than 10 ms ahead of the
        // other.
        co_await mixer->append(*microphone[i % 100], AudioInputSource::microphone, std::nullopt);
        co_await mixer->append(*system[i % 100], AudioInputSource::systemAudio, std::nullopt);
      }
      // The mixer was built on top of the writer, so it has to finish first: anything it still
      // holds must reach the writer before the file is closed.
      co_await mixer->finish();
      co_await writer->finish();
      result.set_value(co_await mixer->emittedFrameCount());
    });
    const std::int64_t emitted = future.get();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // With UseManualTime the benchmark reports this value, which covers prepare, mixing, encoding
    // and both finish calls but not the creation of the scratch directory. An hour processed in 60
    // seconds gives a factor of 60.
    state.SetIterationTime(elapsed);
    state.counters["realtime_factor"] = static_cast<double>(seconds) / elapsed;
    state.counters["emitted_frames"] = static_cast<double>(emitted);
  }
}
BENCHMARK(BM_MixAndEncodeOneHour)->Arg(3600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Sums the CPU time of all threads in the process, so work done on a delivery thread is counted
// together with the producer's.
double processCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Keeps the producer at most `window` buffers ahead of the delivery queue,
// sleeping (which costs no CPU time) instead of overflowing the ring.
void pace(std::int64_t produced, const std::atomic<std::int64_t>& delivered, std::int64_t window = 64) {
  // The acquire load pairs with the release increment in the capture handlers. With the default
  // window, produced = 65 and delivered = 0 waits until one buffer has arrived, so at most 65 are
  // outstanding, half of the 130 the pools and pumps are made with.
  while (produced - delivered.load(std::memory_order_acquire) > window) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

constexpr std::uint32_t kFrames = 480;  // 10 ms at 48 kHz

void BM_MicrophoneCapturePath(benchmark::State& state) {
  bench::pinProcessToOneCore();
  const std::int64_t buffers = state.range(0) * 100;
  const AudioFormat format = AudioFormat::float32NonInterleaved(48000, 1);
  for (auto _ : state) {
    auto pool = SystemAudioBufferPool::make(format, kFrames, 130);
    auto handlers = std::make_shared<DirectCaptureHandlers>();
    std::atomic<std::int64_t> delivered{0};
    handlers->setBufferCaptured([&](const CapturedAudioBuffer&) { delivered.fetch_add(1, std::memory_order_release); });
    auto pump = DirectCaptureDeliveryPump::make(130, handlers);
    DirectCaptureCallbackContext context(
        format, kFrames, pool, pump,
        [](std::uint32_t&, const AudioTimeStamp&, std::uint32_t frames, MutableAudioBufferList list) -> std::int32_t {
          auto* samples = static_cast<float*>(list[0].data);
          for (std::uint32_t i = 0; i < frames; ++i) samples[i] = 0.001f * static_cast<float>(i % 64);
          return 0;
        });
    const double cpuStart = processCPUSeconds();
    AudioTimeStamp time;
    time.flags = AudioTimeStamp::sampleTimeValid | AudioTimeStamp::hostTimeValid;
    for (std::int64_t i = 0; i < buffers; ++i) {
      time.sampleTime = static_cast<double>(i * kFrames);
      std::uint32_t flags = 0;
      context.handleInput(flags, time, kFrames);
      pace(i + 1, delivered);
    }
    // The last pace call may return with up to 64 buffers undelivered. Flushing before the CPU
    // reading brings their delivery into the measurement.
    pump->flush();
    const double cpu = processCPUSeconds() - cpuStart;
    pump->stop();
    // A lost buffer would make the path look cheaper than it is, so a count mismatch marks the run
    // as an error.
    if (context.isInterrupted() || delivered.load() != buffers) state.SkipWithError("the capture was interrupted");
    // For example, 1.2 CPU seconds spent on 600 seconds of audio gives 2 ms per audio second.
    state.counters["cpu_ms_per_audio_second"] = cpu * 1000 / static_cast<double>(state.range(0));
  }
}
// The counter is the figure to read: the wall time includes the sleeps in pace, and the default
// CPU column covers only the benchmark's own thread.
BENCHMARK(BM_MicrophoneCapturePath)->Arg(600)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SystemAudioCapturePath(benchmark::State& state) {
  bench::pinProcessToOneCore();
  const std::int64_t buffers = state.range(0) * 100;
  // Interleaved stereo, so both channels arrive in a single buffer, unlike the microphone's
  // non-interleaved format.
  const AudioFormat format = AudioFormat::float32Interleaved(48000, 2);
  for (auto _ : state) {
    auto backend = std::make_shared<FakeSystemAudioTapBackend>();
    auto monitor = SystemAudioCaptureHealthMonitor::make(
        1, SystemAudioCaptureHealthState::Configuration::standard(), SystemAudioCaptureHealthMonitor::systemUptime(),
        false, backend, SystemAudioCaptureHealthMonitor::systemTimerClock(), [](const SystemAudioCaptureHealthEvent&) {});
    auto handlers = std::make_shared<SystemAudioCaptureHandlers>();
    handlers->setActiveGeneration(1);
    std::atomic<std::int64_t> delivered{0};
    handlers->setBufferCaptured([&](const CapturedAudioBuffer&) { delivered.fetch_add(1, std::memory_order_release); });
    auto pool = SystemAudioBufferPool::make(format, kFrames, 130);
    auto pump = SystemAudioCaptureDeliveryPump::make(130, handlers, monitor, 1);
    SystemAudioCaptureCallbackContext context(format, pool, pump, 1, 2, 8, 1, false);
    std::vector<float> samples(kFrames * 2);
    // Sample 0 is zero but sample 1 is 0.001, so the buffer is never entirely zero and does not
    // pass for silence.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.001f * static_cast<float>(i % 64);
    // Each cycle passes the same 960 floats, 3840 bytes, so no signal generation is measured here.
    const AudioInputBuffer input{2, static_cast<std::uint32_t>(samples.size() * sizeof(float)), samples.data()};
    const double cpuStart = processCPUSeconds();
    AudioTimeStamp time;
    time.flags = AudioTimeStamp::sampleTimeValid | AudioTimeStamp::hostTimeValid;
    for (std::int64_t i = 0; i < buffers; ++i) {
      time.sampleTime = static_cast<double>(i * kFrames);
      context.handleIOCycle(std::span<const AudioInputBuffer>(&input, 1), &time);
      pace(i + 1, delivered);
    }
    // Inside the measured region for the same reason as the flush in the microphone benchmark, and
    // ahead of the final check of the delivered count.
    pump->shutdown();
    const double cpu = processCPUSeconds() - cpuStart;
    if (context.isInterrupted() || delivered.load() != buffers) state.SkipWithError("the capture was interrupted");
    state.counters["cpu_ms_per_audio_second"] = cpu * 1000 / static_cast<double>(state.range(0));
  }
}
BENCHMARK(BM_SystemAudioCapturePath)->Arg(600)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvello
