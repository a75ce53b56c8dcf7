// Speed of the offline diarizer on one hour of 16 kHz speech (espeak-ng
// sentences in several voices, repeated) with a random-weight model set at a
// realistic compute size, made by the diarizer's model generator into the
// temporary directory on first use. Reports the wall time and its share of
// real time beside the goal for the processors the process may use (0.02 of
// real time from eight on, 0.04 below), the processors it kept busy on
// average, the stage timings (which overlap, so they do not add up to the
// wall time), the number of embedding predictions and the most threads the
// process had while the two preparation tasks overlapped.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "bench/source_root.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/audio/audio_source_factory.h"
#include "libs/sondrel/diarization/offline/offline_diarizer_manager.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/testing/wav_fixture.h"
#include "platform/process/running_processes.h"

namespace {

namespace fs = std::filesystem;
using korvello::Task;

fs::path benchDirectory() {
  // The name is fixed so that later runs find the models and the hour made here. The recording
  // memory benchmark spells out the same path for its diarization set, so a rename has to be made
  // there too, or the models are made twice.
  const fs::path dir = fs::temp_directory_path() / "korvello-bench-offline-diarization";
  fs::create_directories(dir);
  return dir;
}

fs::path models() {
  const fs::path root = benchDirectory() / "models";
  // This one file stands for the whole set: while it exists the generator does not run, so a
  // changed generator takes effect only once the set is deleted.
  if (!fs::exists(root / "speaker-diarization" / "plda" / "plda.npz")) {
    const std::string command = "/usr/bin/python3 '" + korvello::bench::repositoryRoot() +
                                "/libs/sondrel/diarization/offline/tools/make_offline_diarizer_models.py' --bench '" +
                                root.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("model generator failed");
  }
  // The parent of speaker-diarization is returned, which is the level prepareModels is given.
  return root;
}

// Speaks one line per voice, then strings the clips together with silences until the hour is full.
// The finished file is reused by name alone, so a change to the voices, lines or turn order shows
// only once hour.wav is deleted.
fs::path hourOfSpeech() {
  const fs::path dir = benchDirectory();
  const fs::path file = dir / "hour.wav";
  if (fs::exists(file)) return file;
  const std::vector<std::string> voices{"-v en -p 20", "-v en-us -p 60", "-v en+f2", "-v en+m3 -p 35", "-v en+f4 -p 80"};
  // Line v is spoken by voice v, so there must be at least as many lines as voices. Each goes to
  // the shell in single quotes and so must hold no apostrophe.
  const std::vector<std::string> lines{
      "The quarterly meeting starts with a short review of the budget and the plans for the next year.",
      "Thank you. I would like to add that the new office opens in March and everyone is invited to come.",
      "Good, then let us move on to the hiring plan and the two open positions in the support team.",
      "Before we do that, could somebody summarise what we decided about the travel policy last week?",
      "We agreed to book trains for trips under five hours and to share the calendar with the whole team."};
  const sondrel::AudioSourceFactory factory(dir);
  std::vector<std::vector<float>> clips;
  for (std::size_t v = 0; v < voices.size(); ++v) {
    const fs::path spoken = dir / ("voice" + std::to_string(v) + ".wav");
    const std::string speak = "espeak-ng " + voices[v] + " -s 160 -w '" + spoken.string() + "' '" + lines[v] + "'";
    if (std::system(speak.c_str()) != 0) throw std::runtime_error("espeak-ng failed");
    auto loaded = factory.makeDiskBackedSource(spoken, 16000);
    std::vector<float> samples(static_cast<std::size_t>(loaded.source.sampleCount()));
    loaded.source.copySamples(samples.data(), 0, loaded.source.sampleCount());
    loaded.source.cleanup();
    clips.push_back(std::move(samples));
  }
  std::vector<float> hour;
  hour.reserve(3600 * 16000);
  for (std::size_t turn = 0; hour.size() < 3600 * 16000; ++turn) {
    // Steps through the five clips by three and shifts by one every five turns: turns 0 to 4 take
    // clips 0, 3, 1, 4, 2 and turns 5 to 9 take 1, 4, 2, 0, 3. No clip follows itself, so each
    // turn changes the voice.
    const auto& clip = clips[(turn * 3 + turn / 5) % clips.size()];
    hour.insert(hour.end(), clip.begin(), clip.end());
    // Silences of 0.5, 0.75 and 1 s in rotation: 8000, 12000 and 16000 samples at 16 kHz.
    hour.insert(hour.end(), 8000 + (turn % 3) * 4000, 0.0f);
  }
  // The last turn can run past the hour; the cut to 57,600,000 samples keeps the length equal to
  // the 3600 s that the real-time factor divides by.
  hour.resize(3600 * 16000);
  sondrel::testing::writePcm16Wav(file, 16000, 1, static_cast<std::int64_t>(hour.size()),
                                  [&](std::int64_t frame, int) { return hour[static_cast<std::size_t>(frame)]; });
  return file;
}

int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is eight characters long and stoi skips the blanks after it. The count includes
    // the thread that asks, here the sampler; 0 means that no such line was found.
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

// Processor time of the whole process, every thread, in seconds.
double processorSeconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_OfflineDiarizationOfOneHour(benchmark::State& state) {
  const fs::path file = hourOfSpeech();
  sondrel::ModelHub::setOfflineMode(true);
  auto config = sondrel::OfflineDiarizerConfig::defaultConfig();
  config.exposeChunkEmbeddings = true;
  sondrel::OfflineDiarizerManager manager(config);
  // Loading happens before the loop, so neither the benchmark's time nor wall_s includes it.
  korvello::testing::blockingWait([&]() -> Task<void> { co_await manager.prepareModels(models()); },
                                  std::chrono::minutes(10));
  for (auto _ : state) {
    std::atomic<bool> running{true};
    std::atomic<int> chunks{0};
    // A plain int is enough: only the sampler writes it, and it is read after the join. It stays 0
    // if no poll falls inside the overlap.
    int mostThreads = 0;
    std::thread sampler([&] {
      while (running.load()) {
        // Only while segmentation still produces: then both tasks overlap.
        if (chunks.load() > 0 && chunks.load() < 1800) mostThreads = std::max(mostThreads, threadCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    const auto started = std::chrono::steady_clock::now();
    const double processorBefore = processorSeconds();
    const auto result = korvello::testing::blockingWait(
        [&]() -> Task<sondrel::DiarizationResult> {
          co_return co_await manager.process(file, [&](std::int64_t k, std::int64_t) { chunks = static_cast<int>(k); });
        },
        std::chrono::minutes(30));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double processor = processorSeconds() - processorBefore;
    running = false;
    // The join must come before mostThreads is read below and before the atomics that the sampler
    // uses go out of scope.
    sampler.join();
    const auto& t = *result.timings;
    state.counters["audioLoading_s"] = t.audioLoadingSeconds;
    state.counters["segmentation_s"] = t.segmentationSeconds;
    state.counters["embedding_s"] = t.embeddingExtractionSeconds;
    state.counters["clustering_s"] = t.speakerClusteringSeconds;
    state.counters["postProcessing_s"] = t.postProcessingSeconds;
    state.counters["stagesTotal_s"] = t.totalProcessingSeconds;
    const int allowed = korvello::activeProcessorCount();
    const double goal = allowed >= 8 ? 0.02 : 0.04;
    state.counters["wall_s"] = wall;
    // With a wall time of 36 s the factor is 0.01, and against a goal of 0.02 the ratio is 0.5; a
    // ratio above 1 misses the goal.
    state.counters["realTimeFactor"] = wall / 3600.0;
    state.counters["goalRealTimeFactor"] = goal;
    state.counters["ratioToGoal"] = wall / 3600.0 / goal;
    state.counters["allowedCPUs"] = allowed;
    // 144 processor seconds within 36 s of wall time mean 4 processors busy on average.
    state.counters["busyCPUs"] = processor / wall;
    state.counters["windows"] = static_cast<double>(chunks.load());
    state.counters["embeddings"] = static_cast<double>(result.chunkEmbeddings ? result.chunkEmbeddings->size() : 0);
    state.counters["speakers"] = static_cast<double>(result.speakerDatabase ? result.speakerDatabase->size() : 0);
    state.counters["threadsWhileOverlapping"] = mostThreads;
  }
}
// One iteration, as a pass covers a whole hour of audio. Real time is reported because this thread
// mostly waits while others do the work, so its own processor time would say little.
BENCHMARK(BM_OfflineDiarizationOfOneHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
