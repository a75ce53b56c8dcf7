// A meeting recorded end to end without a window, once per engine: the root
// on a private data root and a private sound server, whose virtual
// microphone hears one speaker and whose speakers play another; the record's
// run, about six seconds of recording, the run's stop and its hand-over to
// the job queue; the whisper.cpp engine on the tiny test models
// transcribes it, and the meeting-library server finds and reads it. Then
// the two ways a start on the sound server ends without a recording.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "app/root/production_application_root.h"
#include "app/root/testing/mcp_stdio_client.h"
#include "app/root/testing/startup_fixture.h"
#include "app/root/window_recording_services.h"
#include "app/startup/app_termination_storage.h"
#include "audio/capture/microphone_device_catalog.h"
#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "audio/support/bounded_mono_audio_reader.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/testing/capturing_log_sink.h"
#include "core/date.h"
#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/reserved_names.h"
#include "core/time_zone.h"
#include "domain/paths/app_paths.h"
#include "domain/paths/recording_audio_recovery.h"
#include "platform/audio/testing/own_process_recording.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/audio/testing/real_time_pace.h"
#include "platform/audio/testing/speech_match.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"
#include "records/meeting_access/meeting_access_projection.h"
#include "records/record.h"
#include "records/testing/captured_record_values.h"
#include "recording/session/recording_run.h"
#include "recording/session/recording_session_commands.h"
#include "recording/session/testing/recording_session_probe.h"
#include "feedback/feedback_diagnostics.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/queue/confirmed_incomplete_ranges.h"
#include "transcription/queue/job_queue_control.h"
#include "transcription/queue/job_queue_faces.h"
#include "transcription/queue/post_recording_intake.h"
#include "transcription/queue/testing/job_queue_probe.h"
#include "transcription/core/whisper_cpp_sondrel_engine_factory.h"
#include "transcription/whisper/batch_whisper_transcriber.h"
#include "transcription/whisper/silero_batch_speech_detector.h"
#include "transcription/whisper/sondrel_speaker_diarizer.h"
#include "transcription/whisper/testing/whisper_test_models.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_cpp_sondrel_full_audio_transcription_engine.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;
using testing::PrivatePulseAudioServer;
using RecordingEngine = AudioRecordingEngineID;

constexpr const char* kMeetingTitle = "Lighthouse harbour review";
constexpr const char* kSpeakerSentence = "Good morning everybody, the budget of the lighthouse is on the table.";
constexpr const char* kOthersSentence = "The harbour master agrees with the numbers of the last quarter.";

bool isEmptyOrMissingDirectory(const std::string& path) {
  if (!pathExists(path)) return true;
  return directoryEntryNames(path).empty();
}

// The root's job queue as the run's finalization hands the finished
// recording over to it (one admission that saves the durable intent unless
// a progressive job holds it, marks the audio ready, then hands the snapshot
// to the progressive job or queues a job), keeping what it answered.
class WatchedIntake final : public PostRecordingIntake {
public:
  explicit WatchedIntake(std::shared_ptr<PostRecordingIntake> queue) : queue_(std::move(queue)) {}

  Task<std::expected<PostRecordingAdmission, PostRecordingIntakeFailure>> admit(
      PostRecordingIntakeRequest request) override {
    std::shared_ptr<PostRecordingIntake> queue = queue_;
    std::expected<PostRecordingAdmission, PostRecordingIntakeFailure> result = co_await queue->admit(std::move(request));
    co_await hopTo(MainActor::executor());
    admitted = result;
    co_return result;
  }
  bool holdsDurableIntent(const Record& record) const override { return queue_->holdsDurableIntent(record); }
  Task<void> failRecording(Uuid recordID, std::exception_ptr error) override {
    failed = error;
    std::shared_ptr<PostRecordingIntake> queue = queue_;
    co_await queue->failRecording(recordID, error);
  }

