// The processor over the real parts: the mono normalizer, the artifact
// publisher, the progressive feed and the whisper.cpp engine on the tiny
// random-weight model (installed by the real installer from a test
// catalog), on espeak-ng speech in an m4a made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "audio/support/bounded_mono_audio_reader.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "core/sha256.h"
#include "services/model_resources/model_installer.h"
#include "services/model_resources/model_resource_catalog.h"
#include "services/model_resources/testing/fake_model_resource_downloader.h"
#include "transcription/audio/post_recording_mono_audio_normalizer.h"
#include "transcription/audio/progressive_audio_feed.h"
#include "transcription/audio/testing/audio_fixtures.h"
#include "transcription/processor/testing/processor_test_harness.h"
#include "transcription/whisper/batch_whisper_transcriber.h"
#include "transcription/whisper/silero_batch_speech_detector.h"
#include "transcription/whisper/sondrel_speaker_diarizer.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_cpp_sondrel_full_audio_transcription_engine.h"
#include "transcription/whisper/whisper_library.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace korvello {
namespace {

namespace fs = std::filesystem;
using Kind = ModelResourceDescriptor::Kind;
using Checkpoint = ProgressiveTranscriptionCheckpoint;

// A random-weight model never decodes confidently; one pass per window keeps
// the test to seconds.
int fullWithoutFallback(whisper_context* context, whisper_full_params params, const float* samples, int count) {
  params.temperature_inc = 0;
  return whisper_full(context, params, samples, count);
}

const WhisperLibrary& libraryWithoutFallback() {
  static const WhisperLibrary library = [] {
    WhisperLibrary l;
    l.full = &fullWithoutFallback;
    return l;
  }();
  return library;
}

class ProcessorEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    setStandardErrorLogging(false);
    installer = installModels();
    harness.whisperEngineFactory = [this](WhisperModel model) -> std::shared_ptr<FullAudioTranscriptionEngine> {
      auto reader = std::make_shared<BoundedMonoAudioReader>();
      auto detector =
          std::make_shared<SileroBatchSpeechDetector>(reader, installer, SileroVADConfiguration::wholeRecording());
      auto transcriber = std::make_shared<BatchWhisperTranscriber>(
          std::make_shared<WhisperModelResolver>(installer), reader,
          std::make_shared<NativeWhisperBatchInferenceAPI>(libraryWithoutFallback()));
      auto diarizer = std::make_shared<SondrelSpeakerDiarizer>(installer);
      return std::make_shared<WhisperCppSondrelFullAudioTranscriptionEngine>(model, detector, diarizer, transcriber,
                                                                            scratch.path());
    };
    harness.realNormalizer = std::make_shared<PostRecordingMonoAudioNormalizer>();
    harness.makeProcessor();
  }

  ModelResourceDescriptor resource(const std::string& id, Kind kind, const std::string& finalRelativePath,
                                   const fs::path& source) {
    ModelResourceDescriptor descriptor;
    descriptor.id = id;
    descriptor.displayName = id;
    descriptor.kind = kind;
    descriptor.artifactRevision = "1";
    descriptor.finalRelativePath = finalRelativePath;
    std::vector<std::pair<std::string, fs::path>> files;
    if (kind == Kind::file) {
      files.emplace_back(finalRelativePath, source);
    } else {
      for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (entry.is_regular_file()) files.emplace_back(fs::relative(entry.path(), source).string(), entry.path());
      }
      std::sort(files.begin(), files.end());
    }
    for (const auto& [relativePath, path] : files) {
      std::string bytes = readFileContents(path.string());
      std::string url = "https://models.invalid/" + id + "/" + relativePath;
      descriptor.files.push_back({relativePath, static_cast<std::int64_t>(bytes.size()), sha256Hex(bytes),
                                  {"test", relativePath, url}});
      downloader->setScript(url, {.bytes = std::move(bytes)});
    }
    return descriptor;
  }

  std::shared_ptr<ModelInstaller> installModels() {
    nlohmann::json document = {{"schemaVersion", 1}, {"resources", nlohmann::json::array()},
                               {"configurationSets", nlohmann::json::array()}};
    document["resources"].push_back(resource(std::string(whisperModelResourceID(WhisperModel::largeV3TurboQ5_0)),
                                             Kind::file, "ggml-large-v3-turbo-q5_0.bin",
                                             KORVELLO_WHISPER_TEST_MODELS "/tiny-f16.bin"));
    document["resources"].push_back(
        resource(sileroModelResourceID, Kind::file, "silero_vad.onnx", KORVELLO_SILERO_MODEL));
    document["resources"].push_back(resource(std::string(SondrelSpeakerDiarizer::modelResourceID), Kind::directory,
                                             "speaker-diarization",
                                             KORVELLO_OFFLINE_DIARIZER_MODELS "/speaker-diarization"));
    std::string catalogText = document.dump();
    auto made = ModelInstaller::make(
        {ModelResourceCatalog::decode(catalogText), FileURL::directory(scratch.path() + "/models"), downloader});
    std::optional<ModelInstallationResult> result;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      Task<ModelInstallationResult> installing =
          made->install({std::string(whisperModelResourceID(WhisperModel::largeV3TurboQ5_0)), sileroModelResourceID,
                         std::string(SondrelSpeakerDiarizer::modelResourceID)});
      result = co_await std::move(installing);
    });
    EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, ModelInstallationResult::completed());
    return made;
  }

  // Speech with silence around it, as a 48 kHz stereo AAC m4a at the record's audio path.
  void recordSpeech() {
    const std::string wav = scratch.path() + "/speech.wav";
    ASSERT_TRUE(testing::run("espeak-ng -v en -s 150 -w " + wav +
                             " 'The quarterly report is ready for the meeting on Monday morning.'"));
    ASSERT_TRUE(testing::run("ffmpeg -y -i " + wav + " -af 'adelay=1000|1000,apad=pad_dur=1' -ar 48000 -ac 2 -c:a aac " +
                             harness.snapshot.audioURL + ".m4a"));
    fs::rename(harness.snapshot.audioURL + ".m4a", harness.snapshot.audioURL);
  }

  // Runs a job from the main actor while the test drives the loop; its
  // outcome is written on the main thread, which reads it.
  PostRecordingCommitResult drive(const std::function<Task<PostRecordingCommitResult>()>& job) {
    std::optional<PostRecordingCommitResult> result;
    std::exception_ptr failure;
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      try {
        result = co_await job();
      } catch (...) {
        failure = std::current_exception();
      }
      done = true;
    });
    EXPECT_TRUE(loop.runUntil([&] { return done; }, std::chrono::seconds(120)));
    if (failure) std::rethrow_exception(failure);
    return *result;
  }

  void expectPublished(const PostRecordingCommitResult& result) {
    for (const std::string& path : {harness.snapshot.transcriptURL, harness.snapshot.speakerDataURL,
                                    harness.snapshot.recordURL}) {
      EXPECT_TRUE(pathExists(path)) << path;
    }
    if (std::holds_alternative<PostRecordingCommitResult::Incomplete>(result.value)) {
      std::optional<Checkpoint> stored = harness.storedCheckpoint();
      ASSERT_TRUE(stored);
      EXPECT_TRUE(stored->isConfirmedIncomplete());
    }
    EXPECT_TRUE(harness.directoryEntries(harness.stagingRoot).empty());
    EXPECT_TRUE(harness.directoryEntries(harness.temporaryDirectory).empty());
  }

  TestMainLoop loop;
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("processor-e2e");
  testing::ProcessorTestHarness harness{scratch.path()};
  std::shared_ptr<testing::FakeModelResourceDownloader> downloader =
      std::make_shared<testing::FakeModelResourceDownloader>();
  std::shared_ptr<ModelInstaller> installer;
};

