// Finishing a stopped recording on a library of its own: the runtime's
// audio is published create-only as the record's audio inside the record's
// transaction, the staging area is tidied up, and every failure lands on the
// record, in the issue map and in the stop's result.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "audio/segmented_capture/segmented_capture_audio_preparation_service.h"
#include "audio/segmented_capture/testing/segment_fixtures.h"
#include "core/durable_write.h"
#include "core/file_system.h"
#include "core/reserved_names.h"
#include "core/scratch_files.h"
#include "core/file_error.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "domain/paths/recording_audio_recovery.h"
#include "domain/settings/app_strings.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/store/model_context.h"
#include "platform/store/store_error.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/testing/fake_record_directory_coordinator.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/temporary_record_library.h"
#include "recording/session/internal/audio_preparation_failure_message.h"
#include "recording/session/internal/recording_session_lifecycle_operation.h"
#include "recording/session/internal/recovered_recording_audio.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"
#include "transcription/queue/testing/fake_progressive_recording_jobs.h"
#include "transcription/audio/progressive_audio_feed.h"

namespace korvello {
namespace {

using ControllerAccess = RecordingSessionControllerTestAccess;

using testing::bothSourcesState;
using testing::RecordingSessionControllerHarness;
using testing::ScriptedAudioRecordingRuntime;
using testing::TemporaryRecordLibrary;
using Engine = AudioRecordingEngineID;
using Failed = RecordingSessionStopResult::AudioFinalizationFailed;

std::string readAll(const std::string& path) { return TemporaryRecordLibrary::readFile(path); }

// Saves through the record's own store context; a record that belongs to none is left alone.
void saveContext(Record& record) {
  if (store::ModelContext* context = record.modelContext()) context->save();
}

// A result that is no audio failure gives a marker text, so a comparison fails with something
// readable instead of reading a variant that is not there.
std::string finishFailureMessage(const RecordingSessionStopResult& result) {
  const auto* failed = std::get_if<Failed>(&result.outcome);
  return failed ? failed->message : std::string("<not failed>");
}

// Runs whole stops against real files in a temporary library, with a scripted runtime in place of
// audio capture. A test first adjusts `dependencies`, then calls startRecording and stop, and
// looks at the files, the record and the controller. The audio fixture is shared by the suite and
// only read, while the library and the transactions are new for each test.
class RecordingSessionFinishTest : public ::testing::Test {
protected:
  // One short AAC file made by the ffmpeg tool, copied as the staging audio
  // the runtime double "wrote".
  static void SetUpTestSuite() {
    audioScratch_ = new PrivateScratchDirectory(PrivateScratchDirectory::create("finish-audio"));
    audioFixture_ = joinPath(audioScratch_->path(), "tone.m4a");
    testing::PrivatePulseAudioServer::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                  "sine=frequency=440:duration=1", "-c:a", "aac", audioFixture_});
  }
  static void TearDownTestSuite() {
    delete audioScratch_;
    audioScratch_ = nullptr;
  }

  RecordingSessionFinishTest() {
    stagingRoot = joinPath(library.recordsDirectory(), reserved_names::recordingStaging);
    recovery = RecordingAudioRecovery::recoveryDirectory(FileURL::directory(stagingRoot), true).fileSystemPath();
    segmentsRoot = joinPath(library.recordsDirectory(), reserved_names::segmentedCaptureSegments);
    // The fake directory works over the coordinator held by this fixture, so transactionsIdle sees
    // the very leases that the controller begins and finishes.
    dependencies.recordDirectoryCoordinator = testing::FakeRecordDirectoryCoordinator::over(transactions);
    dependencies.recordingStagingRoot = FileURL::directory(stagingRoot);
    dependencies.segmentedCaptureAudioPreparationService =
        std::make_shared<SegmentedCaptureAudioPreparationService>(FileURL::directory(segmentsRoot), std::nullopt, nullptr);
    // The application always hands the feed to the job; tests without a
    // feed do not care.
    dependencies.progressiveJobs = std::make_shared<testing::FakeProgressiveRecordingJobs>();
    record = library.makeRecord("Weekly");
    // The tests start from a status that is neither "ready" nor "failed", so either one found
    // afterwards was set by the stop.
    record->setAudioPreparationStatusRawValue("preparing");
    destination = record->audioFilePath()->fileSystemPath();
  }

  // Some tests shut the harness down themselves, so this can be the second call. A test that never
  // started a recording has no harness at all.
  ~RecordingSessionFinishTest() override {
    if (h) h->shutDown();
  }

  // The harness is made on first use and takes the dependencies as they are then. A test has to
  // change them before this call; later changes reach the controller only after the harness is
  // reset.
  RecordingSessionControllerHarness& harness() {
    if (!h) {
      h = std::make_unique<RecordingSessionControllerHarness>(loop, dependencies);
      h->recordSaver = [this](Record& r) {
        // Counted before the possible throw, so `saves` is the number of attempts and not of
        // successes.
        ++saves;
        if (failingSave) throw store::StoreError(store::StoreError::Kind::writeFailed, "records.store", *failingSave);
        saveContext(r);
      };
    }
    return *h;
  }

