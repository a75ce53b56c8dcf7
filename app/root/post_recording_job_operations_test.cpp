/*
 * Runs the post-recording job operations against a temporary record library and checks what they
 * leave behind: snapshot, record key, stored checkpoint and transcript file. Each call goes
 * through the fixture's `drive`, which starts it as a detached task and turns the main loop until
 * it ends, since the operations hop to the main actor. Failures come back two ways: as the
 * exception `drive` rethrows, and as diagnostics collected by one attempt for the whole test. The
 * checkpoint tests carry the checkpoint returned by one save into the next, then load it again to
 * compare.
 */
#include "app/root/post_recording_job_operations.h"

#include <gtest/gtest.h>

#include <future>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task_handle.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_directory_coordinator.h"
#include "records/record_document_synchronizer.h"
#include "records/summary_artifact_publisher.h"
#include "records/testing/temporary_record_library.h"
#include "transcription/core/full_audio_progressive_recognition_error.h"
#include "transcription/core/local_post_recording_processor_error.h"

namespace korvello {
namespace {

using Checkpoint = ProgressiveTranscriptionCheckpoint;
using Library = testing::TemporaryRecordLibrary;
using Key = RecordArtifactTransactionCoordinator::Key;

class PostRecordingJobOperationsTest : public ::testing::Test {
protected:
  void SetUp() override {
    record = library.makeRecord("Weekly");
    record->setSpeakerDataFilePath(Library::recordDirectory(*record) + "/speaker-data.json");
    coordinator = library.makeCoordinator();
    // Built on the same directory and transaction coordinators that the operations get below, so a
    // key taken by either side shows up in `holdsRecordKey`.
    synchronizer = std::make_shared<RecordDocumentSynchronizer>(
        coordinator->transactionCoordinator(), coordinator, RecordDocumentSynchronizer::productionSyncDelay(clock),
        RecordDocumentSynchronizer::productionAtomicWrite(),
        std::make_shared<SummaryArtifactPublisher>(std::make_shared<ProductionArtifactPublishingFileSystem>()),
        AppTerminationCleanupRegistration::neutral());
    operations = PostRecordingJobOperations::make(library.container(), coordinator, coordinator->transactionCoordinator(),
                                                  synchronizer, library.recordsDirectory());
    // The second value is the job identity; the checkpoint tests pass it to `beginCycle`, so
    // checkpoint and context name the same job.
    context = {record->id(), Uuid::random(), std::nullopt};
  }

