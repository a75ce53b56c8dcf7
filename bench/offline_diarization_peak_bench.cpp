// Memory and time of the offline diarizer's job on a long meeting of natural
// voices, with the real files of the test set-up (bash setup/setup.sh test):
// the published segmentation network, the published PLDA parameters and the
// test speaker embedding. The meeting is the piper voices' twelve turns,
// repeated by sox to the benchmark's length in minutes; KORVELLO_BENCH_MEETING
// names a 16 kHz wav to repeat instead. The heap runs the shipped program's
// policy. Reports the resident memory before and after the models load, the
// job's peak above the loaded models (polled every 5 ms, and the kernel's
// high-water mark, reset as the job starts), what the job keeps, and the
// wall time.
//
//   cmake --build build/main --target korvello_bench
//   build/main/bin/korvello_bench --benchmark_filter=OfflineDiarizationPeak
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/source_root.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "core/sha256.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_manager.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/three_voice_meeting.h"
#include "platform/mlmodel/ml_model_interfaces.h"
#include "platform/process/heap_memory.h"

namespace {

namespace fs = std::filesystem;
using korvello::Task;

constexpr std::string_view kScript = sondrel::testing::kThreeVoiceMeetingScript;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

fs::path realModels() { return fs::path(korvello::bench::repositoryRoot()) / ".deps" / "models"; }

const fs::path& scratch() {
  static const korvello::PrivateScratchDirectory directory =
      korvello::PrivateScratchDirectory::create("korvello-bench-offline-peak");
  static const fs::path path = directory.path();
  return path;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The meeting once, at 16 kHz.
fs::path meeting() {
  if (const char* given = std::getenv("KORVELLO_BENCH_MEETING"); given && *given) return given;
  const fs::path wav = scratch() / "meeting.wav";
  if (fs::exists(wav)) return wav;
  const fs::path dir = scratch() / "voices";
  fs::create_directories(dir);
  std::ofstream(dir / "script.json") << kScript;
  const fs::path root = korvello::bench::repositoryRoot();
  run(quoted(root / ".deps" / "voices-venv" / "bin" / "python") + " " +
      quoted(root / "tools" / "test_speech" / "speak_meeting.py") + " " + quoted(dir / "script.json") + " " +
      quoted(realModels() / "piper-voices") + " " + quoted(dir) + " > /dev/null");
  run("sox -D -m " + quoted(dir / "microphone.wav") + " " + quoted(dir / "others.wav") + " -r 16000 " + quoted(wav));
  return wav;
}

fs::path recordingOf(int minutes) {
  const fs::path wav = scratch() / ("meeting-" + std::to_string(minutes) + "min.wav");
  if (!fs::exists(wav)) {
    run("sox " + quoted(meeting()) + " -r 16000 -c 1 " + quoted(wav) + " repeat 999 trim 0 " +
        std::to_string(minutes * 60));
  }
  return wav;
}

// The models laid out as the application installs them.
fs::path modelSet() {
  const fs::path set = scratch() / "models" / "speaker-diarization";
  if (fs::exists(set / "plda" / "xvec_transform.npz")) return scratch() / "models";
  const fs::path models = realModels();
  const fs::path embedding = models / "speaker-test-embedding" / "model.onnx";
  fs::create_directories(set / "Segmentation.mlmodelc");
  fs::create_directories(set / "Embedding.mlmodelc");
  fs::create_directories(set / "plda");
  fs::copy_file(models / "pyannote-segmentation-3.0" / "onnx" / "model.onnx", set / "Segmentation.mlmodelc" / "model.onnx");
  fs::copy_file(embedding, set / "Embedding.mlmodelc" / "model.onnx");
  for (const char* name : {"plda.npz", "xvec_transform.npz"}) {
    fs::copy_file(models / "speaker-diarization-community-1" / "plda" / name, set / "plda" / name);
  }
  const std::string bytes = korvello::readFileContents(embedding.string());
  korvello::registerModelInterface(bytes.size(), korvello::sha256Hex(bytes), korvello::speakerEmbeddingInterface());
  return scratch() / "models";
}

// Resident memory, all of it and its anonymous part (the heap, the runtime's
// buffers; the rest maps files: code, models, the recording's samples), from
// /proc/self/status.
struct Resident {
  double total = 0;
  double anonymous = 0;
  double highWater = 0;  // the kernel's peak of `total` since the last reset
};

Resident resident() {
  std::ifstream status("/proc/self/status");
  Resident r;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) r.total = std::stod(line.substr(6)) / 1024.0;
    if (line.rfind("RssAnon:", 0) == 0) r.anonymous = std::stod(line.substr(8)) / 1024.0;
    if (line.rfind("VmHWM:", 0) == 0) r.highWater = std::stod(line.substr(6)) / 1024.0;
  }
  return r;
}

// Sets the high-water mark to the present resident size, so that it
// afterwards reads the true peak, which polling can miss.
void resetHighWater() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_OfflineDiarizationPeak(benchmark::State& state) {
  korvello::boundHeapRetention();
  const int minutes = static_cast<int>(state.range(0));
  const fs::path file = recordingOf(minutes);
  sondrel::ModelHub::setOfflineMode(true);
  const fs::path models = modelSet();
  const Resident beforeLoading = resident();
  sondrel::OfflineDiarizerManager manager(sondrel::OfflineDiarizerConfig::defaultConfig());
  korvello::testing::blockingWait([&]() -> Task<void> { co_await manager.prepareModels(models); },
                                  std::chrono::minutes(10));
  for (auto _ : state) {
    resetHighWater();
    const Resident loaded = resident();
    std::atomic<bool> running{true};
    Resident peak = loaded;
    std::thread sampler([&] {
      while (running.load()) {
        const Resident now = resident();
        peak.total = std::max(peak.total, now.total);
        peak.anonymous = std::max(peak.anonymous, now.anonymous);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const auto started = std::chrono::steady_clock::now();
    const auto result = korvello::testing::blockingWait(
        [&]() -> Task<sondrel::DiarizationResult> { co_return co_await manager.process(file, {}); },
        std::chrono::minutes(60));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    running = false;
    sampler.join();
    const Resident after = resident();
    state.counters["loadedModels_mib"] = loaded.total - beforeLoading.total;
    state.counters["peakAboveLoaded_mib"] = peak.total - loaded.total;
    state.counters["peakAnonymousAboveLoaded_mib"] = peak.anonymous - loaded.anonymous;
    state.counters["highWaterAboveLoaded_mib"] = after.highWater - loaded.total;
    state.counters["keptAfter_mib"] = after.total - loaded.total;
    state.counters["keptAnonymousAfter_mib"] = after.anonymous - loaded.anonymous;
    state.counters["wall_s"] = wall;
    state.counters["segmentation_s"] = result.timings->segmentationSeconds;
    state.counters["embedding_s"] = result.timings->embeddingExtractionSeconds;
    state.counters["speakers"] = static_cast<double>(result.speakerDatabase ? result.speakerDatabase->size() : 0);
    state.counters["segments"] = static_cast<double>(result.segments.size());
  }
}
BENCHMARK(BM_OfflineDiarizationPeak)->Arg(20)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
