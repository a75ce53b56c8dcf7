/*
 * Exercises `PostRecordingJobOperations` on a temporary record library, with actual journal files,
 * record transactions and backups, and a fake catalog that notes its calls. `SetUp` leaves one
 * pending record owned by `context`; `drive` runs an operation as a task while the test turns the
 * main loop, and hands back its value or error. The tests then judge by outside signs: whether the
 * record's transaction key is held, how often the catalog withdrew and republished the record,
 * which failure step was reported, and what the journal on disk says. Two tests run tables of
 * cases, with a new record for each case.
 */
#include "transcription/processor/post_recording_job_operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <utility>

#include "records/data_transition_backup.h"
#include "core/durable_file_system.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task_handle.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "records/record.h"
#include "records/record_schema.h"
#include "platform/store/model_container.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/directory/record_directory_making.h"
#include "records/files/record_document_synchronizer.h"
#include "records/artifacts/summary_artifact_publisher.h"
#include "records/testing/fake_meeting_access_projection.h"
#include "records/testing/temporary_record_library.h"
#include "domain/paths/data_transition_backup_error.h"
#include "transcription/progressive/progressive_transcription_journal.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "domain/transcription/local_post_recording_processor_error.h"

namespace korvello {
namespace {

using Checkpoint = ProgressiveTranscriptionCheckpoint;
using Library = testing::TemporaryRecordLibrary;
using Key = RecordArtifactTransactionCoordinator::Key;

// Runs a step of the test once a record operation has begun, when the
// transaction withdraws the record from the catalog.
class SteppingMeetingAccess : public testing::FakeMeetingAccessProjection {
public:
  // Runs once, at the next withdrawal. It lets a test change the record in the middle of beginning
  // an edit, after the first ownership check has passed.
  std::function<void()> onRetract;

  void retractRecordsForTransaction(const std::vector<Uuid>& recordIDs) override {
    // The base class goes first, so the call is on the list before the step runs.
    FakeMeetingAccessProjection::retractRecordsForTransaction(recordIDs);
    // Emptied before it is called, so a withdrawal caused by the step itself, or a later one, does
    // not run it again.
    if (auto step = std::exchange(onRetract, nullptr)) step();
  }
};

// The members are shared by the helpers and the tests; a test may replace `operations`, swap
// `attempt`, or turn `canStart` off.
class PostRecordingJobOperationsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Names format 3, the same number `backup` is built with below.
    Library::writeFile(joinPath(library.root(), "data-state-v1.json"),
                                      R"({"schemaVersion":1,"appliedFormat":3})");
    testing::RecordLibraryCoordinatorOptions options;
    // The same fake that `catalogCalls` reads, so the withdrawals made by the coordinator can be
    // counted.
    options.meetingAccess = meetingAccess;
    // The flag is shared, not copied, so a test can forbid record operations after everything has
    // been built.
    options.canStartOperation = std::make_shared<testing::SharedFlagRecordOperationAdmission>(canStart);
    directory = library.makeDirectory(std::move(options));
    coordinator = directory.operations;
    // Works on the coordinator the operations use too, so the transcript publication and the edits
    // deal with the same transactions.
    synchronizer = std::make_shared<RecordDocumentSynchronizer>(
        coordinator->transactionCoordinator(), coordinator, RecordDocumentSynchronizer::productionSyncDelay(clock),
        RecordDocumentSynchronizer::productionAtomicWrite(),
        std::make_shared<SummaryArtifactPublisher>(DurableFileSystem::production(),
                                                   hiddenSiblings),
        AppTerminationCleanupRegistration::neutral());
    records = makePostRecordingJobRecords(library.container(), coordinator);
    operations = makeOperations(backup);
    record = makePendingRecord("Weekly", Uuid::random());
    // No recording attempt is named, so this job needs no registration to be accepted.
    context = {record->id(), *record->postRecordingJobIdentity(), std::nullopt};
  }

  // A new object begins with no open journals and no held edits, but shares the job records and
  // the synchronizer with the one before. Passing null leaves it unable to upgrade an older
  // journal.
  std::shared_ptr<PostRecordingJobOperations> makeOperations(std::shared_ptr<DataTransitionBackup> transitionBackup) {
    return PostRecordingJobOperations::make(records, directory.journalDirectory, synchronizer,
                                            std::move(transitionBackup), FileURL::directory(library.recordsDirectory()));
  }

  // A record whose post-recording job `jobIdentity` is pending, as the queue leaves it.
  std::shared_ptr<Record> makePendingRecord(std::string_view title, const Uuid& jobIdentity) {
    std::shared_ptr<Record> made = library.makeRecord(title);
    // Named as the record's other files, so that no record operation renames it.
    std::string speakerData = made->transcriptFilePath()->fileSystemPath();
    // A path ending in "X-transcript.md" becomes one ending in "X-speakers.json". A transcript
    // path without that ending would make `replace` throw.
    speakerData.replace(speakerData.rfind("-transcript.md"), std::string::npos, "-speakers.json");
    // The file has to exist: the upgrade test expects to find it among the backed-up files.
    Library::writeFile(speakerData, "{}");
    made->setSpeakerDataFilePath(FileURL::file(speakerData));
    made->setPostRecordingStatus(PostRecordingStatus::pending);
    made->setPostRecordingJobIdentity(jobIdentity);
    // Saved so that the pending status and the job identity are in the store before an operation
    // looks the record up.
    library.context().save();
    return made;
  }