  // Runs `fn` as a task under a diagnostic attempt while the test drives the main loop.
  template <class T>
  T drive(std::function<Task<T>()> fn) {
    // Shared because a `std::promise` cannot be copied, while the task needs it for as long as it
    // runs.
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    // A local copy lets the task capture the attempt itself instead of the fixture.
    auto attempt = this->attempt;
    spawnDetached(TaskPriority::medium, [promise, fn, attempt]() -> Task<void> {
      try {
        // An awaited void leaves no value to keep, so this case needs its own branch with an empty
        // `set_value`.
        if constexpr (std::is_void_v<T>) {
          co_await PostRecordingFailureDiagnostic::Attempt::current().withValue(attempt, fn);
          promise->set_value();
        } else {
          T value = co_await PostRecordingFailureDiagnostic::Attempt::current().withValue(attempt, fn);
          promise->set_value(std::move(value));
        }
      } catch (...) {
        // Carries the failure over to `future.get()`, which throws it again in the test body,
        // where the EXPECT_THROW checks can see it.
        promise->set_exception(std::current_exception());
      }
    });
    // The zero wait only polls. Blocking on the future here would stop the loop that has to run
    // the operation's main-actor steps, and the task could not end.
    EXPECT_TRUE(loop.runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return future.get();
  }

  bool holdsRecordKey() {
    auto transactions = coordinator->transactionCoordinator();
    std::set<Key> keys = drive<std::set<Key>>([transactions]() { return transactions->activeKeys(); });
    return keys.contains(Key{Key::Kind::record, record->id()});
  }

  PostRecordingJobSnapshot snapshot() {
    return drive<PostRecordingJobSnapshot>([this]() { return operations.snapshotProvider(context, record->id()); });
  }

  TestMainLoop loop;
  Library library;
  std::shared_ptr<Record> record;
  std::shared_ptr<RecordDirectoryCoordinator> coordinator;
  SystemMonotonicClock clock;
  std::shared_ptr<RecordDocumentSynchronizer> synchronizer;
  // Declared after `library`, so it is destroyed first: the operations refer to the container the
  // library owns.
  PostRecordingJobOperations operations;
  PostRecordingJobContext context;
  // Never cleared during a test, so a size check counts each diagnostic since `SetUp`.
  std::vector<PostRecordingFailureDiagnostic> diagnostics;
  std::shared_ptr<PostRecordingFailureDiagnostic::Attempt> attempt =
      std::make_shared<PostRecordingFailureDiagnostic::Attempt>(
          [this](const PostRecordingFailureDiagnostic& d) { diagnostics.push_back(d); });
};

TEST_F(PostRecordingJobOperationsTest, SnapshotsTheStoredRecordAndRefusesAnyOther) {
  EXPECT_EQ(snapshot().recordID, record->id());
  EXPECT_EQ(snapshot().transcriptURL, *record->transcriptFilePath());
  // The context names a stored record but the requested ID is another one: this mismatch has its
  // own error type, distinct from the missing record below.
  EXPECT_THROW(drive<PostRecordingJobSnapshot>([this]() { return operations.snapshotProvider(context, Uuid::random()); }),
               FullAudioProgressiveRecognitionError);
  // Here context and requested ID agree, so the mismatch check passes and only the lookup in the
  // store can fail.
  PostRecordingJobContext gone{Uuid::random(), Uuid::random(), std::nullopt};
  try {
    drive<PostRecordingJobSnapshot>([&]() { return operations.snapshotProvider(gone, gone.recordID); });
    ADD_FAILURE() << "a missing record";
  } catch (const LocalPostRecordingProcessorError& e) {
    EXPECT_EQ(e, LocalPostRecordingProcessorError::currentRecordMissing());
  }
}

TEST_F(PostRecordingJobOperationsTest, HoldsTheRecordTransactionFromAcquireToRelease) {
  drive<void>([this]() { return operations.readyAcquire(context); });
  EXPECT_TRUE(holdsRecordKey());
  drive<void>([this]() { return operations.readyRelease(context); });
  EXPECT_FALSE(holdsRecordKey());
  drive<void>([this]() { return operations.readyRelease(context); });  // nothing held: nothing happens

  PostRecordingJobContext gone{Uuid::random(), Uuid::random(), std::nullopt};
  EXPECT_THROW(drive<void>([&]() { return operations.readyAcquire(gone); }), LocalPostRecordingProcessorError);
}

TEST_F(PostRecordingJobOperationsTest, SavesEveryChangeInTheJournalAndProvesAnIncompleteEnd) {
  const PostRecordingJobSnapshot job = snapshot();
  // Before the first save there is no journal, and the loader answers with an empty optional
  // instead of throwing.
  EXPECT_FALSE(drive<std::optional<Checkpoint>>([&]() { return operations.checkpointLoader(context, job); }));

  Checkpoint checkpoint;
  checkpoint.recordID = job.recordID;
  checkpoint.language = job.language.rawValue();
  checkpoint.engineID = std::string(rawValue(job.fullAudioTranscriptionEngineID));
  if (job.fullAudioWhisperCppModel) checkpoint.whisperCppModel = std::string(rawValue(*job.fullAudioWhisperCppModel));
  checkpoint.beginCycle(context.jobIdentity);
  const RecognitionAudioRange range{0, 0, 16000};
  checkpoint.reserve(range, RecognitionAttemptPhase::primary, std::nullopt);
  // The publisher returns the checkpoint with its changes stored. Later steps must go on from that
  // value, because the one passed in still lists them as pending.
  checkpoint = drive<Checkpoint>([&]() { return operations.preliminaryPublisher(context, std::nullopt, checkpoint); });
  EXPECT_TRUE(checkpoint.pendingChanges.empty());
  EXPECT_EQ(drive<std::optional<Checkpoint>>([&]() { return operations.checkpointLoader(context, job); }), checkpoint);
  EXPECT_FALSE(holdsRecordKey()) << "each save is one record operation";

  checkpoint.resolve(range, Checkpoint::Outcome::unresolved(RecognitionFragmentFailure::Case::emptyTranscription));
  // Seals at 16000, the last value of the range reserved above, whose outcome is already settled
  // as unresolved.
  checkpoint.seal(16000);
  checkpoint = drive<Checkpoint>([&]() { return operations.preliminaryPublisher(context, std::nullopt, checkpoint); });
  // Comes after the last preliminary save, so this change can reach the journal only through the
  // final publisher; the load below proves that it did.
  checkpoint.confirmIncomplete();
  drive<void>([&]() { return operations.finalCheckpointPublisher(context, checkpoint, job); });
  auto stored = drive<std::optional<Checkpoint>>([&]() { return operations.checkpointLoader(context, job); });
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->isConfirmedIncomplete());
  EXPECT_TRUE(diagnostics.empty());

