// Speed of Lomarind's audio front end.
//
// The feature stage per 30 s window (the window cut with `padOrTrim`, then
// `logMelSpectrogram` on a log-mel model made at build time by
// libs/lomarind/tools/make_log_mel_model.py) against whisper's
// `logMelSpectrogram` of the same samples, in the same run: its time, the
// bare prediction's (run where the stage runs it, on the blocking pool, and
// for comparison on the benchmark's own thread), the share of the stage spent
// outside the prediction and the largest difference between the two
// spectrograms. Targets: no slower than whisper's mel, and under 5 % outside
// the prediction.
//
// Incremental loading of an hour of 44.1 kHz stereo AAC (made with ffmpeg on
// first use) against a plain decode of it (read, first channel, one
// resampler to 16 kHz, nothing kept). Target: at most 50 % more time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/concurrency/run_blocking.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/models/feature_extractor.h"
#include "libs/lomarind/models/model_records.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_sample_rate_converter.h"
#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_mel.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double benchMedian(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::filesystem::path benchModels() { return KORVELLO_LOMARIND_BENCH_MODELS; }

std::vector<float> speechLikeWindow() {
  std::vector<float> samples(480000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
                                    0.05 * std::sin(2 * M_PI * 1800 * t));
  }
  return samples;
}

void BM_LomarindFeatureStageAgainstWhisperMel(benchmark::State& state) {
  lomarind::FeatureExtractor extractor;
  korvello::testing::blockingWait([&extractor] {
    return extractor.loadModel(benchModels() / "MelSpectrogram.mlmodelc", korvello::MLComputeUnits::cpuAndGPU, false);
  });
  std::vector<float> filters(80 * 201);
  std::ifstream(benchModels() / "mel_filters.f32", std::ios::binary)
      .read(reinterpret_cast<char*>(filters.data()), static_cast<std::streamsize>(filters.size() * sizeof(float)));
  korvello::whisper::ThreadPool pool(static_cast<int>(state.range(0)));
  const std::vector<float> samples = speechLikeWindow();
  lomarind::AudioProcessor processor;
  const auto model = extractor.model();

  // Per window; medians, so that a machine busy with other work spoils
  // single windows rather than the comparison.
  std::vector<double> stage;
  std::vector<double> prediction;
  std::vector<double> mainThreadPrediction;
  std::vector<double> whisperMel;
  float difference = 0;
  for (auto _ : state) {
    // The bare prediction where the stage runs it (the blocking pool), and on this thread.
    const auto array = lomarind::AudioProcessor::padOrTrimAudio(samples, 0, 480000);
    const lomarind::MelSpectrogramInput input(array);
    korvello::testing::blockingWait([&]() -> korvello::Task<void> {
      const auto begin = Clock::now();
      auto output = co_await korvello::runBlocking([&] { return model->prediction(input); });
      prediction.push_back(secondsSince(begin));
      benchmark::DoNotOptimize(output);
    });
    auto start = Clock::now();
    auto output = model->prediction(input);
    mainThreadPrediction.push_back(secondsSince(start));

    // Timed inside the task, as the window loop runs it.
    double stageSeconds = 0;
    auto features =
        korvello::testing::blockingWait([&]() -> korvello::Task<std::shared_ptr<lomarind::FeatureExtractorOutputType>> {
          const auto begin = Clock::now();
          auto window = processor.padOrTrim(samples, 0, 480000);
          auto mel = co_await extractor.logMelSpectrogram(window);
          stageSeconds = secondsSince(begin);
          co_return mel;
        });
    state.SetIterationTime(stageSeconds);
    stage.push_back(stageSeconds);

    start = Clock::now();
    const auto reference = korvello::whisper::logMelSpectrogram(pool, samples.data(), 480000, filters, 80);
    whisperMel.push_back(secondsSince(start));

    const auto mel = lomarind::stageMultiArray(features.get());
    for (std::int64_t band = 0; band < 80; band += 7) {
      for (std::int64_t frame = 0; frame < 3000; frame += 13) {
        difference =
            std::max(difference, std::fabs(mel->floatValue(band * 3000 + frame) -
                                           reference.data[static_cast<std::size_t>(band * reference.nFrames + frame)]));
      }
    }
    benchmark::DoNotOptimize(output);
  }
  std::vector<double> outside;
  for (std::size_t i = 0; i < stage.size(); ++i) outside.push_back(stage[i] - prediction[i]);
  const double stageMedian = benchMedian(stage);
  state.counters["stage_ms"] = stageMedian * 1e3;
  state.counters["prediction_ms"] = benchMedian(prediction) * 1e3;
  state.counters["main_thread_prediction_ms"] = benchMedian(mainThreadPrediction) * 1e3;
  state.counters["whisper_mel_ms"] = benchMedian(whisperMel) * 1e3;
  state.counters["outside_prediction_pct"] = benchMedian(outside) / stageMedian * 100;
  state.counters["stage_to_whisper"] = stageMedian / benchMedian(whisperMel);
  state.counters["max_difference"] = difference;
}
BENCHMARK(BM_LomarindFeatureStageAgainstWhisperMel)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// An hour of 44.1 kHz stereo AAC: a minute of tone encoded once, its packets copied sixty times.
std::string benchHourFile() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "korvello-bench-lomarind";
  const std::filesystem::path hour = folder / "hour.m4a";
  if (std::filesystem::exists(hour)) return hour;
  std::filesystem::create_directories(folder);
  const std::string minute = folder / "minute.m4a";
  const std::string list = folder / "list.txt";
  std::ofstream(list) << [&] {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "file '" + minute + "'\n";
    return text;
  }();
  const std::string commands =
      "ffmpeg -nostdin -y -v error -f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=60' -ac 2 -c:a aac '" +
      minute + "' && ffmpeg -nostdin -y -v error -f concat -safe 0 -i '" + list + "' -c copy '" + hour.string() + "'";
  if (std::system(commands.c_str()) != 0) throw std::runtime_error("cannot make the hour of audio");
  return hour;
}

