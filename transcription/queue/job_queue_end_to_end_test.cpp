// The queue over the real processor: a finished recording of espeak-ng
// speech in an m4a, its record in a real store and record directory, reached
// through the real record access, queued while the queue waits for start-up
// and recognized, once the suspension is lifted, by the whisper.cpp engine
// on the tiny random-weight model. Random weights may
// leave ranges unresolved, so the job ends either completed or failed with a
// confirmed incomplete journal; both must leave the same published files.
#include "transcription/queue/internal/job_queue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <variant>

#include "core/file_system.h"
#include "core/log.h"
#include "core/scratch_files.h"
#include "platform/store/observation.h"
#include "records/artifacts/summary_artifact_publisher.h"
#include "records/directory/record_directory_making.h"
#include "records/files/record_document_synchronizer.h"
#include "records/post_recording_job_records.h"
#include "records/testing/fake_meeting_access_projection.h"
#include "transcription/processor/post_recording_job_operations.h"
#include "transcription/processor/testing/processor_test_harness.h"
#include "transcription/processor/testing/whisper_end_to_end.h"
#include "transcription/queue/testing/job_queue_test_access.h"
#include "transcription/queue/testing/post_recording_queue_steps.h"
#include "transcription/queue/testing/queue_test_fixture.h"

namespace korvello {
namespace {

using ::testing::IsEmpty;
using Checkpoint = ProgressiveTranscriptionCheckpoint;
using Stage = PostRecordingProcessingStage;

// Tells the test each time a transaction republishes a record.
class WatchedMeetingAccess : public testing::FakeMeetingAccessProjection {
public:
  std::function<void()> onChange;

  void recordsDidChange(const std::vector<Uuid>& recordIDs) noexcept override {
    FakeMeetingAccessProjection::recordsDidChange(recordIDs);
    if (onChange) onChange();
  }
};

class QueueEndToEnd : public testing::QueueTest {
protected:
  void SetUp() override {
    setStandardErrorLogging(false);
    // Where the application keeps it: beside the records it pins.
    harness.stagingRoot = FileURL::directory(joinPath(library.recordsDirectory(), ".post-recording-input-staging"));
    // The record's lease through the library's own directory coordinator,
    // whose transactions tell the catalog.
    testing::TemporaryRecordLibrary::writeFile(joinPath(library.root(), "data-state-v1.json"),
                                               R"({"schemaVersion":1,"appliedFormat":3})");
    testing::RecordLibraryCoordinatorOptions options;
    options.meetingAccess = meetingAccess;
    directory = library.makeDirectory(std::move(options));
    jobRecords = makePostRecordingJobRecords(library.container(), directory.operations);
    synchronizer = std::make_shared<RecordDocumentSynchronizer>(
        directory.operations->transactionCoordinator(), directory.operations,
        RecordDocumentSynchronizer::productionSyncDelay(clock), RecordDocumentSynchronizer::productionAtomicWrite(),
        std::make_shared<SummaryArtifactPublisher>(DurableFileSystem::production(),
                                                   hiddenSiblings),
        AppTerminationCleanupRegistration::neutral());
    auto access = PostRecordingJobOperations::make(jobRecords, directory.journalDirectory, synchronizer, nullptr,
                                                   FileURL::directory(library.recordsDirectory()));
    harness.recordAccess = access;
    testing::useWhisperTestEngine(harness,
                                  {KORVELLO_WHISPER_TEST_MODELS "/tiny-f16.bin", KORVELLO_SILERO_MODEL,
                                   FileURL::directory(KORVELLO_OFFLINE_DIARIZER_MODELS "/speaker-diarization")},
                                  FileURL::directory(scratch.path()), loop);
    harness.makeProcessor();
    configure = [this, access](JobQueue::Dependencies& d) {
      d.processor = harness.processor;
      d.progressiveContexts = access;
      d.jobRecords = jobRecords;
    };
    queue = make();
  }

  // A captured recording of speech in English, for the model the test
  // catalog installs, with its durable intent written.
  std::shared_ptr<Record> spokenRecord() {
    auto record = library.makeRecord("Weekly");
    record->setRecordLanguageRawValue(RecordLanguage::locale(AppLanguage::en).rawValue());
    record->setFullAudioWhisperCppModelRawValue(std::string(rawValue(WhisperModel::largeV3TurboQ5_0)));
    // Named as the record's other files, so that no record operation renames it.
    std::string speakerData = record->transcriptFilePath()->fileSystemPath();
    speakerData.replace(speakerData.rfind("-transcript.md"), std::string::npos, "-speakers.json");
    record->setSpeakerDataFilePath(FileURL::file(speakerData));
    library.context().save();
    EXPECT_TRUE(
        testing::writeSpeechRecording(*record->audioFilePath(), FileURL::directory(scratch.path())));
    PostRecordingQueueSteps::persistDurableIntent(*queue, record);
    return record;
  }

  // Drives the main loop until the queue is idle, checking the queue's
  // invariants after every batch and noting each processing stage the
  // record shows.
  void runQueueToIdle(const Record& record) {
    store::ObservationToken watching = queue->observationRegistrar().observe(JobQueue::kActivities, [&] {
      std::optional<PostRecordingProcessingActivity> activity = activityOf(record);
      if (!activity) return;
      if (auto* processing = std::get_if<PostRecordingProcessingActivity::Processing>(&activity->value)) {
        if (stages.empty() || stages.back() != processing->stage) stages.push_back(processing->stage);
      }
    });
    std::vector<std::string> violations;
    const bool idle = loop.runUntil(
        [&] {
          for (std::string& violation : JobQueueTestAccess::invariantViolations(*queue)) {
            violations.push_back(violation);
          }
          return !queue->hasActiveOrQueuedJobs();
        },
        std::chrono::minutes(3));
    EXPECT_TRUE(idle);
    EXPECT_THAT(violations, IsEmpty());
    settle();
  }

  // The catalog calls of the record's transactions: one withdrawal and one
  // republication per lease.
  int catalogCalls(const std::string& kind, const Uuid& recordID) const {
    const std::string call = kind + " " + recordID.uuidString();
    return static_cast<int>(std::ranges::count(meetingAccess->calls(), call));
  }

  std::shared_ptr<WatchedMeetingAccess> meetingAccess = std::make_shared<WatchedMeetingAccess>();
  MadeRecordDirectory directory;
  std::shared_ptr<PostRecordingJobRecords> jobRecords;
  SystemMonotonicClock clock;
  ArtifactHiddenSiblings hiddenSiblings;
  std::shared_ptr<RecordDocumentSynchronizer> synchronizer;
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("queue-e2e");
  testing::ProcessorTestHarness harness{scratch.path()};
  std::vector<Stage> stages;
};

TEST_F(QueueEndToEnd, RecordingQueuedDuringStartUpIsTranscribedOnceReleased) {
  auto record = spokenRecord();
  ASSERT_FALSE(HasFailure());
  const Uuid identity = *record->postRecordingJobIdentity();
  const std::string originalTranscript = testing::TemporaryRecordLibrary::readFile(record->transcriptFilePath()->fileSystemPath());
  const PostRecordingJobSnapshot snapshot = snapshotOf(*record);

  PostRecordingQueueSteps::enqueue(*queue, record, snapshot, false);
  settle();
  // The start-up suspension holds the job back.
  EXPECT_FALSE(queue->activeJob());
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  ASSERT_TRUE(activityOf(*record));
  EXPECT_TRUE(std::holds_alternative<PostRecordingProcessingActivity::Queued>(activityOf(*record)->value));

  const int leasesBefore = catalogCalls("retract", record->id());
  // What the record showed each time the catalog was told it changed: its
  // status, and whether its transcript was the job's already.
  std::vector<std::pair<PostRecordingStatus, bool>> published;
  meetingAccess->onChange = [&] {
    const bool transcribed =
        testing::TemporaryRecordLibrary::readFile(snapshot.transcriptURL.fileSystemPath()) != originalTranscript;
    published.emplace_back(record->postRecordingStatus(), transcribed);
  };
  release();
  runQueueToIdle(*record);

  // The audio was in place before the job: the job takes the record's lease
  // twice at most (its input pinned; its output published together with the
  // record's status), and each lease tells the catalog once.
  const int leases = catalogCalls("retract", record->id()) - leasesBefore;
  EXPECT_GE(leases, 1);
  EXPECT_LE(leases, 2);
  EXPECT_EQ(catalogCalls("changed", record->id()), catalogCalls("retract", record->id()));
  // The catalog learns the job's output together with its end: no
  // publication shows the new transcript beside a pending status.
  meetingAccess->onChange = nullptr;
  ASSERT_FALSE(published.empty());
  EXPECT_NE(published.back().first, PostRecordingStatus::pending);
  EXPECT_TRUE(published.back().second);
  for (const auto& [status, transcribed] : published) {
    EXPECT_EQ(status == PostRecordingStatus::pending, !transcribed);
  }

  // The processor's progress reached the record's activity while it ran.
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), Stage::preparing);
  EXPECT_NE(std::find(stages.begin(), stages.end(), Stage::recognizing), stages.end());
  EXPECT_FALSE(activityOf(*record));
  EXPECT_FALSE(reasonOf(*record));
  EXPECT_THAT(diagnostics, IsEmpty());
  EXPECT_THAT(feedbackIssues, IsEmpty());
  EXPECT_EQ(registrations, 1);
  EXPECT_EQ(completions, 1);

  // Published as one unit: the transcript replaces the recording's
  // preliminary one, and the record file, rendered anew for the job's
  // model, no longer carries the old one.
  EXPECT_NE(testing::TemporaryRecordLibrary::readFile(snapshot.transcriptURL.fileSystemPath()), originalTranscript);
  const std::string recordFile = testing::TemporaryRecordLibrary::readFile(snapshot.recordURL.fileSystemPath());
  EXPECT_NE(recordFile.find(rawValue(WhisperModel::largeV3TurboQ5_0)), std::string::npos);
  EXPECT_EQ(recordFile.find(originalTranscript), std::string::npos);
  ASSERT_TRUE(pathExists(snapshot.speakerDataURL.fileSystemPath()));
  EXPECT_TRUE(nlohmann::json::parse(testing::TemporaryRecordLibrary::readFile(snapshot.speakerDataURL.fileSystemPath()),
                                    nullptr, false)
                  .is_object());
  // The processor pinned the recording in the staging directory and let it go.
  EXPECT_TRUE(pathExists(harness.stagingRoot.fileSystemPath()));
  EXPECT_THAT(harness.directoryEntries(harness.stagingRoot.fileSystemPath()), IsEmpty());
  EXPECT_THAT(harness.directoryEntries(harness.temporaryDirectory.fileSystemPath()), IsEmpty());

  expectCompletedOrConfirmedIncomplete(*record, snapshot, identity);

  // What the store holds after a new launch.
  const PostRecordingStatus shown = record->postRecordingStatus();
  const std::optional<Uuid> shownIdentity = record->postRecordingJobIdentity();
  library.reopenStore();
  std::shared_ptr<Record> stored = library.record(record->id());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->postRecordingStatus(), shown);
  EXPECT_EQ(stored->postRecordingJobIdentity(), shownIdentity);
}

}  // namespace
}  // namespace korvello
