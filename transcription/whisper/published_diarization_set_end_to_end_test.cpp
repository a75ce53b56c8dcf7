// The published speaker diarization set from download to speaker blocks:
// random-weight stand-ins of its four files (and the tiny Whisper and the
// Silero models) served by the loopback HTTPS server, a catalog with their
// digests, the real installer and HTTPS downloader, the configuration's
// readiness, and the whisper.cpp engine on a two-voice recording.
#include <gtest/gtest.h>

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
#include "libs/sondrel/testing/offline_diarizer_test_models.h"
#include "model_resources/http_model_resource_downloader.h"
#include "model_resources/model_installer.h"
#include "model_resources/model_resource_availability.h"
#include "model_resources/model_resource_catalog.h"
#include "model_resources/model_resource_configuration.h"
#include "platform/http/testing/loopback_https_server.h"
#include "transcription/whisper/batch_whisper_transcriber.h"
#include "transcription/whisper/silero_batch_speech_detector.h"
#include "transcription/whisper/sondrel_speaker_diarizer.h"
#include "transcription/whisper/testing/whisper_test_models.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_cpp_sondrel_full_audio_transcription_engine.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace korvello {
namespace {

namespace fs = std::filesystem;

const fs::path kStandIns = KORVELLO_DIARIZATION_STANDINS;

class PublishedDiarizationSetEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    setStandardErrorLogging(false);
    sondrel::testing::registerPublishedStandIns(kStandIns);
  }
  // Logging is switched for the whole process, so it is turned back on for tests that run
  // afterwards.
  void TearDown() override { setStandardErrorLogging(true); }

  // One catalog file served at /<id>/<relative path>.
  nlohmann::json served(const std::string& id, const std::string& relativePath, const fs::path& source) {
    std::string bytes = readFileContents(source.string());
    const std::string path = "/" + id + "/" + relativePath;
    nlohmann::json file = {{"relativePath", relativePath},
                           {"size", bytes.size()},
                           {"sha256", sha256Hex(bytes)},
                           {"source", {{"sourceId", "test"}, {"sourcePath", relativePath}, {"url", server_.url(path)}}}};
    // The bytes are moved away here, so this must come after the size and digest have been taken
    // from them.
    server_.route(path, {.body = std::move(bytes)});
    return file;
  }

  nlohmann::json resource(const std::string& id, const std::string& kind, const std::string& finalPath,
                          nlohmann::json files) {
    return {{"id", id},
            {"displayName", id},
            {"kind", kind},
            {"artifactRevision", "1"},
            {"finalRelativePath", finalPath},
            {"supportedPlatforms", {"linux-x86_64", "linux-arm64"}},
            {"expectedAbsentPaths", nlohmann::json::array()},
            {"files", std::move(files)},
            {"optionalFiles", nlohmann::json::array()}};
  }

  // Builds the catalog as JSON and registers a server route for each file on the way, so calling
  // it is also what makes the files available. One configuration set ties the three resources
  // together; its id has to be the one the configuration asks for, or no required resources would
  // be found.
  ModelResourceCatalog catalog() {
    const std::string whisperID(whisperModelResourceID(WhisperModel::largeV3TurboQ5_0));
    const std::string diarizerID(SondrelSpeakerDiarizer::modelResourceID);
    nlohmann::json diarizationFiles = nlohmann::json::array();
    for (const char* file : {"Segmentation.mlmodelc/model.onnx", "Embedding.mlmodelc/model.onnx", "plda/plda.npz",
                             "plda/xvec_transform.npz"}) {
      // The path below the resource directory is the same in the source tree, in the URL and in
      // the catalog, so the installed directory keeps the layout of the set.
      diarizationFiles.push_back(served(diarizerID, file, kStandIns / "speaker-diarization" / file));
    }
    // The tiny Whisper model is listed under the resource id and file name of the large turbo
    // model, so the configuration and the resolver find it by their usual names.
    nlohmann::json document = {
        {"schemaVersion", 1},
        {"resources",
         {resource(whisperID, "file", "ggml-large-v3-turbo-q5_0.bin",
                   {served(whisperID, "ggml-large-v3-turbo-q5_0.bin", KORVELLO_WHISPER_TEST_MODELS "/tiny-f16.bin")}),
          resource(sileroModelResourceID, "file", "silero_vad.onnx",
                   {served(sileroModelResourceID, "silero_vad.onnx", KORVELLO_SILERO_MODEL)}),
          resource(diarizerID, "directory", "speaker-diarization", diarizationFiles)}},
        {"configurationSets",
         {{{"id", ModelResourceConfiguration::whisperCppConfigurationSetID(WhisperModel::largeV3TurboQ5_0)},
           {"requiredResourceIDs", {whisperID, sileroModelResourceID, diarizerID}},
           {"optionalResourceIDs", nlohmann::json::array()}}}}};
    // The document goes through text and the catalog's own decoder, so its shape is checked on the
    // way and not assumed.
    return ModelResourceCatalog::decode(document.dump());
  }

  // Two espeak-ng voices far apart in pitch, one after the other, with
  // silence around and between them; 16 kHz mono.
  std::string twoVoiceRecording() {
    const std::string dir = scratch_.path();
    const std::string first = dir + "/first.wav", second = dir + "/second.wav", gap = dir + "/gap.wav";
    const std::string recording = dir + "/meeting.wav";
    // Gives 0 when the command succeeded; its output is thrown away. A tool that is not installed
    // gives another value and fails the expectation around the call.
    auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
    EXPECT_EQ(run("espeak-ng -v en -p 10 -s 150 -w " + first +
                  " 'The quarterly report is ready for the meeting on Monday morning.'"),
              0);
    EXPECT_EQ(run("espeak-ng -v en+f3 -p 90 -s 150 -w " + second +
                  " 'Thank you, I will send the figures to the whole team tonight.'"),
              0);
    // The first second of the first voice at volume 0 is 1 s of silence. Cutting it from that
    // recording gives it the same sample rate and channel count, which sox needs to join files.
    EXPECT_EQ(run("sox " + first + " " + gap + " trim 0 1 vol 0"), 0);
    // Joins voice, gap and voice, converts to 16 kHz mono and pads 1 s of silence at both ends, so
    // speech cannot begin before 1 s.
    EXPECT_EQ(run("sox " + first + " " + gap + " " + second + " -r 16000 -c 1 " + recording + " pad 1 1"), 0);
    return recording;
  }

  // Runs a coroutine to its end from plain test code: it is spawned on the main actor, and the
  // main loop is turned here until it has a value or an exception. The lambda may capture locals
  // by reference because this call waits for it.
  template <class T>
  T run(std::function<Task<T>()> body) {
    std::optional<T> value;
    std::exception_ptr failure;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      try {
        Task<T> running = body();
        value = co_await std::move(running);
      } catch (...) {
        // The exception is carried out of the task and thrown again below in the test's own call,
        // where it reads like an ordinary failure of the awaited function.
        failure = std::current_exception();
      }
    });
    // The loop has to turn here, since the task runs on the main actor and would not advance if
    // this thread merely blocked. Three minutes bound the wait.
    EXPECT_TRUE(loop_.runUntil([&] { return value.has_value() || failure; }, std::chrono::minutes(3)));
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
  }

  TestMainLoop loop_;
  // Declared before server_, which is built with its path. Members are destroyed in reverse order,
  // so the server goes before the directory it was given.
  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("published-diarization-e2e");
  testing::LoopbackHttpsServer server_{scratch_.path()};
};

