// Writing a segmented recording: one hour of two-track 48 kHz stereo audio
// (system audio and microphone, 10 ms slices of noise-like signal) through
// the multi-track segment writer, with the whole process pinned to one core.
// Reports the real-time factor (audio seconds per wall-clock second); the
// goal is at least 50.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/file_system.h"
#include "core/scratch_files.h"
#include "platform/media/multi_track_aac_file_writer.h"

namespace korvello {
namespace {

void pinProcessToOneCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(sched_getcpu(), &set);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    sched_setaffinity(std::stoi(entry.path().filename().string()), sizeof set, &set);
  }
}

// One second of low-passed noise in 10 ms interleaved stereo slices: a
// repeated slice would be a tone, which costs the AAC encoder far more than
// speech or room sound does.
std::vector<std::vector<float>> noise(unsigned seed) {
  std::minstd_rand generator(seed);
  std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
  std::vector<std::vector<float>> slices(100, std::vector<float>(480 * 2));
  float last[2] = {0, 0};
  for (auto& slice : slices) {
    for (std::size_t i = 0; i < slice.size(); ++i) {
      float& state = last[i % 2];
      state = 0.9f * state + 0.1f * uniform(generator) * 3.0f;
      slice[i] = state;
    }
  }
  return slices;
}

void BM_SegmentWriterOneHourTwoTracks(benchmark::State& state) {
  pinProcessToOneCore();
  const std::int64_t seconds = state.range(0);
  const auto system = noise(1);
  const auto microphone = noise(2);
  for (auto _ : state) {
    PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-segment-writer-bench");
    MultiTrackAACFileWriter::Settings settings;
    settings.trackCount = 2;
    const auto started = std::chrono::steady_clock::now();
    auto writer = MultiTrackAACFileWriter::create(joinPath(scratch.path(), "segment-0000.mp4"), settings);
    for (std::int64_t i = 0; i < seconds * 100; ++i) {
      writer->append(0, system[i % 100].data(), 480, i * 480);
      writer->append(1, microphone[i % 100].data(), 480, i * 480);
    }
    writer->finish();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(elapsed);
    state.counters["realtime_factor"] = static_cast<double>(seconds) / elapsed;
    state.counters["file_megabytes"] = static_cast<double>(writer->fileSize()) / 1e6;
  }
}
BENCHMARK(BM_SegmentWriterOneHourTwoTracks)->Arg(3600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace korvello
