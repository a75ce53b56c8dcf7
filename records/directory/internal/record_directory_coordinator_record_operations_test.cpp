/*
 * Exercises the coordinator's operations against a temporary library with real directories and a
 * real store: renaming, claiming a title, moving, binding folders to directories and settling
 * journals of deletions. Each test prepares rows and files, runs an operation on the main loop and
 * compares the outcome in up to three places: the objects in hand, the store as a new context
 * reads it, and the disk. Failures are provoked through hooks, a saver that throws, refused
 * admission or hand-made journals. Several tests end with a check of the library's invariants,
 * where an empty string means that rows and directories still agree.
 */
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/durable_file_system.h"
#include "core/concurrency/cancellation.h"
#include "core/error_causes.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/testing/capturing_log_sink.h"
#include "platform/store/model_context.h"
#include "records/meeting_title_state.h"
#include "records/post_recording_status.h"
#include "records/record.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/record_folder.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/record_library_invariants.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Case = RecordDirectoryCoordinatorError::Case;
using Hooks = RecordDirectoryCoordinator::Hooks;
using testing::coordinatorErrorIn;
using testing::TemporaryRecordLibrary;

class RecordOperationsTest : public ::testing::Test {
protected:
  // Returns null when the action succeeds, so EXPECT_FALSE(run(...)) expects success and
  // EXPECT_TRUE expects an error.
  std::exception_ptr run(std::function<Task<void>()> action) { return testing::runOnMainActor(loop, std::move(action)); }

  // Overwrites *error on each call, with null on success, so one variable can serve several
  // claims. The result stays empty when the claim throws.
  std::optional<std::string> claim(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator,
                                   const std::shared_ptr<Record>& record, bool condition, std::exception_ptr* error) {
    std::optional<std::string> result;
    *error = run([&]() -> Task<void> {
      result = co_await coordinator->claimAutomaticTitle(record, [condition] { return condition; });
    });
    return result;
  }

  // Reads through a new context, so a change that was set on an object but not saved does not
  // show. The record must still be in the store; "none" stands for a state that has no value.
  std::string storedTitleState(const Uuid& id) {
    store::ModelContext fresh(library.container());
    auto stored = fresh.fetchByID<Record>(id);
    return stored->meetingTitleStateRawValue().value_or("none");
  }

  // Declared before the library and therefore destroyed after it.
  TestMainLoop loop;
  TemporaryRecordLibrary library;
};

