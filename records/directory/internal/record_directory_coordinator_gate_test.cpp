#include <sys/stat.h>

#include <algorithm>
#include <future>

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/error_causes.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/files/record_file_set.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/testing/fake_meeting_access_projection.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/scripted_record_directory_file_system.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Case = RecordDirectoryCoordinatorError::Case;
using FolderJournal = record_directory::FolderJournal;
using Lease = RecordArtifactTransactionCoordinator::Lease;
using testing::coordinatorErrorIn;
using testing::TemporaryRecordLibrary;

// Runs `action` whenever a record is withdrawn for a transaction.
class ObservedProjection final : public testing::FakeMeetingAccessProjection {
public:
  std::function<void(const std::vector<Uuid>&)> onRetract;
  void retractRecordsForTransaction(const std::vector<Uuid>& recordIDs) override {
    FakeMeetingAccessProjection::retractRecordsForTransaction(recordIDs);
    if (onRetract) onRetract(recordIDs);
  }
};

// Answers with the test's flag, running the test's action first when it has
// one: a point at which every operation of the coordinator passes before it
// asks for a key.
class ObservedAdmission final : public RecordOperationAdmission {
public:
  explicit ObservedAdmission(const bool& allowed) : allowed_(allowed) {}
  bool canStartOperation() const override {
    if (onAsk) onAsk();
    return allowed_;
  }
  std::function<void()> onAsk;

private:
  const bool& allowed_;
};

class RecordOperationGateTest : public ::testing::Test {
protected:
  void SetUp() override {
    outer = library.makeFolder("Outer");
    folder = library.makeFolder("Team", outer);
    record = library.makeRecord("Standup", folder);
    fileSystem = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
    testing::RecordLibraryCoordinatorOptions options;
    options.fileSystem = fileSystem;
    options.meetingAccess = projection;
    options.canStartOperation = admission;
    coordinator = library.makeCoordinator(options);
  }

  // The journal of renaming `renamed` (the record's folder or its parent)
  // to the name it has: its new side is what the store shows, so settling it
  // completes it and removes it.
  FolderJournal settledRename(const std::shared_ptr<RecordFolder>& renamed) {
    const std::string directory = library.folderDirectory(renamed);
    FolderJournal j;
    j.version = 4;
    j.operation = FolderJournal::Operation::rename;
    j.folderID = renamed->id();
    j.oldFolderExists = j.newFolderExists = true;
    j.oldName = j.newName = renamed->name();
    j.oldBinding = j.newBinding = renamed->artifactDirectoryName();
    j.oldParentPath = j.newParentPath = directory;
    struct stat status {};
    EXPECT_EQ(::lstat(directory.c_str(), &status), 0);
    j.parentDeviceID = status.st_dev;
    j.parentFileID = status.st_ino;
    j.oldParentID = j.newParentID = renamed->parentID();
    j.oldPlacements = j.newPlacements = std::vector{RecordDirectoryCoordinator::Steps::placement(*renamed)};
    FolderJournal::Participant p;
    p.recordID = record->id();
    p.oldFolderID = p.newFolderID = folder->id();
    p.oldDirectoryPath = p.newDirectoryPath = FileURL::directory(TemporaryRecordLibrary::recordDirectory(*record));
    p.oldPaths = p.newPaths = RecordDirectoryPaths(*record);
    EXPECT_EQ(::lstat(p.oldDirectoryPath.fileSystemPath().c_str(), &status), 0);
    p.deviceID = status.st_dev;
    p.fileID = status.st_ino;
    j.participants = {p};
    return j;
  }

  std::exception_ptr gate(std::optional<Lease>* lease = nullptr) {
    return testing::runOnMainActor(loop, [=, this]() -> Task<void> {
      Lease taken = co_await coordinator->beginRecordOperation(record);
      if (lease) *lease = taken;
      co_await coordinator->transactionCoordinator()->finishRecordTransaction(taken);
    });
  }

  // The keys held, asked on the main actor without giving it up: the
  // transaction coordinator answers on the shared pool.
  std::set<RecordArtifactTransactionCoordinator::Key> keysHeldNow() {
    std::promise<std::set<RecordArtifactTransactionCoordinator::Key>> keys;
    TaskHandle<void> asking = spawn(TaskPriority::medium, globalExecutor(), [&]() -> Task<void> {
      keys.set_value(co_await coordinator->transactionCoordinator()->activeKeys());
    });
    return keys.get_future().get();
  }

  std::set<RecordArtifactTransactionCoordinator::Key> heldKeys() {
    std::set<RecordArtifactTransactionCoordinator::Key> keys;
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      keys = co_await coordinator->transactionCoordinator()->activeKeys();
    }));
    return keys;
  }

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  std::shared_ptr<ObservedProjection> projection = std::make_shared<ObservedProjection>();
  std::shared_ptr<testing::ScriptedRecordDirectoryFileSystem> fileSystem;
  bool canStart = true;
  std::shared_ptr<ObservedAdmission> admission = std::make_shared<ObservedAdmission>(canStart);
  std::shared_ptr<RecordFolder> outer;
  std::shared_ptr<RecordFolder> folder;
  std::shared_ptr<Record> record;
  std::shared_ptr<RecordDirectoryCoordinator> coordinator;
};

TEST_F(RecordOperationGateTest, RefusedStartChangesNothing) {
  canStart = false;
  int observedMax = 0;
  std::exception_ptr error = testing::runOnMainActor(loop, [&]() -> Task<void> {
    try {
      (void)co_await coordinator->beginRecordOperation(record);
    } catch (...) {
      observedMax = coordinator->activeOperations();
      throw;
    }
  });
  EXPECT_TRUE(holdsException<CancellationError>(error));
  EXPECT_EQ(observedMax, 0);
  EXPECT_TRUE(heldKeys().empty());
  EXPECT_TRUE(projection->calls().empty());
}

TEST_F(RecordOperationGateTest, SettlesEveryFolderJournalNamingTheRecordInOrder) {
  Uuid first = outer->id();
  Uuid second = folder->id();
  if (second.uuidString() < first.uuidString()) std::swap(first, second);
  // Published in the other order: the settlement follows the identifiers.
  coordinator->journalStore().writeFolderJournal(settledRename(second == folder->id() ? folder : outer));
  coordinator->journalStore().writeFolderJournal(settledRename(first == folder->id() ? folder : outer));
  fileSystem->clearCalls();
  projection->setFailedTransitions({record->id()});

  EXPECT_FALSE(gate());
  std::vector<std::string> removed;
  for (const auto& call : fileSystem->calls()) {
    if (call.operation == "removeFile") removed.push_back(call.path);
  }
  EXPECT_EQ(removed, (std::vector{coordinator->journalStore().folderJournalURL(first).fileSystemPath(),
                                  coordinator->journalStore().folderJournalURL(second).fileSystemPath()}));
  EXPECT_EQ(coordinator->activeOperations(), 0);
  EXPECT_TRUE(heldKeys().empty());
  EXPECT_TRUE(projection->failedTransitions().empty());
}

// The launch reconciliation looks for a record's folder journals only once
// it holds the record's key: one found then is still settled before the
// record's own steps, and one that cannot be settled fails that record alone.
// Each journal is published as the reconciliation comes to the record.
TEST_F(RecordOperationGateTest, TheLaunchReconciliationSettlesAFolderJournalFoundUnderTheRecordKey) {
  auto other = library.makeRecord("Other", folder);
  std::optional<FolderJournal> pending;
  std::vector<std::vector<Uuid>> retracted;
  projection->onRetract = [&](const std::vector<Uuid>& ids) { retracted.push_back(ids); };
  // Published at the third question to start: the first two are those of
  // binding the two folders, whose commands would settle their journals.
  int asked = 0;
  admission->onAsk = [&] {
    if (++asked != 3 || !pending) return;
    coordinator->journalStore().writeFolderJournal(*pending);
    pending.reset();
  };
  auto reconcile = [&] {
    asked = 0;
    std::set<Uuid> failed;
    const std::vector<std::shared_ptr<Record>> records{record, other};
    const std::vector<std::shared_ptr<RecordFolder>> folders{outer, folder};
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      failed = co_await coordinator->reconcilePlacements(records, folders);
    }));
    return failed;
  };

  pending = settledRename(folder);
  EXPECT_TRUE(reconcile().empty());
  EXPECT_FALSE(pathExists(coordinator->journalStore().folderJournalURL(folder->id()).fileSystemPath()));
  // Taken without a withdrawal, given back for the settlement, which
  // withdraws the record under a folder transaction, and taken again,
  // withdrawn; the other record, with nothing to settle, never withdrawn.
  EXPECT_EQ(std::count(retracted.begin(), retracted.end(), std::vector{record->id()}), 2);
  EXPECT_EQ(std::count(retracted.begin(), retracted.end(), std::vector{other->id()}), 0);

  // The store then gives the record another audio file than either side.
  pending = settledRename(folder);
  const std::optional<std::string> audio = fileSystemPathOf(record->audioFilePath());
  record->setAudioFilePath(FileURL::file(joinPath(TemporaryRecordLibrary::recordDirectory(*record), "other.m4a")));
  library.context().save();
  EXPECT_EQ(reconcile(), std::set<Uuid>{record->id()});
  EXPECT_EQ(coordinator->failures().at(record->id()), RecordDirectoryFailureReason::validation);
  EXPECT_FALSE(coordinator->failures().contains(other->id()));
  EXPECT_TRUE(pathExists(coordinator->journalStore().folderJournalURL(folder->id()).fileSystemPath()));
  EXPECT_EQ(coordinator->activeOperations(), 0);
  EXPECT_TRUE(heldKeys().empty());

  // A record journal published after the reconciliation first looked at the
  // journal directory is found all the same: a pending trash of the other
  // record, published as the reconciliation comes to it.
  coordinator->journalStore().removeJournal(coordinator->journalStore().folderJournalURL(folder->id()));
  record->setAudioFilePath(optionalFileURL(audio));
  library.context().save();
  record_directory::Journal trash;
  trash.version = 4;
  trash.operation = record_directory::Journal::Operation::trash;
  trash.recordID = other->id();
  trash.oldTitle = trash.newTitle = other->title();
  trash.oldDirectoryPath = trash.newDirectoryPath = FileURL::directory(TemporaryRecordLibrary::recordDirectory(*other));
  trash.oldPaths = trash.newPaths = RecordDirectoryPaths(*other);
  trash.oldFolderID = trash.newFolderID = folder->id();
  trash.destinationDeviceID = 1;
  trash.destinationFileID = 2;
  trash.trashedItems = std::vector<record_directory::Journal::TrashedItem>{};
  const std::string journalDirectory =
      parentPath(coordinator->journalStore().folderJournalURL(folder->id()).fileSystemPath());
  fileSystem->clearCalls();
  bool published = false;
  admission->onAsk = [&] {
    if (published || !fileSystem->called("directoryEntries", journalDirectory)) return;
    coordinator->journalStore().writeJournal(trash);
    published = true;
  };
  EXPECT_EQ(reconcile(), std::set<Uuid>{other->id()});
  EXPECT_TRUE(published);
  EXPECT_EQ(coordinator->failures().at(other->id()), RecordDirectoryFailureReason::validation);
  EXPECT_FALSE(coordinator->failures().contains(record->id()));
  EXPECT_TRUE(heldKeys().empty());
}

// The launch reconciliation gives a record's key back in a later visit, and
// takes the next records' keys ahead: still, while it changes a record, that
// record's key is the only one held, each record is republished before the
// next is withdrawn, and the last key goes back at the end.
TEST_F(RecordOperationGateTest, TheLaunchReconciliationChangesARecordHoldingOnlyItsKey) {
  auto second = library.makeRecord("Retro", folder);
  auto third = library.makeRecord("Planning");
  // Only the second has something to settle: its notes carry another name
  // than its file set's.
  const std::string secondDirectory = TemporaryRecordLibrary::recordDirectory(*second);
  const std::string legacyNotes = joinPath(secondDirectory, "Retro notes.md");
  ASSERT_EQ(::rename(fileSystemPathOf(second->notesFilePath())->c_str(), legacyNotes.c_str()), 0);
  second->setNotesFilePath(FileURL::file(legacyNotes));
  library.context().save();
  const std::vector<std::shared_ptr<Record>> records{record, second, third};
  const std::vector<std::shared_ptr<RecordFolder>> folders{outer, folder};
  // At each withdrawal, the keys held.
  std::vector<std::set<RecordArtifactTransactionCoordinator::Key>> heldAtWithdrawal;
  projection->onRetract = [&](const std::vector<Uuid>&) {
    heldAtWithdrawal.push_back(keysHeldNow());
  };
  std::set<Uuid> failed;
  EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    failed = co_await coordinator->reconcilePlacements(records, folders);
  }));
  EXPECT_TRUE(failed.empty());
  // The records with nothing to settle stay in the catalog throughout; the
  // other is withdrawn while its files change, with its key the only one
  // held, and republished before its key goes back.
  std::vector<std::string> transactions;
  for (const auto& call : projection->calls()) {
    if (call.starts_with("retract ") || call.starts_with("changed ")) transactions.push_back(call);
  }
  EXPECT_EQ(transactions, (std::vector<std::string>{"retract " + second->id().uuidString(),
                                                    "changed " + second->id().uuidString()}));
  EXPECT_EQ(heldAtWithdrawal,
            (std::vector{std::set{RecordArtifactTransactionCoordinator::Key::record(second->id())}}));
  EXPECT_EQ(RecordDirectoryPaths(*second).notesFilePath,
            RecordFileSet(secondDirectory, std::nullopt).notesURL.fileSystemPath());
  EXPECT_EQ(coordinator->activeOperations(), 0);
  EXPECT_TRUE(heldKeys().empty());
}

// The visit that takes a record's key takes those of the next records too.
// A folder journal found under a key taken so (one that names that record
// and the next) is settled with every key taken ahead given back first: the
// folder transaction of the settlement takes the keys of all its records.
TEST_F(RecordOperationGateTest, AFolderJournalFoundUnderAKeyTakenAheadIsSettledWithTheOtherKeysGivenBack) {
  auto named = library.makeRecord("Retro", folder);
  auto next = library.makeRecord("Planning", folder);
  FolderJournal journal = settledRename(folder);
  journal.participants.clear();
  for (const auto& participant : {named, next}) {
    FolderJournal::Participant p;
    p.recordID = participant->id();
    p.oldFolderID = p.newFolderID = folder->id();
    p.oldDirectoryPath = p.newDirectoryPath = FileURL::directory(TemporaryRecordLibrary::recordDirectory(*participant));
    p.oldPaths = p.newPaths = RecordDirectoryPaths(*participant);
    struct stat status {};
    ASSERT_EQ(::lstat(p.oldDirectoryPath.fileSystemPath().c_str(), &status), 0);
    p.deviceID = status.st_dev;
    p.fileID = status.st_ino;
    journal.participants.push_back(p);
  }
  // Published as the reconciliation comes to the named record, after the
  // two folders were bound and the first record settled: its key and the
  // next one's were taken with the first record's.
  int asked = 0;
  bool published = false;
  admission->onAsk = [&] {
    if (++asked != 5) return;
    coordinator->journalStore().writeFolderJournal(journal);
    published = true;
  };
  std::vector<std::vector<Uuid>> retracted;
  projection->onRetract = [&](const std::vector<Uuid>& ids) { retracted.push_back(ids); };
  std::set<Uuid> failed;
  const std::vector<std::shared_ptr<Record>> records{record, named, next};
  const std::vector<std::shared_ptr<RecordFolder>> folders{outer, folder};
  EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    failed = co_await coordinator->reconcilePlacements(records, folders);
  }));
  EXPECT_TRUE(published);
  EXPECT_TRUE(failed.empty());
  EXPECT_FALSE(pathExists(coordinator->journalStore().folderJournalURL(folder->id()).fileSystemPath()));
  // Settled under a folder transaction over both records.
  std::vector<Uuid> both{named->id(), next->id()};
  std::sort(both.begin(), both.end(), [](const Uuid& a, const Uuid& b) { return a.uuidString() < b.uuidString(); });
  EXPECT_EQ(std::count(retracted.begin(), retracted.end(), both), 1);
  EXPECT_EQ(coordinator->activeOperations(), 0);
  EXPECT_TRUE(heldKeys().empty());
}

