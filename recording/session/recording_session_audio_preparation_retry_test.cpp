// The audio-preparation retry of segmented recordings on a library of its
// own with real segment directories: every saved state a preparation can be
// cut off in ends as it should, one retry runs per record, an earlier
// publication is recognised, and segments an interrupted recording left in
// the recovery folder are adopted before anything is assembled.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/segmented_capture/segmented_capture_audio_preparation_service.h"
#include "audio/segmented_capture/testing/decoding_audio_normalizer.h"
#include "audio/segmented_capture/testing/segment_fixtures.h"
#include "core/concurrency/cancellation.h"
#include "core/file_system.h"
#include "core/reserved_names.h"
#include "core/scratch_files.h"
#include "domain/paths/app_paths.h"
#include "domain/paths/recording_audio_recovery.h"
#include "platform/media/audio_file_reader.h"
#include "platform/store/model_context.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/testing/fake_record_directory_coordinator.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/temporary_record_library.h"
#include "recording/session/internal/audio_preparation_failure_message.h"
#include "recording/session/internal/recording_session_controller.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"
#include "recording/session/testing/scripted_recording_session_test_hooks.h"

namespace korvello {
namespace {

using ControllerAccess = RecordingSessionControllerTestAccess;

using testing::RecordingSessionControllerHarness;
using testing::TemporaryRecordLibrary;
using Engine = AudioRecordingEngineID;
using Failed = RecordingSessionStopResult::AudioFinalizationFailed;
using Completed = RecordingSessionStopResult::Completed;

constexpr double kSegmentSeconds = 0.5;

std::string failureMessage(const RecordingSessionStopResult& result) {
  const auto* failed = std::get_if<Failed>(&result.outcome);
  return failed ? failed->message : std::string("<not failed>");
}

bool retryIsCompleted(const RecordingSessionStopResult& result) { return std::holds_alternative<Completed>(result.outcome); }

bool isNothingToDo(const RecordingSessionStopResult& result) {
  return std::holds_alternative<RecordingSessionStopResult::NoActiveSession>(result.outcome);
}

std::int64_t lengthInFrames(const std::string& path) { return AudioFileReader::open(path)->length(); }

class AudioPreparationRetryTest : public ::testing::Test {
protected:
  // The segment files are made once: the ffmpeg tool is slow to start.
  static void SetUpTestSuite() {
    fixtures_ = new PrivateScratchDirectory(PrivateScratchDirectory::create("preparation-segments"));
    oneTrack_ = joinPath(fixtures_->path(), "one-track.mp4");
    twoTracks_ = joinPath(fixtures_->path(), "two-tracks.mp4");
    longer_ = joinPath(fixtures_->path(), "longer.mp4");
    segment_fixtures::makeSegment(oneTrack_, {{kSegmentSeconds, 0.0, 0.1}});
    segment_fixtures::makeSegment(twoTracks_, {{kSegmentSeconds, 0.0, 0.2}, {kSegmentSeconds, 0.0, 0.3}});
    segment_fixtures::makeSegment(longer_, {{2 * kSegmentSeconds, 0.0, 0.4}});
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  static void copy(const std::string& from, const std::string& to) {
    TemporaryRecordLibrary::writeFile(to, TemporaryRecordLibrary::readFile(from));
  }

  AudioPreparationRetryTest() {
    stagingRoot = joinPath(library.recordsDirectory(), reserved_names::recordingStaging);
    segmentsRoot = joinPath(library.recordsDirectory(), reserved_names::segmentedCaptureSegments);
    dependencies.recordDirectoryCoordinator = testing::FakeRecordDirectoryCoordinator::over(transactions);
    dependencies.recordingStagingRoot = FileURL::directory(stagingRoot);
    dependencies.segmentedCaptureAudioPreparationService = std::make_shared<SegmentedCaptureAudioPreparationService>(
        FileURL::directory(segmentsRoot), std::nullopt, std::make_shared<testing::DecodingAudioNormalizer>());
    auto hooks = std::make_shared<testing::ScriptedRecordingSessionTestHooks>();
    hooks->beforeSourceOpen = [this]() -> Task<void> {
      ++segmentOpenings;
      co_return;
    };
    dependencies.testHooks = hooks;
    record = library.makeRecord("Weekly");
    record->setAudioRecordingEngineRawValue("screenCaptureKit");
    audioPath = record->audioFilePath()->fileSystemPath();
    ::unlink(audioPath.c_str());
    library.context().save();
  }

  ~AudioPreparationRetryTest() override {
    if (h) h->shutDown();
  }

  RecordingSessionControllerHarness& harness() {
    if (!h) {
      h = std::make_unique<RecordingSessionControllerHarness>(loop, dependencies);
      h->recordSaver = [this](Record& saved) {
        ++saves;
        if (store::ModelContext* context = saved.modelContext()) context->save();
      };
    }
    return *h;
  }

  RecordingSessionStopResult run(Task<RecordingSessionStopResult> (RecordingSessionController::*step)(
      std::shared_ptr<Record>)) {
    RecordingSessionStopResult result = RecordingSessionStopResult::noActiveSession();
    RecordingSessionController& controller = *harness().controller;
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> { result = co_await (controller.*step)(record); }));
    return result;
  }
  RecordingSessionStopResult retry() { return run(&RecordingSessionController::retryAudioPreparation); }

  std::string segmentDirectory() const { return joinPath(segmentsRoot, record->id().lowercaseString()); }

  // A segment directory with `committed` segments, as a segmented recording
  // leaves it; the live segments after them are written under their live
  // names into `liveDirectory` (the recovery folder, where the launch
  // clean-up moves them), as a killed recording leaves them.
  void makeSegments(int committed, int live = 0, const std::string& liveDirectory = {}) {
    auto store =
        dependencies.segmentedCaptureAudioPreparationService->makeSegmentStore(FileURL::directory(segmentDirectory()));
    const Uuid recordID = record->id();
    const std::string directory = segmentDirectory();
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await store->createSegmentDirectory(recordID, Engine::segmentedCapture);
      for (int ordinal = 0; ordinal < committed; ++ordinal) {
        std::string url = co_await store->nextLiveSegmentURL(recordID, attempt, ordinal, directory);
        copy(oneTrack_, url);
        SegmentedCaptureManifestSegment segment{ordinal, segmentFileName(ordinal), {AudioInputSource::systemAudio},
                                                std::nullopt, kSegmentSeconds};
        co_await store->commitLiveSegment(segment, FileURL::file(url), recordID, attempt, directory);
      }
    }));
    for (int ordinal = committed; ordinal < committed + live; ++ordinal) {
      const std::string path =
          joinPath(liveDirectory, SegmentedCaptureSegmentStore::liveSegmentFileName(record->id(), attempt, ordinal));
      copy(twoTracks_, path);
      liveFiles.push_back(path);
    }
    record->setAudioPreparationArtifactPath(FileURL::file(directory));
    library.context().save();
  }

  std::string recoveryFolder() {
    return RecordingAudioRecovery::recoveryDirectory(FileURL::directory(stagingRoot), true).fileSystemPath();
  }

  // The record's audio assembled once, straight into its audio path.
  void publishAssembly() {
    auto store =
        dependencies.segmentedCaptureAudioPreparationService->makeSegmentStore(FileURL::directory(segmentDirectory()));
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      auto sources = co_await store->openPreparation(segmentDirectory(), record->id(), Engine::segmentedCapture);
      co_await dependencies.segmentedCaptureAudioPreparationService->assemble({store, sources}, audioPath);
    }));
  }

  // No staged link or staged assembly of the record is left behind.
  void expectStagingRootClean() {
    std::vector<std::string> left;
    if (pathExists(stagingRoot)) {
      for (const std::string& name : directoryEntryNames(stagingRoot)) {
        if (name.starts_with(record->id().lowercaseString())) left.push_back(name);
      }
    }
    EXPECT_TRUE(left.empty()) << left.front();
  }

  void expectReady(const RecordingSessionStopResult& result) {
    EXPECT_TRUE(retryIsCompleted(result)) << failureMessage(result);
    ASSERT_TRUE(result.audioRecordingResult);
    EXPECT_EQ(result.audioRecordingResult->audioURL.fileSystemPath(), audioPath);
    EXPECT_EQ(record->audioPreparationStatusRawValue(), "ready");
    EXPECT_EQ(record->audioPreparationHandoffStateRawValue(), "cleanupComplete");
    EXPECT_EQ(record->audioPreparationErrorMessage(), std::nullopt);
    EXPECT_FALSE(pathExists(segmentDirectory()));
    EXPECT_TRUE(ControllerAccess::audioPreparationRetryOperations(*h->controller).empty());
    expectStagingRootClean();
  }

  static inline PrivateScratchDirectory* fixtures_ = nullptr;
  static inline std::string oneTrack_, twoTracks_, longer_;

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  std::shared_ptr<RecordArtifactTransactionCoordinator> transactions =
      std::make_shared<RecordArtifactTransactionCoordinator>();
  RecordingSessionDependencies dependencies;
  std::unique_ptr<RecordingSessionControllerHarness> h;
  std::string stagingRoot, segmentsRoot, audioPath;
  std::shared_ptr<Record> record;
  Uuid attempt = Uuid::random();
  std::vector<std::string> liveFiles;
  int saves = 0;
  int segmentOpenings = 0;
};

// Each saved state a preparation can be interrupted in (status and hand-off
// as the steps save them, with or without the segment directory and the
// published file) ends "ready" with the audio at the record's path.
TEST_F(AudioPreparationRetryTest, EverySavedStateOfAnInterruptedPreparationEndsReady) {
  struct Row {
    const char* name;
    const char* status;
    std::optional<std::string> handoff;
    bool segments;      // the segment directory is still there
    bool published;     // the assembled audio is at the record's path
    bool assembles;     // the segments are assembled again
  };
  const std::vector<Row> rows{
      {"failed before assembly", "failed", std::nullopt, true, false, true},
      {"preparing, crashed before assembly", "preparing", std::nullopt, true, false, true},
      {"published, segments left", "preparing", "published", true, true, false},
      {"published, segments already gone", "failed", "published", false, true, false},
      {"clean-up complete, status not yet ready", "preparing", "cleanupComplete", false, true, false},
      {"ready with a leftover segment directory", "ready", std::nullopt, true, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    removeItemQuietly(segmentDirectory());
    ::unlink(audioPath.c_str());
    makeSegments(1);
    if (row.published) publishAssembly();
    if (!row.segments) removeItemQuietly(segmentDirectory());
    record->setAudioPreparationStatusRawValue(row.status);
    record->setAudioPreparationHandoffStateRawValue(row.handoff);
    record->setAudioPreparationErrorMessage("earlier failure");
    library.context().save();
    segmentOpenings = 0;

    RecordingSessionStopResult result = retry();
    expectReady(result);
    EXPECT_EQ(segmentOpenings, row.assembles ? 1 : 0);
    EXPECT_GT(lengthInFrames(audioPath), 0);
  }
}

// A crash after the assembled audio was renamed into place but before
// "published" was saved: the next retry assembles again, meets its own
// earlier publication and goes on instead of failing for ever. A file of
// other audio at the path is never taken for it.
TEST_F(AudioPreparationRetryTest, APublicationCutOffBeforeItsSavedMarkIsRecognised) {
  makeSegments(2);
  publishAssembly();
  record->setAudioPreparationStatusRawValue("preparing");
  library.context().save();
  expectReady(retry());

  // Another recording's audio at the path: the retry fails, and neither that
  // file nor the segments are touched.
  ::unlink(audioPath.c_str());
  removeItemQuietly(segmentDirectory());
  makeSegments(1);
  copy(longer_, audioPath);
  const std::string other = TemporaryRecordLibrary::readFile(audioPath);
  record->setAudioPreparationStatusRawValue("preparing");
  record->setAudioPreparationHandoffStateRawValue(std::nullopt);
  library.context().save();
  RecordingSessionStopResult result = retry();
  // Told by its cause, not by the publisher's case.
  EXPECT_EQ(failureMessage(result),
            AppStrings(AppLanguage::en).recordFailureCause({RecordFailureCause::Kind::nameTaken, {}}));
  EXPECT_EQ(record->audioPreparationStatusRawValue(), "failed");
  EXPECT_EQ(TemporaryRecordLibrary::readFile(audioPath), other);
  EXPECT_TRUE(pathExists(joinPath(segmentDirectory(), segmentFileName(0))));
  expectStagingRootClean();
}

// Live segments of a killed recording that the launch clean-up moved into
// the recovery folder become part of the audio; one that does not decode
// fails the record by name and nothing is deleted.
TEST_F(AudioPreparationRetryTest, LiveSegmentsInTheRecoveryFolderAreAdoptedBeforeAssembly) {
  makeSegments(1, 1, recoveryFolder());
  record->setAudioPreparationStatusRawValue("preparing");
  library.context().save();
  expectReady(retry());
  EXPECT_FALSE(pathExists(liveFiles.front())) << "adopted into the segment directory, then assembled";
  // Both segments are in the audio, not only the committed one.
  EXPECT_GT(lengthInFrames(audioPath), static_cast<std::int64_t>(1.5 * kSegmentSeconds * 48000));

  ::unlink(audioPath.c_str());
  liveFiles.clear();
  makeSegments(1, 1, recoveryFolder());
  TemporaryRecordLibrary::writeFile(liveFiles.front(), "not a segment");
  record->setAudioPreparationStatusRawValue("preparing");
  record->setAudioPreparationHandoffStateRawValue(std::nullopt);
  library.context().save();
  RecordingSessionStopResult result = retry();
  EXPECT_NE(failureMessage(result).find(liveFiles.front()), std::string::npos) << failureMessage(result);
  EXPECT_EQ(record->audioPreparationErrorMessage(), failureMessage(result));
  EXPECT_TRUE(pathExists(liveFiles.front()));
  EXPECT_TRUE(pathExists(joinPath(segmentDirectory(), segmentFileName(0))));
  EXPECT_FALSE(pathExists(audioPath));
  EXPECT_TRUE(h->controller->feedbackIssue(record->id()));
}

// A failing step marks the record and its manifest failed with the step's
// text, records the feedback issue, and removes the attempt's staged files.
TEST_F(AudioPreparationRetryTest, AFailedAssemblyMarksRecordAndManifestAndLeavesNoStagedFile) {
  makeSegments(1);
  TemporaryRecordLibrary::writeFile(joinPath(segmentDirectory(), segmentFileName(0)), "spoiled");
  record->setAudioPreparationStatusRawValue("failed");
  library.context().save();
  RecordingSessionStopResult result = retry();
  ASSERT_FALSE(retryIsCompleted(result));
  EXPECT_EQ(record->audioPreparationStatusRawValue(), "failed");
  EXPECT_EQ(record->audioPreparationErrorMessage(), failureMessage(result));
  const std::string manifest = TemporaryRecordLibrary::readFile(joinPath(segmentDirectory(), "manifest.json"));
  EXPECT_NE(manifest.find("\"failed\""), std::string::npos) << manifest;
  EXPECT_TRUE(h->controller->feedbackIssue(record->id()));
  EXPECT_TRUE(pathExists(joinPath(segmentDirectory(), segmentFileName(0))));
  expectStagingRootClean();

  // Without an artifact path there is nothing to prepare from.
  record->setAudioPreparationArtifactPath(std::nullopt);
  result = retry();
  EXPECT_EQ(failureMessage(result), "Segmented capture audio preparation failed (RecordingSessionError code 2)");
}

// Without record transactions nothing is staged: the segments are assembled
// straight into the record's audio file, which stays.
TEST_F(AudioPreparationRetryTest, WithoutTransactionsTheAssemblyWritesTheRecordsAudioFileItself) {
  dependencies.recordDirectoryCoordinator = nullptr;
  makeSegments(1);
  record->setAudioPreparationStatusRawValue("failed");
  library.context().save();
  expectReady(retry());
  EXPECT_GT(lengthInFrames(audioPath), 0);
}

// Callers for a record whose retry runs wait for it and receive its result;
// the work runs once.
TEST_F(AudioPreparationRetryTest, ConcurrentRetriesOfOneRecordShareOneRun) {
  makeSegments(1);
  record->setAudioPreparationStatusRawValue("failed");
  library.context().save();
  RecordingSessionController& controller = *harness().controller;
  std::vector<RecordingSessionStopResult> results;
  EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    TaskHandle<RecordingSessionStopResult> first = spawn(TaskPriority::medium, MainActor::executor(),
                                                         [&] { return controller.retryAudioPreparation(record); });
    TaskHandle<RecordingSessionStopResult> second = spawn(TaskPriority::medium, MainActor::executor(),
                                                          [&] { return controller.prepareRecordedAudio(record); });
    results.push_back(co_await first.value());
    results.push_back(co_await second.value());
  }));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(segmentOpenings, 1);
  expectReady(results[0]);
  EXPECT_EQ(results[0], results[1]);
}

