// Normalizing a one-hour 48 kHz stereo AAC recording to 16 kHz mono WAV, on
// the captured path (the application's own recordings) and on the asset path
// (imported files). The "x_realtime" counter is audio seconds per wall second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/durable_write.h"
#include "core/posix_file.h"
#include "transcription/audio/post_recording_mono_audio_normalizer.h"

namespace {

using korvello::PrivateScratchDirectory;

constexpr int kSeconds = 3600;

const std::string& hourOfAac(PrivateScratchDirectory& scratch) {
  static const std::string path = [&] {
    std::string file = korvello::joinPath(scratch.path(), "hour.m4a");
    // Two different tones with a little noise, so the encoder has real work.
    std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.05*(random(0)-0.5)|"
                          "0.3*sin(2*PI*660*t)+0.05*(random(1)-0.5):s=48000:d=" + std::to_string(kSeconds) +
                          "\" -c:a aac -b:a 128k " + file;
    if (std::system(command.c_str()) != 0) std::abort();
    return file;
  }();
  return path;
}

void normalizeHour(benchmark::State& state, bool captured) {
  static PrivateScratchDirectory scratch = PrivateScratchDirectory::create("normalizer-bench");
  const std::string& source = hourOfAac(scratch);
  auto normalizer = std::make_shared<korvello::PostRecordingMonoAudioNormalizer>();
  int run = 0;
  for (auto _ : state) {
    std::string destination = korvello::joinPath(scratch.path(), "out-" + std::to_string(run++) + ".wav");
    korvello::testing::blockingWait(
        [normalizer, source, destination, captured]() -> korvello::Task<void> {
          korvello::Task<void> normalizing = normalizer->normalize(source, destination, captured);
          co_await std::move(normalizing);
        },
        std::chrono::minutes(10));
    state.PauseTiming();
    korvello::removeItemQuietly(destination);
    state.ResumeTiming();
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_NormalizeCapturedHourOfAac(benchmark::State& state) { normalizeHour(state, true); }
void BM_NormalizeImportedHourOfAac(benchmark::State& state) { normalizeHour(state, false); }

BENCHMARK(BM_NormalizeCapturedHourOfAac)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_NormalizeImportedHourOfAac)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace
