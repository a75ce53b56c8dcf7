// A transcription that fills the disk: the composition root on a data root
// that is a small tmpfs of its own, a finished recording queued as an import
// leaves it, and a scripted engine standing in for the speech models, during
// whose work the disk fills.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/root/testing/run_command.h"

#include <chrono>

#include "app/root/production_application_root.h"
#include "app/root/testing/startup_fixture.h"
#include "app/startup/app_termination_storage.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/date.h"
#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/testing/small_file_system.h"
#include "core/time_zone.h"
#include "domain/paths/app_paths.h"
#include "domain/settings/app_strings.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"
#include "records/record.h"
#include "records/testing/captured_record_values.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/processor/testing/scripted_whisper_cpp_sondrel_engines.h"
#include "transcription/queue/job_queue_control.h"
#include "transcription/queue/job_queue_faces.h"
#include "transcription/queue/post_recording_intake.h"
#include "transcription/queue/record_job_readout.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;

// This one sentence is spoken into the audio file, handed to the scripted engines and searched for
// in the transcript file. All three uses must share it, or the search at the end of the test finds
// nothing.
constexpr std::string_view kSpokenSentence = "The lighthouse budget was approved on Tuesday.";

class FullDiskTranscriptionTest : public ::testing::Test {
protected:
  // A refusal skips the test from here, which leaves disk_ and root_ null. TearDown runs even then
  // and must cope with both.
  void SetUp() override {
    if (std::optional<std::string> refusal = testing::SmallFileSystem::refusal()) GTEST_SKIP() << *refusal;
    disk_ = std::make_unique<testing::SmallFileSystem>(fixture_.dataRoot().fileSystemPath(), 32 << 20);
    fixture_.installStandInSpeechModels();
    fixture_.userDefaults.setBool("deleteAudioAfterTranscription", false);
  }

  // The root goes first, while the loop and the disk still exist. The loop then runs what the root
  // left queued, and only after that does the disk go away. After a skipped SetUp both resets act
  // on null pointers and do nothing.
  void TearDown() override {
    root_.reset();
    loop_.runUntilIdle();
    disk_.reset();
  }

  // Comes before queueRecording() and ready(), which both go through root_. The engines are shared
  // with the root, so a test can still set a hook on them after the launch and read afterwards
  // which engines were made.
  void launch() {
    ProductionApplicationRoot::Dependencies dependencies = fixture_.rootDependencies(storage_.get());
    dependencies.codexPluginClient = fixture_.codex;
    dependencies.whisperCppSondrelEngines = engines_;
    root_ = std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
    root_->start();
  }

  // The coroutine runs on the main actor, which this thread has to drive, so the loop turns here
  // until it has finished. It writes to a local of this method by reference, so the method waits
  // for it before returning.
  void ready() {
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      co_await root_->ready();
      done = true;
    });
    ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  }

  // Speech in m4a, as an import or the recorder leaves it, stored as a record
  // and queued for its transcript.
  std::shared_ptr<Record> queueRecording() {
    const std::string wav = joinPath(fixture_.scratch(), "speech.wav");
    const std::string m4a = joinPath(fixture_.scratch(), "speech.m4a");
    EXPECT_TRUE(testing::runCommand({"espeak-ng", "-w", wav, std::string(kSpokenSentence)}));
    // -nostdin keeps ffmpeg from reading the test's input, and -y lets it overwrite without
    // asking. The speech becomes two-channel AAC at 48 kHz.
    EXPECT_TRUE(testing::runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, "-ac", "2", "-ar", "48000", "-c:a",
                     "aac", m4a}));
    // A fixed moment and a fixed zone keep the files' creation values the same on every machine
    // and every run.
    const Date date = dateFromSecondsSince1970(1741166130);
    const std::string recordsDirectory = AppPaths::recordsDirectory(fixture_.dataRoot().fileSystemPath());
    RecordFileSet files = RecordFileSet::createNew("Harbour review", date, recordsDirectory, *TimeZone::named("UTC"));
    writeDataAtomically(readFileContents(m4a), files.audioURL.fileSystemPath());
    Record::InitialValues values = testing::capturedRecordValues("Harbour review", date, files);
    // The same figure as the 3.0 handed to the scripted engines; it is set by hand, not measured
    // from the audio.
    values.duration = 3;
    values.recordLanguage = RecordLanguage::locale(AppLanguage::en);
    values.transcriptFormat = TranscriptFormat::plain;
    values.fullAudioWhisperCppModel = WhisperModel::largeV3TurboQ5_0;
    auto record = std::make_shared<Record>(values);
    record->setSpeakerDataFilePath(files.speakerDataURL);
    // The front matter is made from the record itself, so the record file and the stored record
    // start out with the same values. The text arguments after the title are empty, as there is no
    // transcript yet.
    writeDataAtomically(RecordMarkdownMetadata(*record, false).frontMatter(record->title(), "", "", ""),
                        files.recordURL.fileSystemPath());
    // The job finds its record by id through the main context and throws when there is none, so
    // the record is stored before it is admitted.
    store::ModelContext& context = root_->modelContainer().mainContext();
    context.insert(record);
    context.save();
    // Tells three states apart: empty while admit() has not returned, an error when the intake
    // refused, a value when it admitted. The loop waits only for the first to end, and the check
    // after it then demands the value.
    std::optional<std::expected<PostRecordingAdmission, PostRecordingIntakeFailure>> admitted;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      PostRecordingIntakeRequest request{
          .record = record, .snapshot = PostRecordingJobSnapshot::fromRecord(*record, FileURL::directory(recordsDirectory))};
      admitted = co_await root_->jobQueue().intake->admit(std::move(request));
    });
    EXPECT_TRUE(loop_.runUntil([&] { return admitted.has_value(); }));
    EXPECT_TRUE(admitted && admitted->has_value());
    return record;
  }

  // Members are destroyed in reverse order, so root_ stays last: it would go before the disk, the
  // fixture, the storage it was given as a plain pointer, and the loop.
  TestMainLoop loop_;
  std::shared_ptr<AppTerminationStorage> storage_ = AppTerminationStorage::make();
  testing::StartupFixture fixture_;
  std::unique_ptr<testing::SmallFileSystem> disk_;
  std::shared_ptr<testing::ScriptedWhisperCppSondrelEngines> engines_ =
      std::make_shared<testing::ScriptedWhisperCppSondrelEngines>(std::string(kSpokenSentence), 3.0);
  std::unique_ptr<ProductionApplicationRoot> root_;
};

// The disk fills while the speakers are told apart, after the speech was
// recognized: the job says that the disk is full and what was kept, and once
// there is room the transcript is saved without recognizing the speech again.
TEST_F(FullDiskTranscriptionTest, AJobThatFillsTheDiskSaysSoAndSavesItsTranscriptOnceThereIsRoom) {
  launch();
  std::shared_ptr<Record> record = queueRecording();
  // queueRecording() returns a value and so cannot use ASSERT; its EXPECT failures are caught
  // here, before a wait of up to two minutes on a job that was never queued properly.
  ASSERT_FALSE(HasFailure());
  // Set before ready() and the long wait turn the loop. Recognition still has room for its result,
  // and the disk drops to no free space only once the speakers are being told apart.
  engines_->duringDiarization = [this] { disk_->fillLeaving(0); };
  const std::shared_ptr<RecordJobReadout>& queue = root_->jobQueue().readout;
  const AppStrings strings(AppLanguage::en);
  ready();

  const bool told = loop_.runUntil([&] { return queue->failureMessage(record->id(), strings).has_value(); }, 120s);
  EXPECT_TRUE(told) << "status " << record->postRecordingStatusRawValue().value_or("none") << ", activity "
                    << queue->activity(record->id()).has_value() << ", jobs "
                    << root_->jobQueue().control->hasActiveOrQueuedJobs();
  // The EXPECT above prints the state of the job for a failed wait. This one ends the test,
  // because the next line dereferences the message.
  ASSERT_TRUE(told);
  EXPECT_EQ(*queue->failureMessage(record->id(), strings), strings.diskFull(DiskFullOutcome::transcriptNotSaved));
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::failed)
      << "a record whose job ended is not shown waiting";
  // No transcript text has reached the file, although the count below shows that the speech was
  // recognized once.
  EXPECT_EQ(readFileContents(record->transcriptFilePath()->fileSystemPath()), "");
  // Fatal on a mismatch, since front() needs an engine to be there.
  ASSERT_EQ(engines_->made.size(), 1u);
  EXPECT_EQ(engines_->made.front()->count("transcribe"), 1);

  // Room again.
  disk_->free();
  // The test only frees the disk and turns the loop, so the save has to come from the application
  // itself. Both the status and the file are awaited, as either alone could be reached without the
  // other.
  const bool saved = loop_.runUntil(
      [&] {
        return record->postRecordingStatus() == PostRecordingStatus::completed &&
               readFileContents(record->transcriptFilePath()->fileSystemPath()).find(kSpokenSentence) != std::string::npos;
      },
      60s);
  EXPECT_TRUE(saved) << "status " << record->postRecordingStatusRawValue().value_or("none") << ", message "
                     << queue->failureMessage(record->id(), strings).value_or("none");
  EXPECT_FALSE(queue->failureMessage(record->id(), strings));
  // The count is summed over every engine made, because the later attempt may make a new one. A
  // total of 1 is the call already counted before the disk was freed.
  int recognitions = 0;
  for (const auto& engine : engines_->made) recognitions += engine->count("transcribe");
  EXPECT_EQ(recognitions, 1) << "the recognized speech is kept, not recognized again";
}

}  // namespace
}  // namespace korvello