// What each entry answers for a record's saved fields.
TEST_F(AudioPreparationRetryTest, TheEntriesRouteBySavedState) {
  struct Row {
    const char* name;
    const char* engine;
    const char* status;
    bool segments;
    bool published;
    enum { prepare, resume } entry;
    enum { nothingToDo, completed, failed } expected;
  };
  const std::vector<Row> rows{
      {"ready segmented without segments is validated", "screenCaptureKit", "ready", false, true, Row::prepare,
       Row::completed},
      {"ready segmented whose file does not decode fails", "screenCaptureKit", "ready", false, false, Row::prepare,
       Row::failed},
      {"ready direct capture", "coreAudioStreamingAAC", "ready", false, true, Row::prepare, Row::nothingToDo},
      {"preparing segmented is left to its preparation", "screenCaptureKit", "preparing", true, false, Row::prepare,
       Row::nothingToDo},
      {"preparing segmented is resumed at launch", "screenCaptureKit", "preparing", true, false, Row::resume,
       Row::completed},
      {"failed segmented without hand-off is not resumed", "screenCaptureKit", "failed", true, false, Row::resume,
       Row::nothingToDo},
      {"ready with a leftover segment directory is resumed", "screenCaptureKit", "ready", true, true, Row::resume,
       Row::completed},
      // Left "preparing" by a crash with nobody to finish it.
      {"preparing direct capture with its file", "coreAudioStreamingAAC", "preparing", false, true, Row::prepare,
       Row::completed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    removeItemQuietly(segmentDirectory());
    ::unlink(audioPath.c_str());
    record->setAudioPreparationArtifactPath(std::nullopt);
    if (row.segments || row.published) makeSegments(1);
    if (row.published) publishAssembly();
    if (!row.published && !row.segments) TemporaryRecordLibrary::writeFile(audioPath, "not audio");
    if (!row.segments) {
      removeItemQuietly(segmentDirectory());
      record->setAudioPreparationArtifactPath(std::nullopt);
    }
    record->setAudioRecordingEngineRawValue(row.engine);
    record->setAudioPreparationStatusRawValue(row.status);
    record->setAudioPreparationHandoffStateRawValue(std::nullopt);
    library.context().save();
    RecordingSessionStopResult result = run(row.entry == Row::prepare ? &RecordingSessionController::prepareRecordedAudio
                                                                      : &RecordingSessionController::resumeAudioPreparation);
    switch (row.expected) {
      case Row::nothingToDo:
        EXPECT_TRUE(isNothingToDo(result)) << failureMessage(result);
        EXPECT_EQ(record->audioPreparationStatusRawValue(), row.status);
        break;
      case Row::completed:
        EXPECT_TRUE(retryIsCompleted(result)) << failureMessage(result);
        EXPECT_EQ(record->audioPreparationStatusRawValue(), "ready");
        break;
      case Row::failed:
        EXPECT_FALSE(failureMessage(result).empty());
        EXPECT_EQ(record->audioPreparationStatusRawValue(), "failed");
        break;
    }
    expectStagingRootClean();
  }

  // Audio that no engine captured is never prepared.
  record->setAudioOriginRawValue("importedFile");
  record->setAudioRecordingEngineRawValue(std::nullopt);
  record->setAudioPreparationStatusRawValue("failed");
  EXPECT_EQ(failureMessage(run(&RecordingSessionController::prepareRecordedAudio)),
            "Segmented capture audio preparation failed (RecordAudioPreparationCoordinatorError code 0)");
}

// The launch's resumption first clears the record's directory failure; when
// that is refused the record stays as it is and nothing runs.
TEST_F(AudioPreparationRetryTest, ResumptionClearsTheDirectoryFailureFirst) {
  auto directory = std::make_shared<testing::FakeRecordDirectoryCoordinator>();
  directory->coordinator = transactions;
  dependencies.recordDirectoryCoordinator = directory;
  makeSegments(1);
  record->setAudioPreparationStatusRawValue("preparing");
  library.context().save();

  directory->beginFailure = std::make_exception_ptr(CancellationError());
  RecordingSessionStopResult refused = run(&RecordingSessionController::resumeAudioPreparation);
  EXPECT_FALSE(failureMessage(refused).empty());
  EXPECT_EQ(record->audioPreparationStatusRawValue(), "preparing");
  EXPECT_EQ(segmentOpenings, 0);

  directory->beginFailure = nullptr;
  expectReady(run(&RecordingSessionController::resumeAudioPreparation));
  EXPECT_EQ(directory->clearFailureCount, 2);
}

}  // namespace
}  // namespace korvello
