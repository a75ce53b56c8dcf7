// The audio-preparation coordinator over a real job queue, session
// controller and finalization coordinator on a library of its own: the
// launch brings each stored record to the state it should end in, with one
// queued job per record that needs one; a retry runs once per record.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/segmented_capture/segmented_capture_audio_preparation_service.h"
#include "audio/segmented_capture/testing/decoding_audio_normalizer.h"
#include "audio/segmented_capture/testing/segment_fixtures.h"
#include "core/file_system.h"
#include "core/reserved_names.h"
#include "core/scratch_files.h"
#include "platform/media/audio_file_reader.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/testing/fake_record_directory_coordinator.h"
#include "records/testing/fake_application_termination.h"
#include "records/testing/fake_record_directory_ports.h"
#include "records/testing/main_actor_run.h"
#include "domain/paths/recording_audio_recovery.h"
#include "recording/session/internal/audio_preparation_failure_message.h"
#include "recording/session/internal/record_audio_preparation_coordinator.h"
#include "recording/session/internal/recording_finalization_coordinator.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"
#include "recording/session/testing/scripted_recording_session_test_hooks.h"
#include "transcription/queue/testing/queue_test_fixture.h"

extern char** environ;

namespace korvello {
namespace {

using ControllerAccess = RecordingSessionControllerTestAccess;

using Engine = AudioRecordingEngineID;
using testing::RecordingSessionControllerHarness;
using testing::TemporaryRecordLibrary;

constexpr int kStoppedStatus = 75;

// Runs the crash host over the library: one retry of the record, ended at
// its `stopAt`-th persisted step. Its exit status; -1 when it did not exit.
int runCrashHost(const TemporaryRecordLibrary& library, long stopAt, const Uuid& recordID) {
  std::vector<std::string> arguments = {KORVELLO_AUDIO_PREPARATION_CRASH_HOST, library.root(), std::to_string(stopAt),
                                        recordID.lowercaseString()};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool isCompleted(const RecordingSessionStopResult& result) {
  return std::holds_alternative<RecordingSessionStopResult::Completed>(result.outcome);
}

class RecordAudioPreparationCoordinatorTest : public testing::QueueTest {
protected:
  // The segment file is made once: the ffmpeg tool is slow to start.
  static void SetUpTestSuite() {
    fixtures_ = new PrivateScratchDirectory(PrivateScratchDirectory::create("coordinator-segments"));
    segment_ = joinPath(fixtures_->path(), "segment.mp4");
    segment_fixtures::makeSegment(segment_, {{0.5, 0.0, 0.1}});
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  static void copySegment(const std::string& to) {
    TemporaryRecordLibrary::writeFile(to, TemporaryRecordLibrary::readFile(segment_));
  }

  RecordAudioPreparationCoordinatorTest() {
    stagingRoot = joinPath(library.recordsDirectory(), reserved_names::recordingStaging);
    segmentsRoot = joinPath(library.recordsDirectory(), reserved_names::segmentedCaptureSegments);
    service = std::make_shared<SegmentedCaptureAudioPreparationService>(
        FileURL::directory(segmentsRoot), std::nullopt, std::make_shared<testing::DecodingAudioNormalizer>());
    makeServices();
  }

  // The session controller, finalization coordinator and preparation
  // coordinator as a launch makes them, over the fixture's queue.
  void makeServices() {
    RecordingSessionDependencies dependencies;
    dependencies.recordDirectoryCoordinator =
        testing::FakeRecordDirectoryCoordinator::over(std::make_shared<RecordArtifactTransactionCoordinator>());
    dependencies.recordingStagingRoot = FileURL::directory(stagingRoot);
    dependencies.segmentedCaptureAudioPreparationService = service;
    auto hooks = std::make_shared<testing::ScriptedRecordingSessionTestHooks>();
    hooks->beforeSourceOpen = [this]() -> Task<void> {
      ++segmentOpenings;
      co_return;
    };
    dependencies.testHooks = hooks;
    h = std::make_unique<RecordingSessionControllerHarness>(loop, dependencies);
    h->recordSaver = [](Record& saved) {
      if (store::ModelContext* context = saved.modelContext()) context->save();
    };
    finalization =
        RecordingFinalizationCoordinator::make(std::make_shared<testing::FixedRecordOperationAdmission>(true));
    coordinator = RecordAudioPreparationCoordinator::make({
        .sessionController = h->controller,
        .intake = queue,
        .outcomes = queue,
        .finalizationCoordinator = finalization,
        .recordsDirectory = FileURL::directory(library.recordsDirectory()),
        .termination = termination,
    });
  }

  ~RecordAudioPreparationCoordinatorTest() override { h->shutDown(); }

  // A stopped recording of `engine` whose audio is still to be prepared.
  std::shared_ptr<Record> recording(std::string_view title, const char* engine) {
    auto record = library.makeRecord(title);
    record->setSpeakerDataFilePath(FileURL::file(TemporaryRecordLibrary::recordDirectory(*record) + "/speaker-data.json"));
    record->setAudioRecordingEngineRawValue(engine);
    ::unlink(record->audioFilePath()->fileSystemPath().c_str());
    library.context().save();
    return record;
  }

  void withSegments(const std::shared_ptr<Record>& record) {
    const std::string directory = joinPath(segmentsRoot, record->id().lowercaseString());
    auto store = service->makeSegmentStore(FileURL::directory(directory));
    const Uuid attempt = Uuid::random();
    ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await store->createSegmentDirectory(record->id(), Engine::segmentedCapture);
      std::string url = co_await store->nextLiveSegmentURL(record->id(), attempt, 0, directory);
      copySegment(url);
      SegmentedCaptureManifestSegment segment{0, segmentFileName(0), {AudioInputSource::systemAudio}, std::nullopt, 0.5};
      co_await store->commitLiveSegment(segment, FileURL::file(url), record->id(), attempt, directory);
    }));
    record->setAudioPreparationArtifactPath(FileURL::file(directory));
    library.context().save();
  }

