// How much a base-size model loses when another program takes one of the
// four cores its threads run on: the work runs on four threads pinned to four
// cores, alone and beside a busy loop pinned to one of them (a separate
// process, so its time is not counted as ours; it waits stopped during the
// pass alone), one after the other in each iteration so that both meet the
// same load from the rest of the machine.
// The model has random weights (testdata/tools/make_whisper_model.py, made
// into the temporary directory on first use, or KORVELLO_BENCH_WHISPER_DIR).
//
//   BM_WhisperBesideBusyCore/decode: 64 decoding steps of one sequence after
//     a 3-token prompt, the self-attention context cycling over 64 positions;
//   BM_WhisperBesideBusyCore/encode: one encoder window.
//
// Counters: `slowdown` (wall time beside the loop ÷ alone) and `use_alone`,
// `use_beside` (processor seconds ÷ (4 × wall seconds)). Four threads beside
// a loop that keeps its core can use at most 3.5 cores: 0.875 and 1.14×.
// The cores are the first four the process may use, so `taskset -c 8-11`
// chooses them.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/source_root.h"
#include "platform/whisper/whisper_mel.h"
#include "platform/whisper/whisper_model_file.h"
#include "platform/whisper/whisper_transformer.h"

namespace {

using namespace korvello::whisper;

constexpr int kThreads = 4;

std::string baseModel() {
  const char* dir = std::getenv("KORVELLO_BENCH_WHISPER_DIR");
  const std::filesystem::path base = dir ? dir : std::filesystem::temp_directory_path();
  const std::string path = base / "korvello-bench-base-f16.bin";
  if (!std::filesystem::exists(path)) {
    const std::string cmd = "cd " + korvello::bench::repositoryRoot() +
                            "/testdata/tools && /usr/bin/python3 make_whisper_model.py --size base --type f16 " +
                            path + ".part && mv " + path + ".part " + path;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make the benchmark model");
  }
  return path;
}

// The calling thread, and the pool's threads it starts, keep to the first
// four cores it may use; restored when the benchmark ends.
class FourCores {
public:
  FourCores() {
    sched_getaffinity(0, sizeof before_, &before_);
    CPU_ZERO(&four_);
    for (int c = 0; c < CPU_SETSIZE && static_cast<int>(cores_.size()) < kThreads; ++c) {
      if (CPU_ISSET(c, &before_)) {
        CPU_SET(c, &four_);
        cores_.push_back(c);
      }
    }
    if (static_cast<int>(cores_.size()) < kThreads) throw std::runtime_error("fewer than four cores allowed");
    sched_setaffinity(0, sizeof four_, &four_);
  }
  ~FourCores() { sched_setaffinity(0, sizeof before_, &before_); }
  int last() const { return cores_.back(); }

private:
  cpu_set_t before_, four_;
  std::vector<int> cores_;
};

// A process spinning on one core while it runs. It is made before the model
// and the buffers exist and is stopped between passes: a process forked
// later would share every page of ours, and our first write to each page
// after the fork would copy it, a cost of the fork and not of the busy core.
class BusyLoop {
public:
  explicit BusyLoop(int core) {
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("fork failed");
    if (child_ == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(core, &one);
      sched_setaffinity(0, sizeof one, &one);
      ::raise(SIGSTOP);
      for (;;) asm volatile("" ::: "memory");
    }
    int status = 0;
    ::waitpid(child_, &status, WUNTRACED);
  }
  ~BusyLoop() {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  void run() {
    ::kill(child_, SIGCONT);
    // Let it reach its core before the work starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  void stop() {
    ::kill(child_, SIGSTOP);
    int status = 0;
    ::waitpid(child_, &status, WUNTRACED);
  }

private:
  pid_t child_;
};

double seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Pass {
  double wall = 0, processor = 0;
};

template <typename Work>
Pass timed(Work& work) {
  const double wall0 = seconds(CLOCK_MONOTONIC), cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
  work();
  return {seconds(CLOCK_MONOTONIC) - wall0, seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0};
}

void BM_WhisperBesideBusyCore(benchmark::State& state) {
  const bool decoding = state.range(0) == 0;
  FourCores cores;
  BusyLoop loop(cores.last());
  auto loaded = WhisperModelFile::load(baseModel());
  if (!loaded) throw std::runtime_error(loaded.error());
  const WhisperModelFile& m = **loaded;
  ThreadPool pool(kThreads);
  WhisperTransformer transformer(m, pool);
  // A chirp, so that the encoder's output varies over the window.
  std::vector<float> audio(16000 * 30);
  for (size_t i = 0; i < audio.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    audio[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265 * (200 + 60 * t) * t));
  }
  const LogMel mel = logMelSpectrogram(pool, audio.data(), static_cast<int64_t>(audio.size()), m.melFilters, 80);
  EncoderState enc;
  transformer.encode(mel.data.data(), mel.nFrames, enc, {});
  KvCache cache = transformer.newCache();
  const int32_t prompt[] = {50258, 50259, 50359};
  std::vector<float> logits;
  transformer.decode({{prompt, 3, &cache}}, enc, logits);
  const int32_t token = 50364;
  auto work = [&] {
    if (!decoding) {
      transformer.encode(mel.data.data(), mel.nFrames, enc, {});
      return;
    }
    for (int step = 0; step < 64; ++step) {
      if (cache.n >= 3 + 64) cache.n = 3;
      transformer.decode({{&token, 1, &cache}}, enc, logits);
    }
  };
  work();  // warm the caches and the pool
  Pass alone, beside;
  for (auto _ : state) {
    const Pass a = timed(work);
    loop.run();
    const Pass b = timed(work);
    loop.stop();
    alone.wall += a.wall;
    alone.processor += a.processor;
    beside.wall += b.wall;
    beside.processor += b.processor;
    state.SetIterationTime(b.wall);
  }
  state.counters["alone_ms"] = 1e3 * alone.wall / static_cast<double>(state.iterations());
  state.counters["slowdown"] = beside.wall / alone.wall;
  state.counters["use_alone"] = alone.processor / (kThreads * alone.wall);
  state.counters["use_beside"] = beside.processor / (kThreads * beside.wall);
  state.SetLabel(decoding ? "decode" : "encode");
}
BENCHMARK(BM_WhisperBesideBusyCore)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"work"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3.0);

}  // namespace
