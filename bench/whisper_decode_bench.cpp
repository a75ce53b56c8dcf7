// Speed of one Whisper decoding step and of whisper_full on speech, on
// random-weight models of base size (made by testdata/tools/make_whisper_model.py
// into the temporary directory on first use; KORVELLO_BENCH_WHISPER_DIR
// names another folder holding base-<type>.bin).
//
//   BM_WhisperDecodeStep/<type>/<threads>: one token of one sequence through
//     the decoder after a 3-token prompt (no fallback, no timestamp rules), the
//     self-attention context cycling over its first 64 positions.
//   BM_WhisperFullSpeech/<seconds>: whisper_full with the application's
//     settings (8 threads) on espeak-ng speech; counters give the windows and
//     decoder rows of the last run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/source_root.h"
#include "core/posix_file.h"
#include "platform/whisper/whisper.h"
#include "platform/whisper/whisper_mel.h"
#include "platform/whisper/whisper_model_file.h"
#include "platform/whisper/whisper_run_stats.h"
#include "platform/whisper/whisper_transformer.h"

namespace {

using namespace korvello::whisper;

const char* const kTypes[] = {"f16", "q8_0", "q5_0"};

std::string model(const std::string& type) {
  const char* dir = std::getenv("KORVELLO_BENCH_WHISPER_DIR");
  const std::filesystem::path base = dir ? dir : std::filesystem::temp_directory_path();
  const std::string path = base / ("korvello-bench-base-" + type + ".bin");
  if (!std::filesystem::exists(path)) {
    const std::string cmd = "cd " + korvello::bench::repositoryRoot() + "/testdata/tools && /usr/bin/python3 make_whisper_model.py" +
                            " --size base --type " + type + " " + path + ".part && mv " + path + ".part " + path;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make the benchmark model");
  }
  return path;
}

// `seconds` of 16 kHz speech from espeak-ng, the text repeated as needed.
std::vector<float> speech(int seconds) {
  auto dir = korvello::PrivateScratchDirectory::create("korvello-bench");
  const std::string wav = dir.path() + "/speech.wav", raw = dir.path() + "/speech.f32";
  std::string text;
  while (static_cast<int>(text.size()) < seconds * 16) {
    text += "The meeting starts at nine. Please bring the quarterly report and the budget for next year. ";
  }
  const std::string cmd = "espeak-ng -w " + wav + " '" + text + "' && sox " + wav +
                          " -r 16000 -c 1 -e floating-point -b 32 -t raw " + raw + " pad 0 " +
                          std::to_string(seconds) + " trim 0 " + std::to_string(seconds);
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make speech");
  std::ifstream in(raw, std::ios::binary | std::ios::ate);
  std::vector<float> audio(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
  return audio;
}

void BM_WhisperDecodeStep(benchmark::State& state) {
  auto loaded = WhisperModelFile::load(model(kTypes[state.range(0)]));
  if (!loaded) throw std::runtime_error(loaded.error());
  const WhisperModelFile& m = **loaded;
  ThreadPool pool(static_cast<int>(state.range(1)));
  const auto audio = speech(11);
  const LogMel mel = logMelSpectrogram(pool, audio.data(), static_cast<int64_t>(audio.size()), m.melFilters, 80);
  WhisperTransformer transformer(m, pool);
  EncoderState enc;
  transformer.encode(mel.data.data(), mel.nFrames, enc, {});
  KvCache cache = transformer.newCache();
  const int32_t prompt[] = {50258, 50259, 50359};
  std::vector<float> logits;
  transformer.decode({{prompt, 3, &cache}}, enc, logits);
  const int32_t token = 50364;
  for (auto _ : state) {
    if (cache.n >= 3 + 64) cache.n = 3;
    transformer.decode({{&token, 1, &cache}}, enc, logits);
  }
  state.SetLabel(kTypes[state.range(0)]);
}
// On shared machines run with --benchmark_repetitions=N: the "min" line is
// the run least disturbed by other work.
BENCHMARK(BM_WhisperDecodeStep)
    ->ArgsProduct({{0, 1, 2}, {1, 4, 8}})
    ->ArgNames({"type", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

void BM_WhisperFullSpeech(benchmark::State& state) {
  whisper_context* ctx = whisper_init_from_file_with_params(model("f16").c_str(), whisper_context_default_params());
  if (!ctx) throw std::runtime_error("model did not load");
  const auto audio = speech(static_cast<int>(state.range(0)));
  auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = 8;
  params.language = "en";
  params.no_context = true;
  params.single_segment = params.print_special = params.print_progress = false;
  params.print_realtime = params.print_timestamps = false;
  params.suppress_blank = params.suppress_nst = true;
  for (auto _ : state) {
    if (whisper_full(ctx, params, audio.data(), static_cast<int>(audio.size())) != WHISPER_FULL_OK) {
      throw std::runtime_error("whisper_full failed");
    }
  }
  const WhisperRunStats stats = lastRunStats(ctx);
  state.counters["windows"] = stats.windows;
  state.counters["attempts"] = stats.attempts;
  state.counters["decoder_rows"] = static_cast<double>(stats.decoderRows);
  state.counters["segments"] = whisper_full_n_segments(ctx);
  whisper_free(ctx);
}
BENCHMARK(BM_WhisperFullSpeech)->Arg(11)->Arg(60)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