  // The name starts with the record's lowercase id, and a random part keeps several runs of one
  // record apart. Direct capture writes into the recovery folder, the segmented engine into the
  // staging root above it.
  std::string stagingAudio(Engine engine) const {
    const std::string name = record->id().lowercaseString() + "-" + Uuid::random().lowercaseString() + ".m4a";
    return joinPath(engine == Engine::directCaptureStreamingAAC ? recovery : stagingRoot, name);
  }

  // A recording of `engine` whose runtime writes the fixture audio when it
  // finishes, placed as the active session and recording for three seconds.
  void startRecording(Engine engine, std::shared_ptr<ProgressiveAudioFeed> feed = nullptr) {
    runtime = std::make_shared<ScriptedAudioRecordingRuntime>();
    runtime->state = bothSourcesState();
    staging = stagingAudio(engine);
    const std::string written = staging;
    // The path is captured by value, because `staging` changes with the next startRecording while
    // a runtime must keep writing to its own file.
    runtime->onFinish = [written] {
      TemporaryRecordLibrary::writeFile(written, readAll(audioFixture_));
      return AudioRecordingResult{FileURL::file(written)};
    };
    if (engine == Engine::segmentedCapture) runtime->segmentDirectory = segmentDirectory();
    session = harness().makeSession(record, runtime, bothSourcesState(), engine, FileURL::file(staging),
                                    std::move(feed));
    harness().activate(session);
    // These three seconds are the 3.0 that the tests expect as the result's duration.
    harness().advanceSeconds(3);
  }

  // Uses the harness directly, so a recording must have been started. The result starts as "no
  // active session", which no test here expects, so a stop that ends early cannot pass for a
  // finished one.
  RecordingSessionStopResult stop() {
    RecordingSessionStopResult result = RecordingSessionStopResult::noActiveSession();
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      result = co_await h->controller->stop(record->id(), false);
    }));
    return result;
  }

  // The set starts with one key in it, so a query that never answers reads as busy rather than
  // idle.
  bool transactionsIdle() {
    std::set<RecordArtifactTransactionCoordinator::Key> keys{RecordArtifactTransactionCoordinator::Key::folderCommands()};
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> { keys = co_await transactions->activeKeys(); }));
    return keys.empty();
  }

  std::string segmentDirectory() const { return joinPath(segmentsRoot, record->id().lowercaseString()); }

  // A segment directory with one committed segment, as a segmented
  // recording leaves it.
  void makeSegmentDirectory() {
    // The store comes from the same preparation service that the stop uses, so both agree on the
    // directory's layout. The order matters: the directory is created, the store names the live
    // file, the audio is written there, and only then is it committed as segment 0 with a length
    // of half a second.
    auto store =
        dependencies.segmentedCaptureAudioPreparationService->makeSegmentStore(FileURL::directory(segmentDirectory()));
    const Uuid recordID = record->id();
    const Uuid attempt = Uuid::random();
    const std::string directory = segmentDirectory();
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await store->createSegmentDirectory(recordID, Engine::segmentedCapture);
      std::string live = co_await store->nextLiveSegmentURL(recordID, attempt, 0, directory);
      segment_fixtures::makeSegment(live, {{0.5, 0.0, 0.1}});
      SegmentedCaptureManifestSegment segment{0, segmentFileName(0), {AudioInputSource::systemAudio}, std::nullopt, 0.5};
      co_await store->commitLiveSegment(segment, FileURL::file(live), recordID, attempt, directory);
    }));
    // The stop finds the segments through this path on the record; without it the segmented ending
    // fails even though the directory exists.
    record->setAudioPreparationArtifactPath(FileURL::file(directory));
  }

  static inline PrivateScratchDirectory* audioScratch_ = nullptr;
  static inline std::string audioFixture_;

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  std::shared_ptr<RecordArtifactTransactionCoordinator> transactions =
      std::make_shared<RecordArtifactTransactionCoordinator>();
  RecordingSessionDependencies dependencies;
  // Declared after the loop, the library and the dependencies, so it is destroyed before them.
  std::unique_ptr<RecordingSessionControllerHarness> h;
  std::string stagingRoot, recovery, segmentsRoot, destination, staging;
  std::shared_ptr<Record> record;
  std::shared_ptr<ScriptedAudioRecordingRuntime> runtime;
  std::shared_ptr<ActiveRecordingRuntime> session;
  int saves = 0;
  // While set, each save throws a store error with this text. It is read at the time of the save,
  // so a test can set it after the recording has started.
  std::optional<std::string> failingSave;
};

