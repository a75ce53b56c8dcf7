// Whether the live transcript keeps pace with a meeting: ten minutes of three
// natural piper voices taking turns, cut into fragments as the progressive
// feed cuts them and recognized one after another by the whisper.cpp engine
// (Silero detection, whisper recognition, the hand-made diarization set at
// Stop), on the real base and turbo models or the turbo-shaped random-weight
// stand-in.
//
// The fragments are replayed at real-time pace: fragment i can start only
// once its audio has ended and the fragment before it is done, so its text
// is published at max(end of its audio, previous publication) + its own
// recognition time. By default that clock is computed from the measured
// times rather than waited for (the recognizer is never idle in a way that
// changes its cost); KORVELLO_BENCH_PACE=real sleeps for real instead.
// Thread counts follow the processors the process may use, as in the
// application: run it under `taskset -c 0-3` and `taskset -c 0-7`.
//
//   BM_LiveRecognitionPace/<model>: 0 the real base model, 1 the turbo stand-in
//     with the application's parameters, 2 the stand-in decoded once per window
//     (no temperature fallback), nearer what a real model costs; 3 the real
//     turbo model, openai/whisper-large-v3-turbo as bench/real_turbo_model.sh
//     fetches and converts it (skipped when it is not there). Besides each
//     fragment's lag it prints what the fragment took alone and how much of
//     that fell outside whisper_full (detection, first uses).
//   BM_FullWindowReference/<model>: the word error rate to judge the live
//     and final ones by: each fragment the feed cuts recognized alone in one
//     full 30 s window with the application's parameters, no detector and no
//     packing (0 base, 3 turbo).
//   BM_RecognitionRoad/<model>: the real base (0) or turbo (3) model over
//     the same meeting as one file: recognizer and whole road (detection,
//     recognition, diarization, attribution) as real-time factors. With
//     KORVELLO_BENCH_TRANSCRIPT_DIR set it leaves there the meeting's audio
//     ("meeting.wav"), its script ("script.txt", a line per spoken line) and
//     what the model heard ("base.txt", "turbo.txt"), so that another engine
//     can be run and scored on the same audio (bench/peer_engine_meeting.py).
//   BM_OneTurboWindow: the meeting's first fragment (20 to 30 s) as one
//     window on the real turbo model (BM_OneWindow/<model>: on another),
//     whisper_full with the application's parameters and the encoder alone,
//     each timed KORVELLO_BENCH_REPEATS times (default 3) in wall and
//     processor time (whisper_full with its page faults and context
//     switches): what one live fragment costs.
//
// Needs the test set-up's real models and voices (bash setup/setup.sh test);
// KORVELLO_BENCH_MEETING_MINUTES shortens the meeting for trying;
// KORVELLO_BENCH_PREPARE=0 leaves the model to the first fragment.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/support/bounded_mono_audio_reader.h"
#include "bench/source_root.h"
#include "bench/timed_whisper_full.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "model_resources/testing/fake_model_resource_checker.h"
#include "platform/process/running_processes.h"
#include "platform/whisper/whisper.h"
#include "platform/whisper/whisper_mel.h"
#include "platform/whisper/whisper_model_file.h"
#include "platform/whisper/whisper_run_stats.h"
#include "platform/whisper/whisper_transformer.h"
#include "transcription/audio/progressive_audio_segmenter.h"
#include "transcription/whisper/batch_whisper_transcriber.h"
#include "transcription/whisper/silero_batch_speech_detector.h"
#include "transcription/whisper/sondrel_speaker_diarizer.h"
#include "transcription/whisper/testing/spoken_text_scoring.h"
#include "transcription/whisper/testing/test_speech.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_cpp_sondrel_full_audio_transcription_engine.h"
#include "transcription/whisper/whisper_library.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace {

namespace fs = std::filesystem;
using namespace korvello;
using korvello::bench::timedLibrary;
using korvello::bench::timedWhisperFull;
using korvello::bench::TimedWhisperFull;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 16000;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string root() { return korvello::bench::repositoryRoot(); }

// One per process, since runs pinned to other cores may make their speech
// at once, and removed when it ends: no later run reuses it. Made before the
// statics that keep paths into it, so it outlives them.
fs::path benchDirectory() {
  static const PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-bench-live-pace");
  return scratch.path();
}