  static void withAudio(const std::shared_ptr<Record>& record) {
    copySegment(record->audioFilePath()->fileSystemPath());
  }

  void setStatus(const std::shared_ptr<Record>& record, const char* status, bool durableIntent) {
    record->setAudioPreparationStatusRawValue(status);
    // A durable intent as the queue's admission leaves it: pending with a job identity.
    if (durableIntent) {
      record->setPostRecordingStatus(PostRecordingStatus::pending);
      record->setPostRecordingJobIdentity(Uuid::random());
    }
    library.context().save();
  }

  std::map<Uuid, int> queuedJobsByRecord() const {
    std::map<Uuid, int> jobs;
    for (const auto& job : queue->queuedJobs()) ++jobs[job.record->id()];
    return jobs;
  }

  void resume(std::vector<std::shared_ptr<Record>> records) {
    ASSERT_FALSE(testing::runOnMainActor(
        loop, [&]() -> Task<void> { co_await coordinator->resumeInterruptedPreparations(records); }));
    settle();
  }

  RecordingSessionStopResult retry(const std::shared_ptr<Record>& record) {
    RecordingSessionStopResult result = RecordingSessionStopResult::noActiveSession();
    EXPECT_FALSE(testing::runOnMainActor(
        loop, [&]() -> Task<void> { result = co_await coordinator->retryPreparation(record); }));
    return result;
  }

  static inline PrivateScratchDirectory* fixtures_ = nullptr;
  static inline std::string segment_;