TEST_F(RecordOperationGateTest, AJournalPublishedWhileWaitingForTheKeyIsSettledFirst) {
  const Uuid late = folder->id();
  int retractions = 0;
  projection->onRetract = [&](const std::vector<Uuid>&) {
    // The gate's first taking of the record key: a folder operation
    // journals the record just before the gate looks again.
    if (++retractions == 1) coordinator->journalStore().writeFolderJournal(settledRename(folder));
  };
  EXPECT_FALSE(gate());
  EXPECT_FALSE(pathExists(coordinator->journalStore().folderJournalURL(late).fileSystemPath()));
  // The key was taken, given back for the settlement (which takes it under
  // a folder transaction) and taken again.
  EXPECT_EQ(retractions, 3);
  EXPECT_TRUE(heldKeys().empty());
}

TEST_F(RecordOperationGateTest, APendingTrashReleasesTheKey) {
  record_directory::Journal trash;
  trash.version = 4;
  trash.operation = record_directory::Journal::Operation::trash;
  trash.recordID = record->id();
  trash.oldTitle = trash.newTitle = record->title();
  trash.oldDirectoryPath = trash.newDirectoryPath =
      FileURL::directory(TemporaryRecordLibrary::recordDirectory(*record));
  trash.oldPaths = trash.newPaths = RecordDirectoryPaths(*record);
  trash.oldFolderID = trash.newFolderID = folder->id();
  trash.destinationDeviceID = 1;
  trash.destinationFileID = 2;
  trash.trashedItems = std::vector<record_directory::Journal::TrashedItem>{};
  coordinator->journalStore().writeJournal(trash);
  projection->setFailedTransitions({record->id()});

  EXPECT_EQ(coordinatorErrorIn(gate()), Case::deletionPending);
  EXPECT_EQ(coordinator->activeOperations(), 0);
  EXPECT_TRUE(heldKeys().empty());
  EXPECT_EQ(projection->failedTransitions(), std::set<Uuid>{record->id()});
}

// A journal whose store shows neither state refuses its own records and
// folder for ever, but no other command, and says why.
TEST_F(RecordOperationGateTest, AnUnmatchedFolderJournalBlocksOnlyWhatItNames) {
  auto other = library.makeRecord("Other");
  FolderJournal journal = settledRename(folder);
  coordinator->journalStore().writeFolderJournal(journal);
  // The store then gives the record another audio file than either side.
  record->setAudioFilePath(FileURL::file(joinPath(TemporaryRecordLibrary::recordDirectory(*record), "other.m4a")));
  library.context().save();

  EXPECT_EQ(coordinatorErrorIn(gate()), Case::inconsistentJournal);
  EXPECT_EQ(coordinator->failures().at(record->id()), RecordDirectoryFailureReason::validation);
  EXPECT_TRUE(pathExists(coordinator->journalStore().folderJournalURL(journal.folderID).fileSystemPath()));

  // A folder command on something else goes on.
  bool ran = false;
  FolderCommandTargets otherTargets;
  otherTargets.recordIDs.insert(other->id());
  FolderCommandTargets ownTargets;
  ownTargets.recordIDs.insert(record->id());
  EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    RecordDirectoryCoordinator::FolderCommandBody body = [&]() -> Task<void> {
      ran = true;
      co_return;
    };
    co_await coordinator->runFolderCommand(otherTargets, std::move(body));
  }));
  EXPECT_TRUE(ran);
  // One that names the record is refused.
  ran = false;
  std::exception_ptr refused = testing::runOnMainActor(loop, [&]() -> Task<void> {
    RecordDirectoryCoordinator::FolderCommandBody body = [&]() -> Task<void> {
      ran = true;
      co_return;
    };
    co_await coordinator->runFolderCommand(ownTargets, std::move(body));
  });
  EXPECT_EQ(coordinatorErrorIn(refused), Case::inconsistentJournal);
  EXPECT_FALSE(ran);
  EXPECT_EQ(coordinator->activeOperations(), 0);
}