TEST_F(PublishedDiarizationSetEndToEnd, InstallsOverHttpsBecomesReadyAndGivesSpeakerBlocks) {
  // Called once and before the installer exists, since this call also sets up the server's routes.
  // The local hides the fixture method of the same name from here on.
  const ModelResourceCatalog served = catalog();
  HttpModelResourceDownloader::Options options;
  // The loopback server's certificate is not one a system trusts by default, so the downloader is
  // told to accept it as an authority.
  options.caFile = server_.certificatePath();
  const FileURL models = FileURL::directory(scratch_.path() + "/models");
  auto installer =
      ModelInstaller::make({served, models, std::make_shared<HttpModelResourceDownloader>(std::move(options))});
  const ModelResourceConfiguration configuration(FullAudioTranscriptionEngineID::whisperCppSondrel,
                                                 WhisperModel::largeV3TurboQ5_0, LomarindModel::largeV3F16);
  // Built from the same catalog, installer and directory as the installation, so the readiness
  // checks before and after look at the files that the install writes.
  const ModelResourceAvailability availability{served, installer, models};

  // Checked before anything is downloaded: Missing here shows that Ready further down is the work
  // of the installation.
  const auto before = run<ModelResourceAvailability::RequiredReadiness>([&] { return availability.requiredReadiness(configuration); });
  EXPECT_TRUE(std::holds_alternative<ModelResourceAvailability::RequiredReadiness::Missing>(before.value));
  // The ids to install are taken from the catalog through the configuration, not written out, so
  // the test also covers the link from configuration set to resources.
  const auto ids = served.resourcesForConfigurationSetIDs(configuration.configurationSetIDs(), false).required;
  std::vector<std::string> required;
  for (const auto& descriptor : ids) required.push_back(descriptor.id);
  EXPECT_EQ(run<ModelInstallationResult>([&] { return installer->install(required); }),
            ModelInstallationResult::completed());
  const auto after = run<ModelResourceAvailability::RequiredReadiness>([&] { return availability.requiredReadiness(configuration); });
  EXPECT_TRUE(std::holds_alternative<ModelResourceAvailability::RequiredReadiness::Ready>(after.value));
  for (const char* file : {"Segmentation.mlmodelc/model.onnx", "plda/xvec_transform.npz"}) {
    // One request per file means the installer neither fetched a file twice nor found it already
    // in place. Two of the four diarization files are sampled, one from each kind of subdirectory.
    EXPECT_EQ(server_.requestCount(std::string("/") + std::string(SondrelSpeakerDiarizer::modelResourceID) + "/" + file), 1)
        << file;
  }

  const std::string recording = twoVoiceRecording();
  // The expectations in twoVoiceRecording do not stop the test, so a failed speech or sox command
  // ends it here, before the engine is given a recording that may not exist.
  ASSERT_FALSE(HasFailure());
  // One reader serves both the detector and the transcriber, which its interface allows: holders
  // share it, and each window sequence owns its open file.
  auto reader = std::make_shared<BoundedMonoAudioReader>();
  auto detector =
      std::make_shared<SileroBatchSpeechDetector>(reader, installer, SileroVADConfiguration::wholeRecording());
  // The transcriber finds its model through the installer, as do the detector and the diarizer, so
  // all three work from the files downloaded above.
  auto transcriber = std::make_shared<BatchWhisperTranscriber>(
      std::make_shared<WhisperModelResolver>(installer), reader,
      std::make_shared<NativeWhisperBatchInferenceAPI>(testing::whisperLibraryWithoutFallback()));
  auto diarizer = std::make_shared<SondrelSpeakerDiarizer>(installer);
  auto engine = std::make_shared<WhisperCppSondrelFullAudioTranscriptionEngine>(
      WhisperModel::largeV3TurboQ5_0, detector, diarizer, transcriber, FileURL::directory(scratch_.path()));

  const auto result = run<FullAudioTranscriptionResult>(
      [&] { return engine->transcribe(FileURL::file(recording), RecordLanguage::locale(AppLanguage::en), nullptr); });
  // The diarizer is run again on its own because the engine's result holds finished blocks, while
  // the time check below needs the raw speaker segments.
  const auto speakers =
      run<std::vector<DiarizedSpeakerSegment>>([&] { return diarizer->diarize(FileURL::file(recording)); });
  ASSERT_FALSE(speakers.empty());
  // Speech lies between 1 s and the end less 1 s: so do the speakers' segments.
  for (const auto& segment : speakers) EXPECT_GT(segment.endTime, 0.9) << segment.startTime;
  ASSERT_FALSE(result.blocks.empty());
  EXPECT_TRUE(result.attribution.isAvailable());
  // Random weights make the recognised text and the number of speakers unpredictable, so it is
  // enough that one block carries a speaker; neither the words nor who spoke them is compared.
  EXPECT_TRUE(std::any_of(result.blocks.begin(), result.blocks.end(),
                          [](const FullAudioTranscriptBlock& block) { return block.speaker.has_value(); }));
}

}  // namespace
}  // namespace korvello