  std::string stagingRoot, segmentsRoot;
  std::shared_ptr<SegmentedCaptureAudioPreparationService> service;
  std::unique_ptr<RecordingSessionControllerHarness> h;
  std::shared_ptr<RecordingFinalizationCoordinator> finalization;
  std::shared_ptr<RecordAudioPreparationCoordinator> coordinator;
  std::shared_ptr<testing::FakeApplicationTermination> termination =
      std::make_shared<testing::FakeApplicationTermination>();
  int segmentOpenings = 0;
};

// The launch over the stored records: each ends as its saved state says, and
// every record that needs a job has exactly one.
TEST_F(RecordAudioPreparationCoordinatorTest, TheLaunchBringsEveryStoredRecordToItsEnd) {
  auto failedAlone = recording("Failed, nothing to resume", "screenCaptureKit");
  setStatus(failedAlone, "failed", false);

  // Killed while it recorded: its duration never saved.
  auto interrupted = recording("Segmented, interrupted", "screenCaptureKit");
  withSegments(interrupted);
  interrupted->setDuration(0);
  setStatus(interrupted, "preparing", false);

  auto readyDone = recording("Ready, no job wanted", "screenCaptureKit");
  withAudio(readyDone);
  setStatus(readyDone, "ready", false);

  auto readyBlank = recording("Ready, job decided, no audio path", "coreAudioStreamingAAC");
  setStatus(readyBlank, "ready", true);
  readyBlank->setAudioFilePath(FileURL::file("  "));
  library.context().save();

  // A crash while the recording's file was being published: left
  // "preparing" with its job decided.
  auto directCrash = recording("Direct capture left preparing", "coreAudioStreamingAAC");
  withAudio(directCrash);
  setStatus(directCrash, "preparing", true);

  auto readyDecided = recording("Ready, job decided, never queued", "coreAudioStreamingAAC");
  withAudio(readyDecided);
  setStatus(readyDecided, "ready", true);

  resume({failedAlone, interrupted, readyDone, readyBlank, directCrash, readyDecided});

  const std::map<Uuid, int> expectedJobs{{interrupted->id(), 1}, {directCrash->id(), 1}, {readyDecided->id(), 1}};
  EXPECT_EQ(queuedJobsByRecord(), expectedJobs);
  for (const auto& record : {interrupted, directCrash, readyDecided}) {
    SCOPED_TRACE(record->title());
    EXPECT_EQ(record->audioPreparationStatusRawValue(), "ready");
    EXPECT_TRUE(hasDurableIntent(*record));
  }
  EXPECT_EQ(interrupted->audioPreparationHandoffStateRawValue(), std::nullopt);
  EXPECT_EQ(interrupted->audioPreparationArtifactPath(), std::nullopt);
  // Cut off before its duration was saved: it has its audio's length now.
  {
    auto reader = AudioFileReader::open(interrupted->audioFilePath()->fileSystemPath());
    EXPECT_GT(reader->length(), 0);
    EXPECT_EQ(interrupted->duration(), static_cast<double>(reader->length()) / reader->processingFormat().sampleRate);
  }
  EXPECT_FALSE(pathExists(joinPath(segmentsRoot, interrupted->id().lowercaseString())));

  EXPECT_EQ(failedAlone->audioPreparationStatusRawValue(), "failed");
  EXPECT_EQ(failedAlone->postRecordingStatus(), PostRecordingStatus::notRequired);
  EXPECT_EQ(segmentOpenings, 1) << "only the interrupted segmented record is assembled";
  EXPECT_EQ(readyDone->postRecordingStatus(), PostRecordingStatus::notRequired);

  EXPECT_EQ(readyBlank->postRecordingStatus(), PostRecordingStatus::failed);
  EXPECT_EQ(reasonOf(*readyBlank), ReasonCase::missingPath);
}

// Interrupted direct-capture recordings, as a quit or a kill leaves them:
// whatever state they were saved in, the launch publishes the recording the
// recovery folder holds as the record's audio, restores a missing duration
// and queues one job each. A recording that does not decode stays where it
// is, and its record says a retry can work.
TEST_F(RecordAudioPreparationCoordinatorTest, TheLaunchPublishesTheRecordingsAnInterruptionLeft) {
  const std::string recovery = RecordingAudioRecovery::recoveryDirectory(FileURL::directory(stagingRoot),
                                                                         true).fileSystemPath();
  const auto leftRecording = [&](const std::shared_ptr<Record>& record, bool decodes) {
    const std::string path =
        joinPath(recovery, record->id().lowercaseString() + "-" + Uuid::random().lowercaseString() + ".m4a");
    if (decodes) {
      copySegment(path);
    } else {
      TemporaryRecordLibrary::writeFile(path, "not audio");
    }
    return path;
  };
  struct Case {
    const char* name;
    const char* status;
    bool durableIntent;
    double duration;
  };
  const std::vector<Case> cases{
      {"killed before its first sample was saved", "ready", false, 0},
      {"killed while capturing", "preparing", true, 0},
      {"quit: the stop cut short, its duration recovered", "failed", true, 9},
      {"stopped and failed, its job given up", "failed", false, 0},
  };
  std::vector<std::shared_ptr<Record>> records;
  std::vector<std::string> left;
  for (const Case& c : cases) {
    auto record = recording(c.name, "coreAudioStreamingAAC");
    record->setDuration(c.duration);
    setStatus(record, c.status, c.durableIntent);
    if (std::string_view(c.name).starts_with("stopped")) {
      record->setPostRecordingStatus(PostRecordingStatus::failed);
      library.context().save();
    }
    left.push_back(leftRecording(record, true));
    records.push_back(record);
  }
  auto damaged = recording("Its recording does not decode", "coreAudioStreamingAAC");
  setStatus(damaged, "preparing", true);
  const std::string damagedFile = leftRecording(damaged, false);
  records.push_back(damaged);

  resume(records);

  const auto seconds = [](const std::string& path) {
    auto reader = AudioFileReader::open(path);
    return static_cast<double>(reader->length()) / reader->processingFormat().sampleRate;
  };
  const double recorded = seconds(segment_);
  std::map<Uuid, int> expectedJobs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& record = records[i];
    SCOPED_TRACE(cases[i].name);
    expectedJobs[record->id()] = 1;
    EXPECT_EQ(record->audioPreparationStatusRawValue(), "ready");
    EXPECT_TRUE(hasDurableIntent(*record));
    ASSERT_TRUE(pathExists(record->audioFilePath()->fileSystemPath()));
    EXPECT_FALSE(pathExists(left[i])) << "moved into place";
    EXPECT_EQ(seconds(record->audioFilePath()->fileSystemPath()), recorded);
    EXPECT_NEAR(record->duration(), cases[i].duration > 0 ? cases[i].duration : recorded, 0.01);
  }
  EXPECT_EQ(queuedJobsByRecord(), expectedJobs);
  EXPECT_EQ(damaged->audioPreparationStatusRawValue(), "failed");
  EXPECT_EQ(damaged->audioPreparationErrorMessage(), std::string(recovered_audio_text::unreadableRecovered));
  EXPECT_TRUE(pathExists(damagedFile));
  EXPECT_TRUE(ControllerAccess::recoverableAudioRecordIDs(*h->controller).contains(damaged->id()));
}