// The normal path from end to end. The destination is unlinked first because publishing never
// replaces a file; after the stop the audio must be there, byte for byte, and staging file,
// recovery folder, lease, session and issue must all be gone.
TEST_F(RecordingSessionFinishTest, DirectCaptureStopPublishesTheAudioCreateOnlyAndTidiesUp) {
  ::unlink(destination.c_str());
  startRecording(Engine::directCaptureStreamingAAC);
  const RecordingSessionStopResult result = stop();

  EXPECT_TRUE(std::holds_alternative<RecordingSessionStopResult::Completed>(result.outcome)) << finishFailureMessage(result);
  ASSERT_TRUE(result.audioRecordingResult);
  EXPECT_EQ(result.audioRecordingResult->audioURL.fileSystemPath(), destination);
  EXPECT_EQ(result.duration, 3.0);
  EXPECT_EQ(readAll(destination), readAll(audioFixture_));
  EXPECT_FALSE(pathExists(staging));
  EXPECT_FALSE(pathExists(recovery)) << "the empty recovery folder goes";
  EXPECT_TRUE(transactionsIdle());
  EXPECT_EQ(ControllerAccess::activeSession(*h->controller), nullptr);
  EXPECT_EQ(h->controller->stoppingSession(), nullptr);
  EXPECT_FALSE(h->controller->sessionIssue(record->id()));
  EXPECT_FALSE(h->controller->inputControlState(record->id()));
  EXPECT_FALSE(h->controller->terminalCompletion(record->id()));

  const Uuid id = record->id();
  // The store is closed and opened again, so the status below is read from what was saved and not
  // from the object that the stop changed in memory.
  h->shutDown();
  library.reopenStore();
  std::shared_ptr<Record> saved = library.record(id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->audioPreparationStatusRawValue(), "ready");
  EXPECT_EQ(saved->audioPreparationErrorMessage(), std::nullopt);
}

// Here the destination is left as the library made it, so the create-only publication finds a file
// there and must refuse. Neither file may be lost: the old one keeps its content and the new
// recording stays in the recovery folder.
TEST_F(RecordingSessionFinishTest, AnExistingDestinationFailsTheStopAndKeepsTheSource) {
  startRecording(Engine::directCaptureStreamingAAC);
  const std::string before = readAll(destination);
  const RecordingSessionStopResult result = stop();

  EXPECT_TRUE(std::holds_alternative<Failed>(result.outcome));
  EXPECT_EQ(result.duration, 3.0);
  EXPECT_EQ(readAll(destination), before) << "somebody's file stays";
  EXPECT_EQ(readAll(staging), readAll(audioFixture_)) << "the recording stays where it was written";
  EXPECT_TRUE(transactionsIdle());
  EXPECT_EQ(record->audioPreparationStatusRawValue(), "failed");
  // The record and the stop's result must carry the same text, as either one may be what is shown.
  EXPECT_EQ(record->audioPreparationErrorMessage(), finishFailureMessage(result));
  // The staged recording is one of the record's recovery files, in a hidden
  // folder: the message says it is kept, names no file, and a retry is offered.
  EXPECT_NE(finishFailureMessage(result).find(std::string(recovered_audio_text::keptAfterStop)), std::string::npos)
      << finishFailureMessage(result);
  EXPECT_EQ(finishFailureMessage(result).find(staging), std::string::npos) << finishFailureMessage(result);
  // This mark is how the controller knows that a retry has something to work on.
  EXPECT_TRUE(ControllerAccess::recoverableAudioRecordIDs(*h->controller).contains(record->id()));
  auto issue = h->controller->sessionIssue(record->id());
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->kind, RecordingSessionIssue::Kind::audioRecordingFailed);
}

// The writer's failed write (the disk full) has kept what it wrote under its
// final name in the recovery folder, as a killed recording's file is kept.
TEST_F(RecordingSessionFinishTest, AFailedWriteMakesTheAudioItKeptTheRecordsAndTheRecordAsLongAsIt) {
  const std::string writerText = "AudioConverter Streaming AAC writePackets failed with OSStatus -28";
  struct Case {
    const char* name;
    // When set, the write error reached the session before the stop; otherwise it first appears
    // when the runtime finishes.
    bool fatal;
    bool outOfSpace;
  };
  for (const Case& c : {Case{"the disk filled while recording", true, true},
                        Case{"the disk filled while finishing", false, true},
                        Case{"another write failed", true, false}}) {
    SCOPED_TRACE(c.name);
    // Each case has a new record but the same controller, so nothing that an earlier case left
    // under its own record can satisfy the checks.
    record = library.makeRecord(c.name);
    record->setAudioPreparationStatusRawValue("preparing");
    destination = record->audioFilePath()->fileSystemPath();
    ::unlink(destination.c_str());
    // The stop before removed the emptied recovery folder; a recording makes it.
    RecordingAudioRecovery::recoveryDirectory(FileURL::directory(stagingRoot), true);
    startRecording(Engine::directCaptureStreamingAAC);
    const AudioRecordingFailure failure = AudioRecordingFailure::audioFileWriteFailed(writerText, c.outOfSpace);
    const std::string written = staging;
    // The runtime leaves a playable file and then throws, so the stop gets no result from it and
    // has to find the audio in the recovery folder by itself.
    runtime->onFinish = [written, failure]() -> AudioRecordingResult {
      TemporaryRecordLibrary::writeFile(written, readAll(audioFixture_));
      throw failure;
    };
    if (c.fatal) session->fatalError = failure;
    const RecordingSessionStopResult result = stop();

    ASSERT_TRUE(std::holds_alternative<RecordingSessionStopResult::Completed>(result.outcome))
        << finishFailureMessage(result);
    ASSERT_TRUE(result.audioRecordingResult);
    EXPECT_EQ(result.audioRecordingResult->audioURL.fileSystemPath(), destination);
    EXPECT_EQ(readAll(destination), readAll(audioFixture_));
    EXPECT_FALSE(pathExists(staging));
    // As long as the audio kept, not as the three seconds the clock ran.
    const std::optional<double> kept = decodedSeconds(destination);
    ASSERT_TRUE(kept);
    // The fixture is a one-second tone while the clock ran for three. The bound of two tells the
    // two lengths apart and leaves room for what the encoder adds.
    EXPECT_LT(*kept, 2.0);
    EXPECT_EQ(result.duration, kept);
    EXPECT_EQ(record->duration(), *kept);
    EXPECT_EQ(record->audioPreparationStatusRawValue(), "ready");
    EXPECT_EQ(record->audioPreparationErrorMessage(), std::nullopt);
    // The stop completes and still leaves an issue, because the recording is shorter than what the
    // user recorded. Only the full disk gets the disk-full issue; another write error keeps its
    // own kind.
    EXPECT_EQ(h->controller->sessionIssue(record->id()),
              c.outOfSpace ? RecordingSessionIssue::diskFull(DiskFullOutcome::recordingSaved)
                           : RecordingSessionIssue(RecordingSessionIssue::Kind::audioFileWriteFailed));
    EXPECT_FALSE(ControllerAccess::recoverableAudioRecordIDs(*h->controller).contains(record->id()));
    EXPECT_TRUE(transactionsIdle());
    h->controller->removeTerminalCompletion(record->id(), std::nullopt);
  }
}

