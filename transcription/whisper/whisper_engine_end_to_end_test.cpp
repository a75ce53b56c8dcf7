// The whisper.cpp engine over its real parts: the bounded reader, the Silero
// detector, the tiny random-weight Whisper model, the hand-made diarization
// models and the speaker attributor, with every model installed by the real
// installer from a test catalog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "audio/support/bounded_mono_audio_reader.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "core/sha256.h"
#include "services/model_resources/model_installer.h"
#include "services/model_resources/model_resource_catalog.h"
#include "services/model_resources/testing/fake_model_resource_downloader.h"
#include "transcription/core/full_audio_transcription_engine_error.h"
#include "transcription/whisper/batch_whisper_transcriber.h"
#include "transcription/whisper/silero_batch_speech_detector.h"
#include "transcription/whisper/sondrel_speaker_diarizer.h"
#include "transcription/whisper/speaker_attributor.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_cpp_sondrel_full_audio_transcription_engine.h"
#include "transcription/whisper/whisper_library.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace korvello {
namespace {

namespace fs = std::filesystem;
using Kind = ModelResourceDescriptor::Kind;

// A random-weight model never reaches a confident decode, so every window
// would be decoded again at each higher temperature; one pass per window
// keeps the test to seconds and changes nothing else of recognition.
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

class WhisperEngineEndToEnd : public ::testing::Test {
protected:
  void SetUp() override { setStandardErrorLogging(false); }

  // A catalog resource whose files the fake downloader serves from `source`
  // (a file, or a directory whose files are taken whole).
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
      downloader_->setScript(url, {.bytes = std::move(bytes)});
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
    auto installer = ModelInstaller::make(
        {ModelResourceCatalog::decode(catalogText), FileURL::directory(scratch_.path() + "/models"), downloader_});
    std::optional<ModelInstallationResult> result;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      Task<ModelInstallationResult> installing =
          installer->install({std::string(whisperModelResourceID(WhisperModel::largeV3TurboQ5_0)),
                              sileroModelResourceID, std::string(SondrelSpeakerDiarizer::modelResourceID)});
      result = co_await std::move(installing);
    });
    EXPECT_TRUE(loop_.runUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, ModelInstallationResult::completed());
    return installer;
  }

  // Two espeak-ng voices far apart in pitch, one after the other, with
  // silence around and between them; 16 kHz mono.
  std::string twoVoiceRecording() {
    const std::string dir = scratch_.path();
    const std::string first = dir + "/first.wav";
    const std::string second = dir + "/second.wav";
    const std::string gap = dir + "/gap.wav";
    const std::string recording = dir + "/meeting.wav";
    auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
    EXPECT_EQ(run("espeak-ng -v en -p 10 -s 150 -w " + first +
                  " 'The quarterly report is ready for the meeting on Monday morning.'"),
              0);
    EXPECT_EQ(run("espeak-ng -v en+f3 -p 90 -s 150 -w " + second +
                  " 'Thank you, I will send the figures to the whole team tonight.'"),
              0);
    EXPECT_EQ(run("sox " + first + " " + gap + " trim 0 1 vol 0"), 0);
    EXPECT_EQ(run("sox " + first + " " + gap + " " + second + " -r 16000 -c 1 " + recording + " pad 1 1"), 0);
    return recording;
  }

  TestMainLoop loop_;
  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("whisper-engine-e2e");
  std::shared_ptr<testing::FakeModelResourceDownloader> downloader_ =
      std::make_shared<testing::FakeModelResourceDownloader>();
};

TEST_F(WhisperEngineEndToEnd, TranscribesATwoVoiceRecordingIntoAttributedBlocksInsideTheSpeech) {
  std::shared_ptr<ModelInstaller> installer = installModels();
  const std::string recording = twoVoiceRecording();
  ASSERT_FALSE(HasFailure());

  auto reader = std::make_shared<BoundedMonoAudioReader>();
  auto detector =
      std::make_shared<SileroBatchSpeechDetector>(reader, installer, SileroVADConfiguration::wholeRecording());
  auto transcriber = std::make_shared<BatchWhisperTranscriber>(std::make_shared<WhisperModelResolver>(installer),
                                                               reader, std::make_shared<NativeWhisperBatchInferenceAPI>(libraryWithoutFallback()));
  auto diarizer = std::make_shared<SondrelSpeakerDiarizer>(installer);
  auto engine = std::make_shared<WhisperCppSondrelFullAudioTranscriptionEngine>(
      WhisperModel::largeV3TurboQ5_0, detector, diarizer, transcriber, scratch_.path());

  std::optional<FullAudioTranscriptionResult> result;
  std::vector<SpeechInterval> speech;
  std::vector<DiarizedSpeakerSegment> speakers;
  std::exception_ptr failure;
  bool done = false;
  auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      Task<FullAudioTranscriptionResult> transcribing =
          engine->transcribe(recording, RecordLanguage::locale(AppLanguage::en), nullptr);
      result = co_await std::move(transcribing);
      // The detector and the diarizer are deterministic: a second run shows
      // what the engine saw.
      Task<std::vector<SpeechInterval>> detecting = detector->detectSpeech(FileURL::file(recording));
      speech = co_await std::move(detecting);
      Task<std::vector<DiarizedSpeakerSegment>> diarizing = diarizer->diarize(recording);
      speakers = co_await std::move(diarizing);
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return done; }, std::chrono::seconds(120)));
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  ASSERT_TRUE(result);
  ASSERT_FALSE(speech.empty());
  ASSERT_FALSE(speakers.empty());
  ASSERT_FALSE(result->blocks.empty());
  EXPECT_TRUE(result->attribution.isAvailable());

  double previousStart = 0;
  std::vector<BatchTranscriptSegment> segments;
  for (const FullAudioTranscriptBlock& block : result->blocks) {
    ASSERT_TRUE(block.startTime && block.endTime);
    const double start = *block.startTime;
    const double end = *block.endTime;
    EXPECT_GE(start, previousStart);
    previousStart = start;
    EXPECT_LE(start, end);
    // Recognition runs on the detected speech only.
    const bool inside = std::any_of(speech.begin(), speech.end(), [&](const SpeechInterval& interval) {
      return interval.startTime <= start && end <= interval.endTime;
    });
    EXPECT_TRUE(inside) << start << ".." << end;
    segments.push_back({start, end, block.text});
  }

  // Labels are what attribution gives the blocks' own times against the
  // diarizer's segments.
  EXPECT_EQ(SpeakerAttributor().attribute(segments, speakers), *result);
}

}  // namespace
}  // namespace korvello
