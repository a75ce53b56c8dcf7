// What a recording holds while it records with the live transcript on, and
// what its final job takes. The composition root records a meeting of three
// natural piper voices (one on the microphone, two in what the system plays)
// through the capture seam: the platform's capture backends, fed from this
// process on a virtual clock, at most KORVELLO_BENCH_SPEED times real time
// (4 by default; 1 is real time) and never more than one fragment ahead of
// the live transcript. The recording begins through the window's recording
// commands, whose new record names the model new records name; the real
// tiny whisper model is installed as that model, and the live transcript
// runs it with the Silero detector; the final job diarizes with the
// benchmark's diarization set (random weights at a realistic compute size).
// Then the run's stop, its hand-over and the final job, as the window does
// them.
//
// It prints the process's resident memory before the recording, at the end
// of every recorded minute and the lowest during it, at Stop, the final
// job's peak and after the job, with the loaded model's size (the whisper
// file), against the goals: growth after the first minute under 20 MB per 10
// minutes, the final job's peak within 300 MB of the model's size, and after
// the job within 100 MB of before the recording. "Before" holds the
// benchmark's own copies of the installed model files (about 110 MiB).
//
//   BM_RecordingMemory/<minutes>: 10 and 30 recorded minutes;
//     KORVELLO_BENCH_RECORDING_MINUTES records that many instead (60 for the
//     hour the final job is judged by). Run one per process
//     (--benchmark_filter=BM_RecordingMemory/10/): what one run leaves in
//     the heap is the next one's "before".
//
// Needs the test set-up's real models and voices (bash setup/setup.sh test),
// PulseAudio (its private server lists the microphone) and a Release build.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/root/production_application_root.h"
#include "app/root/testing/startup_fixture.h"
#include "app/root/window_recording_services.h"
#include "app/startup/app_termination_storage.h"
#include "audio/capture/direct_microphone_capture_service.h"
#include "audio/capture/direct_microphone_device_query.h"
#include "audio/capture/microphone_capture_making.h"
#include "audio/capture/microphone_device_catalog.h"
#include "audio/capture/selected_microphone_device_loss_monitor.h"
#include "audio/capture/system_audio_capture_service.h"
#include "audio/mixing/audio_converter_streaming_aac_writer.h"
#include "audio/mixing/production_audio_converter_streaming_aac_backend.h"
#include "audio/mixing/stereo_audio_mixer.h"
#include "audio/runtime/direct_capture_recording_runtime.h"
#include "audio/runtime/factory/audio_recording_runtime_factory.h"
#include "audio/support/bounded_mono_audio_reader.h"
#include "bench/source_root.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_system.h"
#include "core/log.h"
#include "platform/audio/production_audio_device_backend.h"
#include "platform/audio/testing/fake_direct_capture_backend.h"
#include "platform/audio/testing/fake_microphone_authorization.h"
#include "platform/audio/testing/fake_system_audio_tap_backend.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/process/heap_memory.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "recording/session/recording_run.h"
#include "recording/session/recording_session_commands.h"
#include "transcription/core/whisper_cpp_sondrel_engine_factory.h"
#include "transcription/queue/job_queue_control.h"
#include "transcription/queue/job_queue_faces.h"
#include "transcription/queue/testing/job_queue_probe.h"
#include "transcription/whisper/batch_whisper_transcriber.h"
#include "transcription/whisper/silero_batch_speech_detector.h"
#include "transcription/whisper/sondrel_speaker_diarizer.h"
#include "transcription/whisper/testing/test_speech.h"
#include "transcription/whisper/testing/whisper_test_models.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_cpp_sondrel_full_audio_transcription_engine.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace {

namespace fs = std::filesystem;
using namespace korvello;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kCaptureRate = 48000;
constexpr std::int64_t kSliceFrames = 480;  // 10 ms, as the sound server hands them
constexpr double kMiB = 1024.0 * 1024.0;

std::string root() { return korvello::bench::repositoryRoot(); }

double envNumber(const char* name, double fallback) {
  const char* value = std::getenv(name);
  const double parsed = value ? std::atof(value) : 0;
  return parsed > 0 ? parsed : fallback;
}

// Resident memory, from /proc/self/statm.
// Resident memory and its part mapped from files (code, model files), from
// /proc/self/statm.
struct Resident {
  double total = 0;
  double fileBacked = 0;
};

Resident resident() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, pages = 0, shared = 0;
  statm >> size >> pages >> shared;
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE)) / kMiB;
  return {static_cast<double>(pages) * page, static_cast<double>(shared) * page};
}

double residentMiB() { return resident().total; }

// The highest resident memory while it runs, polled every 5 ms.
class PeakSampler {
public:
  PeakSampler()
      : thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const Resident now = resident();
            {
              std::lock_guard lock(mutex_);
              if (now.total > peak_.total) peak_ = now;
            }
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  Resident peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }

private:
  mutable std::mutex mutex_;
  Resident peak_;  // guarded by mutex_
  std::jthread thread_;
};

fs::path cacheDirectory() {
  const fs::path dir = fs::temp_directory_path() / "korvello-bench-recording-memory";
  fs::create_directories(dir);
  return dir;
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

// Each of the test scripts spoken by one voice, as 16 kHz clips; kept
// between runs in the cache directory.
std::vector<std::vector<float>> voiceClips(const std::string& voiceFile) {
  const std::vector<std::string>& scripts = testing::englishTestScripts();
  const fs::path cached = cacheDirectory() / (fs::path(voiceFile).stem().string() + ".clips");
  std::vector<std::vector<float>> clips;
  if (std::ifstream in{cached, std::ios::binary}) {
    std::uint64_t count = 0;
    in.read(reinterpret_cast<char*>(&count), sizeof count);
    for (std::uint64_t i = 0; in && i < count; ++i) {
      std::uint64_t length = 0;
      in.read(reinterpret_cast<char*>(&length), sizeof length);
      std::vector<float> clip(length);
      in.read(reinterpret_cast<char*>(clip.data()), static_cast<std::streamsize>(length * sizeof(float)));
      clips.push_back(std::move(clip));
    }
    if (in && clips.size() == scripts.size()) return clips;
    clips.clear();
  }
  const fs::path scratch = cacheDirectory() / fs::path(voiceFile).stem();
  fs::create_directories(scratch);
  std::string error;
  clips = testing::speakScriptsApart({testing::TestVoice::Kind::piper, voiceFile}, scripts, scratch.string(),
                                     root() + "/.deps/voices-venv/bin/python",
                                     root() + "/tools/test_speech/speak_piper.py", error);
  if (clips.empty()) throw std::runtime_error(error);
  std::ofstream out(cached, std::ios::binary);
  const std::uint64_t count = clips.size();
  out.write(reinterpret_cast<const char*>(&count), sizeof count);
  for (const std::vector<float>& clip : clips) {
    const std::uint64_t length = clip.size();
    out.write(reinterpret_cast<const char*>(&length), sizeof length);
    out.write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(length * sizeof(float)));
  }
  return clips;
}

// The meeting as a plan of lines on the 16 kHz clock: three voices take
// turns of one to three lines with pauses between turns; voice 0 speaks into
// the microphone, the others come through the system audio. The samples are
// made slice by slice (upsampled to 48 kHz), so the plan's memory stays the
// same however long the meeting.
class Meeting {
public:
  explicit Meeting(double minutes) {
    const std::string voices = root() + "/.deps/models/piper-voices/";
    for (const char* file : {"en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx",
                             "en/en_US/john/medium/en_US-john-medium.onnx", "en/en_GB/cori/high/en_GB-cori-high.onnx"}) {
      clips_.push_back(voiceClips(voices + file));
    }
    total16k_ = static_cast<std::int64_t>(minutes * 60 * 16000);
    const double pauses[] = {0.4, 0.9, 0.6, 1.3, 0.5, 2.0, 0.7};
    std::int64_t at = 0;
    std::size_t turn = 0, next[3] = {0, 11, 23};
    while (at < total16k_) {
      const std::size_t voice = turn % 3;
      const std::size_t count = 1 + (turn * 7 + voice) % 3;
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t clip = next[voice]++ % clips_[voice].size();
        lines_.push_back({voice, clip, at});
        at += static_cast<std::int64_t>(clips_[voice][clip].size()) + 4000;
      }
      at += static_cast<std::int64_t>(pauses[turn % 7] * 16000);
      ++turn;
    }
  }

  std::int64_t captureFrames() const { return total16k_ * 3; }

  // The 48 kHz samples of [frame, frame + count): the microphone's mono and
  // the system audio's interleaved stereo.
  void fill(std::int64_t frame, std::size_t count, float* microphone, float* system) {
    for (std::size_t i = 0; i < count; ++i) {
      const double at16k = static_cast<double>(frame + static_cast<std::int64_t>(i)) / 3.0;
      while (cursor_ + 1 < lines_.size() && lines_[cursor_ + 1].start <= at16k) ++cursor_;
      float sample = 0;
      const Line& line = lines_[cursor_];
      const std::vector<float>& clip = clips_[line.voice][line.clip];
      const double offset = at16k - static_cast<double>(line.start);
      if (offset >= 0 && offset + 1 < static_cast<double>(clip.size())) {
        const auto index = static_cast<std::size_t>(offset);
        const double t = offset - static_cast<double>(index);
        sample = static_cast<float>(clip[index] * (1 - t) + clip[index + 1] * t);
      }
      microphone[i] = line.voice == 0 ? sample : 0.0f;
      system[2 * i] = system[2 * i + 1] = line.voice == 0 ? 0.0f : sample;
    }
  }

private:
  struct Line {
    std::size_t voice;
    std::size_t clip;
    std::int64_t start;  // 16 kHz frames
  };
  std::vector<std::vector<std::vector<float>>> clips_;
  std::vector<Line> lines_;
  std::size_t cursor_ = 0;
  std::int64_t total16k_ = 0;
};

// The capture seam: the direct-capture runtime exactly as the production
// factory builds it (captures, mixer, AAC writer, live feed), except that its
// microphone and system-audio backends are fakes this benchmark feeds.
class SeamRuntimes final : public AudioRecordingRuntimeMaking {
public:
  explicit SeamRuntimes(std::string server) : server_(std::move(server)) {
    tap->setProbeAnswer(false);
  }

  // The root's catalog, which outlives every runtime.
  void setMicrophoneDevices(MicrophoneDeviceCatalog& catalog) {
    devices_ = std::shared_ptr<MicrophoneDeviceProviding>(std::shared_ptr<void>(), &catalog);
  }

  std::shared_ptr<AudioRecordingRuntime> makeRuntime(AudioRecordingEngineID engineID,
                                                     AudioEngineRuntimeContext context) override {
    if (engineID != AudioRecordingEngineID::directCaptureStreamingAAC) {
      throw std::runtime_error("the benchmark records direct captures only");
    }
    DirectCaptureRecordingRuntime::Parts parts;
    parts.context = context;
    parts.microphoneDevices = devices_;
    parts.systemCapture = std::make_shared<SystemAudioCaptureService>(tap);
    parts.microphones = std::make_shared<Microphones>(microphone, server_);
    auto writer = std::make_shared<AudioConverterStreamingAACWriter>(
        context.audioURL, std::make_unique<ProductionAudioConverterStreamingAACBackend>());
    parts.writer = writer;
    parts.mixer = std::make_shared<StereoAudioMixer>(writer, context.progressiveAudioFeed);
    return DirectCaptureRecordingRuntime::make(std::move(parts));
  }

  const std::shared_ptr<FakeDirectCaptureBackend> microphone = std::make_shared<FakeDirectCaptureBackend>();
  const std::shared_ptr<FakeSystemAudioTapBackend> tap = std::make_shared<FakeSystemAudioTapBackend>();

private:
  class Microphones final : public MicrophoneCaptureMaking {
  public:
    Microphones(std::shared_ptr<FakeDirectCaptureBackend> backend, std::string server)
        : backend_(std::move(backend)), server_(std::move(server)) {}
    std::shared_ptr<AudioCaptureControlling> makeMicrophoneCapture(const MicrophoneDevice& device) override {
      auto query = std::make_shared<DirectMicrophoneDeviceQuery>(std::make_shared<ProductionAudioDeviceBackend>(server_),
                                                                 MainActor::executor());
      return std::make_shared<DirectMicrophoneCaptureService>(
          device.audioDeviceID, backend_, std::make_shared<DirectSelectedMicrophoneDeviceLossMonitor>(std::move(query)),
          std::make_shared<FakeMicrophoneAuthorization>(true));
    }

  private:
    std::shared_ptr<FakeDirectCaptureBackend> backend_;
    std::string server_;
  };

  const std::string server_;
  std::shared_ptr<MicrophoneDeviceProviding> devices_;
};

// The engine of each job over the benchmark's installed models, as the
// root's own factory makes it over the user's.
class BenchEngines final : public WhisperCppSondrelEngineFactory {
public:
  BenchEngines(std::shared_ptr<ModelInstaller> installer, std::string dataRoot)
      : installer_(std::move(installer)), dataRoot_(std::move(dataRoot)) {}

  std::shared_ptr<FullAudioTranscriptionEngine> makeEngine(WhisperModel model) override {
    auto reader = std::make_shared<BoundedMonoAudioReader>();
    auto detector =
        std::make_shared<SileroBatchSpeechDetector>(reader, installer_, SileroVADConfiguration::wholeRecording());
    auto transcriber = std::make_shared<BatchWhisperTranscriber>(std::make_shared<WhisperModelResolver>(installer_),
                                                                 reader, std::make_shared<NativeWhisperBatchInferenceAPI>());
    auto diarizer = std::make_shared<SondrelSpeakerDiarizer>(installer_);
    return std::make_shared<WhisperCppSondrelFullAudioTranscriptionEngine>(model, detector, diarizer, transcriber,
                                                                          FileURL::directory(dataRoot_));
  }

private:
  const std::shared_ptr<ModelInstaller> installer_;
  const std::string dataRoot_;
};

// Feeds both backends slice by slice on a virtual clock, as the sound
// server's threads would, at most `speed` times real time and only while
// `mayRun` allows.
class Feeder {
public:
  Feeder(Meeting& meeting, SeamRuntimes& seam, double speed) : meeting_(meeting), seam_(seam), speed_(speed) {
    seam_.microphone->setRenderHook([this](std::uint32_t frames, MutableAudioBufferList buffers) -> std::int32_t {
      if (buffers.size() != 1 || buffers[0].dataByteSize < frames * sizeof(float)) return -50;
      std::copy_n(microphone_.data(), frames, static_cast<float*>(buffers[0].data));
      buffers[0].dataByteSize = frames * static_cast<std::uint32_t>(sizeof(float));
      return 0;
    });
  }

  void start() {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  void stop() { thread_ = {}; }

  std::atomic<std::int64_t> fedFrames{0};
  std::atomic<bool> mayRun{true};
  std::atomic<bool> done{false};

private:
  void run(std::stop_token stop) {
    while (!stop.stop_requested() && !(seam_.microphone->isStarted() && seam_.tap->isDeviceStarted())) {
      std::this_thread::sleep_for(1ms);
    }
    const std::uint64_t host = monotonicHostTime();
    const auto began = Clock::now();
    auto paused = Clock::duration::zero();
    const std::int64_t total = meeting_.captureFrames();
    std::int64_t frame = 0;
    while (!stop.stop_requested() && frame < total) {
      if (!mayRun.load()) {
        const auto waited = Clock::now();
        while (!mayRun.load() && !stop.stop_requested()) std::this_thread::sleep_for(2ms);
        paused += Clock::now() - waited;
      }
      const auto due = began + paused +
                       std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                           static_cast<double>(frame) / static_cast<double>(kCaptureRate) / speed_));
      std::this_thread::sleep_until(due);
      const auto count = static_cast<std::size_t>(std::min(kSliceFrames, total - frame));
      meeting_.fill(frame, count, microphone_.data(), system_.data());
      AudioTimeStamp time;
      time.sampleTime = static_cast<double>(frame);
      time.hostTime = host + static_cast<std::uint64_t>(static_cast<double>(frame) * 1e9 / kCaptureRate);
      time.flags = AudioTimeStamp::sampleTimeValid | AudioTimeStamp::hostTimeValid;
      (void)seam_.microphone->deliver(static_cast<std::uint32_t>(count), time);
      const AudioInputBuffer input{2, static_cast<std::uint32_t>(count * 2 * sizeof(float)), system_.data()};
      (void)seam_.tap->runIOCycle(std::span<const AudioInputBuffer>(&input, 1), &time);
      frame += static_cast<std::int64_t>(count);
      fedFrames.store(frame);
    }
    done = true;
  }

  Meeting& meeting_;
  SeamRuntimes& seam_;
  const double speed_;
  std::vector<float> microphone_ = std::vector<float>(kSliceFrames);
  std::vector<float> system_ = std::vector<float>(kSliceFrames * 2);
  std::jthread thread_;
};

template <class T>
T onMain(TestMainLoop& loop, std::function<Task<T>()> action, std::chrono::milliseconds timeout = 120s) {
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      result = co_await action();
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  });
  if (!loop.runUntil([&] { return done; }, timeout)) throw std::runtime_error("a main-actor step timed out");
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

void BM_RecordingMemory(benchmark::State& state) {
  setStandardErrorLogging(false);
  // As the application's main does first.
  boundHeapRetention();
  const double minutes = envNumber("KORVELLO_BENCH_RECORDING_MINUTES", static_cast<double>(state.range(0)));
  const double speed = envNumber("KORVELLO_BENCH_SPEED", 4);
  const std::string whisperModel = root() + "/.deps/models/ggml-tiny.bin";
  if (!fs::exists(whisperModel)) {
    state.SkipWithError("no real tiny model: run bash setup/setup.sh test");
    return;
  }
  for (auto _ : state) {
    Meeting meeting(minutes);
    const fs::path models = diarizationSet();
    TestMainLoop loop;
    testing::PrivatePulseAudioServer server;
    server.addNullSink("speakers", "Speakers", 48000, 2);
    server.setDefaultSink("speakers");
    (void)server.addVirtualMicrophone("usb-mic", "USB Mic");
    server.setDefaultSource("usb-mic");
    testing::StartupFixture fixture;
    fixture.installStandInSpeechModels();
    std::shared_ptr<AppTerminationStorage> storage = AppTerminationStorage::make();

    auto seam = std::make_shared<SeamRuntimes>(server.serverAddress());
    // The window's new records name the large-v3-turbo f16 model, as the
    // settings install it.
    std::shared_ptr<ModelInstaller> installer = testing::installWhisperTestModels(
        {whisperModel, root() + "/.deps/models/silero_vad_v5.onnx", FileURL::directory(models.string()),
         WhisperModel::largeV3TurboF16},
        FileURL::directory(joinPath(fixture.scratch(), "test-models")), loop);
    ProductionApplicationRoot::Dependencies dependencies = fixture.rootDependencies(storage.get());
    dependencies.codexPluginClient = fixture.codex;
    dependencies.soundServer = server.serverAddress();
    dependencies.audioRuntimes = seam;
    dependencies.whisperCppSondrelEngines =
        std::make_shared<BenchEngines>(installer, fixture.dataRoot().fileSystemPath());
    auto appRoot = std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
    appRoot->start();
    MicrophoneDeviceCatalog& catalog = appRoot->microphoneDeviceCatalog();
    if (!loop.runUntil([&] { return catalog.devices().size() == 1 && catalog.systemDefaultDevice(); })) {
      state.SkipWithError("the private sound server's microphone is not listed");
      return;
    }
    seam->setMicrophoneDevices(catalog);
    onMain<bool>(loop, [&]() -> Task<bool> {
      co_await appRoot->ready();
      co_return true;
    });

    // The window's recording commands over the root, as the window makes them.
    std::shared_ptr<RecordingSessionCommands> commands =
        windowRecordingCommands(*appRoot, std::make_shared<WindowRecordingTerminationStorage>(storage));

    loop.runUntilIdle();
    const double before = residentMiB();
    const JobQueueFaces& queue = appRoot->jobQueue();
    // A new recording as the window begins one, with the live transcript.
    const std::shared_ptr<RecordingRun> run =
        commands->begin(NewRecording{.language = RecordLanguage::locale(AppLanguage::en),
                                     .transcriptFormat = TranscriptFormat::plain,
                                     .engine = FullAudioTranscriptionEngineID::whisperCppSondrel,
                                     .audioRecordingEngine = AudioRecordingEngineID::directCaptureStreamingAAC,
                                     .cloudAPIBaseURL = ""});
    if (!run) {
      state.SkipWithError("the recording was refused");
      return;
    }
    const std::shared_ptr<Record> record = run->record();
    // The run is active a moment before the job queue learns of its feed.
    loop.runUntil([&] { return (run->isActive() && testing::hasProgressiveJob(queue, record->id())) || run->end(); },
                  120s);
    if (!run->isActive() || run->end() || !testing::hasProgressiveJob(queue, record->id())) {
      state.SkipWithError("the recording did not start with a live transcript");
      return;
    }

    Feeder feeder(meeting, *seam, speed);
    const auto began = Clock::now();
    feeder.start();
    // Per recorded minute: the resident memory at its end, and the lowest
    // seen during it (between two fragments' recognitions, whose working
    // buffers come and go).
    std::vector<double> atMinute, floorOfMinute;
    double floor = residentMiB();
    std::int64_t syncedSecond = 0;
    std::int64_t publishedThrough = -1;
    std::atomic<bool> syncing{false};
    std::int64_t lastFed = -1;
    auto lastProgress = Clock::now();
    bool stalled = false;
    loop.runUntil(
        [&] {
          const std::int64_t fed = feeder.fedFrames.load();
          // The window mirrors the feed into the record about once a second.
          if (fed / kCaptureRate > syncedSecond && !syncing.load()) {
            syncedSecond = fed / kCaptureRate;
            syncing = true;
            spawnDetached(TaskPriority::medium, [&, id = record->id()]() -> Task<void> {
              co_await queue.activity->syncProgressiveFeedState(id);
              syncing = false;
            });
          }
          const std::optional<ProgressiveRecordingActivity> activity =
              testing::progressiveActivity(queue, record->id());
          feeder.mayRun = !activity || activity->queuedRanges.size() <= 1;
          if (activity) publishedThrough = activity->publishedThroughOrdinal.value_or(-1);
          floor = std::min(floor, residentMiB());
          while (static_cast<std::int64_t>(atMinute.size() + 1) * 60 * kCaptureRate <= fed) {
            atMinute.push_back(residentMiB());
            floorOfMinute.push_back(floor);
            floor = atMinute.back();
          }
          if (fed != lastFed) {
            lastFed = fed;
            lastProgress = Clock::now();
          } else if (Clock::now() - lastProgress > 300s) {
            stalled = true;
          }
          return feeder.done.load() || stalled;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(minutes * 60 * 4 + 600)));
    feeder.stop();
    loop.runUntil([&] { return !syncing.load(); });
    if (!feeder.done.load()) {
      state.SkipWithError(("the recording stalled at " + std::to_string(lastFed / kCaptureRate) + " s, " +
                           std::to_string(publishedThrough + 1) + " fragments published, job " +
                           std::string(rawValue(record->postRecordingStatus())))
                              .c_str());
      return;
    }
    const double recordingSeconds = std::chrono::duration<double>(Clock::now() - began).count();

    // The run's stop, its hand-over and the final job.
    const double atStop = residentMiB();
    const auto stopped = Clock::now();
    Resident jobPeak;
    {
      PeakSampler sampler;
      run->stop();
      if (run->end() != RecordingRun::End::stopped) {
        state.SkipWithError("the stop did not take the recording");
        return;
      }
      loop.runUntil([&] { return !commands->isFinalizing(record->id()); }, 600s);
      if (commands->isFinalizing(record->id()) || record->audioPreparationStatusRawValue() != "ready") {
        state.SkipWithError("the recording's audio was not finalized and handed over");
        return;
      }
      if (!loop.runUntil([&] { return !queue.control->hasActiveOrQueuedJobs(); },
                         std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::duration<double>(minutes * 60 + 600)))) {
        state.SkipWithError("the final job did not end");
        return;
      }
      jobPeak = sampler.peak();
    }
    const double finalSeconds = std::chrono::duration<double>(Clock::now() - stopped).count();
    loop.runUntilIdle();
    const double after = residentMiB();
    const double modelMiB = static_cast<double>(fs::file_size(whisperModel)) / kMiB;

    // Growth: the least-squares slope of the minutes' floors after the
    // first minute (which loads the model).
    double growth = 0;
    if (floorOfMinute.size() >= 3) {
      double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
      for (std::size_t i = 1; i < floorOfMinute.size(); ++i) {
        const double x = static_cast<double>(i), y = floorOfMinute[i];
        n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
      }
      growth = (n * sxy - sx * sy) / (n * sxx - sx * sx) * 10;
    }
    std::printf("\n%.0f min recorded in %.0f s (at most %.1f x real time), %lld fragments published live, job %s\n",
                minutes, recordingSeconds, speed, static_cast<long long>(publishedThrough + 1),
                std::string(rawValue(record->postRecordingStatus())).c_str());
    std::printf("  resident memory (MiB) before the recording %.0f; at the end of each recorded minute:", before);
    for (std::size_t i = 0; i < atMinute.size(); ++i) std::printf("%s%.0f", i % 10 ? " " : "\n    ", atMinute[i]);
    std::printf("\n  lowest in each minute:");
    for (std::size_t i = 0; i < floorOfMinute.size(); ++i) {
      std::printf("%s%.0f", i % 10 ? " " : "\n    ", floorOfMinute[i]);
    }
    std::printf("\n  at Stop %.0f; growth after the first minute %.1f MiB per 10 minutes (goal: under 20)\n", atStop,
                growth);
    std::printf("  final job: %.0f s, peak %.0f (%.0f of it mapped from files): %.0f above Stop, %.0f above before the "
                "recording (the model %.0f MiB; goal: within 300 of it)\n",
                finalSeconds, jobPeak.total, jobPeak.fileBacked, jobPeak.total - atStop, jobPeak.total - before,
                modelMiB);
    std::printf("  after the job %.0f: %+.0f against before the recording (goal: within 100)\n", after, after - before);
    state.counters["rss_before_mib"] = before;
    state.counters["rss_stop_mib"] = atStop;
    state.counters["growth_mib_per_10min"] = growth;
    state.counters["job_peak_mib"] = jobPeak.total;
    state.counters["job_peak_above_before_mib"] = jobPeak.total - before;
    state.counters["rss_after_mib"] = after;
    commands.reset();
    appRoot.reset();
    loop.runUntilIdle();
  }
}
BENCHMARK(BM_RecordingMemory)->Arg(10)->Arg(30)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
