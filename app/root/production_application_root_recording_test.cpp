// The composition root's recording: the session it builds with the
// root's own paths and coordinators, the floating indicator over it, and the
// launch pass that resumes an
// audio preparation a crash cut short (its directory failure cleared first)
// and hands the record to the job queue, which transcribes it once ready.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include "app/root/production_application_root.h"
#include "app/root/testing/startup_fixture.h"
#include "app/startup/app_termination_storage.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/date.h"
#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/reserved_names.h"
#include "core/time_zone.h"
#include "domain/paths/app_paths.h"
#include "domain/settings/app_settings.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/directory/record_edit_coordinating.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/testing/captured_record_values.h"
#include "recording/session/audio_preparation_retry.h"
#include "recording/session/recording_registration.h"
#include "recording/session/recording_run.h"
#include "recording/session/testing/recording_session_probe.h"
#include "records/interrupted_audio_preparations.h"
#include "records/testing/record_directory_test_access.h"
#include "transcription/processor/testing/scripted_full_audio_transcription_engine.h"
#include "transcription/processor/testing/scripted_whisper_cpp_sondrel_engines.h"
#include "transcription/queue/job_queue_control.h"
#include "transcription/queue/job_queue_faces.h"
#include "ui/recording_indicator/recording_indicator_controller.h"

namespace korvello {
namespace {

using ScriptedEngine = testing::ScriptedFullAudioTranscriptionEngine;

// The program is looked up on PATH and started without a shell, so arguments with spaces or quotes
// reach it unchanged. The call blocks until the child ends, and only a normal exit with status 0
// counts as success.
bool runRecordingRootCommand(const std::vector<std::string>& arguments) {
  // posix_spawnp takes pointers to mutable characters, hence the copy. The pointers gathered below
  // stay valid because the copied strings are not touched again before the spawn.
  std::vector<std::string> text = arguments;
  std::vector<char*> argv;
  for (auto& argument : text) argv.push_back(argument.data());
  // The argument array has to end with a null pointer, as that is how its length is found.
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of setting errno; on any nonzero result there is
  // no child to wait for.
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // The exit code means something only after a normal exit, so WIFEXITED is tested first; a child
  // killed by a signal gives false.
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Takes every recording, and then sees a termination begin before its start.
class TerminatingRegistration final : public RecordingRegistration {
public:
  // This answer and the next keep the way open for a new run. The refusal comes from
  // isActiveRecording alone.
  bool allowsNewWork() const override { return true; }
  bool isTerminating() const override { return false; }
  bool hasActiveRecording() const override { return active.has_value(); }
  // Both arguments are ignored and a fresh token is issued on each call, so a second call would
  // replace the first token.
  std::optional<Uuid> beginRecording(Uuid, std::weak_ptr<RecordingTerminationStop>) override {
    active = Uuid::random();
    return active;
  }
  // False even for the token just issued and while hasActiveRecording says true. The indicator
  // test needs this contradiction to bring its run to startNotAllowed.
  bool isActiveRecording(const Uuid&) const override { return false; }
  void endRecording(const Uuid& token) override {
    // A token that is not the current one leaves the registration as it is, and with nothing
    // registered the comparison is false.
    if (active == token) active.reset();
  }
  std::optional<Uuid> active;
};

class RootRecordingTest : public ::testing::Test {
protected:
  void SetUp() override { fixture_.installStandInSpeechModels(); }
  // The tests hold their roots as locals, so these are gone by now; work they left on the loop
  // runs out while the storage and the fixture still exist.
  void TearDown() override { loop_.runUntilIdle(); }

  // The root is returned unstarted, because the indicator test looks at the state before start()
  // and the session test needs no start at all.
  std::unique_ptr<ProductionApplicationRoot> makeRoot() {
    ProductionApplicationRoot::Dependencies dependencies = fixture_.rootDependencies(storage_.get());
    dependencies.whisperCppSondrelEngines = engineFactory_;
    // No sound server answers here: the catalog lists nothing.
    dependencies.soundServer = "unix:" + joinPath(fixture_.scratch(), "no-server");
    return std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
  }

  // A direct capture whose process ended after the audio was published but
  // before the record was saved "ready".
  std::shared_ptr<Record> storeInterruptedRecording(ProductionApplicationRoot& root) {
    const std::string recordsDirectory = AppPaths::recordsDirectory(fixture_.dataRoot().fileSystemPath());
    // A fixed instant and UTC keep the files independent of the clock and zone of the machine.
    RecordFileSet files = RecordFileSet::createNew("Crash review", dateFromSecondsSince1970(1741166130),
                                                   recordsDirectory, *TimeZone::named("UTC"));
    // One second of a 300 Hz tone, as 48 kHz stereo AAC, goes straight to the record's final audio
    // path and plays the published audio. The check is an EXPECT because a fatal assertion cannot
    // be used in a function that returns a value.
    EXPECT_TRUE(runRecordingRootCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=frequency=300:duration=1", "-ac", "2", "-ar", "48000", "-c:a", "aac",
                                         "-f", "mp4", files.audioURL.fileSystemPath()}));
    Record::InitialValues values = testing::capturedRecordValues("Crash review", dateFromSecondsSince1970(1741166130), files);
    // This status next to a finished audio file is what makes the recording look interrupted.
    values.audioPreparationStatus = AudioPreparationStatus::preparing;
    values.speakerDataFilePath = files.speakerDataURL;
    auto record = std::make_shared<Record>(values);
    writeDataAtomically(RecordMarkdownMetadata(*record, false).frontMatter(record->title(), "", "", ""),
                        files.recordURL.fileSystemPath());
    root.modelContainer().mainContext().insert(record);
    root.modelContainer().mainContext().save();
    return record;
  }

  // The action runs on the main actor, which moves only while this method drives the loop. The
  // task refers to the local flag and to the action, so the method has to wait for its end.
  void runOnMain(std::function<Task<void>()> action) {
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      // An exception stops here so that the flag is still set and the wait ends. It is not
      // reported, so a caller has to check the outcome itself.
      try {
        co_await action();
      } catch (...) {
      }
      done = true;
    });
    // A fatal failure here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(loop_.runUntil([&] { return done; }, std::chrono::seconds(60)));
  }

  // Members are destroyed in reverse order, so the loop, declared first, outlives the others.
  TestMainLoop loop_;
  std::shared_ptr<AppTerminationStorage> storage_ = AppTerminationStorage::make();
  testing::StartupFixture fixture_;
  // The launch test searches the published transcript for this sentence.
  std::shared_ptr<testing::ScriptedWhisperCppSondrelEngines> engineFactory_ =
      std::make_shared<testing::ScriptedWhisperCppSondrelEngines>("Resumed after the crash.", 1.0);
  // Points into the factory above, so it has to be declared after it.
  std::vector<std::shared_ptr<ScriptedEngine>>* engines_ = &engineFactory_->made;
};

TEST_F(RootRecordingTest, TheSessionRecordsWithTheRootsPathsAndCoordinators) {
  auto root = makeRoot();
  ASSERT_TRUE(root->recordingSessionController());
  // A reference, not a copy: the microphone check below reads through it after the settings have
  // changed.
  const RecordingSessionDependencies& dependencies =
      testing::recordingSessionDependencies(*root->recordingSessionController());
  const std::string records = AppPaths::recordsDirectory(fixture_.dataRoot().fileSystemPath());
  EXPECT_EQ(dependencies.recordingStagingRoot, FileURL::directory(joinPath(records, reserved_names::recordingStaging)));
  EXPECT_EQ(dependencies.segmentedCaptureSegmentsRoot,
            FileURL::directory(joinPath(records, reserved_names::segmentedCaptureSegments)));
  EXPECT_EQ(dependencies.recordDirectoryCoordinator->transactionCoordinator(), root->transactionCoordinator());
  EXPECT_EQ(dependencies.recordDirectoryCoordinator, root->recordDirectory().operations);
  EXPECT_EQ(dependencies.microphoneDevices.get(), &root->microphoneDeviceCatalog());
  ASSERT_TRUE(dependencies.segmentedCaptureAudioPreparationService);
  EXPECT_NE(dependencies.audioRuntimes, AudioRecordingRuntimeMaking::none());
  EXPECT_EQ(dependencies.progressiveJobs, root->jobQueue().progressiveJobs);
  EXPECT_EQ(dependencies.testHooks, RecordingSessionTestHooks::none()) << "the test hooks stay absent";
  // The microphone comes from the settings.
  root->appSettings().setMicrophoneSelection(MicrophoneSelection::device("usb", "USB Mic"));
  // The selection was set after the session was built, so this holds only if the session asks the
  // settings each time and keeps no early copy.
  EXPECT_EQ(dependencies.microphoneSelection->microphoneSelection(), MicrophoneSelection::device("usb", "USB Mic"));
  EXPECT_TRUE(root->interruptedAudioPreparations());
  EXPECT_TRUE(root->audioPreparationRetry());
}

TEST_F(RootRecordingTest, TheLaunchPassResumesAnInterruptedPreparationAndTheJobRunsOnceReady) {
  auto root = makeRoot();
  root->start();
  std::shared_ptr<Record> record = storeInterruptedRecording(*root);
  // An earlier operation on the record failed; the resumed preparation starts clean.
  std::shared_ptr<RecordEditCoordinating> directory = root->recordDirectory().edits;
  const testing::RecordDirectoryTestAccess access(root->recordDirectory().coordinator);
  runOnMain([&]() -> Task<void> {
    // The co_return after the throw is not reached, but it makes the lambda a coroutine. Without
    // it the exception would leave the call itself instead of going into the task.
    RecordEditCoordinating::RecordOperationBody failing = []() -> Task<void> {
      throw std::runtime_error("the disk was away");
      co_return;
    };
    co_await directory->performRecordOperation(record, std::move(failing));
  });
  // The failure has to be there first, or its absence after the resume would prove nothing.
  ASSERT_TRUE(access.failures().contains(record->id()));

  runOnMain([&]() -> Task<void> { co_await root->resumeInterruptedAudioPreparations(); });
  EXPECT_FALSE(access.failures().contains(record->id()));
  EXPECT_EQ(record->audioPreparationStatusRawValue(), "ready");
  // The pass ends with audio that is ready and a job that waits; transcription belongs to the
  // later ready() call.
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_TRUE(root->jobQueue().control->hasActiveOrQueuedJobs());
  EXPECT_TRUE(engines_->empty()) << "nothing runs before the window is ready";

  runOnMain([&]() -> Task<void> { co_await root->ready(); });
  const std::shared_ptr<JobQueueControl>& queue = root->jobQueue().control;
  // The queue is also empty after a job that failed, so the status is checked separately below.
  ASSERT_TRUE(loop_.runUntil([&] { return !queue->hasActiveOrQueuedJobs(); }, std::chrono::seconds(120)));
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::completed);
  EXPECT_NE(readFileContents(record->transcriptFilePath()->fileSystemPath()).find("Resumed after the crash."),
            std::string::npos);
}


TEST_F(RootRecordingTest, AnIndicatorHeldPastTheRootIsStoppedWithIt) {
  // A window's state keeps the indicator; the root's settings end with the root.
  auto root = makeRoot();
  root->start();
  // A copy of the pointer makes the test a second owner, so the indicator survives the reset of
  // the root.
  std::shared_ptr<RecordingIndicatorController> indicator = root->recordingIndicatorController();
  ASSERT_TRUE(indicator);
  // Without this, the check after the reset could pass on an indicator that had not been observing
  // at all.
  ASSERT_TRUE(indicator->isObserving());
  root.reset();
  EXPECT_TRUE(indicator->isStopped());
  EXPECT_FALSE(indicator->isObserving());
  // The last owner lets go before the loop is drained, so anything still queued runs with both
  // root and indicator gone.
  indicator.reset();
  loop_.runUntilIdle();
}

TEST_F(RootRecordingTest, TheIndicatorFollowsTheRecordingSessionOnceStarted) {
  auto root = makeRoot();
  const std::shared_ptr<RecordingIndicatorController>& indicator = root->recordingIndicatorController();
  ASSERT_TRUE(indicator);
  EXPECT_FALSE(indicator->isObserving()) << "nothing is observed before the root starts";
  root->start();
  EXPECT_TRUE(indicator->isObserving());
  // Addresses are compared: the indicator has to follow the root's own session object, not an
  // equal one.
  EXPECT_EQ(&indicator->sessionController(), &root->recordingIndicatorSession());

  RecordingIndicatorSession& session = root->recordingIndicatorSession();
  EXPECT_FALSE(session.indicatorSessionSnapshot());
  std::shared_ptr<Record> record = storeInterruptedRecording(*root);
  // The saving pointer shares an empty owner, so it refers to the main context without keeping it
  // alive. The root has to outlive these parts, which it does because it is declared earlier.
  auto parts = std::make_shared<const RecordingRun::Parts>(RecordingRun::Parts{
      .session = root->recordingSessionController(),
      .finalization = root->recordingFinalizationCoordinator(),
      .intake = root->jobQueue().intake,
      .registration = std::make_shared<TerminatingRegistration>(),
      .saving = std::shared_ptr<store::ModelSaving>(std::shared_ptr<void>(), &root->modelContainer().mainContext()),
      .recordsDirectory = FileURL::directory(AppPaths::recordsDirectory(fixture_.dataRoot().fileSystemPath())),
  });
  const std::shared_ptr<RecordingRun> run = testing::beginRecordingRun(parts, record);
  ASSERT_TRUE(run);
  // Taken before the loop runs again, so the run is still seen in its starting phase.
  const std::optional<RecordingIndicatorSessionSnapshot> snapshot = session.indicatorSessionSnapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->recordID, record->id());
  EXPECT_EQ(snapshot->runtimeToken, run->identity().runtimeToken);
  EXPECT_EQ(snapshot->phase, RecordingIndicatorSessionSnapshot::Phase::starting);
  ASSERT_TRUE(loop_.runUntil([&] { return run->end().has_value(); }, std::chrono::seconds(60)));
  // The registration gave out a token and then denied it, so the start is refused before any
  // recording.
  EXPECT_EQ(run->end(), RecordingRun::End::startNotAllowed);
  EXPECT_FALSE(session.indicatorSessionSnapshot());
  // Pending updates of the indicator are let through first, so the missing panel is not just one
  // that has yet to appear.
  loop_.runUntilIdle();
  EXPECT_FALSE(indicator->presentation()) << "no window: no panel";
}

}  // namespace
}  // namespace korvello