// The steps build on each other: the entry stored by the failed user rename is the one that the
// cancelled rename must keep and the declined one must remove.
TEST_F(RecordOperationsTest, RenameKeepsTheFailureEntries) {
  auto folder = library.makeFolder("Team");
  auto record = library.makeRecord("weekly sync", folder);
  bool hookThrows = true;
  Hooks hooks;
  hooks.beforeMove = [&](const Uuid&) {
    if (hookThrows) throw RecordDirectoryCoordinatorError(Case::sourceChanged, "hook");
  };
  // The hook and the admission both follow local flags, so one coordinator, with one set of
  // failure entries, can be switched between the cases.
  bool canStart = false;
  testing::RecordLibraryCoordinatorOptions options;
  options.hooks = hooks;
  options.canStartOperation = std::make_shared<testing::FollowingRecordOperationAdmission>(canStart);
  auto coordinator = library.makeCoordinator(options);

  // Refused: nothing recorded, nothing counted.
  EXPECT_TRUE(holdsException<CancellationError>(run([&] { return coordinator->renameRecord(record, "Other"); })));
  EXPECT_TRUE(coordinator->failures().empty());

  // A user's rename whose move fails: the mapped reason, the record rolled back.
  canStart = true;
  // The hook throws sourceChanged; the caller gets that very case, while the stored entry holds
  // the broader reason validation.
  EXPECT_EQ(coordinatorErrorIn(run([&] { return coordinator->renameRecord(record, "Other"); })), Case::sourceChanged);
  EXPECT_EQ(coordinator->failures().at(record->id()), RecordDirectoryFailureReason::validation);
  EXPECT_EQ(record->title(), "weekly sync");
  EXPECT_EQ(coordinator->activeOperations(), 0);

  // An automatic title cancelled while it runs leaves the entry as it was.
  auto cancelling = [] { throw CancellationError(); return true; };
  // With the hook quiet, the cancellation can come only from the predicate.
  hookThrows = false;
  // These are the states a record has after a successful claim, which is where an automatic rename
  // starts.
  record->setMeetingTitleStateRawValue("attempted");
  record->setPostRecordingStatusRawValue("completed");
  library.context().save();
  EXPECT_TRUE(holdsException<CancellationError>(
      run([&] { return coordinator->renameRecord(record, "Automatic", cancelling); })));
  // Still the reason from the user's rename: the cancellation neither replaced nor cleared it.
  EXPECT_EQ(coordinator->failures().at(record->id()), RecordDirectoryFailureReason::validation);

  // An automatic title whose predicate says no: no change, the entry removed.
  EXPECT_FALSE(run([&] { return coordinator->renameRecord(record, "Automatic", [] { return false; }); }));
  EXPECT_TRUE(coordinator->failures().empty());
  EXPECT_EQ(record->title(), "weekly sync");

  // clearFailure removes an entry and accepts none.
  hookThrows = true;
  // The hook throws again, which puts an entry in place for clearFailure to remove.
  EXPECT_TRUE(run([&] { return coordinator->renameRecord(record, "Other"); }));
  EXPECT_FALSE(run([&] { return coordinator->clearFailure(record); }));
  EXPECT_TRUE(coordinator->failures().empty());
  EXPECT_FALSE(run([&] { return coordinator->clearFailure(record); }));
  EXPECT_EQ(testing::joinedViolations(testing::checkRecordLibraryInvariants(library)), "");
}