  std::optional<std::expected<PostRecordingAdmission, PostRecordingIntakeFailure>> admitted;
  std::exception_ptr failed;

private:
  const std::shared_ptr<PostRecordingIntake> queue_;
};

// The real engine on the test models, with the whisper library that has no
// fallback.
class TestModelEngines final : public WhisperCppSondrelEngineFactory {
public:
  TestModelEngines(std::shared_ptr<ModelInstaller> installer, std::string dataRoot)
      : installer_(std::move(installer)), dataRoot_(std::move(dataRoot)) {}

  std::shared_ptr<FullAudioTranscriptionEngine> makeEngine(WhisperModel model) override {
    auto reader = std::make_shared<BoundedMonoAudioReader>();
    auto detector =
        std::make_shared<SileroBatchSpeechDetector>(reader, installer_, SileroVADConfiguration::wholeRecording());
    auto transcriber = std::make_shared<BatchWhisperTranscriber>(
        std::make_shared<WhisperModelResolver>(installer_), reader,
        std::make_shared<NativeWhisperBatchInferenceAPI>(testing::whisperLibraryWithoutFallback()));
    auto diarizer = std::make_shared<SondrelSpeakerDiarizer>(installer_);
    return std::make_shared<WhisperCppSondrelFullAudioTranscriptionEngine>(model, detector, diarizer, transcriber,
                                                                          FileURL::directory(dataRoot_));
  }

private:
  const std::shared_ptr<ModelInstaller> installer_;
  const std::string dataRoot_;
};

class RootRecordingSoundServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    server_.addNullSink("speakers", "Speakers", 48000, 2);
    server_.setDefaultSink("speakers");
    microphone_ = server_.addVirtualMicrophone("usb-mic", "USB Mic");
    server_.setDefaultSource("usb-mic");
    // Null sinks deliver in small fragments only with a low-latency reader
    // and one suspension.
    for (const std::string& sink : {std::string("speakers"), microphone_.sink}) {
      readers_.push_back(std::make_unique<testing::OwnProcessRecording>(server_.serverAddress(), sink + ".monitor"));
      server_.pactl({"suspend-sink", sink, "1"});
      server_.pactl({"suspend-sink", sink, "0"});
    }
    fixture_.installStandInSpeechModels();
    recordsDirectory_ = AppPaths::recordsDirectory(fixture_.dataRoot().fileSystemPath());
    stagingRoot_ = joinPath(recordsDirectory_, reserved_names::recordingStaging);
  }

  void TearDown() override {
    commands_.reset();
    parts_.reset();
    root_.reset();
    loop_.runUntilIdle();
  }

  // The root on the private sound server; with `whisper`, the real engine
  // on the test models transcribes its jobs.
  void makeRoot(bool whisper) {
    ProductionApplicationRoot::Dependencies dependencies = fixture_.rootDependencies(storage_.get());
    dependencies.codexPluginClient = fixture_.codex;
    dependencies.soundServer = server_.serverAddress();
    if (whisper) {
      std::shared_ptr<ModelInstaller> installer = testing::installWhisperTestModels(
          {KORVELLO_WHISPER_TEST_MODELS "/tiny-f16.bin", KORVELLO_SILERO_MODEL,
           FileURL::directory(KORVELLO_OFFLINE_DIARIZER_MODELS "/speaker-diarization")},
          FileURL::directory(joinPath(fixture_.scratch(), "test-models")), loop_);
      dependencies.whisperCppSondrelEngines = std::make_shared<TestModelEngines>(installer,
                                                                                 fixture_.dataRoot().fileSystemPath());
    }
    root_ = std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
    root_->start();
    MicrophoneDeviceCatalog& catalog = root_->microphoneDeviceCatalog();
    ASSERT_TRUE(loop_.runUntil([&] { return catalog.devices().size() == 1 && catalog.systemDefaultDevice(); }));
    // The parts of a window's runs, the intake watched; the window's
    // commands read out the session.
    auto registration = std::make_shared<WindowRecordingTerminationStorage>(storage_);
    intake_ = std::make_shared<WatchedIntake>(root_->jobQueue().intake);
    parts_ = std::make_shared<const RecordingRun::Parts>(RecordingRun::Parts{
        .session = root_->recordingSessionController(),
        .finalization = root_->recordingFinalizationCoordinator(),
        .intake = intake_,
        .registration = registration,
        .saving = std::shared_ptr<store::ModelSaving>(std::shared_ptr<void>(), &root_->modelContainer().mainContext()),
        .recordsDirectory = FileURL::directory(recordsDirectory_),
    });
    commands_ = windowRecordingCommands(*root_, registration);
  }

  // A new record as the window makes one: its files' names, transcribed
  // after the recording by the whisper.cpp engine.
  std::shared_ptr<Record> makeRecord(RecordingEngine engine, const std::string& mode = "postRecordingLocal") {
    const Date now = dateFromSecondsSince1970(1741166130);
    RecordFileSet files = RecordFileSet::createNew(kMeetingTitle, now, recordsDirectory_, *TimeZone::named("UTC"));
    Record::InitialValues values = testing::capturedRecordValues(kMeetingTitle, now, files);
    values.duration = 0;
    values.recordLanguage = RecordLanguage::locale(AppLanguage::en);
    values.transcriptFormat = TranscriptFormat::plain;
    values.fullAudioTranscriptionEngine = FullAudioTranscriptionEngineID::whisperCppSondrel;
    values.fullAudioWhisperCppModel = WhisperModel::largeV3TurboQ5_0;
    values.audioRecordingEngine = engine;
    values.speakerDataFilePath = files.speakerDataURL;
    auto record = std::make_shared<Record>(values);
    record->setRealtimeTranscriptionModeRawValue(mode);
    writeDataAtomically(RecordMarkdownMetadata(*record, false).frontMatter(record->title(), "", "", ""),
                        files.recordURL.fileSystemPath());
    store::ModelContext& context = root_->modelContainer().mainContext();
    context.insert(record);
    context.save();
    return record;
  }

  void onMain(std::function<Task<void>()> action) {
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      co_await action();
      done = true;
    });
    EXPECT_TRUE(loop_.runUntil([&] { return done; }, 60s));
  }

  std::string speech(const std::string& name, const std::string& voice, const std::string& text) {
    const std::string wav = joinPath(fixture_.scratch(), name + ".wav");
    PrivatePulseAudioServer::runProgram({"espeak-ng", "-v", voice, "-w", wav, text});
    return wav;
  }

  // What lies in the staging area, for a failure's message.
  std::string stagingLeftovers() const {
    std::string listed = "left in the staging area:";
    if (!pathExists(stagingRoot_)) return listed;
    for (const std::string& name : directoryEntryNames(stagingRoot_)) {
      listed += " " + name;
      const std::string inside = joinPath(stagingRoot_, name);
      struct stat status {};
      if (::lstat(inside.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        for (const std::string& child : directoryEntryNames(inside)) listed += " " + name + "/" + child;
      }
    }
    return listed;
  }

  std::string segmentDirectoryOf(const Record& record) const {
    return joinPath(joinPath(parentPath(record.recordFilePath()->fileSystemPath()),
                             reserved_names::segmentedCaptureSegments),
                    record.id().lowercaseString());
  }

  // The main road: start, about six seconds of one speaker and then the
  // other participants, stop, hand over, and the job's end.
  void recordAndTranscribe(RecordingEngine engine) {
    makeRoot(true);
    ASSERT_FALSE(HasFailure());
    const CodexPluginReceipt receipt = fixture_.codexReceipt();
    root_->meetingAccessProjection()->grantAccess(receipt, {});
    const MeetingAccessFiles& catalogFiles = root_->meetingAccessProjection()->catalogStore().files();
    const MeetingAccessFiles::Activity granted = catalogFiles.activity();
    std::shared_ptr<Record> record = makeRecord(engine);
    const std::string speaker = speech("speaker", "en", kSpeakerSentence);
    const std::string others = speech("others", "en+f3", kOthersSentence);
    onMain([&]() -> Task<void> { co_await root_->ready(); });

    const std::shared_ptr<RecordingRun> run = testing::beginRecordingRun(parts_, record);
    ASSERT_TRUE(run);
    ASSERT_TRUE(loop_.runUntil([&] { return run->isActive() || run->end(); }, 60s));
    ASSERT_FALSE(run->end()) << "the start ended the run";
    ASSERT_TRUE(run->isActive()) << "the session records the run";
    ASSERT_TRUE(commands_->hasActiveRuntime(record->id()));
    EXPECT_FALSE(commands_->sessionIssue(record->id())) << "both sources are there";
    const bool direct = engine == RecordingEngine::directCaptureStreamingAAC;
    // The run is active a moment before the job queue learns of its feed.
    EXPECT_TRUE(loop_.runUntil(
        [&] { return testing::hasProgressiveJob(root_->jobQueue(), record->id()) == direct; }, 30s))
        << "a direct capture feeds a progressive job while it records";
    const auto startedAt = std::chrono::steady_clock::now();
    std::atomic<bool> played{false};
    std::thread players([&] {
      server_.play(speaker, microphone_.sink);
      server_.play(others, "speakers");
      played = true;
    });
    ASSERT_TRUE(loop_.runUntil([&] { return played && std::chrono::steady_clock::now() - startedAt >= 6s; }, 30s));
    players.join();

    run->stop();
    ASSERT_EQ(run->end(), RecordingRun::End::stopped) << "the session records: the stop is the run's";
    EXPECT_TRUE(run->isStopping()) << "the session shows the run stopping";
    ASSERT_TRUE(loop_.runUntil([&] { return intake_->admitted || intake_->failed; }, 60s));
    ASSERT_FALSE(intake_->failed) << "the audio was not finalized: " << localizedDescription(intake_->failed);
    ASSERT_TRUE(intake_->admitted->has_value());
    const bool handedToProgressiveJob = **intake_->admitted == PostRecordingAdmission::handedToProgressiveJob;
    EXPECT_EQ(handedToProgressiveJob, direct) << "a segmented capture queues a file job";

    // The record's audio: AAC-LC in m4a, 48 kHz stereo, holding both voices.
    const std::string audio = record->audioFilePath()->fileSystemPath();
    EXPECT_EQ(record->audioPreparationStatusRawValue(), "ready");
    const Json probe = Json::parse(PrivatePulseAudioServer::runProgram(
        {"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
         "stream=codec_name,profile,sample_rate,channels:format=format_name", "-of", "json", audio}));
    ASSERT_EQ(probe["streams"].size(), 1u) << probe.dump();
    EXPECT_EQ(probe["streams"][0].value("codec_name", ""), "aac");
    EXPECT_EQ(probe["streams"][0].value("profile", ""), "LC");
    EXPECT_EQ(probe["streams"][0].value("sample_rate", ""), "48000");
    EXPECT_EQ(probe["streams"][0].value("channels", 0), 2);
    EXPECT_NE(probe["format"].value("format_name", "").find("m4a"), std::string::npos) << probe.dump();
    const std::vector<float> recorded = testing::decodedMonoAt4k(audio);
    const double minimum = testing::kKeepsRealTimePace ? 0.5 : 0.0;
    EXPECT_GT(testing::medianPieceMatch(recorded, testing::decodedMonoAt4k(speaker)), minimum) << "the microphone's speaker";
    EXPECT_GT(testing::medianPieceMatch(recorded, testing::decodedMonoAt4k(others)), minimum) << "the other participants";
    EXPECT_FALSE(pathExists(segmentDirectoryOf(*record))) << "no segment directory is left";

    // The job: completed, or failed with ranges its journal proves
    // unresolved (random weights); the transcript is published either way.
    const std::shared_ptr<JobQueueControl>& queue = root_->jobQueue().control;
    ASSERT_TRUE(loop_.runUntil([&] { return !queue->hasActiveOrQueuedJobs(); }, 240s));
    const PostRecordingStatus status = record->postRecordingStatus();
    if (status == PostRecordingStatus::failed) {
      EXPECT_FALSE(confirmedIncompleteRanges(*record, FileURL::directory(recordsDirectory_)).empty());
    } else {
      EXPECT_EQ(status, PostRecordingStatus::completed);
    }
    const std::string transcript = readFileContents(record->transcriptFilePath()->fileSystemPath());
    EXPECT_FALSE(transcript.empty());
    // The progressive job's spool went with the job.
    EXPECT_TRUE(isEmptyOrMissingDirectory(stagingRoot_)) << stagingLeftovers();
    // The catalog changed three times: the new record listed at ready (no
    // audio yet, its transcript withheld), taken out while its audio waits
    // for its job, listed with its transcript at the job's end. Each change
    // is one write in one exclusive hold of the lock; the record's other
    // operations changed nothing the catalog holds and stored nothing.
    const MeetingAccessFiles::Activity done = catalogFiles.activity();
    EXPECT_LE(done.catalogWrites - granted.catalogWrites, 3u);
    EXPECT_LE(done.exclusiveLocks - granted.exclusiveLocks, 3u);

    // The meeting-library server finds the meeting by a word of its title
    // and reads the transcript file as it is.
    testing::McpStdioClient client(KORVELLO_MCP_TEST_HOST, fixture_.dataRoot());
    ASSERT_TRUE(client.initialize());
    const Json found = client.callTool("search_meetings", Json{{"query", "lighthouse"}});
    ASSERT_TRUE(found.is_object()) << found.dump();
    ASSERT_EQ(found.value("matches", Json::array()).size(), 1u) << found.dump();
    const std::string recordID = found["matches"][0].value("recordID", "");
    EXPECT_EQ(Uuid::parse(recordID), record->id());
    const Json material = client.callTool("read_material", Json{{"recordID", recordID}, {"section", "transcript"}});
    ASSERT_TRUE(material.is_object()) << material.dump();
    EXPECT_EQ(material.value("text", ""), transcript);
    EXPECT_TRUE(material.value("end", false));
  }

  TestMainLoop loop_;
  PrivatePulseAudioServer server_;
  PrivatePulseAudioServer::VirtualMicrophone microphone_;
  std::vector<std::unique_ptr<testing::OwnProcessRecording>> readers_;
  std::shared_ptr<AppTerminationStorage> storage_ = AppTerminationStorage::make();
  testing::StartupFixture fixture_;
  std::string recordsDirectory_, stagingRoot_;
  std::unique_ptr<ProductionApplicationRoot> root_;
  std::shared_ptr<WatchedIntake> intake_;
  std::shared_ptr<const RecordingRun::Parts> parts_;
  std::shared_ptr<RecordingSessionCommands> commands_;
};