// Two ways for a full disk to end in a failure: no audio was written, or there is audio but its
// destination is taken. They need different texts, since only in the second is there something
// left to recover.
TEST_F(RecordingSessionFinishTest, AFullDiskThatKeptNothingOrCannotSaveItSaysSoWithoutTheWritersStatus) {
  const AudioRecordingFailure failure = AudioRecordingFailure::audioFileWriteFailed(
      "AudioConverter Streaming AAC writePackets failed with OSStatus -28", true);
  const AppStrings english(AppLanguage::en);
  struct Case {
    const char* name;
    bool writesAudio;
    bool destinationTaken;
    DiskFullOutcome outcome;
  };
  for (const Case& c : {Case{"nothing written yet", false, false, DiskFullOutcome::nothingRecorded},
                        Case{"kept, but the record's name is taken", true, true, DiskFullOutcome::recordingKept}}) {
    SCOPED_TRACE(c.name);
    record = library.makeRecord(c.name);
    record->setAudioPreparationStatusRawValue("preparing");
    destination = record->audioFilePath()->fileSystemPath();
    ::unlink(destination.c_str());
    // Written after the unlink, so the file in the way has known content that is not the
    // recording's.
    if (c.destinationTaken) TemporaryRecordLibrary::writeFile(destination, "someone else's");
    RecordingAudioRecovery::recoveryDirectory(FileURL::directory(stagingRoot), true);
    startRecording(Engine::directCaptureStreamingAAC);
    // An empty path tells the runtime below to throw without writing a file.
    const std::string written = c.writesAudio ? staging : std::string();
    runtime->onFinish = [written, failure]() -> AudioRecordingResult {
      if (!written.empty()) TemporaryRecordLibrary::writeFile(written, readAll(audioFixture_));
      throw failure;
    };
    session->fatalError = failure;
    const RecordingSessionStopResult result = stop();

    // The whole message is compared, not just its start, so neither the writer's status nor any
    // other addition can slip in.
    EXPECT_EQ(finishFailureMessage(result), english.diskFull(c.outcome));
    EXPECT_EQ(record->audioPreparationStatusRawValue(), "failed");
    EXPECT_EQ(record->audioPreparationErrorMessage(), english.diskFull(c.outcome));
    EXPECT_EQ(h->controller->sessionIssue(record->id()), RecordingSessionIssue::diskFull(c.outcome));
    // Recovery is offered exactly when audio was written; offering it in the first case would lead
    // to a retry with nothing to use.
    EXPECT_EQ(ControllerAccess::recoverableAudioRecordIDs(*h->controller).contains(record->id()), c.writesAudio);
    if (c.writesAudio) {
      EXPECT_EQ(readAll(staging), readAll(audioFixture_)) << "the recording stays";
    }
    h->controller->removeTerminalCompletion(record->id(), std::nullopt);
  }
}