struct CommandLog {
  std::vector<std::string> order;
  int peak = 0;
  bool firstMayEnd = false;
};

// One folder command whose body logs its start and end; `waits` holds it
// until the test lets it end. Parameters by value: the task outlives the call.
Task<void> loggedCommand(std::shared_ptr<RecordDirectoryCoordinator> coordinator, CommandLog* log, std::string name,
                         bool waits, bool throws, std::exception_ptr* error, bool* done) {
  try {
    // Named first: g++ 12 destroys temporaries of a co_await expression twice.
    RecordDirectoryCoordinator::FolderCommandBody body = [=]() -> Task<void> {
      log->order.push_back(name + " start");
      log->peak = std::max(log->peak, coordinator->activeOperations());
      while (waits && !log->firstMayEnd) {
        // Leave the main actor for a moment so the loop can run the test.
        co_await hopTo(globalExecutor());
        co_await hopTo(MainActor::executor());
      }
      log->order.push_back(name + " end");
      if (throws) throw std::runtime_error("body failed");
    };
    co_await coordinator->runFolderCommand(FolderCommandTargets(), std::move(body));
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
}

TEST_F(RecordOperationGateTest, FolderCommandsRunOneAfterAnother) {
  CommandLog log;
  std::exception_ptr firstError;
  std::exception_ptr secondError;
  bool firstDone = false;
  bool secondDone = false;
  auto first = spawn(TaskPriority::medium, MainActor::executor(), [&]() {
    return loggedCommand(coordinator, &log, "first", true, true, &firstError, &firstDone);
  });
  auto second = spawn(TaskPriority::medium, MainActor::executor(), [&]() {
    return loggedCommand(coordinator, &log, "second", false, false, &secondError, &secondDone);
  });
  // Both pending: the second waits for the key the first holds.
  ASSERT_TRUE(loop.runUntil([&] { return !log.order.empty() && coordinator->activeOperations() == 2; }));
  log.firstMayEnd = true;
  ASSERT_TRUE(loop.runUntil([&] { return firstDone && secondDone; }));
  EXPECT_EQ(log.order, (std::vector<std::string>{"first start", "first end", "second start", "second end"}));
  EXPECT_TRUE(firstError != nullptr);
  EXPECT_FALSE(secondError);
  EXPECT_EQ(coordinator->activeOperations(), 0);
  EXPECT_TRUE(heldKeys().empty());
}

TEST_F(RecordOperationGateTest, OperationsWaitForTheHeldLaunchWork) {
  for (const bool workFails : {false, true}) {
    SCOPED_TRACE(workFails ? "failing work" : "work");
    std::vector<std::string> order;
    std::optional<CheckedContinuation<void>> release;
    bool recordDone = false;
    bool folderDone = false;
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      coordinator->holdOperationsUntil(spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
        co_await withCheckedContinuation<void>([&](CheckedContinuation<void> c) { release = c; });
        order.push_back("work");
        if (workFails) throw std::runtime_error("sweep failed");
      }));
      co_return;
    }));
    (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      Lease lease = co_await coordinator->beginRecordOperation(record);
      order.push_back("record");
      co_await coordinator->transactionCoordinator()->finishRecordTransaction(lease);
      recordDone = true;
    });
    (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      RecordDirectoryCoordinator::FolderCommandBody body = [&]() -> Task<void> {
        order.push_back("folder");
        co_return;
      };
      co_await coordinator->runFolderCommand(RecordDirectoryCoordinator::FolderCommandTargets(), std::move(body));
      folderDone = true;
    });
    ASSERT_TRUE(loop.runUntil([&] { return release.has_value(); }));
    loop.runUntilIdle();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(coordinator->activeOperations(), 2) << "waiting operations count as active";
    EXPECT_TRUE(heldKeys().empty());

    release->resume();
    ASSERT_TRUE(loop.runUntil([&] { return recordDone && folderDone; }));
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.front(), "work");
    EXPECT_EQ(coordinator->activeOperations(), 0);
  }
}

}  // namespace
}  // namespace korvello
