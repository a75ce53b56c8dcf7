// Cost of the whisper.cpp full-audio engine on 60 s of espeak-ng speech:
// the random-weight base model in f16 (threads as the application picks
// them), the Silero model of .deps/models and the hand-made diarization
// models (both made into the temporary directory on first use by the other
// benchmarks' generators). The counters split the run into whisper_full,
// speech detection, diarization and the rest (reading, attribution).
//
//   BM_WhisperEngineTranscribe: one `transcribe` call per iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

#include "bench/source_root.h"
#include "bench/timed_whisper_full.h"
#include "audio/support/bounded_mono_audio_reader.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "model_resources/testing/fake_model_resource_checker.h"
#include "platform/whisper/whisper.h"
#include "platform/whisper/whisper_run_stats.h"
#include "transcription/whisper/batch_speech_detecting.h"
#include "transcription/whisper/batch_whisper_transcriber.h"
#include "transcription/whisper/silero_batch_speech_detector.h"
#include "transcription/whisper/sondrel_speaker_diarizer.h"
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

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The environment variable names a folder, not a model file; the file name inside it is fixed. A
// model already there is reused as it is, so after a change to the generator it has to be deleted
// by hand to be made again.
std::string baseModel() {
  const char* dir = std::getenv("KORVELLO_BENCH_WHISPER_DIR");
  const fs::path base = dir ? dir : fs::temp_directory_path();
  const std::string path = base / "korvello-bench-base-f16.bin";
  if (!fs::exists(path)) {
    // The generator writes to a .part name and mv renames it only after the generator succeeds. An
    // interrupted run therefore leaves nothing under the final name, which the existence check
    // above would take for a finished model.
    const std::string cmd = "cd " + korvello::bench::repositoryRoot() + "/testdata/tools && /usr/bin/python3 make_whisper_model.py" +
                            " --size base --type f16 " + path + ".part && mv " + path + ".part " + path;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make the benchmark model");
  }
  return path;
}

// One file, plda.npz, stands for the whole set: when it exists the generator is not run. The
// generator is given the parent folder `root`, while callers get the speaker-diarization folder
// inside it.
fs::path diarizationSet() {
  const fs::path root = fs::temp_directory_path() / "korvello-bench-offline-diarization" / "models";
  if (!fs::exists(root / "speaker-diarization" / "plda" / "plda.npz")) {
    const std::string command = "/usr/bin/python3 '" + korvello::bench::repositoryRoot() +
                                "/libs/sondrel/diarization/offline/tools/make_offline_diarizer_models.py' --bench '" +
                                root.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("model generator failed");
  }
  return root / "speaker-diarization";
}

// 60 s of 16 kHz speech from espeak-ng as a WAV file.
std::string speechFile(const std::string& dir) {
  std::string text;
  // About 16 characters are allowed for each second of speech. The text is 92 characters long, so
  // the loop stops after 11 repeats with 1012 characters, the first length not below 960.
  while (text.size() < 60 * 16) {
    text += "The meeting starts at nine. Please bring the quarterly report and the budget for next year. ";
  }
  const std::string wav = dir + "/speech-raw.wav", out = dir + "/speech.wav";
  // Padding with 60 s of silence and then keeping the first 60 s gives the same length whatever
  // the speaking rate: 50 s of speech gets 10 s of silence, 70 s loses its last 10 s. The text
  // stands in single quotes for the shell, so it must not contain an apostrophe.
  const std::string cmd = "espeak-ng -w " + wav + " '" + text + "' && sox " + wav + " -r 16000 -c 1 " + out +
                          " pad 0 60 trim 0 60";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make speech");
  return out;
}

// A reference to one shared record, not a copy: it is reset before each engine run and read under
// its mutex after the last one.
TimedWhisperFull& fullStats = timedWhisperFull();

// Times the whole-file detection the engine asks for.
class TimedDetector final : public BatchSpeechDetecting {
public:
  explicit TimedDetector(std::shared_ptr<SileroBatchSpeechDetector> inner) : inner_(std::move(inner)) {}
  // Measures wall time from the call until the awaited result is there, including any time spent
  // suspended. The value is assigned, not added, so it describes the last completed call; if the
  // inner detector throws, the earlier value stays.
  Task<std::vector<SpeechInterval>> detectSpeech(FileURL audioURL) override {
    const auto start = Clock::now();
    Task<std::vector<SpeechInterval>> detecting = inner_->detectSpeech(std::move(audioURL));
    std::vector<SpeechInterval> intervals = co_await std::move(detecting);
    seconds_ = seconds(Clock::now() - start);
    co_return intervals;
  }
  // The progressive calls are passed straight through and not timed, so vad_s covers whole-file
  // detection only.
  Task<std::shared_ptr<SileroVADContext>> progressiveDetectionContext() override {
    return inner_->progressiveDetectionContext();
  }
  std::vector<SpeechInterval> detectSpeech(const std::vector<float>& samples, const SileroVADContext& context,
                                           const SileroVADConfiguration& configuration, double startTime,
                                           double duration) const override {
    return inner_->detectSpeech(samples, context, configuration, startTime, duration);
  }
  Task<void> releaseProgressiveContext() override { return inner_->releaseProgressiveContext(); }
  // Stays 0 if whole-file detection never completes. It has no lock, so read it only once the
  // engine's run is over.
  double seconds_ = 0;

private:
  std::shared_ptr<SileroBatchSpeechDetector> inner_;
};

