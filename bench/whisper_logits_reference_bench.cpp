// The real base model's decisions against transformers' Whisper model loaded
// from the same checkpoint, step by step (tools/whisper_logits_reference): a
// minute of three piper voices taking turns, or the audio file named by
// KORVELLO_BENCH_AUDIO (anything sox reads). Greedy decoding at one
// temperature with timestamps, no context and the non-speech tokens
// suppressed, as the application recognizes but without the temperature
// fallback (KORVELLO_BENCH_SUPPRESS_NST=0 lets the non-speech tokens through,
// as whisper.cpp does by default). The reference runs twice: with the weight
// matrices rounded to float16 as the ggml file holds them, and as the
// checkpoint holds them (float32). Each run prints its summary: steps
// compared, the largest logit and summed-timestamp-rule differences and the
// first step whose token differs, if any.
//
// Needs the test set-up's base model, voices and reference environment (bash
// setup/setup.sh test).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/source_root.h"
#include "platform/whisper/testing/whisper_logits_reference.h"
#include "platform/whisper/whisper.h"
#include "transcription/whisper/testing/test_speech.h"

namespace {

namespace fs = std::filesystem;
using namespace korvello;

std::string root() { return bench::repositoryRoot(); }

fs::path scratch() {
  const fs::path dir = fs::temp_directory_path() / ("korvello-bench-logits-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

std::vector<float> readRaw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<float> v(static_cast<size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
  return v;
}

std::vector<float> audio(const fs::path& dir) {
  if (const char* file = std::getenv("KORVELLO_BENCH_AUDIO")) {
    const fs::path raw = dir / "given.f32";
    const std::string cmd = "sox '" + std::string(file) + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" +
                            raw.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("sox cannot read " + std::string(file));
    return readRaw(raw);
  }
  const std::string voices = root() + "/.deps/models/piper-voices/";
  const std::vector<std::string> files = {voices + "en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx",
                                          voices + "en/en_US/john/medium/en_US-john-medium.onnx",
                                          voices + "en/en_GB/cori/high/en_GB-cori-high.onnx"};
  const std::vector<std::string>& scripts = testing::englishTestScripts();
  std::vector<float> samples;
  for (size_t turn = 0; samples.size() < 60 * 16000; ++turn) {
    const std::vector<std::string> lines(scripts.begin() + static_cast<std::ptrdiff_t>(3 * turn % 27),
                                         scripts.begin() + static_cast<std::ptrdiff_t>(3 * turn % 27 + 3));
    std::string error;
    const std::vector<float> spoken =
        testing::speakScripts({testing::TestVoice::Kind::piper, files[turn % 3]}, lines, 0.4, dir.string(),
                              root() + "/.deps/voices-venv/bin/python", root() + "/tools/test_speech/speak_piper.py",
                              error);
    if (spoken.empty()) throw std::runtime_error(error);
    samples.insert(samples.end(), spoken.begin(), spoken.end());
  }
  samples.resize(60 * 16000, 0.0f);
  return samples;
}

void BM_BaseLogitsAgainstReference(benchmark::State& state) {
  const fs::path dir = scratch();
  const std::vector<float> samples = audio(dir);
  const fs::path raw = dir / "audio.f32";
  {
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  const bool nst = !std::getenv("KORVELLO_BENCH_SUPPRESS_NST") || std::string(std::getenv("KORVELLO_BENCH_SUPPRESS_NST")) != "0";
  for (auto _ : state) {
    whisper_context* ctx = whisper_init_from_file_with_params((root() + "/.deps/models/ggml-base.bin").c_str(),
                                                              whisper_context_default_params());
    if (!ctx) {
      state.SkipWithError("no base model: bash setup/setup.sh test");
      return;
    }
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.language = "en";
    params.n_threads = 4;
    params.temperature_inc = 0.0f;
    params.no_context = true;
    params.suppress_nst = nst;
    params.print_progress = false;
    const fs::path steps = dir / "steps.bin";
    whisper::test::LogitsRecorder recorder(steps.string(), whisper_n_vocab(ctx));
    recorder.attach(params);
    const int status = whisper_full(ctx, params, samples.data(), static_cast<int>(samples.size()));
    recorder.finish();
    std::printf("\nbase (real), %.1f s of audio, %d steps, whisper_full status %d\n",
                static_cast<double>(samples.size()) / 16000, recorder.steps(), status);
    for (int i = 0; i < whisper_full_n_segments(ctx); ++i) {
      std::printf("  [%lld-%lld]%s\n", static_cast<long long>(whisper_full_get_segment_t0(ctx, i)),
                  static_cast<long long>(whisper_full_get_segment_t1(ctx, i)), whisper_full_get_segment_text(ctx, i));
    }
    whisper_free(ctx);
    for (const char* weights : {"f16", "f32"}) {
      whisper::test::ReferenceRun run{root() + "/.deps/whisper-reference-venv/bin/python",
                                      root() + "/tools/whisper_logits_reference/teacher_forced_logits.py",
                                      root() + "/.deps/models/whisper-base",
                                      raw.string(),
                                      steps.string(),
                                      (dir / (std::string("report-") + weights + ".json")).string(),
                                      {"--weights", weights, "--threads", "4"}};
      if (nst) run.options.push_back("--suppress-nst");
      std::string output;
      const int exit = whisper::test::runLogitsReference(run, output);
      std::printf("  reference with %s weights (exit %d): %s  report %s\n", weights, exit, output.c_str(),
                  run.report.c_str());
    }
  }
  // The reports stay for reading; the audio and the recorded steps, tens of
  // megabytes that no later run reuses, do not.
  std::error_code ignored;
  fs::remove(raw, ignored);
  fs::remove(dir / "steps.bin", ignored);
}
BENCHMARK(BM_BaseLogitsAgainstReference)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