  // A checkpoint of the record's configuration with the job's cycle begun.
  static Checkpoint checkpointFor(const PostRecordingJobSnapshot& job, const Uuid& cycle) {
    // Language, engine and model are taken from the snapshot, because an older journal is upgraded
    // only for a checkpoint of the same identity.
    Checkpoint checkpoint;
    checkpoint.recordID = job.recordID;
    checkpoint.language = job.language.rawValue();
    checkpoint.engineID = std::string(rawValue(job.fullAudioTranscriptionEngineID));
    if (job.fullAudioWhisperCppModel) checkpoint.whisperCppModel = std::string(rawValue(*job.fullAudioWhisperCppModel));
    // The cycle must equal the job's identity for the publishers to accept the checkpoint. Tests
    // pass a random one to play an earlier job.
    checkpoint.beginCycle(cycle);
    return checkpoint;
  }

  // One fragment that stayed unresolved, sealed and confirmed incomplete.
  static Checkpoint incompleteCheckpointFor(const PostRecordingJobSnapshot& job, const Uuid& cycle) {
    Checkpoint checkpoint = checkpointFor(job, cycle);
    // Its last number is the same 16000 that `seal` is given below.
    const RecognitionAudioRange range{0, 0, 16000};
    checkpoint.reserve(range, RecognitionAttemptPhase::primary, std::nullopt);
    checkpoint.resolve(range, Checkpoint::Outcome::unresolved(RecognitionFragmentFailure::Case::emptyTranscription));
    checkpoint.seal(16000);
    // Without this step `publishFinalCheckpoint` would refuse the checkpoint.
    checkpoint.confirmIncomplete();
    return checkpoint;
  }

  // The catalog calls of the transaction coordinator for one record.
  int catalogCalls(const std::string& kind, const Uuid& recordID) const {
    // The calls are matched as whole strings, the kind, a space and the record's ID, so calls for
    // other records do not count.
    const std::string call = kind + " " + recordID.uuidString();
    int count = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const std::string& made : meetingAccess->calls()) count += made == call;
    return count;
  }

  // Runs `fn` as a task under a diagnostic attempt while the test drives the main loop.
  template <class T>
  T drive(std::function<Task<T>()> fn) {
    // Shared between this function and the detached task, which sets the result.
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    // A local copy keeps this attempt alive in the task, even if `newAttempt` replaces the member
    // later.
    auto attempt = this->attempt;
    spawnDetached(TaskPriority::medium, [promise, fn, attempt]() -> Task<void> {
      try {
        // A void task has no value to store, and `set_value` then takes no argument.
        if constexpr (std::is_void_v<T>) {
          // Makes the attempt current while `fn` runs; this is where the operations find it when
          // they report a failed step.
          co_await PostRecordingFailureDiagnostic::Attempt::current().withValue(attempt, fn);
          promise->set_value();
        } else {
          T value = co_await PostRecordingFailureDiagnostic::Attempt::current().withValue(attempt, fn);
          promise->set_value(std::move(value));
        }
      } catch (...) {
        // Carried through the future, so that `get` rethrows it in the test's own thread and the
        // `EXPECT_THROW` checks can see it.
        promise->set_exception(std::current_exception());
      }
    });
    // The operations hop to the main actor, so this thread has to turn the loop. Waiting on the
    // future directly would leave them stuck. The zero wait only asks whether the result is there.
    EXPECT_TRUE(loop.runUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return future.get();
  }

  bool holdsRecordKey() { return holdsKey(record->id()); }

  bool holdsKey(const Uuid& recordID) {
    // The keys are asked of the transaction coordinator, not of the operations, so the answer also
    // covers an edit that was handed over.
    auto transactions = coordinator->transactionCoordinator();
    std::set<Key> keys = drive<std::set<Key>>([transactions]() { return transactions->activeKeys(); });
    return keys.contains(Key{Key::Kind::record, recordID});
  }

  PostRecordingJobSnapshot snapshot() { return snapshotOf(context); }

  // Goes through the ownership check like any other operation, so it has to be called while the
  // record still belongs to `job`.
  PostRecordingJobSnapshot snapshotOf(const PostRecordingJobContext& job) {
    return drive<PostRecordingJobSnapshot>([this, job]() { return operations->snapshot(job, job.recordID); });
  }

  // Declared first, so it is destroyed after all the members below.
  TestMainLoop loop;
  Library library;
  ArtifactHiddenSiblings hiddenSiblings;
  std::shared_ptr<SteppingMeetingAccess> meetingAccess = std::make_shared<SteppingMeetingAccess>();
  std::shared_ptr<std::atomic<bool>> canStart = std::make_shared<std::atomic<bool>>(true);
  // Built from `library.root()`, so it has to stay below `library` in the declaration order.
  std::shared_ptr<DataTransitionBackup> backup = std::make_shared<DataTransitionBackup>(
      library.root(), 3, [] { return DataTransitionBackup::RecoveryRelease{}; },
      [] {
        return DataTransitionBackup::SameFormatProvenance{
            DataTransitionBackup::SameFormatDev{"com.korvello.Korvello", "Dev", 3}};
      },
      DurableFileSystem::production());
  std::shared_ptr<Record> record;
  MadeRecordDirectory directory;
  std::shared_ptr<RecordOperationCoordinating> coordinator;
  SystemMonotonicClock clock;
  std::shared_ptr<RecordDocumentSynchronizer> synchronizer;
  std::shared_ptr<PostRecordingJobRecords> records;
  std::shared_ptr<PostRecordingJobOperations> operations;
  PostRecordingJobContext context;
  // Filled by the callback of the current attempt. It is not emptied by `newAttempt`; a test that
  // counts per case clears it itself.
  std::vector<PostRecordingFailureDiagnostic> diagnostics;
  // An attempt reports one failure at most; each processing attempt has its own.
  void newAttempt() {
    attempt = std::make_shared<PostRecordingFailureDiagnostic::Attempt>(
        [this](const PostRecordingFailureDiagnostic& d) { diagnostics.push_back(d); });
  }
  std::shared_ptr<PostRecordingFailureDiagnostic::Attempt> attempt =
      std::make_shared<PostRecordingFailureDiagnostic::Attempt>(
          [this](const PostRecordingFailureDiagnostic& d) { diagnostics.push_back(d); });
};