double meetingMinutes() {
  const char* env = std::getenv("KORVELLO_BENCH_MEETING_MINUTES");
  const double minutes = env ? std::atof(env) : 10.0;
  return minutes > 0 ? minutes : 10.0;
}

std::string turboModel() {
  const fs::path path = fs::temp_directory_path() / "korvello-bench-turbo-f16.bin";
  if (!fs::exists(path)) {
    const std::string cmd = "cd " + root() + "/testdata/tools && /usr/bin/python3 make_whisper_model.py --size turbo" +
                            " --type f16 " + path.string() + ".part && mv " + path.string() + ".part " + path.string();
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make the turbo-shaped model");
  }
  return path;
}

fs::path diarizationSet() {
  const fs::path models = fs::temp_directory_path() / "korvello-bench-offline-diarization" / "models";
  if (!fs::exists(models / "speaker-diarization" / "plda" / "plda.npz")) {
    const std::string command = "/usr/bin/python3 '" + root() +
                                "/libs/sondrel/diarization/offline/tools/make_offline_diarizer_models.py' --bench '" +
                                models.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("model generator failed");
  }
  return models / "speaker-diarization";
}

// One script spoken by one voice.
struct Line {
  std::string text;
  std::vector<float> samples;
};

// The voice's lines, each as its own clip.
std::vector<Line> voiceLines(const std::string& voiceFile, const std::vector<std::string>& scripts) {
  auto scratch = benchDirectory() / fs::path(voiceFile).stem();
  fs::create_directories(scratch);
  std::string error;
  std::vector<std::vector<float>> clips = testing::speakScriptsApart(
      {testing::TestVoice::Kind::piper, voiceFile}, scripts, scratch.string(),
      root() + "/.deps/voices-venv/bin/python", root() + "/tools/test_speech/speak_piper.py", error);
  if (clips.empty()) throw std::runtime_error(error);
  std::vector<Line> lines;
  for (std::size_t i = 0; i < clips.size(); ++i) lines.push_back({scripts[i], std::move(clips[i])});
  return lines;
}

// Three voices take turns of one to three lines with short pauses between
// turns, until the meeting's length.
struct Meeting {
  std::vector<float> samples;
  std::vector<std::string> script;  // the lines in the order spoken
  std::string wav;
};

const Meeting& meeting() {
  static const Meeting made = [] {
    const std::string voices = root() + "/.deps/models/piper-voices/";
    const std::vector<std::string> files = {voices + "en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx",
                                            voices + "en/en_US/john/medium/en_US-john-medium.onnx",
                                            voices + "en/en_GB/cori/high/en_GB-cori-high.onnx"};
    const std::vector<std::string>& scripts = testing::englishTestScripts();
    std::vector<std::vector<Line>> spoken;
    for (const std::string& f : files) spoken.push_back(voiceLines(f, scripts));
    Meeting m;
    const std::size_t total = static_cast<std::size_t>(meetingMinutes() * 60 * kRate);
    const double pauses[] = {0.4, 0.9, 0.6, 1.3, 0.5, 2.0, 0.7};
    std::size_t turn = 0, next[3] = {0, 11, 23};
    while (m.samples.size() < total) {
      const std::size_t v = turn % 3;
      const std::size_t count = 1 + (turn * 7 + v) % 3;
      for (std::size_t k = 0; k < count && m.samples.size() < total; ++k) {
        const Line& line = spoken[v][next[v]++ % scripts.size()];
        if (m.samples.size() + line.samples.size() > total) break;
        m.samples.insert(m.samples.end(), line.samples.begin(), line.samples.end());
        m.script.push_back(line.text);
        m.samples.insert(m.samples.end(), static_cast<std::size_t>(0.25 * kRate), 0.0f);
      }
      m.samples.insert(m.samples.end(), static_cast<std::size_t>(pauses[turn % 7] * kRate), 0.0f);
      ++turn;
    }
    m.samples.resize(total, 0.0f);
    for (float& x : m.samples) x = std::clamp(x, -1.0f, 1.0f);
    const fs::path raw = benchDirectory() / "meeting.raw";
    m.wav = (benchDirectory() / "meeting.wav").string();
    {
      std::ofstream out(raw, std::ios::binary);
      out.write(reinterpret_cast<const char*>(m.samples.data()),
                static_cast<std::streamsize>(m.samples.size() * sizeof(float)));
    }
    const std::string cmd = "sox -t raw -r 16000 -e floating-point -b 32 -c 1 '" + raw.string() + "' '" + m.wav + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot write the meeting's file");
    return m;
  }();
  return made;
}

