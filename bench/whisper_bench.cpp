// Speed of the Whisper encoder and of whisper_full on random-weight models in
// f16 of base size and of the large-v3-turbo shape, of that shape in q8_0
// beside f16 (made by testdata/tools/make_whisper_model.py into the
// temporary directory on first use), and of Silero voice-activity detection.
//
// The turbo encoder's time is compared with the same window on whisper.cpp
// when that time is given in milliseconds as KORVELLO_BENCH_REFERENCE_ENCODER_MS_<threads>
// (measured elsewhere: the reference is not built here); the goal is a ratio
// of at most 0.6.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/source_root.h"
#include "platform/accelerate/blas.h"
#include "platform/whisper/whisper.h"
#include "platform/whisper/whisper_mel.h"
#include "platform/whisper/whisper_model_file.h"
#include "platform/whisper/whisper_transformer.h"

namespace {

using namespace korvello::whisper;

std::string baseModel() {
  const char* env = std::getenv("KORVELLO_BENCH_WHISPER_MODEL");
  if (env) return env;
  const std::string path = std::filesystem::temp_directory_path() / "korvello-bench-base-f16.bin";
  if (!std::filesystem::exists(path)) {
    const std::string cmd =
        "/usr/bin/python3 " + korvello::bench::repositoryRoot() + "/testdata/tools/make_whisper_model.py --size base --type f16 " + path;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make the benchmark model");
  }
  return path;
}

// The turbo-shaped model in `type` ("f16" or "q8_0"): KORVELLO_BENCH_WHISPER_TURBO_MODEL
// or KORVELLO_BENCH_WHISPER_TURBO_Q8_0_MODEL when set, else made once.
std::string turboModel(const std::string& type = "f16") {
  const char* env =
      std::getenv(type == "f16" ? "KORVELLO_BENCH_WHISPER_TURBO_MODEL" : "KORVELLO_BENCH_WHISPER_TURBO_Q8_0_MODEL");
  if (env) return env;
  const std::string path = std::filesystem::temp_directory_path() / ("korvello-bench-turbo-" + type + ".bin");
  if (!std::filesystem::exists(path)) {
    const std::string cmd = "cd " + korvello::bench::repositoryRoot() + "/testdata/tools && /usr/bin/python3 make_whisper_model.py --size turbo" +
                            " --type " + type + " " + path + ".part && mv " + path + ".part " + path;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make the benchmark model");
  }
  return path;
}

std::vector<float> noiseAudio(size_t n) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> audio(n);
  for (size_t i = 0; i < n; ++i) audio[i] = noise(rng) + 0.2f * std::sin(0.05f * static_cast<float>(i));
  return audio;
}

void BM_WhisperEncoderBaseF16(benchmark::State& state) {
  auto model = WhisperModelFile::load(baseModel());
  if (!model) throw std::runtime_error(model.error());
  ThreadPool pool(static_cast<int>(state.range(0)));
  const auto audio = noiseAudio(16000 * 30);
  const LogMel mel = logMelSpectrogram(pool, audio.data(), static_cast<int64_t>(audio.size()), (*model)->melFilters, 80);
  WhisperTransformer transformer(**model, pool);
  EncoderState enc;
  // whisper_full encodes window after window with one transformer: time that
  // steady state, after the first window has grown the working buffers.
  transformer.encode(mel.data.data(), mel.nFrames, enc, {});
  for (auto _ : state) transformer.encode(mel.data.data(), mel.nFrames, enc, {});
  state.SetLabel(korvello::accelerate::blasCoreName() + " kernels");
}
BENCHMARK(BM_WhisperEncoderBaseF16)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WhisperEncoderTurboF16(benchmark::State& state) {
  auto model = WhisperModelFile::load(turboModel());
  if (!model) throw std::runtime_error(model.error());
  const int threads = static_cast<int>(state.range(0));
  ThreadPool pool(threads);
  const auto audio = noiseAudio(16000 * 30);
  const LogMel mel = logMelSpectrogram(pool, audio.data(), static_cast<int64_t>(audio.size()), (*model)->melFilters,
                                       (*model)->hparams.nMels);
  WhisperTransformer transformer(**model, pool);
  EncoderState enc;
  transformer.encode(mel.data.data(), mel.nFrames, enc, {});
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) transformer.encode(mel.data.data(), mel.nFrames, enc, {});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() /
                    static_cast<double>(state.iterations());
  state.counters["encoder_ms"] = ms;
  state.SetLabel(korvello::accelerate::blasCoreName() + " kernels");
  const std::string variable = "KORVELLO_BENCH_REFERENCE_ENCODER_MS_" + std::to_string(threads);
  if (const char* reference = std::getenv(variable.c_str())) {
    state.counters["ratioToReference"] = ms / std::stod(reference);
  }
}
BENCHMARK(BM_WhisperEncoderTurboF16)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One turbo window of a q8_0 model beside the same window of the f16 model,
// alternately on the same threads, so that both see the same load; the goal
// is q8_0Ms / f16Ms <= 0.6.
void BM_WhisperEncoderTurboQ8VsF16(benchmark::State& state) {
  auto f16 = WhisperModelFile::load(turboModel("f16"));
  if (!f16) throw std::runtime_error(f16.error());
  auto q8 = WhisperModelFile::load(turboModel("q8_0"));
  if (!q8) throw std::runtime_error(q8.error());
  ThreadPool pool(static_cast<int>(state.range(0)));
  const auto audio = noiseAudio(16000 * 30);
  const LogMel mel = logMelSpectrogram(pool, audio.data(), static_cast<int64_t>(audio.size()), (*f16)->melFilters,
                                       (*f16)->hparams.nMels);
  WhisperTransformer f16Transformer(**f16, pool), q8Transformer(**q8, pool);
  EncoderState f16Enc, q8Enc;
  f16Transformer.encode(mel.data.data(), mel.nFrames, f16Enc, {});
  q8Transformer.encode(mel.data.data(), mel.nFrames, q8Enc, {});
  double f16Ms = 0, q8Ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    q8Transformer.encode(mel.data.data(), mel.nFrames, q8Enc, {});
    const auto t1 = std::chrono::steady_clock::now();
    f16Transformer.encode(mel.data.data(), mel.nFrames, f16Enc, {});
    const auto t2 = std::chrono::steady_clock::now();
    q8Ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    f16Ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["q8_0Ms"] = q8Ms / n;
  state.counters["f16Ms"] = f16Ms / n;
  state.counters["ratioToF16"] = q8Ms / f16Ms;
  state.SetLabel(korvello::accelerate::blasCoreName() + " kernels");
}
BENCHMARK(BM_WhisperEncoderTurboQ8VsF16)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_WhisperFull60sBaseF16(benchmark::State& state) {
  whisper_context* ctx = whisper_init_from_file_with_params(baseModel().c_str(), whisper_context_default_params());
  if (!ctx) throw std::runtime_error("model did not load");
  const auto audio = noiseAudio(16000 * 60);
  auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = static_cast<int>(state.range(0));
  params.language = "en";
  params.suppress_nst = true;
  int segments = 0;
  for (auto _ : state) {
    if (whisper_full(ctx, params, audio.data(), static_cast<int>(audio.size())) != 0) throw std::runtime_error("failed");
    segments = whisper_full_n_segments(ctx);
  }
  state.counters["segments"] = segments;
  whisper_free(ctx);
}
BENCHMARK(BM_WhisperFull60sBaseF16)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_SileroOneHourOneThread(benchmark::State& state) {
  auto cparams = whisper_vad_default_context_params();
  cparams.n_threads = 1;
  whisper_vad_context* vad = whisper_vad_init_from_file_with_params((korvello::bench::repositoryRoot() + "/.deps/models/silero_vad_v5.onnx").c_str(), cparams);
  if (!vad) throw std::runtime_error("Silero model did not load");
  const auto audio = noiseAudio(16000 * 3600);
  for (auto _ : state) {
    auto* s = whisper_vad_segments_from_samples(vad, whisper_vad_default_params(), audio.data(),
                                                static_cast<int>(audio.size()));
    whisper_vad_free_segments(s);
  }
  whisper_vad_free(vad);
}
BENCHMARK(BM_SileroOneHourOneThread)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