TEST_F(PostRecordingJobOperationsTest, SnapshotsTheStoredRecordAndRefusesAnyOther) {
  EXPECT_EQ(snapshot().recordID, record->id());
  EXPECT_EQ(snapshot().transcriptURL.fileSystemPath(), record->transcriptFilePath()->fileSystemPath());
  // The context is valid and only the separately passed ID differs, so the ownership check passes
  // and the mismatch is an invalid state, not a missing record.
  EXPECT_THROW(drive<PostRecordingJobSnapshot>([this]() { return operations->snapshot(context, Uuid::random()); }),
               FullAudioProgressiveRecognitionError);
  PostRecordingJobContext gone{Uuid::random(), Uuid::random(), std::nullopt};
  // Caught by hand because the value of the error is compared, which `EXPECT_THROW` does not do.
  try {
    drive<PostRecordingJobSnapshot>([&]() { return operations->snapshot(gone, gone.recordID); });
    ADD_FAILURE() << "a missing record";
  } catch (const LocalPostRecordingProcessorError& e) {
    EXPECT_EQ(e, LocalPostRecordingProcessorError::currentRecordMissing());
  }
}

// The application root shares its store with the jobs: a job that still
// runs when the root has gone finds the store open.
TEST_F(PostRecordingJobOperationsTest, AStoreGivenSharedLastsAsLongAsTheOperations) {
  auto shared = std::shared_ptr<store::ModelContainer>(
      store::ModelContainer::open(recordsSchema(), joinPath(library.root(), "shared.store")));
  // Watches the store without keeping it open.
  std::weak_ptr<store::ModelContainer> opened = shared;
  // Moving `shared` in leaves the test with no owning pointer, so whatever keeps the store open is
  // held by `sharing`.
  auto sharing = PostRecordingJobOperations::make(makePostRecordingJobRecords(std::move(shared), coordinator),
                                                  directory.journalDirectory, synchronizer, nullptr,
                                                  FileURL::directory(library.recordsDirectory()));
  ASSERT_FALSE(opened.expired()) << "the operations share the store";
  PostRecordingJobContext gone{Uuid::random(), Uuid::random(), std::nullopt};
  // Shows that the store still answers queries, beyond the pointer being alive.
  EXPECT_THROW(drive<PostRecordingJobSnapshot>([&]() { return sharing->snapshot(gone, gone.recordID); }),
               LocalPostRecordingProcessorError)
      << "the store answers that the record is not in it";
  sharing.reset();
  EXPECT_TRUE(opened.expired()) << "the store goes with the last operations";
}

TEST_F(PostRecordingJobOperationsTest, HoldsTheRecordTransactionFromAcquireToRelease) {
  // Each `drive` is a task of its own, so the edit outlives the task that took it; it is kept
  // under the job's identity.
  drive<void>([this]() { return operations->acquireReady(context); });
  EXPECT_TRUE(holdsRecordKey());
  drive<void>([this]() { return operations->releaseReady(context); });
  EXPECT_FALSE(holdsRecordKey());
  drive<void>([this]() { return operations->releaseReady(context); });  // nothing held: nothing happens

  PostRecordingJobContext gone{Uuid::random(), Uuid::random(), std::nullopt};
  // An unknown record is refused by the first lookup, before an edit is begun.
  EXPECT_THROW(drive<void>([&]() { return operations->acquireReady(gone); }), LocalPostRecordingProcessorError);
}