TEST_F(RootRecordingSoundServerTest, ADirectCaptureIsRecordedTranscribedWhileRecordingAndReadByTheMeetingServer) {
  recordAndTranscribe(RecordingEngine::directCaptureStreamingAAC);
}

TEST_F(RootRecordingSoundServerTest, ASegmentedCaptureIsAssembledQueuedTranscribedAndReadByTheMeetingServer) {
  recordAndTranscribe(RecordingEngine::segmentedCapture);
}

TEST_F(RootRecordingSoundServerTest, AStopBeforeCaptureLeavesTheRecordNotCapturedAndNothingOnDisk) {
  makeRoot(false);
  ASSERT_FALSE(HasFailure());
  std::shared_ptr<Record> record = makeRecord(RecordingEngine::segmentedCapture);
  const std::shared_ptr<RecordingRun> run = testing::beginRecordingRun(parts_, record);
  ASSERT_TRUE(run);
  // The stop comes while the runtime starts on the sound server.
  bool sawRuntime = false;
  ASSERT_TRUE(loop_.runUntil([&] {
    sawRuntime = testing::startsRecordingRuntime(*root_->recordingSessionController());
    return sawRuntime || run->end();
  }));
  ASSERT_TRUE(sawRuntime) << "the start ended before its runtime was seen starting";
  run->stop();
  EXPECT_FALSE(run->end()) << "the start takes the stop";
  ASSERT_TRUE(loop_.runUntil([&] { return run->end().has_value(); }, 30s));
  EXPECT_EQ(run->end(), RecordingRun::End::stoppedBeforeCapture);
  EXPECT_FALSE(commands_->readout().isBusy);
  EXPECT_EQ(record->audioPreparationStatusRawValue(), "notCaptured");
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::notRequired);
  EXPECT_FALSE(record->audioPreparationArtifactPath());
  EXPECT_TRUE(isEmptyOrMissingDirectory(stagingRoot_)) << stagingLeftovers();
  EXPECT_FALSE(pathExists(segmentDirectoryOf(*record))) << "no segment directory";
  EXPECT_FALSE(pathExists(record->audioFilePath()->fileSystemPath()));
}