// The fragments the progressive feed cuts, by the segmenter's rule; what is
// left at Stop is the last, shorter one.
std::vector<RecognitionAudioFragment> fragments(const std::vector<float>& samples) {
  std::vector<RecognitionAudioFragment> out;
  const ProgressiveAudioSegmenter segmenter;
  std::int64_t start = 0;
  const auto size = static_cast<std::int64_t>(samples.size());
  while (start < size) {
    std::int64_t length = size - start;
    if (auto cut = segmenter.nextFragmentLength({samples.data() + start, static_cast<std::size_t>(length)})) {
      length = *cut;
    }
    out.push_back({{samples.begin() + start, samples.begin() + start + length},
                   static_cast<std::int64_t>(out.size()), start, start + length});
    start += length;
  }
  return out;
}

TimedWhisperFull& fullTime = timedWhisperFull();

void resetFullTime() { fullTime.reset(); }

void printFullTime(double length) {
  std::printf("  recognition %.1f s for %.1f s of audio (%.2f x real time): %d calls, %d windows, %d attempts, "
              "%lld decoder rows, %.0f minor page faults per call\n",
              fullTime.seconds, length, fullTime.seconds / length, fullTime.calls, fullTime.runs.windows,
              fullTime.runs.attempts, static_cast<long long>(fullTime.runs.decoderRows),
              fullTime.calls ? static_cast<double>(fullTime.minorFaults) / fullTime.calls : 0.0);
}

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM"); -1 when it is not there.
double statusMiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1) / 1024.0;
  }
  return -1;
}

std::shared_ptr<WhisperCppSondrelFullAudioTranscriptionEngine> makeEngine(const std::string& model,
                                                                          const fs::path& scratch) {
  auto checker = std::make_shared<testing::FakeModelResourceChecker>();
  const std::string whisperID(whisperModelResourceID(WhisperModel::largeV3TurboF16));
  checker->setReadiness(whisperID, ModelResourceReadiness::ready({whisperID, FileURL::file(model), {}}));
  checker->setReadiness(sileroModelResourceID,
                        ModelResourceReadiness::ready(
                            {sileroModelResourceID, FileURL::file(root() + "/.deps/models/silero_vad_v5.onnx"), {}}));
  const std::string diarizerID(SondrelSpeakerDiarizer::modelResourceID);
  checker->setReadiness(diarizerID,
                        ModelResourceReadiness::ready({diarizerID, FileURL::directory(diarizationSet().string()), {}}));
  auto reader = std::make_shared<BoundedMonoAudioReader>();
  auto detector =
      std::make_shared<SileroBatchSpeechDetector>(reader, checker, SileroVADConfiguration::wholeRecording());
  auto diarizer = std::make_shared<SondrelSpeakerDiarizer>(checker);
  auto transcriber = std::make_shared<BatchWhisperTranscriber>(
      std::make_shared<WhisperModelResolver>(checker), reader,
      std::make_shared<NativeWhisperBatchInferenceAPI>(timedLibrary()));
  return std::make_shared<WhisperCppSondrelFullAudioTranscriptionEngine>(
      WhisperModel::largeV3TurboF16, detector, diarizer, transcriber, FileURL::directory(scratch.string()));
}

double werPercent(const std::vector<std::string>& script, const std::string& heard) {
  const testing::ScriptScores scores = testing::scoreScripts(script, heard);
  return scores.words ? 100.0 * static_cast<double>(scores.errors) / static_cast<double>(scores.words) : 0;
}

std::string realTurboModel() { return root() + "/.deps/models/ggml-large-v3-turbo.bin"; }

std::string modelPath(int which) {
  if (which == 0) return root() + "/.deps/models/ggml-base.bin";
  return which == 3 ? realTurboModel() : turboModel();
}

// The real turbo model is fetched by hand; without it its runs are skipped.
bool modelIsThere(int which, benchmark::State& state) {
  if (which != 3 || fs::exists(realTurboModel())) return true;
  state.SkipWithError("no real turbo model: run bench/real_turbo_model.sh");
  return false;
}