// The published output's edit goes to the job's end, which finishes it: the
// record is withdrawn once and republished once for both.
TEST_F(PostRecordingJobOperationsTest, AHandedOverTransactionIsHeldUntilTheJobsEndFinishesIt) {
  drive<void>([this]() { return operations->acquireReady(context); });
  drive<void>([this]() { return operations->handOverReady(context); });
  EXPECT_TRUE(holdsRecordKey()) << "handed over, not given back";
  // The hand-over took the lease out of the operations' map, so this release finds nothing to
  // finish.
  drive<void>([this]() { return operations->releaseReady(context); });
  EXPECT_TRUE(holdsRecordKey()) << "the job's release no longer holds it";
  // The record is still withdrawn from the catalog, because its edit has not ended.
  EXPECT_EQ(catalogCalls("changed", record->id()), 0);

  // The test plays the job's end here: it takes the lease by the job's identity and finishes the
  // edit itself.
  std::optional<PostRecordingJobRecords::Lease> handed = records->takeHeldForJobEnd(context.jobIdentity);
  ASSERT_TRUE(handed);
  EXPECT_FALSE(records->takeHeldForJobEnd(context.jobIdentity)) << "handed over once";
  drive<void>([&]() { return records->finishEdit(*handed); });
  EXPECT_FALSE(holdsRecordKey());
  EXPECT_EQ(catalogCalls("retract", record->id()), 1);
  EXPECT_EQ(catalogCalls("changed", record->id()), 1);

  // Handing over what was never taken does nothing.
  drive<void>([this]() { return operations->handOverReady(context); });
  EXPECT_FALSE(records->takeHeldForJobEnd(context.jobIdentity));
}

TEST_F(PostRecordingJobOperationsTest, AnAcquireGivesTheRecordBackWhenTheJobLostItWhileTheOperationBegan) {
  // The first lookup in `acquireReady` has passed by the time this runs; the second one, after the
  // edit began, has to notice the new owner.
  meetingAccess->onRetract = [&] {
    record->setPostRecordingJobIdentity(Uuid::random());
    library.context().save();
  };
  try {
    drive<void>([this]() { return operations->acquireReady(context); });
    ADD_FAILURE() << "acquired a record another job owns";
  } catch (const LocalPostRecordingProcessorError& e) {
    EXPECT_EQ(e, LocalPostRecordingProcessorError::currentRecordMissing());
  }
  // One withdrawal and one republication show that the edit did begin and was finished on the way
  // out.
  EXPECT_EQ(catalogCalls("retract", record->id()), 1);
  EXPECT_EQ(catalogCalls("changed", record->id()), 1);
  EXPECT_FALSE(holdsRecordKey());
  drive<void>([this]() { return operations->releaseReady(context); });  // nothing was kept for the job
  // Still 1: the release had no lease to finish.
  EXPECT_EQ(catalogCalls("changed", record->id()), 1);
}

