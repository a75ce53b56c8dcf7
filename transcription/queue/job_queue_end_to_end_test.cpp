// The queue over the real processor: a finished recording of espeak-ng
// speech in an m4a, its record in a real store, queued while the queue waits
// for start-up and recognized, once the suspension is lifted, by the
// whisper.cpp engine on the tiny random-weight model. Random weights may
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

class QueueEndToEnd : public testing::QueueTest {
protected:
  void SetUp() override {
    setStandardErrorLogging(false);
    // Where the application keeps it: beside the records it pins.
    harness.stagingRoot = FileURL::directory(joinPath(library.recordsDirectory(), ".post-recording-input-staging"));
    testing::useWhisperTestEngine(harness,
                                  {KORVELLO_WHISPER_TEST_MODELS "/tiny-f16.bin", KORVELLO_SILERO_MODEL,
                                   FileURL::directory(KORVELLO_OFFLINE_DIARIZER_MODELS "/speaker-diarization")},
                                  FileURL::directory(scratch.path()), loop);
    harness.makeProcessor();
    configure = [this](JobQueue::Dependencies& d) { d.processor = harness.processor; };
    queue = make();
  }

  // A captured recording of speech in English, for the model the test
  // catalog installs, with its durable intent written.
  std::shared_ptr<Record> spokenRecord() {
    auto record = library.makeRecord("Weekly");
    record->setRecordLanguageRawValue(RecordLanguage::locale(AppLanguage::en).rawValue());
    record->setFullAudioWhisperCppModelRawValue(std::string(rawValue(WhisperModel::largeV3TurboQ5_0)));
    record->setSpeakerDataFilePath(FileURL::file(testing::TemporaryRecordLibrary::recordDirectory(*record) + "/speaker-data.json"));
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
  // What the processor's snapshot provider serves for the record.
  harness.snapshot = snapshot;

  PostRecordingQueueSteps::enqueue(*queue, record, snapshot, false);
  settle();
  // The start-up suspension holds the job back.
  EXPECT_FALSE(queue->activeJob());
  ASSERT_EQ(queue->queuedJobs().size(), 1u);
  ASSERT_TRUE(activityOf(*record));
  EXPECT_TRUE(std::holds_alternative<PostRecordingProcessingActivity::Queued>(activityOf(*record)->value));

  release();
  runQueueToIdle(*record);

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