// The file is already in place when the sync of its directory fails, so the stop must both report
// the failure and decide about the file. Direct capture leaves it at the destination, while the
// segmented engine takes it back.
TEST_F(RecordingSessionFinishTest, AFailedDirectorySyncKeepsDirectCaptureAudioAndWithdrawsSegmentedAudio) {
  // Only the directory sync fails; the other operations go to the real file system, so the
  // publication gets as far as it can.
  struct FailingDirectorySync : testing::ForwardingDurableFileSystem {
    void synchronizeDirectory(const FileURL& directory) override {
      throwFileError("fsync", directory.fileSystemPath(), EIO);
    }
  };
  // Set before the first startRecording, which makes the harness and hands it this publisher.
  dependencies.audioPublisher = RecordFilePublisher{std::make_shared<FailingDirectorySync>()};
  struct Case {
    Engine engine;
    bool published;
  };
  for (const Case& c : {Case{Engine::directCaptureStreamingAAC, true}, Case{Engine::segmentedCapture, false}}) {
    SCOPED_TRACE(static_cast<int>(c.engine));
    ::unlink(destination.c_str());
    if (c.engine == Engine::segmentedCapture) makeSegmentDirectory();
    startRecording(c.engine);
    const RecordingSessionStopResult result = stop();
    // Told by its cause, never in the publisher's words.
    const std::string diskError =
        AppStrings(AppLanguage::en).recordFailureCause({RecordFailureCause::Kind::diskError, {}});
    // A search from position 0 that returns 0 means the message starts with the cause; more text
    // may follow, such as the note that the recording is kept.
    EXPECT_EQ(finishFailureMessage(result).rfind(diskError, 0), 0u) << finishFailureMessage(result);
    EXPECT_EQ(pathExists(destination), c.published);
    EXPECT_TRUE(transactionsIdle());
    EXPECT_EQ(record->audioPreparationStatusRawValue(), "failed");
  }
}

// A segmented stop has one more duty after publishing: to remove the segment directory. The
// hand-off state on the record follows that work, so the test records the state at each save and
// not just at the end.
TEST_F(RecordingSessionFinishTest, SegmentedEndingRemovesTheSegmentDirectoryThroughTheHandOff) {
  ::unlink(destination.c_str());
  makeSegmentDirectory();
  std::vector<std::optional<std::string>> handoffsSaved;
  // The harness has to exist before its saver can be replaced. startRecording then reuses it and
  // leaves the new saver in place.
  harness();
  h->recordSaver = [&](Record& r) {
    handoffsSaved.push_back(r.audioPreparationHandoffStateRawValue());
    saveContext(r);
  };
  startRecording(Engine::segmentedCapture);
  const RecordingSessionStopResult result = stop();

  EXPECT_TRUE(std::holds_alternative<RecordingSessionStopResult::Completed>(result.outcome)) << finishFailureMessage(result);
  EXPECT_EQ(readAll(destination), readAll(audioFixture_));
  EXPECT_FALSE(pathExists(segmentDirectory()));
  // Exactly two saves in this order. "published" comes first, so a stop that ends before the
  // cleanup is done leaves a record that says how far it got.
  EXPECT_EQ(handoffsSaved, (std::vector<std::optional<std::string>>{"published", "cleanupComplete"}));
  EXPECT_EQ(record->audioPreparationStatusRawValue(), "ready");
  EXPECT_TRUE(transactionsIdle());
}

// The application's publisher refuses audio in a record's folder from a
// writer that shows no lease of that record: each engine's finish shows it.
TEST_F(RecordingSessionFinishTest, BothEnginesLandTheirAudioThroughAPublisherThatGuardsTheRecords) {
  // With the records directory given, the publisher demands a lease for files below it. The other
  // tests use one without that directory, which would not notice a missing lease.
  dependencies.audioPublisher =
      RecordFilePublisher{DurableFileSystem::production(), FileURL::directory(library.recordsDirectory())};
  for (Engine engine : {Engine::directCaptureStreamingAAC, Engine::segmentedCapture}) {
    SCOPED_TRACE(static_cast<int>(engine));
    ::unlink(destination.c_str());
    // Both engines run on the same record, and the first leaves it "ready"; without the reset that
    // old status would outlive the first pass.
    record->setAudioPreparationStatusRawValue("preparing");
    if (engine == Engine::segmentedCapture) makeSegmentDirectory();
    startRecording(engine);
    const RecordingSessionStopResult result = stop();
    EXPECT_TRUE(std::holds_alternative<RecordingSessionStopResult::Completed>(result.outcome))
        << finishFailureMessage(result);
    EXPECT_EQ(readAll(destination), readAll(audioFixture_));
    EXPECT_TRUE(transactionsIdle());
  }
}

// In both cases the audio is already at the destination when the ending fails, so the stop fails
// while the file stays. The hand-off state tells them apart: with an artifact path it has reached
// "published" when the directory turns out to be missing, and without a path it is never set.
TEST_F(RecordingSessionFinishTest, SegmentedEndingFailuresAfterThePublication) {
  struct Case {
    std::string name;
    bool directory;       // a real segment directory exists
    std::string artifact;  // the record's artifact path: "" none, "dir" the directory's path
    std::string messageStart;
    std::optional<std::string> handoff;
  };
  const AppStrings english(AppLanguage::en);
  const std::vector<Case> cases = {
      {"missing directory", false, "dir",
       english.recordFailureCause({RecordFailureCause::Kind::audioNotAssembled, {}}), "published"},
      {"no artifact path", true, "", english.recordFailureCause({RecordFailureCause::Kind::unexpected, {}}),
       std::nullopt},
  };
  harness();
  // Holds the state seen by the latest save, to show that the failure mark and the hand-off state
  // are saved together.
  std::optional<std::string> lastSavedHandoff;
  h->recordSaver = [&](Record& r) {
    lastSavedHandoff = r.audioPreparationHandoffStateRawValue();
    saveContext(r);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(destination.c_str());
    // The cases share one record, so its directory and hand-off state are cleared each time.
    // Otherwise the "published" of the first case would still be there in the second, which
    // expects none.
    removeTree(segmentDirectory());
    record->setAudioPreparationHandoffStateRawValue(std::nullopt);
    if (c.directory) makeSegmentDirectory();
    // Overrides the path that makeSegmentDirectory has just set. That is how the second case gets
    // a real directory which the record does not know of.
    record->setAudioPreparationArtifactPath(optionalFileURL(c.artifact.empty() ? std::nullopt : std::optional(segmentDirectory())));
    startRecording(Engine::segmentedCapture);
    const RecordingSessionStopResult result = stop();
    EXPECT_EQ(finishFailureMessage(result).rfind(c.messageStart, 0), 0u) << finishFailureMessage(result);
    EXPECT_EQ(finishFailureMessage(result).find("AAC:"), std::string::npos) << "no recovery files for segmented capture";
    EXPECT_TRUE(pathExists(destination)) << "the audio was published before";
    EXPECT_EQ(record->audioPreparationHandoffStateRawValue(), c.handoff);
    EXPECT_EQ(lastSavedHandoff, c.handoff) << "the failed record is saved with it";
    EXPECT_EQ(record->audioPreparationStatusRawValue(), "failed");
    EXPECT_TRUE(transactionsIdle());
  }
}