TEST_F(PostRecordingJobOperationsTest, SavesEveryChangeInTheJournalAndProvesAnIncompleteEnd) {
  const PostRecordingJobSnapshot job = snapshot();
  // No journal has been written yet, which is an empty result and not an error.
  EXPECT_FALSE(drive<std::optional<Checkpoint>>([&]() { return operations->loadCheckpoint(context, job); }));

  Checkpoint checkpoint;
  checkpoint.recordID = job.recordID;
  checkpoint.language = job.language.rawValue();
  checkpoint.engineID = std::string(rawValue(job.fullAudioTranscriptionEngineID));
  if (job.fullAudioWhisperCppModel) checkpoint.whisperCppModel = std::string(rawValue(*job.fullAudioWhisperCppModel));
  checkpoint.beginCycle(context.jobIdentity);
  const RecognitionAudioRange range{0, 0, 16000};
  checkpoint.reserve(range, RecognitionAttemptPhase::primary, std::nullopt);
  // The returned checkpoint replaces the local one, so later changes build on the state that was
  // saved.
  checkpoint = drive<Checkpoint>([&]() { return operations->publishPreliminary(context, std::nullopt, checkpoint); });
  EXPECT_TRUE(checkpoint.pendingChanges.empty());
  // Loading opens the file again, so equality shows that the whole checkpoint reached the disk and
  // not just the open journal.
  EXPECT_EQ(drive<std::optional<Checkpoint>>([&]() { return operations->loadCheckpoint(context, job); }), checkpoint);
  EXPECT_FALSE(holdsRecordKey()) << "each save is one record operation";

  checkpoint.resolve(range, Checkpoint::Outcome::unresolved(RecognitionFragmentFailure::Case::emptyTranscription));
  checkpoint.seal(16000);
  // A save while the job holds its record's transaction (the sealed
  // checkpoint, as the audio is pinned) is made inside it.
  const int withdrawals = catalogCalls("retract", record->id());
  drive<void>([this]() { return operations->acquireReady(context); });
  checkpoint = drive<Checkpoint>([&]() { return operations->publishPreliminary(context, std::nullopt, checkpoint); });
  EXPECT_TRUE(holdsRecordKey()) << "the job's transaction is still held";
  // The one extra withdrawal comes from `acquireReady`. A save that began its own edit would have
  // made it two.
  EXPECT_EQ(catalogCalls("retract", record->id()), withdrawals + 1);
  drive<void>([this]() { return operations->releaseReady(context); });
  EXPECT_FALSE(holdsRecordKey());
  // Equal counts mean that each withdrawal so far was followed by a republication.
  EXPECT_EQ(catalogCalls("changed", record->id()), catalogCalls("retract", record->id()));
  checkpoint.confirmIncomplete();
  // The ready edit was released above, so this save has to begin and finish one of its own.
  drive<void>([&]() { return operations->publishFinalCheckpoint(context, checkpoint, job); });
  EXPECT_FALSE(holdsRecordKey()) << "the proof's own edit is given back";
  EXPECT_EQ(catalogCalls("changed", record->id()), catalogCalls("retract", record->id()));
  auto stored = drive<std::optional<Checkpoint>>([&]() { return operations->loadCheckpoint(context, job); });
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->isConfirmedIncomplete());
  // None of the successful saves reported a step, so the single diagnostic expected below belongs
  // to the failing call.
  EXPECT_TRUE(diagnostics.empty());

  // A save for a record that is gone names the preparation step.
  PostRecordingJobContext gone{Uuid::random(), context.jobIdentity, std::nullopt};
  EXPECT_THROW(drive<Checkpoint>([&]() { return operations->publishPreliminary(gone, std::nullopt, checkpoint); }),
               LocalPostRecordingProcessorError);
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
  // The update is made for the checkpoint's own revision and carries one block of text to look for
  // in the file.
  const auto update = ProgressiveTranscriptUpdate::reset(
      checkpoint.revision, {FullAudioTranscriptBlock{"the quarterly figures", 0.0, 2.0, std::nullopt}},
      TranscriptFormat::plain);
  checkpoint = drive<Checkpoint>([&]() { return operations->publishPreliminary(context, update, checkpoint); });
  EXPECT_NE(readFileContents(job.transcriptURL.fileSystemPath()).find("the quarterly figures"), std::string::npos);
  // The synchronizer keeps a live source for the record once an update has been published.
  EXPECT_NE(synchronizer->transcriptSource(record->id()), nullptr);
  // The stored checkpoint matches the returned one, so publishing the text did not change what was
  // saved.
  EXPECT_EQ(drive<std::optional<Checkpoint>>([&]() { return operations->loadCheckpoint(context, job); }), checkpoint);
  EXPECT_FALSE(holdsRecordKey());
  EXPECT_TRUE(diagnostics.empty());

  // A transcript that cannot be written fails the save under its own step,
  // after the checkpoint was stored, and gives the record back.
  removeTree(job.transcriptURL.fileSystemPath());
  createDirectories(job.transcriptURL.fileSystemPath());
  EXPECT_ANY_THROW(drive<Checkpoint>([&]() { return operations->publishPreliminary(context, update, checkpoint); }));
  ASSERT_EQ(diagnostics.size(), 1u);
  // The step tells that the checkpoint was saved first: a failed save would have been named
  // `saveCheckpoint`.
  EXPECT_EQ(diagnostics[0].step, PostRecordingFailureDiagnostic::Step::publishPreliminaryTranscript);
  EXPECT_FALSE(holdsRecordKey());
}

template <class F>
void expectRecordMissing(F&& call, const std::string& what) {
  try {
    call();
    ADD_FAILURE() << what << ": the operation went ahead";
  } catch (const LocalPostRecordingProcessorError& e) {
    EXPECT_EQ(e, LocalPostRecordingProcessorError::currentRecordMissing()) << what;
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << ": " << e.what();
  }
}