// Does for diarization what TimedDetector does for detection: forwards the call and keeps the wall
// time of the last one that completed.
class TimedDiarizer final : public SpeakerDiarizing {
public:
  explicit TimedDiarizer(std::shared_ptr<SondrelSpeakerDiarizer> inner) : inner_(std::move(inner)) {}
  Task<std::vector<DiarizedSpeakerSegment>> diarize(FileURL audioURL) override {
    const auto start = Clock::now();
    Task<std::vector<DiarizedSpeakerSegment>> diarizing = inner_->diarize(std::move(audioURL));
    std::vector<DiarizedSpeakerSegment> segments = co_await std::move(diarizing);
    seconds_ = seconds(Clock::now() - start);
    co_return segments;
  }
  double seconds_ = 0;

private:
  std::shared_ptr<SondrelSpeakerDiarizer> inner_;
};

void BM_WhisperEngineTranscribe(benchmark::State& state) {
  setStandardErrorLogging(false);
  auto scratch = PrivateScratchDirectory::create("korvello-bench-engine");
  const std::string audio = speechFile(scratch.path());

  auto checker = std::make_shared<testing::FakeModelResourceChecker>();
  // The checker reports the base-size file as ready under the large-v3-turbo identifier, and the
  // engine below is built for that same identifier. The figures therefore belong to the base
  // shape, in spite of the model name.
  const std::string whisperID(whisperModelResourceID(WhisperModel::largeV3TurboF16));
  checker->setReadiness(whisperID, ModelResourceReadiness::ready({whisperID, FileURL::file(baseModel()), {}}));
  // Unlike the other two models, this one is not generated here and has to be in .deps/models
  // beforehand.
  checker->setReadiness(sileroModelResourceID,
                        ModelResourceReadiness::ready({sileroModelResourceID,
                                                       FileURL::file(korvello::bench::repositoryRoot() + "/.deps/models/silero_vad_v5.onnx"),
                                                       {}}));
  const std::string diarizerID(SondrelSpeakerDiarizer::modelResourceID);
  checker->setReadiness(diarizerID,
                        ModelResourceReadiness::ready({diarizerID, FileURL::directory(diarizationSet().string()), {}}));

  auto reader = std::make_shared<BoundedMonoAudioReader>();
  // The timing wrappers are what the engine receives; the pointers are kept here as well so that
  // their times can be read after the loop.
  auto detector = std::make_shared<TimedDetector>(
      std::make_shared<SileroBatchSpeechDetector>(reader, checker, SileroVADConfiguration::wholeRecording()));
  auto diarizer = std::make_shared<TimedDiarizer>(std::make_shared<SondrelSpeakerDiarizer>(checker));
  auto transcriber = std::make_shared<BatchWhisperTranscriber>(
      std::make_shared<WhisperModelResolver>(checker), reader,
      std::make_shared<NativeWhisperBatchInferenceAPI>(timedLibrary()));
  auto engine = std::make_shared<WhisperCppSondrelFullAudioTranscriptionEngine>(
      WhisperModel::largeV3TurboF16, detector, diarizer, transcriber, FileURL::directory(scratch.path()));

  // Overwritten in each iteration, just as the record is reset, so all the counters describe the
  // last run and are not averages.
  double total = 0;
  for (auto _ : state) {
    fullStats.reset();
    const auto start = Clock::now();
    // The lambda captures by reference, which holds because this call blocks until the task is
    // done, with a limit of one hour.
    FullAudioTranscriptionResult result = testing::blockingWait(
        [&]() -> Task<FullAudioTranscriptionResult> {
          Task<FullAudioTranscriptionResult> running =
              engine->transcribe(FileURL::file(audio), RecordLanguage::locale(AppLanguage::en), nullptr);
          co_return co_await std::move(running);
        },
        std::chrono::hours(1));
    total = seconds(Clock::now() - start);
    benchmark::DoNotOptimize(result);
  }
  std::lock_guard lock(fullStats.mutex);
  // Everything but whisper_full, so detection and diarization are still in it. With 30 s in total
  // and 24 s in whisper_full, 6 s are outside and outside_full_pct is 20.
  const double outside = total - fullStats.seconds;
  state.counters["total_s"] = total;
  state.counters["full_calls"] = fullStats.calls;
  state.counters["windows"] = fullStats.runs.windows;
  state.counters["attempts"] = fullStats.runs.attempts;
  state.counters["decoder_rows"] = static_cast<double>(fullStats.runs.decoderRows);
  // A run without windows reports 0 instead of dividing by zero. The cast keeps the fraction: 500
  // rows in 3 windows give 166.7, not 166.
  state.counters["rows_per_window"] =
      fullStats.runs.windows ? static_cast<double>(fullStats.runs.decoderRows) / fullStats.runs.windows : 0;
  state.counters["full_s"] = fullStats.seconds;
  state.counters["full_s_per_window"] = fullStats.runs.windows ? fullStats.seconds / fullStats.runs.windows : 0;
  // With 24 s in whisper_full and 480 rows this gives 50 ms. The time is that of the whole call,
  // encoder included, not of decoding alone.
  state.counters["full_ms_per_row"] =
      fullStats.runs.decoderRows ? 1000 * fullStats.seconds / static_cast<double>(fullStats.runs.decoderRows) : 0;
  state.counters["vad_s"] = detector->seconds_;
  state.counters["diarization_s"] = diarizer->seconds_;
  state.counters["outside_full_pct"] = total > 0 ? 100 * outside / total : 0;
}
// Real time is reported because work done on other threads would not show in the processor time of
// the benchmark's own thread. Making the models and the speech comes before the loop and is not
// timed.
BENCHMARK(BM_WhisperEngineTranscribe)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