const char* modelName(int which) {
  switch (which) {
    case 0: return "base (real)";
    case 1: return "turbo-shaped stand-in";
    case 2: return "turbo-shaped stand-in, decoded once";
    default: return "turbo (real)";
  }
}

void BM_LiveRecognitionPace(benchmark::State& state) {
  setStandardErrorLogging(false);
  const int which = static_cast<int>(state.range(0));
  if (!modelIsThere(which, state)) return;
  fullTime.decodeOnce = which == 2;
  const Meeting& m = meeting();
  const std::vector<RecognitionAudioFragment> cut = fragments(m.samples);
  const bool realPace = std::getenv("KORVELLO_BENCH_PACE") && std::string(std::getenv("KORVELLO_BENCH_PACE")) == "real";
  const double length = static_cast<double>(m.samples.size()) / kRate;
  const RecordLanguage language = RecordLanguage::locale(AppLanguage::en);
  for (auto _ : state) {
    const fs::path scratch = benchDirectory() / "engine";
    fs::create_directories(scratch);
    auto engine = makeEngine(modelPath(which), scratch);
    resetFullTime();
    std::vector<double> lag(cut.size()), own(cut.size()), outsideWhisper(cut.size());
    std::vector<RecognitionFragmentResult> results;
    std::string live;
    double published = 0;  // on the meeting's clock: seconds from its start
    const auto begin = Clock::now();
    // As the live job does when the recording starts: the model is read
    // while the first fragment's audio comes in (KORVELLO_BENCH_PREPARE=0:
    // when the first fragment asks for it, to compare).
    std::atomic<double> prepared{-1};
    const char* prepare = std::getenv("KORVELLO_BENCH_PREPARE");
    if (!prepare || std::string(prepare) != "0") {
      spawnDetached(TaskPriority::utility, [engine, begin, &prepared]() -> Task<void> {
        co_await engine->prepareProgressiveRecognition();
        prepared = seconds(Clock::now() - begin);
      });
    }
    for (const RecognitionAudioFragment& fragment : cut) {
      const double audioEnd = static_cast<double>(fragment.endFrame) / kRate;
      // The first fragment waits for its audio in both paces, so that what
      // the start readies in that time is not counted against it.
      if (realPace || fragment.ordinal == 0) {
        std::this_thread::sleep_until(begin + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(audioEnd)));
      }
      const auto start = Clock::now();
      const double whisperBefore = [] {
        std::lock_guard lock(fullTime.mutex);
        return fullTime.seconds;
      }();
      RecognitionFragmentResult result = testing::blockingWait(
          [&]() -> Task<RecognitionFragmentResult> {
            Task<RecognitionFragmentResult> running = engine->recognizeFragment(fragment, language);
            co_return co_await std::move(running);
          },
          std::chrono::hours(2));
      const double took = seconds(Clock::now() - start);
      const double whisperTook = [&] {
        std::lock_guard lock(fullTime.mutex);
        return fullTime.seconds - whisperBefore;
      }();
      own[static_cast<std::size_t>(fragment.ordinal)] = took;
      outsideWhisper[static_cast<std::size_t>(fragment.ordinal)] = took - whisperTook;
      published = realPace ? seconds(Clock::now() - begin) : std::max(published, audioEnd) + took;
      lag[static_cast<std::size_t>(fragment.ordinal)] = published - audioEnd;
      for (const FullAudioTranscriptBlock& block : result.blocks) live += block.text + " ";
      results.push_back(std::move(result));
    }
    // At Stop the processor hands the engine the accepted fragments and asks
    // for the diarized transcript.
    const auto stop = Clock::now();
    FullAudioTranscriptionResult transcript = testing::blockingWait(
        [&]() -> Task<FullAudioTranscriptionResult> {
          Task<void> restoring = engine->restoreProgressiveRecognition(std::nullopt, results, language);
          co_await std::move(restoring);
          Task<FullAudioTranscriptionResult> finishing = engine->finishProgressiveRecognition(FileURL::file(m.wav));
          co_return co_await std::move(finishing);
        },
        std::chrono::hours(1));
    const double finishing = seconds(Clock::now() - stop);
    // Stop comes when the meeting's audio ends; the last fragment's text and
    // then the diarized transcript follow.
    const double stopToFinal = std::max(0.0, published - length) + finishing;
    std::string finalText;
    for (const FullAudioTranscriptBlock& block : transcript.blocks) finalText += block.text + " ";

    std::printf("\n%s, %d threads, %.1f min of meeting, %zu fragments, %s pace\n",
                modelName(which),
                whisperThreadCount(), length / 60, cut.size(),
                realPace ? "real" : "replayed");
    if (prepared >= 0) std::printf("  the model was ready %.1f s after the recording began\n", prepared.load());
    std::printf("  publication after each fragment's audio ended (s):");
    for (std::size_t i = 0; i < lag.size(); ++i) std::printf("%s%.1f", i % 10 ? " " : "\n    ", lag[i]);
    std::printf("\n");
    // What each fragment cost on its own, and of that what was not spent in
    // whisper_full (detection, the model's and detector's first use).
    std::printf("  each fragment's own recognition (s), and outside whisper_full:");
    for (std::size_t i = 0; i < own.size(); ++i) {
      std::printf("%s%.1f/%.2f", i % 10 ? " " : "\n    ", own[i], outsideWhisper[i]);
    }
    std::printf("\n");
    for (double minute : {1.0, 5.0, 10.0}) {
      // The fragment whose audio holds that minute of the meeting.
      for (const RecognitionAudioFragment& f : cut) {
        if (static_cast<double>(f.endFrame) / kRate >= minute * 60) {
          std::printf("  at %2.0f min: fragment %lld published %.1f s after its audio ended\n", minute,
                      static_cast<long long>(f.ordinal), lag[static_cast<std::size_t>(f.ordinal)]);
          state.counters["lag_" + std::to_string(static_cast<int>(minute)) + "min_s"] =
              lag[static_cast<std::size_t>(f.ordinal)];
          break;
        }
      }
    }
    const double worst = *std::max_element(lag.begin(), lag.end());
    std::printf("  worst %.1f s; Stop to final transcript %.1f s (%.2f of the meeting; diarization and "
                "attribution %.1f s)\n",
                worst, stopToFinal, stopToFinal / length, finishing);
    const double liveWer = werPercent(m.script, live), finalWer = werPercent(m.script, finalText);
    std::printf("  WER live %.1f %%, final %.1f %%\n", liveWer, finalWer);
    printFullTime(length);
    // The peak spans the whole process (the meeting's voices were made in
    // it too); the resident size at Stop is what the live road holds.
    std::printf("  resident %.0f MiB after the final transcript, peak %.0f MiB\n", statusMiB("VmRSS"),
                statusMiB("VmHWM"));
    state.counters["rss_mib"] = statusMiB("VmRSS");
    state.counters["worst_lag_s"] = worst;
    state.counters["stop_to_final_s"] = stopToFinal;
    state.counters["wer_live_pct"] = liveWer;
    state.counters["wer_final_pct"] = finalWer;
    state.counters["threads"] = whisperThreadCount();
    benchmark::DoNotOptimize(transcript);
  }
}
BENCHMARK(BM_LiveRecognitionPace)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_FullWindowReference(benchmark::State& state) {
  setStandardErrorLogging(false);
  const int which = static_cast<int>(state.range(0));
  if (!modelIsThere(which, state)) return;
  fullTime.decodeOnce = false;
  const Meeting& m = meeting();
  const std::vector<RecognitionAudioFragment> cut = fragments(m.samples);
  const WhisperLibrary& library = timedLibrary();
  for (auto _ : state) {
    whisper_context* context =
        library.initFromFile(modelPath(which).c_str(), whisperBatchContextParams(library, modelPath(which)));
    if (context == nullptr) {
      state.SkipWithError("cannot load the model");
      return;
    }
    resetFullTime();
    WhisperRecognitionSettings settings;
    settings.language = "en";
    settings.threads = whisperThreadCount();
    std::string text;
    for (const RecognitionAudioFragment& fragment : cut) {
      if (runWhisperRecognition(library, context, settings, fragment.samples) != 0) {
        library.free(context);
        state.SkipWithError("recognition failed");
        return;
      }
      for (const WhisperRawSegment& segment : readWhisperSegments(library, context)) text += segment.text + " ";
    }
    library.free(context);
    const double length = static_cast<double>(m.samples.size()) / kRate;
    const double wer = werPercent(m.script, text);
    std::printf("\n%s, %d threads, %zu fragments each in one full window: WER %.1f %%\n", modelName(which),
                whisperThreadCount(), cut.size(), wer);
    printFullTime(length);
    state.counters["wer_pct"] = wer;
  }
}
BENCHMARK(BM_FullWindowReference)->Arg(0)->Arg(3)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void keepTranscript(const fs::path& directory, const Meeting& m, int which, const std::string& text) {
  fs::create_directories(directory);
  fs::copy_file(m.wav, directory / "meeting.wav", fs::copy_options::overwrite_existing);
  std::ofstream script(directory / "script.txt");
  for (const std::string& line : m.script) script << line << '\n';
  std::ofstream(directory / (which == 0 ? "base.txt" : "turbo.txt")) << text << '\n';
}