TEST_F(PostRecordingJobOperationsTest, EveryOperationActsOnlyWhileTheRecordBelongsToTheJob) {
  using Change = std::function<void(Record&, PostRecordingJobContext&)>;
  // Hides the fixture's member of the same name within this test; `drive` still uses the member.
  const Uuid attempt = Uuid::random();
  struct Case {
    // Says in the failure output which row was running.
    std::string name;
    // Applied after the snapshot and the checkpoint were made; it may change the stored record,
    // the job's context, or both.
    Change change;
    bool belongs;
  };
  const std::vector<Case> cases{
      {"the job's own record", [](Record&, PostRecordingJobContext&) {}, true},
      {"a recording's job whose attempt is registered",
       [&](Record&, PostRecordingJobContext& job) {
         // Set before registering, since the lookup compares the attempt in the job's context with
         // the registered one.
         job.recordingAttemptID = attempt;
         operations->registerProgressiveContext(job);
       },
       true},
      {"a deleted record",
       [&](Record& r, PostRecordingJobContext&) {
         library.context().deleteModel(library.record(r.id()));
         library.context().save();
       },
       false},
      {"a completed record",
       [&](Record& r, PostRecordingJobContext&) {
         r.setPostRecordingStatus(PostRecordingStatus::completed);
         library.context().save();
       },
       false},
      {"a failed record",
       [&](Record& r, PostRecordingJobContext&) {
         r.setPostRecordingStatus(PostRecordingStatus::failed);
         library.context().save();
       },
       false},
      {"a record handed to another job",
       [&](Record& r, PostRecordingJobContext&) {
         r.setPostRecordingJobIdentity(Uuid::random());
         library.context().save();
       },
       false},
      {"another recording attempt than the registered one",
       [&](Record&, PostRecordingJobContext& job) {
         // The registered attempt is random and the job carries `attempt`, so the record and job
         // identity match and just the attempt differs.
         operations->registerProgressiveContext({job.recordID, job.jobIdentity, Uuid::random()});
         job.recordingAttemptID = attempt;
       },
       false},
      {"a recording attempt whose context was released",
       [&](Record&, PostRecordingJobContext& job) {
         job.recordingAttemptID = attempt;
         operations->registerProgressiveContext(job);
         // The job was accepted until this call; releasing makes it the same as one that was never
         // registered.
         operations->releasePublicationContext(job.recordID);
       },
       false},
      {"a recording attempt never registered",
       [&](Record&, PostRecordingJobContext& job) { job.recordingAttemptID = attempt; }, false},
  };

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A record of its own for each row, with its own title, so that one row's changes and catalog
    // calls do not reach the next.
    std::shared_ptr<Record> subject = makePendingRecord("Guard " + std::to_string(i), Uuid::random());
    // The identities are copied here and stay usable after a row deletes the record or gives it
    // another job.
    PostRecordingJobContext job{subject->id(), *subject->postRecordingJobIdentity(), std::nullopt};
    // Taken while the job still owns the record; after the change below this call could throw.
    const PostRecordingJobSnapshot given = snapshotOf(job);
    const std::string journalFile = Checkpoint::fileURL(given.transcriptURL).fileSystemPath();
    // Already confirmed incomplete, so in the refused rows the final publisher cannot fail over
    // the checkpoint's own state.
    const Checkpoint checkpoint = incompleteCheckpointFor(given, job.jobIdentity);
    c.change(*subject, job);

    auto snapshotCall = [&] {
      return drive<PostRecordingJobSnapshot>([&]() { return operations->snapshot(job, job.recordID); });
    };
    auto acquire = [&] { drive<void>([&]() { return operations->acquireReady(job); }); };
    auto load = [&] {
      return drive<std::optional<Checkpoint>>([&]() { return operations->loadCheckpoint(job, given); });
    };
    auto publish = [&] {
      return drive<Checkpoint>([&]() { return operations->publishPreliminary(job, std::nullopt, checkpoint); });
    };
    auto finish = [&](const Checkpoint& saved) {
      drive<void>([&]() { return operations->publishFinalCheckpoint(job, saved, given); });
    };

    // The accepted rows go through the operations in a job's order: take and give back the edit,
    // load, save progress, then store the proof.
    if (c.belongs) {
      EXPECT_EQ(snapshotCall().recordID, job.recordID);
      acquire();
      EXPECT_TRUE(holdsKey(job.recordID));
      drive<void>([&]() { return operations->releaseReady(job); });
      EXPECT_EQ(load(), std::nullopt);
      const Checkpoint saved = publish();
      // Uses the checkpoint that `publish` returned, not the one that went in.
      finish(saved);
      // Read straight from the file, without the operations and their open journal.
      std::optional<Checkpoint> stored = Checkpoint::load(given);
      ASSERT_TRUE(stored);
      EXPECT_TRUE(stored->isConfirmedIncomplete());
    } else {
      expectRecordMissing(snapshotCall, "snapshot provider");
      expectRecordMissing(acquire, "ready acquire");
      expectRecordMissing(load, "checkpoint loader");
      expectRecordMissing(publish, "preliminary publisher");
      expectRecordMissing([&] { finish(checkpoint); }, "final checkpoint publisher");
      EXPECT_FALSE(pathExists(journalFile)) << "no file is touched";
      // Every call above was turned away by the lookup that comes before an edit is begun.
      EXPECT_EQ(catalogCalls("retract", job.recordID), 0) << "no record operation begins";
    }
    EXPECT_FALSE(holdsKey(job.recordID));
  }
}