// The stop publishes only when there are record transactions and the audio lies somewhere else
// than the destination. Each pass takes away one of these conditions, and the result must then
// name the file where the runtime wrote it.
TEST_F(RecordingSessionFinishTest, AudioAlreadyAtTheDestinationOrNoTransactionsMovesNothing) {
  for (bool transactions : {true, false}) {
    SCOPED_TRACE(transactions ? "written at the record's audio path" : "no record transactions");
    // Drops the controller of the pass before, so that startRecording makes a new one with the
    // changed dependencies. The loop's flag hides the fixture's member of the same name.
    h.reset();
    if (!transactions) dependencies.recordDirectoryCoordinator = nullptr;
    RecordingAudioRecovery::recoveryDirectory(FileURL::directory(stagingRoot), true);  // the first stop removed it
    ::unlink(destination.c_str());
    startRecording(Engine::directCaptureStreamingAAC);
    // The runtime writes straight to the record's audio path, or (without
    // transactions) anywhere: the stop publishes nothing.
    const std::string written =
        transactions ? destination : joinPath(library.recordsDirectory(), "runtime-output.m4a");
    runtime->onFinish = [written] {
      TemporaryRecordLibrary::writeFile(written, readAll(audioFixture_));
      return AudioRecordingResult{FileURL::file(written)};
    };
    const RecordingSessionStopResult result = stop();
    EXPECT_TRUE(std::holds_alternative<RecordingSessionStopResult::Completed>(result.outcome)) << finishFailureMessage(result);
    ASSERT_TRUE(result.audioRecordingResult);
    EXPECT_EQ(result.audioRecordingResult->audioURL.fileSystemPath(), written);
    EXPECT_EQ(record->audioPreparationStatusRawValue(), "ready");
    EXPECT_TRUE(pathExists(written));
    // In the first pass the written file is the destination itself. In the second it lies
    // elsewhere, and nothing may have been copied to the record's path.
    EXPECT_EQ(pathExists(destination), transactions);
    h->shutDown();
  }
}

// The recording's audio is published and the record saved "ready"; a
// recovery folder that cannot be removed afterwards is only logged.
TEST_F(RecordingSessionFinishTest, ARecoveryFolderThatCannotBeRemovedAfterPublicationLeavesTheRecordingCompleted) {
  // Only root can give a folder to another owner, so the test is skipped for an ordinary user
  // instead of failing.
  if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  ::unlink(destination.c_str());
  startRecording(Engine::directCaptureStreamingAAC);
  // The owner changes after the recording has started and before the stop, so the folder is
  // refused only when the stop comes to tidy it up.
  ASSERT_EQ(::chown(recovery.c_str(), 65534, 65534), 0);
  // Made just before the stop, so that the lines counted below come from the stop and not from the
  // set-up.
  testing::CapturingLogSink log;
  const RecordingSessionStopResult result = stop();

  EXPECT_TRUE(std::holds_alternative<RecordingSessionStopResult::Completed>(result.outcome)) << finishFailureMessage(result);
  EXPECT_EQ(record->audioPreparationStatusRawValue(), "ready");
  EXPECT_EQ(record->audioPreparationErrorMessage(), std::nullopt);
  EXPECT_FALSE(h->controller->sessionIssue(record->id()));
  EXPECT_TRUE(pathExists(destination));
  // The failed removal must be logged once, as a notice that names the record. It must not turn
  // into an issue or an error on a recording that was saved.
  std::size_t warnings = 0;
  for (const auto& line : log.lines()) {
    if (line.message.find("recovery folder") != std::string::npos) {
      ++warnings;
      EXPECT_EQ(line.level, LogLevel::notice);
      EXPECT_NE(line.message.find(record->id().lowercaseString()), std::string::npos);
    }
  }
  EXPECT_EQ(warnings, 1u);
}

// ---- The failure table -------------------------------------------------------------------