// Each row sets a title state and a status, claims once and compares text and state. Only a record
// that is both eligible and completed becomes attempted; the other rows keep their state and yield
// no text.
TEST_F(RecordOperationsTest, ClaimTable) {
  auto coordinator = library.makeCoordinator();
  struct Row {
    const char* name;
    std::optional<std::string> state;
    std::string status;
    // The answer of shouldReadTranscript. It is asked after the claim is saved, so false withholds
    // the text but still leaves the state attempted.
    bool condition;
    bool expectText;
    std::string expectState;
  };
  for (const Row& row : std::vector<Row>{
           {"eligible and completed", "eligible", "completed", true, true, "attempted"},
           {"condition false", "eligible", "completed", false, false, "attempted"},
           {"pending", "eligible", "pending", true, false, "eligible"},
           {"failed", "eligible", "failed", true, false, "eligible"},
           {"manual", "manual", "completed", true, false, "manual"},
           {"no state", std::nullopt, "completed", true, false, "none"},
           {"already attempted", "attempted", "completed", true, false, "attempted"},
       }) {
    SCOPED_TRACE(row.name);
    auto record = library.makeRecord(row.name);
    record->setMeetingTitleStateRawValue(row.state);
    record->setPostRecordingStatusRawValue(row.status);
    // The claim fetches its own copy of the record, so the states must be in the store before it
    // runs.
    library.context().save();
    std::exception_ptr error;
    auto text = claim(coordinator, record, row.condition, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(text.has_value(), row.expectText);
    if (text) {
      // The row's name is also the record's title, which the library writes into the transcript,
      // so each row proves that its own file was read.
      EXPECT_EQ(*text, "Transcript of " + std::string(row.name));
    }
    EXPECT_EQ(storedTitleState(record->id()), row.expectState);
    // The claim sets the state on the fetched copy and on the caller's object; both have to agree.
    EXPECT_EQ(record->meetingTitleStateRawValue().value_or("none"), row.expectState);
  }
}

TEST_F(RecordOperationsTest, ClaimReadsABoundedTranscriptOfTheLibraryOnly) {
  auto coordinator = library.makeCoordinator();
  auto eligible = [&](const char* title) {
    auto record = library.makeRecord(title);
    record->setMeetingTitleStateRawValue("eligible");
    record->setPostRecordingStatusRawValue("completed");
    library.context().save();
    return record;
  };

  // Longer than the limit, with a two-byte character across the cut.
  auto large = eligible("Large");
  // The filler puts the first byte of the two-byte character at index limit - 1, the last one that
  // fits. The buffer is then full and ends in a lone lead byte, so characterBoundary computes
  // limit - 1 + 2 > limit and drops that byte.
  std::string body(RecordDirectoryCoordinator::claimedTranscriptLimit - 1, 'a');
  body += "é and more";
  TemporaryRecordLibrary::writeFile(large->transcriptFilePath()->fileSystemPath(), body);
  std::exception_ptr error;
  auto text = claim(coordinator, large, true, &error);
  EXPECT_FALSE(error);
  ASSERT_TRUE(text);
  // One byte below the limit: the half character is gone and nothing before it was lost.
  EXPECT_EQ(text->size(), RecordDirectoryCoordinator::claimedTranscriptLimit - 1);

  // A transcript path outside "records": refused before anything is read or
  // claimed.
  auto outside = eligible("Outside");
  const std::string elsewhere = joinPath(library.root(), "secret.txt");
  TemporaryRecordLibrary::writeFile(elsewhere, "not for the title service");
  // Only the stored path changes; the record's own directory stays where it was in the library.
  outside->setTranscriptFilePath(FileURL::file(elsewhere));
  library.context().save();
  text = claim(coordinator, outside, true, &error);
  EXPECT_EQ(coordinatorErrorIn(error), Case::invalidPlacement);
  EXPECT_FALSE(text);
  EXPECT_EQ(storedTitleState(outside->id()), "eligible");

  // A record gone from the store.
  auto gone = eligible("Gone");
  {
    // Deleting through a second context leaves the object held by this test in place, so the claim
    // starts from a record that the store no longer has.
    store::ModelContext other(library.container());
    other.deleteModel(other.fetchByID<Record>(gone->id()));
    other.save();
  }
  text = claim(coordinator, gone, true, &error);
  EXPECT_EQ(coordinatorErrorIn(error), Case::recordNotFound);
  EXPECT_EQ(coordinator->activeOperations(), 0);
}

// Adds what moves and folder bindings need: a move that returns its error, and folders that have
// neither a stored directory name nor a directory.
class RelocationTest : public RecordOperationsTest {
protected:
  std::exception_ptr move(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator,
                          const std::shared_ptr<Record>& record, const std::shared_ptr<RecordFolder>& destination,
                          bool reveal = false) {
    // Captured by value, so the action holds its own shared pointers to the coordinator, the
    // record and the destination.
    return run([=] { return coordinator->moveRecord(record, destination, reveal); });
  }

  // A folder made before folders had directories: no binding, no directory.
  std::shared_ptr<RecordFolder> unboundFolder(const char* name, const std::shared_ptr<RecordFolder>& parent = nullptr) {
    auto folder = library.makeFolder(name, parent);
    // Asked for while the folder still has its directory name, which is cleared next.
    const std::string directory = library.folderDirectory(folder);
    folder->setArtifactDirectoryName(std::nullopt);
    library.context().save();
    // rmdir removes only an empty directory, so the folder must not have received records or
    // subfolders yet.
    EXPECT_EQ(::rmdir(directory.c_str()), 0);
    return folder;
  }
};

TEST_F(RelocationTest, MovesTakeAFreeNameAndRevealTheDestination) {
  auto source = library.makeFolder("Inbox");
  auto record = library.makeRecord("Standup", source);
  auto top = library.makeFolder("A");
  auto middle = library.makeFolder("B", top);
  auto deep = library.makeFolder("C", middle);
  // The destination lies three levels deep, so revealing it has to expand A and B as well as C.
  const std::string target = library.folderDirectory(deep);
  // These two take the plain name and the suffix -2, which leaves -3 as the first free name for
  // the record that moves in.
  library.makeRecord("Standup", deep);
  library.makeRecord("Standup", deep);
  auto coordinator = library.makeCoordinator();

  EXPECT_FALSE(move(coordinator, record, deep, true));
  EXPECT_EQ(TemporaryRecordLibrary::recordDirectory(*record), joinPath(target, "2025-03-05-Standup-3"));
  EXPECT_EQ(record->folder()->id(), deep->id());
  // Expansion is checked on the objects here and again through a new context, which shows that it
  // was saved and not just set.
  for (const auto& folder : {top, middle, deep}) EXPECT_TRUE(folder->isExpanded()) << folder->name();
  store::ModelContext fresh(library.container());
  for (const auto& folder : {top, middle, deep}) EXPECT_TRUE(fresh.fetchByID<RecordFolder>(folder->id())->isExpanded());
  EXPECT_EQ(fresh.fetchByID<Record>(record->id())->folder()->id(), deep->id());
  EXPECT_EQ(testing::joinedViolations(testing::checkRecordLibraryInvariants(library)), "");

  // Into the folder it is in: nothing happens; out of every folder: the top level.
  EXPECT_FALSE(move(coordinator, record, deep));
  // The suffix is still -3: a move into the same folder does not look for another free name.
  EXPECT_EQ(TemporaryRecordLibrary::recordDirectory(*record), joinPath(target, "2025-03-05-Standup-3"));
  EXPECT_FALSE(move(coordinator, record, nullptr));
  // Without a destination folder the record's directory lies directly in the records directory.
  EXPECT_EQ(parentPath(TemporaryRecordLibrary::recordDirectory(*record)), library.recordsDirectory());
  EXPECT_EQ(record->folder(), nullptr);
  EXPECT_EQ(testing::joinedViolations(testing::checkRecordLibraryInvariants(library)), "");
}

// Contrasts two failures of the same move. Before the metadata is saved, the move is undone at
// once; after the save, the store already names the destination, so the journal stays and the next
// operation on the record finishes the work.
TEST_F(RelocationTest, AFailedSaveIsRolledBackAndALateFailureCompletedByTheGate) {
  auto source = library.makeFolder("Inbox");
  auto destination = library.makeFolder("Done");
  auto record = library.makeRecord("Standup", source);
  const std::string oldDirectory = TemporaryRecordLibrary::recordDirectory(*record);

  testing::RecordLibraryCoordinatorOptions options;
  // Runs no operation itself. It supplies the transaction coordinator and the steps for the
  // failing one, and its journal store tells where the record's journal would lie.
  auto coordinator = testing::makeLibraryCoordinator(library.container(), FileURL::directory(library.recordsDirectory()),
                                                     FileURL::directory(library.trashDirectory()), options);
  // A coordinator whose saves fail, over the same library.
  auto failing = std::make_shared<RecordDirectoryCoordinator>(
      library.container(), coordinator->transactionCoordinator(), FileURL::directory(library.recordsDirectory()),
      testing::failingSaves("save failed"), coordinator->steps().markdownUpdater(), coordinator->steps().trashItem(), Hooks{},
      std::make_shared<testing::FixedRecordOperationAdmission>(true), nullptr,
      DurableFileSystem::production());
  std::exception_ptr error = move(failing, record, destination);
  EXPECT_TRUE(holdsException<std::runtime_error>(error));
  // The rollback shows in the record's paths, on the disk and in the absence of a journal, so
  // nothing is left for a later gate to do.
  EXPECT_EQ(TemporaryRecordLibrary::recordDirectory(*record), oldDirectory);
  EXPECT_TRUE(pathExists(oldDirectory));
  EXPECT_FALSE(pathExists(coordinator->journalStore().recordJournalURL(record->id()).fileSystemPath()));
  EXPECT_EQ(testing::joinedViolations(testing::checkRecordLibraryInvariants(library)), "");

  // The hook after the save throws: the journal stays; the next gate completes it.
  Hooks hooks;
  // Runs when the store already holds the new folder and paths, too late for the move to be
  // undone.
  hooks.afterMetadataSave = [](const Uuid&) { throw std::runtime_error("after save"); };
  auto throwing = library.makeCoordinator(hooks);
  EXPECT_TRUE(holdsException<std::runtime_error>(move(throwing, record, destination)));
  EXPECT_TRUE(pathExists(coordinator->journalStore().recordJournalURL(record->id()).fileSystemPath()));
  // Acts like a restart: the record is read anew from the reopened store and served by a
  // coordinator that knows nothing of the interrupted move.
  library.reopenStore();
  auto reopened = library.record(record->id());
  auto fresh = library.makeCoordinator();
  EXPECT_FALSE(run([&]() -> Task<void> {
    // Taking the lease and giving it back is the whole operation, so it must be
    // beginRecordOperation that completes the pending journal.
    auto lease = co_await fresh->beginRecordOperation(reopened);
    co_await fresh->transactionCoordinator()->finishRecordTransaction(lease);
  }));
  EXPECT_FALSE(pathExists(fresh->journalStore().recordJournalURL(record->id()).fileSystemPath()));
  EXPECT_EQ(reopened->folder()->name(), "Done");
  EXPECT_EQ(testing::joinedViolations(testing::checkRecordLibraryInvariants(library)), "");
}

// Covers how an unbound folder gets its directory: a new one when its records lie at the top
// level, the one its records already share, or a refusal when neither is clear.
TEST_F(RelocationTest, BindingTable) {
  auto coordinator = library.makeCoordinator();

  // Records lying directly in "records": a new directory is made, records stay.
  auto legacy = unboundFolder("Legacy");
  // Made without a folder, so its directory lies at the top level; setFolder then changes the row
  // and moves nothing on disk.
  auto flat = library.makeRecord("Flat");
  const std::string flatDirectory = TemporaryRecordLibrary::recordDirectory(*flat);
  flat->setFolder(legacy);
  library.context().save();
  EXPECT_FALSE(run([&] { return coordinator->ensureFolderBound(legacy); }));
  EXPECT_EQ(legacy->artifactDirectoryName(), "Legacy");
  EXPECT_TRUE(pathExists(joinPath(library.recordsDirectory(), "Legacy")));
  // Binding gives the folder a directory but does not move the records that lie elsewhere.
  EXPECT_EQ(TemporaryRecordLibrary::recordDirectory(*flat), flatDirectory);
  EXPECT_FALSE(pathExists(coordinator->journalStore().folderJournalURL(legacy->id()).fileSystemPath()));
  store::ModelContext fresh(library.container());
  EXPECT_EQ(fresh.fetchByID<RecordFolder>(legacy->id())->artifactDirectoryName(), "Legacy");

  // Records already in one directory under "records": adopted, no journal.
  auto holder = library.makeFolder("Holder");
  auto adopted = library.makeRecord("Kept", holder);
  auto adopter = unboundFolder("Adopter");
  adopted->setFolder(adopter);
  // Without its directory name Holder no longer claims the directory, so Adopter can take it over.
  // The last refused row below keeps that claim and fails for it.
  holder->setArtifactDirectoryName(std::nullopt);
  library.context().save();
  EXPECT_FALSE(run([&] { return coordinator->ensureFolderBound(adopter); }));
  // The folder takes the name of the directory found on disk, not one made from its own name.
  EXPECT_EQ(adopter->artifactDirectoryName(), "Holder");

  struct Refused {
    const char* name;
    // Builds the case when the loop reaches it, so the directories of one row do not exist before
    // its turn.
    std::function<std::shared_ptr<RecordFolder>()> make;
  };
  for (const Refused& refused : std::vector<Refused>{
           {"spread over two directories",
            [&] {
              auto one = library.makeFolder("One");
              auto two = library.makeFolder("Two");
              auto a = library.makeRecord("A", one);
              auto b = library.makeRecord("B", two);
              auto spread = unboundFolder("Spread");
              a->setFolder(spread);
              b->setFolder(spread);
              // Both names are cleared so that neither directory belongs to another folder; what
              // remains to refuse is that the records lie in two places.
              one->setArtifactDirectoryName(std::nullopt);
              two->setArtifactDirectoryName(std::nullopt);
              library.context().save();
              return spread;
            }},
           {"a reserved name in other case",
            [&] {
              const std::string reserved = joinPath(library.recordsDirectory(), ".Recording-Staging");
              EXPECT_EQ(::mkdir(reserved.c_str(), 0700), 0);
              auto record = library.makeRecord("Staged");
              const std::string from = TemporaryRecordLibrary::recordDirectory(*record);
              const std::string to = joinPath(reserved, lastPathComponent(from));
              // The directory is moved by hand and the paths in the row are rewritten to match.
              // The record is therefore consistent, and only the name of the directory that holds
              // it is in question.
              EXPECT_EQ(::rename(from.c_str(), to.c_str()), 0);
              RecordDirectoryCoordinator::Steps::applyTitleAndPaths(
                  record->title(), RecordDirectoryPaths(*record).rebased(from, to, *DurableFileSystem::production()), *record);
              auto folder = unboundFolder("Reserved");
              record->setFolder(folder);
              library.context().save();
              return folder;
            }},
           {"a directory bound to another folder",
            [&] {
              // Bound keeps its directory name while its record is handed to Claimer, so the
              // shared directory already has an owner.
              auto bound = library.makeFolder("Bound");
              auto record = library.makeRecord("Claimed", bound);
              auto folder = unboundFolder("Claimer");
              record->setFolder(folder);
              library.context().save();
              return folder;
            }},
       }) {
    SCOPED_TRACE(refused.name);
    auto folder = refused.make();
    EXPECT_EQ(coordinatorErrorIn(run([&] { return coordinator->ensureFolderBound(folder); })), Case::invalidPlacement);
    // A refusal must leave the folder unbound, not half bound.
    EXPECT_EQ(folder->artifactDirectoryName(), std::nullopt);
  }
}

// Checks that a binding which fails after its journal is written is undone completely: no
// directory, no journal and no name on the folder. The same folder can then be bound by a later
// move.
TEST_F(RelocationTest, AThrowingHookAfterTheBindingJournalRemovesTheDirectory) {
  Hooks hooks;
  hooks.afterJournal = [](const Uuid&) { throw std::runtime_error("after journal"); };
  auto coordinator = library.makeCoordinator(hooks);
  auto legacy = unboundFolder("Legacy");
  EXPECT_TRUE(holdsException<std::runtime_error>(run([&] { return coordinator->ensureFolderBound(legacy); })));
  EXPECT_FALSE(pathExists(joinPath(library.recordsDirectory(), "Legacy")));
  EXPECT_FALSE(pathExists(coordinator->journalStore().folderJournalURL(legacy->id()).fileSystemPath()));
  EXPECT_EQ(legacy->artifactDirectoryName(), std::nullopt);

  // A move into an unbound folder binds it first.
  auto plain = library.makeCoordinator();
  auto record = library.makeRecord("Standup");
  EXPECT_FALSE(move(plain, record, legacy));
  // The folder was still unbound, so the directory Legacy can only come from the move itself.
  EXPECT_EQ(parentPath(TemporaryRecordLibrary::recordDirectory(*record)),
            joinPath(library.recordsDirectory(), "Legacy"));
  EXPECT_EQ(testing::joinedViolations(testing::checkRecordLibraryInvariants(library)), "");
}

// Writes trash journals by hand for three records, runs settleCommittedDeletions once and checks
// each journal's fate. What decides is whether the row still exists and whether the listed item
// still lies at its path.
TEST_F(RecordOperationsTest, CommittedTrashJournals) {
  testing::CapturingLogSink logs;
  auto coordinator = library.makeCoordinator();
  // Describes a deletion whose item is already marked as trashed. Old and new title, directory and
  // paths are equal because a deletion renames nothing. The directory and the item must exist at
  // this point, since lstat supplies the device and file numbers that identify them.
  auto journalFor = [&](const std::shared_ptr<Record>& record, const std::string& item) {
    record_directory::Journal trash;
    trash.version = 4;
    trash.operation = record_directory::Journal::Operation::trash;
    trash.recordID = record->id();
    trash.oldTitle = trash.newTitle = record->title();
    trash.oldDirectoryPath = trash.newDirectoryPath =
        FileURL::directory(TemporaryRecordLibrary::recordDirectory(*record));
    trash.oldPaths = trash.newPaths = RecordDirectoryPaths(*record);
    struct stat status {};
    EXPECT_EQ(::lstat(trash.oldDirectoryPath.fileSystemPath().c_str(), &status), 0);
    trash.destinationDeviceID = status.st_dev;
    trash.destinationFileID = status.st_ino;
    // Reuses the same status buffer, so the directory's numbers have to be copied out before this
    // call.
    EXPECT_EQ(::lstat(item.c_str(), &status), 0);
    trash.trashedItems = std::vector<record_directory::Journal::TrashedItem>{
        {item, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), false,
         record_directory::Journal::TrashedItem::State::trashed}};
    coordinator->journalStore().writeJournal(trash);
    return trash;
  };
  auto deleteRow = [&](const std::shared_ptr<Record>& record) {
    library.context().deleteModel(record);
    library.context().save();
  };
  // Removes the entries of a directory except the one to keep; an empty keep matches none, so
  // everything goes. It handles plain files only, because unlink does not remove directories. A
  // failed ASSERT leaves just this lambda, not the test.
  auto emptyDirectoryBut = [](const std::string& directory, const std::string& keep) {
    for (const auto& name : directoryEntryNames(directory)) {
      if (joinPath(directory, name) != keep) {
        ASSERT_EQ(::unlink(joinPath(directory, name).c_str()), 0);
      }
    }
  };

  // Still in the store: untouched.
  auto living = library.makeRecord("Living");
  // The row is not deleted, so the deletion does not count as committed and the journal must stay.
  auto livingJournal = journalFor(living, living->notesFilePath()->fileSystemPath());
  // Gone, its item still in place: logged and kept, the others go on.
  auto stuck = library.makeRecord("Stuck");
  auto stuckJournal = journalFor(stuck, stuck->notesFilePath()->fileSystemPath());
  // The kept file is the item the journal calls trashed. Its presence contradicts the journal,
  // which is what makes this case stuck.
  emptyDirectoryBut(stuckJournal.oldDirectoryPath.fileSystemPath(), stuck->notesFilePath()->fileSystemPath());
  deleteRow(stuck);
  // Gone, its item in the Trash: the journal and the emptied directory go.
  auto done = library.makeRecord("Done");
  auto doneJournal = journalFor(done, done->notesFilePath()->fileSystemPath());
  // Runs after the journal has recorded the file's numbers; with the item gone from its path, the
  // journal's claim holds.
  emptyDirectoryBut(doneJournal.oldDirectoryPath.fileSystemPath(), "");
  deleteRow(done);

  // The stuck journal does not surface as an error here; it shows only in the log, so one bad case
  // does not stop the rest.
  EXPECT_FALSE(run([&] { return coordinator->settleCommittedDeletions(); }));
  EXPECT_TRUE(pathExists(coordinator->journalStore().recordJournalURL(livingJournal.recordID).fileSystemPath()));
  EXPECT_TRUE(pathExists(coordinator->journalStore().recordJournalURL(stuckJournal.recordID).fileSystemPath()));
  // The log entry has to name the journal's path, which tells a reader which deletion is
  // unfinished.
  EXPECT_TRUE(logs.contains(coordinator->journalStore().recordJournalURL(stuckJournal.recordID).fileSystemPath(),
                            LogLevel::error));
  EXPECT_FALSE(pathExists(coordinator->journalStore().recordJournalURL(doneJournal.recordID).fileSystemPath()));
  // The directory was already empty; settling removes it together with the journal.
  EXPECT_FALSE(pathExists(doneJournal.oldDirectoryPath.fileSystemPath()));
  EXPECT_EQ(coordinator->activeOperations(), 0);
}

}  // namespace
}  // namespace korvello