TEST_F(RootRecordingSoundServerTest, ARuntimeWhoseStartFailsMarksTheRecordFailedAndRecordsTheFeedbackIssue) {
  makeRoot(false);
  ASSERT_FALSE(HasFailure());
  // Transcribed live, so that no feed's spool keeps the recovery folder.
  std::shared_ptr<Record> record = makeRecord(RecordingEngine::directCaptureStreamingAAC, "local");
  // The recovery folder goes once the record is marked "preparing", right
  // before the runtime starts: its writer then cannot make its file.
  const std::string recovery = joinPath(stagingRoot_, RecordingAudioRecovery::directoryName);
  store::ObservationToken removal =
      record->observationRegistrar().observe(Record::kAudioPreparationStatusRawValue, [&] {
        if (record->audioPreparationStatusRawValue() == "preparing") ::rmdir(recovery.c_str());
      });
  testing::CapturingLogSink log;
  const std::shared_ptr<RecordingRun> run = testing::beginRecordingRun(parts_, record);
  ASSERT_TRUE(run);
  ASSERT_TRUE(loop_.runUntil([&] { return run->end().has_value(); }, 60s));
  removal.cancel();
  ASSERT_EQ(run->end(), RecordingRun::End::startFailed);
  // The run logs what the start threw.
  std::optional<std::string> thrown;
  for (const auto& line : log.lines()) {
    if (line.category == "RecordingRun" && line.message.starts_with("Failed to start recording session: ")) {
      thrown = line.message.substr(std::strlen("Failed to start recording session: "));
    }
  }
  ASSERT_TRUE(thrown) << "the start threw nothing the run told";
  ASSERT_FALSE(thrown->empty());
  // The runtime's refusal: its text on the record and in the issue.
  const std::string& text = *thrown;
  EXPECT_EQ(record->audioPreparationStatusRawValue(), "failed");
  EXPECT_EQ(record->audioPreparationErrorMessage(), text);
  EXPECT_EQ(commands_->sessionIssue(record->id()), RecordingSessionIssue::audioRecordingFailed(text));
  std::vector<FeedbackIssue> recorded;
  for (const auto& event : root_->feedbackDiagnostics()->events()) recorded.push_back({event.stage, event.cause});
  EXPECT_EQ(recorded, (std::vector<FeedbackIssue>{{FeedbackStage::recordingStart, FeedbackCause::recordingFailed}}));
  EXPECT_FALSE(commands_->readout().isBusy);
  EXPECT_TRUE(isEmptyOrMissingDirectory(stagingRoot_)) << stagingLeftovers();
}

}  // namespace
}  // namespace korvello