void BM_RecognitionRoad(benchmark::State& state) {
  setStandardErrorLogging(false);
  const int which = static_cast<int>(state.range(0));
  if (!modelIsThere(which, state)) return;
  fullTime.decodeOnce = false;
  const Meeting& m = meeting();
  const double length = static_cast<double>(m.samples.size()) / kRate;
  for (auto _ : state) {
    const fs::path scratch = benchDirectory() / "engine";
    fs::create_directories(scratch);
    auto engine = makeEngine(modelPath(which), scratch);
    resetFullTime();
    const auto start = Clock::now();
    FullAudioTranscriptionResult result = testing::blockingWait(
        [&]() -> Task<FullAudioTranscriptionResult> {
          Task<FullAudioTranscriptionResult> running =
              engine->transcribe(FileURL::file(m.wav), RecordLanguage::locale(AppLanguage::en), nullptr);
          co_return co_await std::move(running);
        },
        std::chrono::hours(2));
    const double road = seconds(Clock::now() - start);
    std::string text;
    for (const FullAudioTranscriptBlock& block : result.blocks) text += block.text + " ";
    if (const char* keep = std::getenv("KORVELLO_BENCH_TRANSCRIPT_DIR")) keepTranscript(keep, m, which, text);
    std::printf("\n%s, %d threads, %.1f min as one file: recognizer %.1f s (%.3f x real time), whole road "
                "%.1f s (%.3f x real time), WER %.1f %%\n",
                modelName(which), whisperThreadCount(), length / 60, fullTime.seconds, fullTime.seconds / length, road, road / length,
                werPercent(m.script, text));
    printFullTime(length);
    state.counters["recognizer_rtf"] = fullTime.seconds / length;
    state.counters["road_rtf"] = road / length;
    state.counters["threads"] = whisperThreadCount();
  }
}
BENCHMARK(BM_RecognitionRoad)->Arg(0)->Arg(3)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The process's processor time on all its threads: what the work cost,
// whatever share of the cores the machine's other work left it.
double processorSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The process's page faults so far (major: read from disk; minor: a page
// mapped or zeroed) and its threads' context switches (voluntary: waiting;
// involuntary: the machine's other work taking the core). A call slower than
// its processor time says shows here whether it waited or was crowded out.
struct RunCounts {
  long minor = 0, major = 0, voluntary = 0, involuntary = 0;
  double kernelSeconds = 0;  // processor time spent in the kernel (faults, waits)
};