TEST_F(PostRecordingJobOperationsTest, ThePreliminaryPublisherGivesTheRecordBackOnceOnEveryFailure) {
  using Step = PostRecordingFailureDiagnostic::Step;
  // What a case may change before the call: the record, the checkpoint and
  // the journal file beside the transcript.
  struct Subject {
    Record& record;
    const PostRecordingJobSnapshot& job;
    Checkpoint& checkpoint;
    std::optional<ProgressiveTranscriptUpdate>& update;
  };
  // Writes the older plain form beside the transcript, as a different job's cycle would have left
  // it. The caller picks the model, so the stored identity can match the checkpoint's or not.
  auto olderJournal = [](Subject& s, std::string_view whisperModel) {
    Checkpoint stored = checkpointFor(s.job, Uuid::random());
    stored.whisperCppModel = std::string(whisperModel);
    stored.write(s.job.transcriptURL);
  };
  struct Case {
    std::string name;
    std::function<void(Subject&)> change;
    // Whether the failure comes after the edit began, in which case one withdrawal and one
    // republication are expected.
    bool beginsOperation;
    std::optional<Step> step;  // none: a cancellation, which is not reported
  };
  const std::vector<Case> cases{
      {"record operations may not start", [&](Subject&) { canStart->store(false); }, false, std::nullopt},
      {"the record finished meanwhile",
       [&](Subject& s) {
         s.record.setPostRecordingStatus(PostRecordingStatus::completed);
         library.context().save();
       },
       false, Step::preparePreliminaryPublication},
      {"the record changed hands as the operation began",
       [&](Subject& s) {
         // The step runs later, inside the call under test, so it holds a pointer to the record,
         // which the loop's `subject` keeps alive.
         meetingAccess->onRetract = [&, target = &s.record] {
           target->setPostRecordingJobIdentity(Uuid::random());
           library.context().save();
         };
       },
       true, Step::preparePreliminaryPublication},
      {"a checkpoint of another record", [](Subject& s) { s.checkpoint.recordID = Uuid::random(); }, true,
       Step::preparePreliminaryPublication},
      {"a checkpoint of another job's cycle", [](Subject& s) { s.checkpoint.beginCycle(Uuid::random()); }, true,
       Step::preparePreliminaryPublication},
      {"a record without a transcript path",
       [&](Subject& s) {
         // The path is set but empty, which the publisher treats the same as no path.
         s.record.setTranscriptFilePath(FileURL::file(std::string()));
         library.context().save();
       },
       true, Step::preparePreliminaryPublication},
      {"an unreadable journal",
       [](Subject& s) {
         // Fails as the journal is opened, before the save step, so it is reported as preparation.
         Library::writeFile(Checkpoint::fileURL(s.job.transcriptURL).fileSystemPath(), "not a journal");
       },
       true, Step::preparePreliminaryPublication},
      {"carried-over recognition without a backup of it",
       [](Subject& s) { s.checkpoint.legacyPrefix = Checkpoint::LegacyPrefix{}; }, true,
       Step::preparePreliminaryPublication},
      {"an older journal of another configuration",
       [&](Subject& s) {
         // Picks a model the checkpoint does not have: Q5_0 if it has Q8_0, and Q8_0 in any other
         // case. The identity check then fails before a backup is made.
         olderJournal(s, s.checkpoint.whisperCppModel == rawValue(WhisperModel::largeV3TurboQ8_0)
                             ? rawValue(WhisperModel::largeV3TurboQ5_0)
                             : rawValue(WhisperModel::largeV3TurboQ8_0));
       },
       true, Step::preparePreliminaryPublication},
      {"an older journal and no backup service",
       [&](Subject& s) {
         // The same model as the checkpoint's, so the identity check passes and the missing backup
         // service is what stops the upgrade.
         olderJournal(s, *s.checkpoint.whisperCppModel);
         operations = makeOperations(nullptr);
       },
       true, Step::preparePreliminaryPublication},
      {"a checkpoint the journal refuses", [](Subject& s) { s.checkpoint.version = 1; }, true, Step::saveCheckpoint},
      {"a transcript that cannot be written",
       [](Subject& s) {
         removeTree(s.job.transcriptURL.fileSystemPath());
         createDirectories(s.job.transcriptURL.fileSystemPath());
         // An update is needed for this row: without one the publisher does not write the
         // transcript and the call would succeed.
         s.update = ProgressiveTranscriptUpdate::reset(
             s.checkpoint.revision, {FullAudioTranscriptBlock{"the figures", 0.0, 2.0, std::nullopt}},
             TranscriptFormat::plain);
       },
       true, Step::publishPreliminaryTranscript},
  };

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::shared_ptr<Record> subject = makePendingRecord("Failure " + std::to_string(i), Uuid::random());
    const PostRecordingJobContext job{subject->id(), *subject->postRecordingJobIdentity(), std::nullopt};
    const PostRecordingJobSnapshot given = snapshotOf(job);
    Checkpoint checkpoint = checkpointFor(given, job.jobIdentity);
    std::optional<ProgressiveTranscriptUpdate> update;
    // Holds references, so what a row changes is what the call below receives.
    Subject s{*subject, given, checkpoint, update};
    c.change(s);
    diagnostics.clear();
    // An attempt reports one failure at most, so reusing the last row's attempt would hide this
    // row's step.
    newAttempt();

    EXPECT_ANY_THROW(drive<Checkpoint>([&]() { return operations->publishPreliminary(job, update, checkpoint); }));
    if (c.step) {
      ASSERT_EQ(diagnostics.size(), 1u);
      EXPECT_EQ(diagnostics[0].step, *c.step);
    } else {
      EXPECT_TRUE(diagnostics.empty());
    }
    const int begun = c.beginsOperation ? 1 : 0;
    // Both counts are for this row's record alone, so they start from zero each time.
    EXPECT_EQ(catalogCalls("retract", job.recordID), begun);
    EXPECT_EQ(catalogCalls("changed", job.recordID), begun) << "given back once";
    EXPECT_FALSE(holdsKey(job.recordID));
    // Undoes what a row may have switched: the admission flag, and the operations built without a
    // backup service.
    canStart->store(true);
    operations = makeOperations(backup);
  }
}