// The launch lists the recovery folder once and clears the copies of every
// record whose audio is published, whichever of its names a copy carries;
// a file of no record stays.
TEST_F(RecordAudioPreparationCoordinatorTest, TheLaunchClearsTheCopiesOfPublishedRecordings) {
  const std::string recovery = RecordingAudioRecovery::recoveryDirectory(FileURL::directory(stagingRoot),
                                                                         true).fileSystemPath();
  auto temporary = recording("Its writer's temporary left", "coreAudioStreamingAAC");
  auto spool = recording("Its live feed's spool left", "coreAudioStreamingAAC");
  auto clean = recording("Nothing left", "coreAudioStreamingAAC");
  for (const auto& record : {temporary, spool, clean}) {
    withAudio(record);
    setStatus(record, "ready", true);
  }
  const std::string attempt = Uuid::random().lowercaseString();
  const std::vector<std::string> copies{
      joinPath(recovery, "." + temporary->id().lowercaseString() + "-" + attempt +
                             ".m4a.audioConverterStreamingAAC-" + Uuid::random().lowercaseString() + ".m4a"),
      joinPath(recovery, "progressive-asr-" + spool->id().lowercaseString() + "-" + attempt + ".pcm")};
  for (const std::string& copy : copies) TemporaryRecordLibrary::writeFile(copy, "left behind");
  const std::string foreign = joinPath(recovery, "notes.txt");
  TemporaryRecordLibrary::writeFile(foreign, "not a recording");

  resume({temporary, clean, spool});

  for (const std::string& copy : copies) EXPECT_FALSE(pathExists(copy)) << copy;
  EXPECT_TRUE(pathExists(foreign));
  for (const auto& record : {temporary, spool, clean}) {
    SCOPED_TRACE(record->title());
    EXPECT_EQ(record->audioPreparationStatusRawValue(), "ready");
    EXPECT_FALSE(warningOf(*record));
  }
}

// Two retries of one record while the first runs: one preparation, one
// result for both; the run's entry is gone once the creator is done.
TEST_F(RecordAudioPreparationCoordinatorTest, ConcurrentRetriesShareOneRunAndOneResult) {
  auto record = recording("Segmented", "screenCaptureKit");
  withSegments(record);
  setStatus(record, "failed", false);
  std::vector<RecordingSessionStopResult> results;
  ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    auto first = spawn(TaskPriority::medium, MainActor::executor(), [&] { return coordinator->retryPreparation(record); });
    auto second = spawn(TaskPriority::medium, MainActor::executor(), [&] { return coordinator->retryPreparation(record); });
    results.push_back(co_await first.value());
    results.push_back(co_await second.value());
  }));
  settle();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(isCompleted(results[0]));
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(segmentOpenings, 1);
  EXPECT_FALSE(coordinator->hasSharedRun(record->id()));
  EXPECT_EQ(queuedJobsByRecord(), (std::map<Uuid, int>{{record->id(), 1}}));
}