TEST_F(ProcessorEndToEnd, FinishedRecordingIsPublished) {
  recordSpeech();
  ASSERT_FALSE(HasFailure());
  auto processor = harness.processor;
  const PostRecordingJobSnapshot job = harness.snapshot;
  const PostRecordingJobContext context = harness.newContext();
  auto control = std::make_shared<PostRecordingProcessingControl>();
  PostRecordingCommitResult result = drive([=]() { return processor->process(job, context, control, {}); });
  expectPublished(result);
}

TEST_F(ProcessorEndToEnd, ProgressiveRunOverTheRealFeedIsPublished) {
  recordSpeech();
  ASSERT_FALSE(HasFailure());
  harness.snapshot.audioOrigin = RecordAudioOrigin::captured;
  harness.snapshot.audioRecordingEngineID = AudioRecordingEngineID::directCaptureStreamingAAC;

  // The feed receives what the recorder wrote: the file's own decoded samples.
  const std::string raw = scratch.path() + "/captured.f32";
  ASSERT_TRUE(testing::run("ffmpeg -y -i " + harness.snapshot.audioURL + " -f f32le -ac 1 -ar 48000 " + raw));
  const std::string bytes = readFileContents(raw);
  std::vector<float> mono(bytes.size() / sizeof(float));
  std::memcpy(mono.data(), bytes.data(), mono.size() * sizeof(float));

  ProgressivePostRecordingJobSnapshot job;
  job.recordID = harness.snapshot.recordID;
  job.jobIdentity = Uuid::random();
  job.recordingAttemptID = Uuid::random();
  job.language = harness.snapshot.language;
  job.fullAudioWhisperCppModel = harness.snapshot.fullAudioWhisperCppModel;
  job.transcriptFormat = harness.snapshot.transcriptFormat;
  const PostRecordingJobContext context{job.recordID, job.jobIdentity, job.recordingAttemptID};
  auto feed = std::make_shared<ProgressiveAudioFeed>(job.recordID, job.recordingAttemptID,
                                                     joinPath(harness.directory, ".progressive-asr"), harness.directory);
  auto handoff = std::make_shared<ProgressiveRecordingHandoff>();
  auto control = std::make_shared<PostRecordingProcessingControl>();
  const PostRecordingJobSnapshot ready = harness.snapshot;
  auto processor = harness.processor;

  PostRecordingCommitResult result = drive([=]() -> Task<PostRecordingCommitResult> {
    for (std::size_t at = 0; at < mono.size(); at += 4800) {
      const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(4800, mono.size() - at));
      AudioPCMBuffer buffer = testing::stereoBuffer(mono.data() + at, frames);
      co_await feed->append(buffer);
    }
    co_await feed->seal();
    co_await handoff->markReady(ready);
    co_return co_await processor->processProgressive(job, context, feed, handoff, std::nullopt, control, {});
  });
  expectPublished(result);
  EXPECT_FALSE(pathExists(feed->spoolPath()));
}

}  // namespace
}  // namespace korvello