TEST_F(PostRecordingJobOperationsTest, AJournalThatRefusedASaveIsOpenedAfreshForTheNext) {
  const PostRecordingJobSnapshot job = snapshot();
  Checkpoint checkpoint = checkpointFor(job, context.jobIdentity);
  Checkpoint refused = checkpoint;
  // The journal refuses this version on saving, which makes the operations drop their open
  // journal.
  refused.version = 1;
  EXPECT_ANY_THROW(
      drive<Checkpoint>([&]() { return operations->publishPreliminary(context, std::nullopt, refused); }));
  // The same job saves again with a good checkpoint. Had the failed journal been kept, this save
  // would be refused too.
  const Checkpoint saved =
      drive<Checkpoint>([&]() { return operations->publishPreliminary(context, std::nullopt, checkpoint); });
  // Read from the file, to show that the second save reached the disk.
  EXPECT_EQ(Checkpoint::load(job), saved);
}

TEST_F(PostRecordingJobOperationsTest, AnOlderJournalIsUpgradedOnlyBehindABackupThatTheCheckpointNames) {
  const PostRecordingJobSnapshot job = snapshot();
  // The cycle is random, so the stored progress belongs to an earlier job than `context`.
  Checkpoint stored = checkpointFor(job, Uuid::random());
  stored.write(job.transcriptURL);  // the older plain form
  const std::string journalFile = Checkpoint::fileURL(job.transcriptURL).fileSystemPath();

  // Loading the older form works without a backup and returns its content unchanged, as the cycle
  // below shows.
  std::optional<Checkpoint> loaded =
      drive<std::optional<Checkpoint>>([&]() { return operations->loadCheckpoint(context, job); });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->cycleID, stored.cycleID);
  // Starts the current job's cycle; with the old one the publisher would refuse the checkpoint.
  loaded->beginCycle(context.jobIdentity);
  const Checkpoint saved =
      drive<Checkpoint>([&]() { return operations->publishPreliminary(context, std::nullopt, *loaded); });

  // Built from the reason and the record's ID. The stored version is 2, so the reason reads
  // "progressive-checkpoint-v2-v3".
  const std::string name = backup->lateBackupName("progressive-checkpoint-v2-v3:" + record->id().uuidString());
  EXPECT_EQ(saved.sourceBackupName, name);
  // The returned checkpoint carries the name already; reading the file again shows that it was
  // stored as well.
  std::optional<Checkpoint> reread = Checkpoint::load(job);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->sourceBackupName, name);
  // Searching backwards from position 0 can match just at the start of the text, so this tests for
  // a prefix.
  EXPECT_EQ(Library::readFile(journalFile).rfind(ProgressiveTranscriptionJournal::journalHeader(), 0), 0u)
      << "rewritten as a journal";

  const DataTransitionBackup::Manifest manifest = backup->verifyBackup(name);
  std::set<std::string> copied;
  for (const auto& entry : manifest.entries) copied.insert(entry.originalPath.fileSystemPath());
  // Exactly the journal, the transcript, the speaker data and the record file. Sets are compared,
  // so the order does not matter and an extra file would fail the test.
  EXPECT_EQ(copied, (std::set<std::string>{journalFile, job.transcriptURL.fileSystemPath(),
                                           job.speakerDataURL.fileSystemPath(),
                                           job.recordURL.fileSystemPath()}));
  EXPECT_TRUE(diagnostics.empty());
  EXPECT_FALSE(holdsRecordKey());

  // Once upgraded, later saves back up nothing more.
  Checkpoint next = saved;
  // Gives the second save a real change to write.
  next.reserve(RecognitionAudioRange{0, 0, 16000}, RecognitionAttemptPhase::primary, std::nullopt);
  drive<Checkpoint>([&]() { return operations->publishPreliminary(context, std::nullopt, next); });
  // The one entry is the backup of the first save. The journal is no longer in the older form, so
  // the second save skips the backup.
  EXPECT_EQ(directoryEntryNames(joinPath(library.root(), "data-transition-backups")).size(), 1u);
}

}  // namespace
}  // namespace korvello