  // A save for a record that is gone names the preparation step.
  PostRecordingJobContext gone{Uuid::random(), context.jobIdentity, std::nullopt};
  EXPECT_THROW(drive<Checkpoint>([&]() { return operations.preliminaryPublisher(gone, std::nullopt, checkpoint); }),
               LocalPostRecordingProcessorError);
  // The list was empty just before, so this one entry belongs to the refused save.
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].step, PostRecordingFailureDiagnostic::Step::preparePreliminaryPublication);
}

TEST_F(PostRecordingJobOperationsTest, PublishesTheLiveTranscriptIntoTheRecordAfterSavingTheCheckpoint) {
  const PostRecordingJobSnapshot job = snapshot();
  Checkpoint checkpoint;
  checkpoint.recordID = job.recordID;
  checkpoint.language = job.language.rawValue();
  checkpoint.engineID = std::string(rawValue(job.fullAudioTranscriptionEngineID));
  if (job.fullAudioWhisperCppModel) checkpoint.whisperCppModel = std::string(rawValue(*job.fullAudioWhisperCppModel));
  checkpoint.beginCycle(context.jobIdentity);
  // A reset at the checkpoint's current revision with a single block, whose text the test then
  // looks for in the transcript file.
  const auto update = ProgressiveTranscriptUpdate::reset(
      checkpoint.revision, {FullAudioTranscriptBlock{"the quarterly figures", 0.0, 2.0, std::nullopt}},
      TranscriptFormat::plain);
  checkpoint = drive<Checkpoint>([&]() { return operations.preliminaryPublisher(context, update, checkpoint); });
  EXPECT_NE(readFileContents(job.transcriptURL).find("the quarterly figures"), std::string::npos);
  // A transcript source for this record shows that the text went through the synchronizer and was
  // not merely written to disk.
  EXPECT_NE(synchronizer->transcriptSource(record->id()), nullptr);
  EXPECT_EQ(drive<std::optional<Checkpoint>>([&]() { return operations.checkpointLoader(context, job); }), checkpoint);
  EXPECT_FALSE(holdsRecordKey());
  EXPECT_TRUE(diagnostics.empty());

  // A transcript that cannot be written fails the save under its own step,
  // after the checkpoint was stored, and gives the record back.
  removeTree(job.transcriptURL);
  // A directory at the transcript's path makes the file write fail even for a root user, whom
  // permission bits would not stop.
  createDirectories(job.transcriptURL);
  EXPECT_ANY_THROW(drive<Checkpoint>([&]() { return operations.preliminaryPublisher(context, update, checkpoint); }));
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].step, PostRecordingFailureDiagnostic::Step::publishPreliminaryTranscript);
  // The key must be free after a failed publication too, or later work on this record would find
  // it still held.
  EXPECT_FALSE(holdsRecordKey());
}

}  // namespace
}  // namespace korvello
