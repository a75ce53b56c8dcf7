// Preparing an imported file: one hour of two-track 48 kHz AAC (two tones,
// the second track a second late) inspected with ffprobe and mixed by
// ffmpeg into mono ALAC. Reports the wall time, the CPU time of this process
// (the runner's readers, waiter and the importer) against the CPU time of
// its children (ffprobe and ffmpeg), and our own share of the whole, which
// should stay under 1 %.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/scratch_files.h"
#include "services/local_process/local_process_runner.h"
#include "services/recording_import/ffmpeg_media_file_importer.h"

namespace korvello {
namespace {

using korvello::testing::blockingWait;

// Whole seconds plus microseconds scaled down: tv_sec 2 and tv_usec 500000 give 2.5.
double seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// User plus system time, accumulated since the process began, so callers subtract an earlier
// reading. RUSAGE_SELF covers all threads of this process; RUSAGE_CHILDREN counts only children
// that have ended and been waited for, so a running child adds nothing yet.
double cpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

LocalProcessResult runToEnd(LocalProcessRunner& runner, LocalProcessInvocation invocation) {
  return blockingWait(
      [&runner, invocation]() -> Task<LocalProcessResult> {
        Task<LocalProcessResult> running = runner.run(invocation);
        LocalProcessResult result = co_await std::move(running);
        co_return result;
      },
      std::chrono::hours(1));
}

void BM_PrepareOneHourOfTwoTrackAac(benchmark::State& state) {
  // Never deleted, so the clock outlives each runner that holds it, however often the benchmark
  // function is entered.
  static auto* clock = new SystemContinuousClock;
  LocalProcessRunner runner(*clock);
  PrivateScratchDirectory directory = PrivateScratchDirectory::create("media-preparation-bench");
  const std::string source = directory.path() + "/hour.mp4";
  // -itsoffset applies to the input that follows it, so only the 1000 Hz tone is shifted; at 3599
  // s long it still ends with the first, at 3600 s. Both -map options are needed, since ffmpeg
  // would otherwise keep a single audio stream.
  LocalProcessResult made = runToEnd(
      runner, {FileURL::file("/usr/bin/ffmpeg"),
               {"-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=3600", "-itsoffset", "1", "-f", "lavfi", "-i",
                "sine=frequency=1000:sample_rate=48000:duration=3599", "-map", "0", "-map", "1", "-c:a", "aac", source},
               {{"PATH", "/usr/bin:/bin"}},
               0,
               {}});
  if (made.exitStatus != 0) throw std::runtime_error("ffmpeg could not make the source: " + made.diagnosticTail);

  FFmpegMediaFileImporter importer({FileURL::file("/usr/bin/ffmpeg"), FileURL::file("/usr/bin/ffprobe")}, runner);
  int round = 0;
  for (auto _ : state) {
    const std::string destination = directory.path() + "/prepared-" + std::to_string(round++) + ".m4a";
    // Both baselines are read after the source has been encoded, which keeps that ffmpeg run out
    // of the differences below.
    const double selfBefore = cpuSeconds(RUSAGE_SELF);
    const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    // Inspection has to finish first because its result is an input to the preparation; the wall
    // time covers both.
    PreparedMediaAudio prepared = blockingWait(
        [&importer, source, destination]() -> Task<PreparedMediaAudio> {
          Task<MediaFileInspection> inspecting = importer.inspectMedia(FileURL::file(source));
          MediaFileInspection inspection = co_await std::move(inspecting);
          Task<PreparedMediaAudio> preparing = importer.prepareAudio(inspection, {{0}, {1}}, FileURL::file(destination));
          PreparedMediaAudio result = co_await std::move(preparing);
          co_return result;
        },
        std::chrono::hours(1));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double self = cpuSeconds(RUSAGE_SELF) - selfBefore;
    const double children = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    benchmark::DoNotOptimize(prepared);
    // Counters are assigned, not summed, so they describe the last round alone; this fits the
    // single iteration registered below.
    state.counters["wall_s"] = wall;
    state.counters["self_cpu_s"] = self;
    state.counters["children_cpu_s"] = children;
    // With 0.5 s here and 49.5 s in the children, the share is 100 * 0.5 / 50 = 1 %.
    state.counters["self_share_pct"] = 100 * self / (self + children);
    ::unlink(destination.c_str());
  }
}
// Real time is reported because the heavy work runs in child processes, which the benchmark
// thread's own CPU time leaves out.
BENCHMARK(BM_PrepareOneHourOfTwoTrackAac)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace korvello