class RecordingSessionFinishFailureTest : public RecordingSessionFinishTest {
protected:
  // Puts the feed's spool in the recovery folder, where a stop looks for leftovers. The 64 bytes
  // matter only by being there: a spool with content is kept after a failure, an empty one is
  // removed.
  std::shared_ptr<ProgressiveAudioFeed> makeFeed(bool withContent) {
    auto feed = std::make_shared<ProgressiveAudioFeed>(record->id(), Uuid::random(), recovery, FileURL::directory(stagingRoot));
    // A recording's feed keeps its spool for recovery from the start.
    EXPECT_FALSE(testing::runOnMainActor(loop, [feed]() -> Task<void> { co_await feed->setRetainsSpoolForRecovery(true); }));
    if (withContent) std::ofstream(feed->spoolPath().fileSystemPath(),
                                   std::ios::app | std::ios::binary) << std::string(64, '\1');
    return feed;
  }
};

// Checks which error is told when several are possible. A fatal error during the recording comes
// before an error of the finish: in the second case the finish throws too, yet the message starts
// with "device died" and the issue is the runtime's. Message, issue and record must agree in each
// case that goes through the normal stop.
TEST_F(RecordingSessionFinishFailureTest, EachFirstCauseBecomesTheMessageIssueAndCompletion) {
  struct Case {
    std::string name;
    bool finishThrows;
    bool fatal;
    bool latestToken;  // the record's latest runtime token is the session's
    Engine engine;
    bool spoolContent;
    std::string messageStart;
    RecordingSessionIssue::Kind issue;
    // Expected only for a fatal error of the record's latest run; an ordinary error of the finish
    // leaves none.
    bool terminalCompletion;
  };
  // A writer's failure is told by its cause, never in its own words.
  const AppStrings english(AppLanguage::en);
  const std::string diskError = english.recordFailureCause({RecordFailureCause::Kind::diskError, {}});
  const std::vector<Case> cases = {
      {"finish throws", true, false, true, Engine::directCaptureStreamingAAC, true, diskError,
       RecordingSessionIssue::Kind::audioRecordingFailed, false},
      {"finish throws after a fatal error", true, true, true, Engine::directCaptureStreamingAAC, false, "device died",
       RecordingSessionIssue::Kind::audioRuntimeFailed, true},
      {"finish returns after a fatal error", false, true, true, Engine::directCaptureStreamingAAC, true, "device died",
       RecordingSessionIssue::Kind::audioRuntimeFailed, true},
      {"fatal error of an older token", false, true, false, Engine::directCaptureStreamingAAC, false, "device died",
       RecordingSessionIssue::Kind::audioRuntimeFailed, false},
      {"segmented finish throws", true, false, true, Engine::segmentedCapture, true, diskError,
       RecordingSessionIssue::Kind::audioRecordingFailed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<ProgressiveAudioFeed> feed = makeFeed(c.spoolContent);
    const std::string spool = feed->spoolPath().fileSystemPath();
    startRecording(c.engine, feed);
    if (c.finishThrows) {
      // Replaces the fixture's finish, so in these cases no audio file is written at all.
      runtime->onFinish = [this]() -> AudioRecordingResult { throw FileError(FileError::Kind::io, "write", staging, EIO); };
    }
    if (c.fatal) session->fatalError = AudioRecordingFailure("device died");
    if (!c.latestToken) {
      // A newer run of the record has been placed since; this session is
      // finished directly, as its stop would.
      harness().activate(harness().makeScriptedSession(record, bothSourcesState()));
      std::shared_ptr<RecordingSessionLifecycleOperation> operation =
          std::make_shared<RecordingSessionLifecycleOperation>(record->id(), session->runtimeToken);
      ControllerAccess::placeStoppingSession(*h->controller, operation);
      RecordingSessionStopResult result = RecordingSessionStopResult::noActiveSession();
      EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
        result = co_await ControllerAccess::finishStoppedSession(*h->controller, session, operation);
      }));
      EXPECT_EQ(finishFailureMessage(result).rfind(c.messageStart, 0), 0u) << finishFailureMessage(result);
      // The record now belongs to the newer run, so the older one's fatal error must not be left
      // as the record's completion.
      EXPECT_FALSE(h->controller->terminalCompletion(record->id()));
      // The finish must complete the operation even when it fails.
      EXPECT_TRUE(operation->isCompleted());
      continue;
    }
    const RecordingSessionStopResult result = stop();
    const std::string message = finishFailureMessage(result);
    EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << message;
    // The system's wording of the error must not reach the user; the cause at the start of the
    // message stands in for it.
    EXPECT_EQ(message.find(errnoText(EIO)), std::string::npos) << message;
    EXPECT_EQ(result.duration, 3.0);
    EXPECT_FALSE(result.audioRecordingResult);
    EXPECT_EQ(record->audioPreparationStatusRawValue(), "failed");
    EXPECT_EQ(record->audioPreparationErrorMessage(), message);
    auto issue = h->controller->sessionIssue(record->id());
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->kind, c.issue);
    EXPECT_EQ(issue->text, message);
    EXPECT_EQ(h->controller->terminalCompletion(record->id()).has_value(), c.terminalCompletion);
    EXPECT_EQ(pathExists(spool), c.spoolContent) << "a spool with content stays for recovery, an empty one goes";
    // What is left lies in a hidden folder: the message names no file, and
    // says the recording is kept when its audio is there.
    EXPECT_EQ(message.find(recovery), std::string::npos) << message;
    // Worked out from what lies on the disk after the stop and not from the table, so the message
    // and the offer to retry are measured against the same files. Segmented capture never counts,
    // as its message carries no such note.
    const bool keptRecording =
        c.engine == Engine::directCaptureStreamingAAC &&
        !recoveredAudioFiles(record->id(), FileURL::directory(stagingRoot), *DurableFileSystem::production()).empty();
    EXPECT_EQ(message.ends_with(recovered_audio_text::keptAfterStop), keptRecording) << message;
    if (c.engine == Engine::directCaptureStreamingAAC) {
      EXPECT_EQ(ControllerAccess::recoverableAudioRecordIDs(*h->controller).contains(record->id()), keptRecording);
    }
    // The next case uses the same record. Without this the completion of the third case would
    // still be there in the fourth, which expects none.
    h->controller->removeTerminalCompletion(record->id(), std::nullopt);
    // The spool that was kept goes too, so the next case does not find it among the record's
    // leftovers.
    removeItemQuietly(spool);
  }
}