// Where no job is wanted or allowed: a record transcribed in the cloud is
// only marked ready; a record being deleted is not touched; termination
// before the hand-over leaves the prepared record without a job.
TEST_F(RecordAudioPreparationCoordinatorTest, NoJobIsQueuedWhereNoneIsWantedOrAllowed) {
  auto cloud = recording("Cloud", "screenCaptureKit");
  cloud->setRealtimeTranscriptionModeRawValue("cloud");
  withSegments(cloud);
  setStatus(cloud, "failed", false);
  EXPECT_TRUE(isCompleted(retry(cloud)));
  EXPECT_EQ(cloud->audioPreparationStatusRawValue(), "ready");
  EXPECT_EQ(cloud->audioPreparationHandoffStateRawValue(), std::nullopt);
  EXPECT_EQ(cloud->postRecordingStatus(), PostRecordingStatus::notRequired);

  auto deleted = recording("Being deleted", "screenCaptureKit");
  withSegments(deleted);
  setStatus(deleted, "failed", false);
  ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> { co_await finalization->prepareForDeletion(deleted->id()); }));
  EXPECT_EQ(retry(deleted), RecordingSessionStopResult::noActiveSession());
  EXPECT_EQ(deleted->audioPreparationStatusRawValue(), "failed");

  auto late = recording("Terminating", "screenCaptureKit");
  withSegments(late);
  setStatus(late, "failed", false);
  termination->terminating = true;
  EXPECT_TRUE(isCompleted(retry(late)));
  EXPECT_EQ(late->audioPreparationStatusRawValue(), "ready");
  EXPECT_FALSE(hasDurableIntent(*late));

  settle();
  EXPECT_TRUE(queuedJobsByRecord().empty());
  EXPECT_EQ(segmentOpenings, 2);
}

// A retry cut off after each of its persisted steps (each saved state, and
// the audio's rename into place before "published" was saved): a fresh
// launch over what is left brings the record to "ready" with one job and the
// whole recording in its audio file.
TEST_F(RecordAudioPreparationCoordinatorTest, ARetryCutOffAfterAnyPersistedStepIsFinishedByTheNextLaunch) {
  auto record = recording("Segmented, cut off", "screenCaptureKit");
  withSegments(record);
  setStatus(record, "failed", false);
  const Uuid id = record->id();
  const std::string audioPath = record->audioFilePath()->fileSystemPath();
  const std::string snapshot = library.saveSnapshot();

  std::vector<std::int64_t> frames;
  long stopAt = 1;
  for (;; ++stopAt) {
    SCOPED_TRACE("stopped at step " + std::to_string(stopAt));
    coordinator.reset();
    h->shutDown();
    run([this] { return queue->prepareForTermination(); });
    library.restoreSnapshot(snapshot);
    const int status = runCrashHost(library, stopAt, id);
    ASSERT_TRUE(status == kStoppedStatus || status == 0) << status;
    queue = make();
    library.reopenStore();
    makeServices();

    std::shared_ptr<Record> relaunched = library.record(id);
    ASSERT_TRUE(relaunched);
    resume({relaunched});
    EXPECT_EQ(relaunched->audioPreparationStatusRawValue(), "ready");
    EXPECT_EQ(relaunched->audioPreparationHandoffStateRawValue(), std::nullopt);
    EXPECT_EQ(relaunched->audioPreparationArtifactPath(), std::nullopt);
    EXPECT_EQ(queuedJobsByRecord(), (std::map<Uuid, int>{{id, 1}}));
    EXPECT_FALSE(pathExists(joinPath(segmentsRoot, id.lowercaseString())));
    frames.push_back(pathExists(audioPath) ? AudioFileReader::open(audioPath)->length() : 0);
    if (status == 0) break;
  }
  // Opening, the rename, "published", "cleanupComplete" and "ready".
  EXPECT_EQ(stopAt, 6);
  ASSERT_FALSE(frames.empty());
  EXPECT_GT(frames.front(), 0);
  for (std::int64_t length : frames) EXPECT_EQ(length, frames.front());
}

}  // namespace
}  // namespace korvello