RunCounts runCounts() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {usage.ru_minflt, usage.ru_majflt, usage.ru_nvcsw, usage.ru_nivcsw,
          static_cast<double>(usage.ru_stime.tv_sec) + 1e-6 * static_cast<double>(usage.ru_stime.tv_usec)};
}

int repeats() {
  const char* env = std::getenv("KORVELLO_BENCH_REPEATS");
  const int n = env ? std::atoi(env) : 3;
  return n > 0 ? n : 3;
}

// The fastest and the slowest of the times, and all of them in order: on a
// shared machine the fastest says most about the code.
void printTimes(const char* what, const std::vector<double>& times) {
  std::printf("  %s:", what);
  for (double t : times) std::printf(" %.2f", t);
  std::printf(" s (fastest %.2f s)\n", *std::min_element(times.begin(), times.end()));
}

void oneWindow(benchmark::State& state, int which) {
  setStandardErrorLogging(false);
  if (!modelIsThere(which, state)) return;
  fullTime.decodeOnce = which == 2;
  const std::string path = modelPath(which);
  const Meeting& m = meeting();
  // The first fragment the feed cuts: up to 30 s, ending in a pause.
  const std::vector<float> window = fragments(m.samples).front().samples;
  const int threads = whisperThreadCount();
  for (auto _ : state) {
    std::vector<double> full, encoder, fullProcessor, encoderProcessor;
    std::vector<RunCounts> fullCounts;
    whisper::WhisperRunStats rows;
    double load = 0;
    std::string text;
    {
      const WhisperLibrary& library = timedLibrary();
      const auto loadStart = Clock::now();
      whisper_context* context =
          library.initFromFile(path.c_str(), whisperBatchContextParams(library, path));
      if (context == nullptr) {
        state.SkipWithError("cannot load the model");
        return;
      }
      load = seconds(Clock::now() - loadStart);
      WhisperRecognitionSettings settings;
      settings.language = "en";
      settings.threads = threads;
      for (int r = 0; r < repeats(); ++r) {
        resetFullTime();
        const double cpuStart = processorSeconds();
        const RunCounts countsBefore = runCounts();
        if (runWhisperRecognition(library, context, settings, window) != 0) {
          library.free(context);
          state.SkipWithError("recognition failed");
          return;
        }
        full.push_back(fullTime.seconds);
        fullProcessor.push_back(processorSeconds() - cpuStart);
        const RunCounts countsAfter = runCounts();
        fullCounts.push_back({countsAfter.minor - countsBefore.minor, countsAfter.major - countsBefore.major,
                              countsAfter.voluntary - countsBefore.voluntary,
                              countsAfter.involuntary - countsBefore.involuntary,
                              countsAfter.kernelSeconds - countsBefore.kernelSeconds});
        rows = fullTime.runs;
      }
      text.clear();
      for (const WhisperRawSegment& segment : readWhisperSegments(library, context)) {
        text += "[" + std::to_string(segment.t0) + "-" + std::to_string(segment.t1) + "]" + segment.text + "\n";
      }
      library.free(context);
    }
    {
      auto model = whisper::WhisperModelFile::load(path);
      if (!model) {
        state.SkipWithError("cannot load the model");
        return;
      }
      whisper::ThreadPool pool(threads);
      const whisper::LogMel mel = whisper::logMelSpectrogram(pool, window.data(), static_cast<int64_t>(window.size()),
                                                             (*model)->melFilters, (*model)->hparams.nMels);
      whisper::WhisperTransformer transformer(**model, pool);
      whisper::EncoderState encoded;
      for (int r = 0; r < repeats(); ++r) {
        const auto start = Clock::now();
        const double cpuStart = processorSeconds();
        transformer.encode(mel.data.data(), mel.nFrames, encoded, {});
        encoder.push_back(seconds(Clock::now() - start));
        encoderProcessor.push_back(processorSeconds() - cpuStart);
      }
    }
    std::printf("\n%s, %d threads, one window of %.1f s of the meeting; the model loaded in %.1f s\n",
                modelName(which), threads, static_cast<double>(window.size()) / kRate, load);
    printTimes("whisper_full", full);
    printTimes("its processor time", fullProcessor);
    std::printf("  its page faults minor/major, context switches voluntary/involuntary:");
    for (const RunCounts& c : fullCounts) std::printf(" %ld/%ld %ld/%ld;", c.minor, c.major, c.voluntary, c.involuntary);
    std::printf("\n  of its processor time in the kernel:");
    for (const RunCounts& c : fullCounts) std::printf(" %.3f", c.kernelSeconds);
    std::printf(" s\n");
    std::printf("    each: %d windows, %d attempts, %lld decoder rows\n", rows.windows, rows.attempts,
                static_cast<long long>(rows.decoderRows));
    printTimes("encoder alone", encoder);
    printTimes("its processor time", encoderProcessor);
    std::printf("%s", text.c_str());
    state.counters["full_s"] = *std::min_element(full.begin(), full.end());
    state.counters["encoder_s"] = *std::min_element(encoder.begin(), encoder.end());
    state.counters["threads"] = threads;
  }
}
void BM_OneTurboWindow(benchmark::State& state) { oneWindow(state, 3); }
BENCHMARK(BM_OneTurboWindow)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The same for the model of the argument, as BM_LiveRecognitionPace numbers them.
void BM_OneWindow(benchmark::State& state) { oneWindow(state, static_cast<int>(state.range(0))); }
BENCHMARK(BM_OneWindow)->Arg(0)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