// When the failed record cannot be saved either, both causes are told, the save's first. If the
// first cause was itself a failed save, the same sentence would stand there twice, so it is told
// once. The store's own "COMMIT" text appears in neither.
TEST_F(RecordingSessionFinishFailureTest, ASaveErrorsCauseGoesInFrontUnlessTheMessageSaysItAndTheStoresWordsNever) {
  const AppStrings english(AppLanguage::en);
  const std::string notSaved = english.recordFailureCause({RecordFailureCause::Kind::libraryNotSaved, {}});
  const std::string diskError = english.recordFailureCause({RecordFailureCause::Kind::diskError, {}});
  struct Case {
    const char* name;
    std::exception_ptr cause;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a writer's failure", std::make_exception_ptr(FileError(FileError::Kind::io, "write", "/x/a.m4a", EIO)),
       notSaved + "\n" + diskError},
      {"a save that failed before", std::make_exception_ptr(store::StoreError(store::StoreError::Kind::writeFailed,
                                                                             "records.store", "COMMIT: disk I/O error")),
       notSaved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Segmented capture adds no note about kept audio, so the message can be compared as a whole.
    startRecording(Engine::segmentedCapture);
    const std::exception_ptr cause = c.cause;
    runtime->onFinish = [cause]() -> AudioRecordingResult { std::rethrow_exception(cause); };
    // Set only now, so that the save attempted by the stop is the one that fails.
    failingSave = "COMMIT: disk I/O error";
    const int savesBefore = saves;
    const RecordingSessionStopResult result = stop();
    failingSave.reset();
    EXPECT_EQ(finishFailureMessage(result), c.expected);
    EXPECT_EQ(record->audioPreparationErrorMessage(), c.expected);
    // One attempt only: the combined message is put on the record in memory, without another try
    // at a store that has just refused.
    EXPECT_EQ(saves, savesBefore + 1) << "the record is not saved a second time";
  }
}

// Without a job queue nobody reads the spool after the stop. It goes although it has content and
// was marked to be kept, and the recovery folder, empty by then, goes with it.
TEST_F(RecordingSessionFinishFailureTest, WithoutTheJobsHookASuccessfulFinishRemovesTheSpool) {
  dependencies.progressiveJobs = ProgressiveRecordingJobs::none();
  ::unlink(destination.c_str());
  std::shared_ptr<ProgressiveAudioFeed> feed = makeFeed(true);
  startRecording(Engine::directCaptureStreamingAAC, feed);
  const RecordingSessionStopResult result = stop();
  EXPECT_TRUE(std::holds_alternative<RecordingSessionStopResult::Completed>(result.outcome)) << finishFailureMessage(result);
  EXPECT_FALSE(pathExists(feed->spoolPath().fileSystemPath()));
  EXPECT_FALSE(pathExists(recovery));
}

// The counterpart with a job queue: the job still reads from the feed after the stop, so the
// finish must neither delete the spool nor close the feed.
TEST_F(RecordingSessionFinishFailureTest, WithTheJobsHookASuccessfulFinishLeavesTheFeedToTheJob) {
  ::unlink(destination.c_str());
  std::shared_ptr<ProgressiveAudioFeed> feed = makeFeed(true);
  startRecording(Engine::directCaptureStreamingAAC, feed);
  const RecordingSessionStopResult result = stop();
  EXPECT_TRUE(std::holds_alternative<RecordingSessionStopResult::Completed>(result.outcome)) << finishFailureMessage(result);
  EXPECT_TRUE(pathExists(feed->spoolPath().fileSystemPath()));
  // Starts as detached, so a query that fails cannot be taken for an active feed.
  ProgressiveAudioFeed::State state = ProgressiveAudioFeed::State::detached;
  EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> { state = co_await feed->state(); }));
  EXPECT_EQ(state, ProgressiveAudioFeed::State::active);
}

}  // namespace
}  // namespace korvello