// The decode any loader must do: read, take the first channel, one resampler to 16 kHz.
std::int64_t plainDecode(const std::string& path) {
  auto file = korvello::AudioFileReader::open(path);
  auto buffer = *korvello::AudioPCMBuffer::create(file->processingFormat(), 1323000);
  auto resampler = korvello::AudioSampleRateConverter::create(44100, 16000);
  std::vector<float> out(480064 + 4096);
  std::int64_t produced = 0;
  for (;;) {
    file->read(buffer, buffer.frameCapacity());
    if (buffer.frameLength() == 0) break;
    const float* left = buffer.floatChannelData()[0];
    for (std::uint32_t offset = 0; offset < buffer.frameLength(); offset += 16384) {
      const std::int64_t piece = std::min<std::int64_t>(16384, buffer.frameLength() - offset);
      produced += resampler->convert(left + offset, piece, out.data(), static_cast<std::int64_t>(out.size()));
    }
  }
  while (const std::int64_t tail = resampler->flush(out.data(), static_cast<std::int64_t>(out.size())))
    produced += tail;
  return produced;
}

void BM_LomarindIncrementalHourAgainstPlainDecode(benchmark::State& state) {
  const std::string hour = benchHourFile();
  double incremental = 0;
  double plain = 0;
  std::int64_t samples = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto stream = lomarind::AudioProcessor::incrementalChunks(hour, lomarind::ChannelMode::specificChannel(0), 2,
                                                              480000, lomarind::defaultVoiceActivityDetector(), 120);
    samples = korvello::testing::blockingWait(
        [&stream]() -> korvello::Task<std::int64_t> {
          std::int64_t total = 0;
          while (auto chunk = co_await stream.next()) {
            total += static_cast<std::int64_t>(chunk->audioChunk.audioSamples.size());
            chunk->completionSignal();
          }
          co_return total;
        },
        std::chrono::minutes(10));
    const double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    incremental += seconds;

    start = Clock::now();
    benchmark::DoNotOptimize(plainDecode(hour));
    plain += secondsSince(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["incremental_s"] = incremental / n;
  state.counters["plain_decode_s"] = plain / n;
  state.counters["incremental_to_plain"] = incremental / plain;
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_LomarindIncrementalHourAgainstPlainDecode)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
