/*
 * Runs the folder journal steps against a temporary library, with journals built by hand instead
 * of by a real operation. The tests put the directories and the store separately into a state in
 * which an operation may have stopped, call recovery or a single step, and then check the returned
 * decision, the directories left on disk and whether the journal file remains. FolderJournalTest
 * supplies a rename, and FolderCreateJournalTest adds creations, which one test turns into
 * deletions by swapping their sides. Journals have to be built before the directories are moved,
 * because they record the identities found at the old paths. Store changes have to be saved before
 * recovery, which reads through a context of its own.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/durable_file_system.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/testing/capturing_log_sink.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/testing/case_folding_record_directory_file_system.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Case = RecordDirectoryCoordinatorError::Case;
using FolderJournal = record_directory::FolderJournal;
using Identity = DurableDirectoryOperations::Identity;
using testing::coordinatorErrorOf;
using testing::TemporaryRecordLibrary;

// Uses lstat, so a link would give its own identity and not that of its target. A failed call
// marks the test as failed but still returns a value.
Identity identityOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// A library with one top-level folder "Team" holding one record, and the
// version-4 journal of renaming that folder to `newName`.
class FolderJournalTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder = lib().makeFolder("Team");
    record = lib().makeRecord("Standup", folder);
    coordinator = lib().makeCoordinator();
  }

  // Call this while the directory still carries its old name: the identities of the folder and the
  // record are read from there. Nothing is written to disk until publish.
  FolderJournal renameJournal(const std::string& newName, bool caseOnly = false) {
    FolderJournal j;
    j.version = 4;
    j.operation = FolderJournal::Operation::rename;
    j.folderID = folder->id();
    j.oldFolderExists = j.newFolderExists = true;
    j.oldName = "Team";
    j.newName = newName;
    j.oldBinding = "Team";
    j.newBinding = newName;
    j.oldParentPath = joinPath(lib().recordsDirectory(), "Team");
    j.newParentPath = joinPath(lib().recordsDirectory(), newName);
    // Only a case-only journal has an intermediate path, and it is what leads the rollback into
    // its special branch.
    if (caseOnly) j.intermediateParentPath = joinPath(lib().recordsDirectory(), ".record-folder-case-x");
    const Identity parent = identityOf(*j.oldParentPath);
    j.parentDeviceID = parent.deviceID;
    j.parentFileID = parent.fileID;
    // A rename leaves the folder where it is in the tree, so parent and placements are the same on
    // both sides, and the sides differ in name, binding and paths.
    j.oldParentID = j.newParentID = std::nullopt;
    j.oldPlacements = j.newPlacements = std::vector{RecordDirectoryCoordinator::Steps::placement(*folder)};
    FolderJournal::Participant p;
    p.recordID = record->id();
    p.oldFolderID = p.newFolderID = folder->id();
    p.oldDirectoryPath = FileURL::directory(TemporaryRecordLibrary::recordDirectory(*record));
    // The record directory keeps its own name and only the part above it changes, from "Team" to
    // the new name.
    p.newDirectoryPath = FileURL::directory(joinPath(*j.newParentPath, p.oldDirectoryPath.lastPathComponent()));
    p.oldPaths = RecordDirectoryPaths(*record);
    // These paths serve twice: saveNewState writes them into the record, and recovery compares the
    // stored record with them. They must therefore be the ones valid after the move.
    p.newPaths = p.oldPaths.rebased(p.oldDirectoryPath.fileSystemPath(), p.newDirectoryPath.fileSystemPath(), *DurableFileSystem::production())
                    .relocated(p.newDirectoryPath.fileSystemPath(), lib().recordsDirectory());
    const Identity directory = identityOf(p.oldDirectoryPath.fileSystemPath());
    p.deviceID = directory.deviceID;
    p.fileID = directory.fileID;
    j.participants = {p};
    return j;
  }

  // Only writes the journal; the directories and the store stay as they are.
  void publish(const FolderJournal& journal) { coordinator->journalStore().writeFolderJournal(journal); }

  // Moves the folder directory as the operation would.
  void moveDirectory(const std::string& from, const std::string& to) {
    // A failed assertion in a helper returns from the helper alone, so the test itself would go
    // on.
    ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from;
  }

  // Writes the new state into the store as the operation's save would.
  void saveNewState(const FolderJournal& journal) {
    folder->setArtifactDirectoryName(*journal.newBinding);
    folder->setName(*journal.newName);
    RecordDirectoryCoordinator::Steps::applyTitleAndPaths(record->title(), journal.participants[0].newPaths, *record);
    // Without the save, recovery would still see the old state, because it fetches through a
    // separate context.
    lib().context().save();
  }

  std::string journalFile() { return coordinator->journalStore().folderJournalURL(folder->id()).fileSystemPath(); }

  TemporaryRecordLibrary& lib() { return *owned; }
  // Gives a test with several rows a new library for each. The objects obtained from the old
  // library are released before it is replaced, and SetUp is called by hand because the framework
  // runs it only once per test.
  void reset() {
    coordinator.reset();
    record.reset();
    folder.reset();
    owned = std::make_unique<TemporaryRecordLibrary>();
    SetUp();
  }

  // Declared first and so destroyed last, after the coordinator and the model objects that came
  // from it. The initializer has run by the time SetUp uses the library.
  std::unique_ptr<TemporaryRecordLibrary> owned = std::make_unique<TemporaryRecordLibrary>();
  std::shared_ptr<RecordFolder> folder;
  std::shared_ptr<Record> record;
  std::shared_ptr<RecordDirectoryCoordinator> coordinator;
};

// Store state x disk state (before, during, after the move) for a rename.
TEST_F(FolderJournalTest, RenameRecoveryFollowsTheStore) {
  struct Case_ {
    const char* name;
    bool moved;
    bool stored;
    bool expectCompleted;
  };
  // In the first two rows the directory is in different places but the store is old, so both are
  // undone. Only the saved state in the third row leads to completion.
  for (const Case_& c : {Case_{"old store, nothing moved", false, false, false},
                         Case_{"old store, directory moved", true, false, false},
                         Case_{"new store, directory moved", true, true, true}}) {
    SCOPED_TRACE(c.name);
    // Recovery changes the directories and removes the journal, so no row can start from what the
    // previous one left.
    reset();
    FolderJournal journal = renameJournal("Crew");
    publish(journal);
    if (c.moved) moveDirectory(*journal.oldParentPath, *journal.newParentPath);
    if (c.stored) saveNewState(journal);
    EXPECT_EQ(coordinator->steps().recoverFolderOperation(journal), c.expectCompleted);
    EXPECT_FALSE(pathExists(journalFile()));
    const std::string expected = c.expectCompleted ? *journal.newParentPath : *journal.oldParentPath;
    // The record directory travels inside the folder directory, so it must turn up below whichever
    // name won.
    EXPECT_TRUE(pathExists(joinPath(expected, journal.participants[0].oldDirectoryPath.lastPathComponent())));
    EXPECT_FALSE(pathExists(c.expectCompleted ? *journal.oldParentPath : *journal.newParentPath));
  }
}

// "Elsewhere" is neither the old binding "Team" nor the new one "Crew", so neither side matches
// and recovery must throw without removing the journal.
TEST_F(FolderJournalTest, NeitherSideKeepsTheJournal) {
  FolderJournal journal = renameJournal("Crew");
  publish(journal);
  // Another route changed the folder's binding.
  folder->setArtifactDirectoryName("Elsewhere");
  lib().context().save();
  // Caught by its own type, which tells an unmatched store apart from other errors that carry the
  // same case.
  try {
    coordinator->steps().recoverFolderOperation(journal);
    ADD_FAILURE() << "no error";
  } catch (const UnmatchedFolderJournalError& error) {
    EXPECT_EQ(error.errorCase(), Case::inconsistentJournal);
  }
  EXPECT_TRUE(pathExists(journalFile()));

  // A deleted participant fails both sides as well.
  folder->setArtifactDirectoryName("Team");
  lib().context().save();
  // With the binding back to "Team" the folder fits the old side again, so the unknown record
  // alone is what makes the match fail. The change is made to the journal in memory, the one
  // handed to recovery.
  journal.participants[0].recordID = Uuid::random();
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->steps().recoverFolderOperation(journal); }),
            Case::inconsistentJournal);
}

TEST_F(FolderJournalTest, SideVerificationRejectsIncoherentJournals) {
  const auto folders = lib().context().fetch<RecordFolder>();
  FolderJournal journal = renameJournal("Crew");
  // The intact journal has to pass on both sides first; otherwise the failures below would prove
  // nothing about the single change each of them makes.
  coordinator->steps().verifyFolderJournalSide(journal, folders, false);
  coordinator->steps().verifyFolderJournalSide(journal, folders, true);

  struct Broken {
    const char* name;
    std::function<void(FolderJournal&)> change;
  };
  // The first entry turns the path into one ending in "CrewX" while the binding stays "Crew", so
  // the derived directory differs. The placement under itself is already caught by the comparison
  // with the side's parent, which is absent, before the parent chains are walked.
  for (const Broken& b : std::vector<Broken>{
           {"path differs in case only", [](FolderJournal& j) { j.newParentPath = *j.newParentPath + "X"; }},
           {"no placements", [](FolderJournal& j) { j.newPlacements.reset(); }},
           {"placement under itself", [&](FolderJournal& j) { (*j.newPlacements)[0].parentID = folder->id(); }},
           {"negative sort index", [](FolderJournal& j) { (*j.newPlacements)[0].sortIndex = -1; }},
           {"participant outside its folder",
            [&](FolderJournal& j) {
              // Puts the record directly into the records directory although its new folder is
              // still the renamed one.
              j.participants[0].newDirectoryPath =
                  FileURL::directory(joinPath(lib().recordsDirectory(), "2025-03-05-Standup"));
            }},
       }) {
    SCOPED_TRACE(b.name);
    // Each change works on a fresh copy, so that the faults do not add up.
    FolderJournal broken = journal;
    b.change(broken);
    EXPECT_EQ(coordinatorErrorOf([&] { coordinator->steps().verifyFolderJournalSide(broken, folders, true); }),
              Case::inconsistentJournal);
  }

  auto records = lib().context().fetch<Record>();
  // Nothing was saved in the new state, so the record matches the old side. One altered path out
  // of the seven is then enough to lose the match.
  EXPECT_TRUE(RecordDirectoryCoordinator::Steps::participantMatchesStore(journal.participants[0], records, false));
  FolderJournal::Participant changed = journal.participants[0];
  changed.oldPaths.audioFilePath = *changed.oldPaths.audioFilePath + "x";
  EXPECT_FALSE(RecordDirectoryCoordinator::Steps::participantMatchesStore(changed, records, false));
}

// A case-only rename on the real file system, interrupted after its first
// step (the directory at the intermediate name), goes back to the old name.
TEST_F(FolderJournalTest, CaseOnlyRenameInterruptedAfterTheFirstStepRollsBack) {
  // "Team" to "team" with an intermediate path, so the rollback looks for exact names in the
  // listing.
  FolderJournal journal = renameJournal("team", true);
  publish(journal);
  // Leaves the directory at the intermediate name. The store still has "Team", so recovery renames
  // the directory straight back to the old name.
  moveDirectory(*journal.oldParentPath, *journal.intermediateParentPath);
  EXPECT_FALSE(coordinator->steps().recoverFolderOperation(journal));
  EXPECT_TRUE(pathExists(*journal.oldParentPath));
  EXPECT_FALSE(pathExists(*journal.intermediateParentPath));
  EXPECT_FALSE(pathExists(journalFile()));
}

// The same on a volume that ignores case, where old and new reach one
// directory.
TEST_F(FolderJournalTest, CaseOnlyRollbackOnACaseInsensitiveVolume) {
  auto fileSystem = std::make_shared<testing::CaseFoldingRecordDirectoryFileSystem>(FileURL::directory(lib().recordsDirectory()));
  // Replaces the fixture's coordinator, so the journal and the recovery below go through the file
  // system that folds case.
  coordinator = lib().makeCoordinator({}, fileSystem);
  FolderJournal journal = renameJournal("team", true);
  publish(journal);
  moveDirectory(*journal.oldParentPath, *journal.intermediateParentPath);
  // The second half of the rename, so the directory now carries the new name "team". The rollback
  // then has to take the longer way, back through the intermediate name.
  ASSERT_NO_THROW(fileSystem->renameWithoutReplacing(FileURL::directory(*journal.intermediateParentPath),
                                                     FileURL::directory(*journal.newParentPath)));
  EXPECT_FALSE(coordinator->steps().recoverFolderOperation(journal));
  // On such a volume either spelling would satisfy a plain existence check, so the listed name is
  // compared exactly.
  EXPECT_TRUE(coordinator->durableOperations().nameIsListedExactly(*journal.oldParentPath));
}

class FolderCreateJournalTest : public FolderJournalTest {
protected:
  // The journal of creating top-level folder "New" (no participants).
  FolderJournal createJournal(const Uuid& id) {
    // Also makes the directory "New" on disk, because the journal needs its identity. A second
    // call fails while that directory still exists, so it has to be gone before the next journal
    // is built.
    FolderJournal j;
    j.version = 4;
    j.operation = FolderJournal::Operation::create;
    j.folderID = id;
    j.oldFolderExists = false;
    j.newFolderExists = true;
    j.newName = "New";
    j.newBinding = "New";
    j.newParentPath = joinPath(lib().recordsDirectory(), "New");
    const Identity made = coordinator->steps().createDirectoryDurably(*j.newParentPath, lib().recordsDirectory());
    j.parentDeviceID = made.deviceID;
    j.parentFileID = made.fileID;
    // Empty but present: the side check rejects a journal whose placements are absent, even for a
    // folder that does not exist on that side.
    j.oldPlacements = std::vector<FolderJournal::Placement>{};
    j.newPlacements = std::vector<FolderJournal::Placement>{{id, std::nullopt, 1, false}};
    return j;
  }
};

TEST_F(FolderCreateJournalTest, CreateAndDeleteDecisions) {
  // Never saved: the empty directory goes, the journal goes.
  const Uuid unsaved = Uuid::random();
  // No folder with this identifier is stored. The absent binding differs from "New" but fits the
  // old side, so the creation is undone.
  FolderJournal create = createJournal(unsaved);
  publish(create);
  EXPECT_FALSE(coordinator->steps().recoverFolderOperation(create));
  EXPECT_FALSE(pathExists(*create.newParentPath));
  EXPECT_FALSE(pathExists(coordinator->journalStore().folderJournalURL(unsaved).fileSystemPath()));

  // An unexpected file keeps the directory, without an error.
  create = createJournal(unsaved);
  publish(create);
  TemporaryRecordLibrary::writeFile(joinPath(*create.newParentPath, "stray.txt"), "x");
  // Keeping a directory that is not empty does not count as a failed rollback, so the result is
  // the same as before.
  EXPECT_FALSE(coordinator->steps().recoverFolderOperation(create));
  EXPECT_TRUE(pathExists(*create.newParentPath));
  // Cleared by hand, or the next createJournal would find the name occupied.
  ASSERT_EQ(::unlink(joinPath(*create.newParentPath, "stray.txt").c_str()), 0);
  ASSERT_EQ(::rmdir(create.newParentPath->c_str()), 0);

  // Saved: completed.
  create = createJournal(unsaved);
  publish(create);
  // Identifier, binding and absent parent agree with the journal's new side, which is all that
  // recovery compares for a journal without participants.
  lib().context().insert(std::make_shared<RecordFolder>(
      RecordFolder::InitialValues{.id = unsaved, .name = "New", .artifactDirectoryName = "New", .sortIndex = 1}));
  lib().context().save();
  EXPECT_TRUE(coordinator->steps().recoverFolderOperation(create));
  EXPECT_TRUE(pathExists(*create.newParentPath));
  EXPECT_FALSE(pathExists(coordinator->journalStore().folderJournalURL(unsaved).fileSystemPath()));
}

// A creation that had moved a record into the new folder's directory when it
// was interrupted, before the store was saved: the record goes back and the
// emptied folder directory goes.
TEST_F(FolderCreateJournalTest, CreateWithAMovedParticipantRollsBack) {
  // The record is in no folder, so its old side lies directly in the records directory and
  // oldFolderID stays unset.
  auto loose = lib().makeRecord("Loose");
  const Uuid id = Uuid::random();
  FolderJournal create = createJournal(id);
  FolderJournal::Participant p;
  p.recordID = loose->id();
  p.newFolderID = id;
  p.oldDirectoryPath = FileURL::directory(TemporaryRecordLibrary::recordDirectory(*loose));
  p.newDirectoryPath = FileURL::directory(joinPath(*create.newParentPath, p.oldDirectoryPath.lastPathComponent()));
  p.oldPaths = RecordDirectoryPaths(*loose);
  p.newPaths = p.oldPaths.rebased(p.oldDirectoryPath.fileSystemPath(), p.newDirectoryPath.fileSystemPath(), *DurableFileSystem::production());
  const Identity directory = identityOf(p.oldDirectoryPath.fileSystemPath());
  p.deviceID = directory.deviceID;
  p.fileID = directory.fileID;
  create.participants = {p};
  publish(create);
  // Moves the record directory without saving the record, as if the operation had stopped between
  // the two steps.
  moveDirectory(p.oldDirectoryPath.fileSystemPath(), p.newDirectoryPath.fileSystemPath());

  EXPECT_FALSE(coordinator->steps().recoverFolderOperation(create));
  // The unsaved record still gives its old path, so the file can only be found there if the
  // directory came back.
  EXPECT_TRUE(pathExists(loose->notesFilePath()->fileSystemPath()));
  // The folder directory can go only because the record left it first; in the opposite order it
  // would have been kept as not empty.
  EXPECT_FALSE(pathExists(*create.newParentPath));
  EXPECT_FALSE(pathExists(coordinator->journalStore().folderJournalURL(id).fileSystemPath()));
}

TEST_F(FolderCreateJournalTest, DeleteJournalCompletionAndRollback) {
  testing::CapturingLogSink logs;
  const Uuid id = Uuid::random();
  // Turns a creation into a deletion by swapping the sides. The identity is not swapped, as it
  // describes the one directory, which now belongs to the old side. The parents need no swap,
  // being absent on both.
  auto makeDelete = [&] {
    FolderJournal j = createJournal(id);
    j.operation = FolderJournal::Operation::delete_;
    std::swap(j.oldFolderExists, j.newFolderExists);
    std::swap(j.oldName, j.newName);
    std::swap(j.oldBinding, j.newBinding);
    std::swap(j.oldParentPath, j.newParentPath);
    std::swap(j.oldPlacements, j.newPlacements);
    return j;
  };
  // Folder row gone: completed, the emptied directory removed.
  FolderJournal deletion = makeDelete();
  publish(deletion);
  // The folder was not inserted into the store, which therefore looks as it does after a saved
  // deletion.
  EXPECT_TRUE(coordinator->steps().recoverFolderOperation(deletion));
  EXPECT_FALSE(pathExists(*deletion.oldParentPath));

  // Folder row gone, a file left inside: the directory stays and the folder's identifier is logged,
  // never its directory, which carries the folder's name.
  deletion = makeDelete();
  publish(deletion);
  TemporaryRecordLibrary::writeFile(joinPath(*deletion.oldParentPath, "left.txt"), "x");
  // Still counts as completed, and the journal goes, although the directory could not be removed.
  EXPECT_TRUE(coordinator->steps().recoverFolderOperation(deletion));
  EXPECT_TRUE(pathExists(joinPath(*deletion.oldParentPath, "left.txt")));
  EXPECT_FALSE(pathExists(coordinator->journalStore().folderJournalURL(id).fileSystemPath()));
  EXPECT_TRUE(logs.contains(id.uuidString(), LogLevel::error));
  EXPECT_FALSE(logs.contains(lastPathComponent(*deletion.oldParentPath)));
  // Makes room for the directory that the next makeDelete creates under the same name.
  ASSERT_EQ(::unlink(joinPath(*deletion.oldParentPath, "left.txt").c_str()), 0);
  ASSERT_EQ(::rmdir(deletion.oldParentPath->c_str()), 0);

  // Folder row still there: rolled back, the folder and its directory stay.
  deletion = makeDelete();
  publish(deletion);
  // The stored row with the binding "New" fits the old side, so the deletion is undone. That
  // leaves the directory as it is and removes only the journal.
  lib().context().insert(std::make_shared<RecordFolder>(
      RecordFolder::InitialValues{.id = id, .name = "New", .artifactDirectoryName = "New", .sortIndex = 1}));
  lib().context().save();
  EXPECT_FALSE(coordinator->steps().recoverFolderOperation(deletion));
  EXPECT_TRUE(pathExists(*deletion.oldParentPath));
  EXPECT_FALSE(pathExists(coordinator->journalStore().folderJournalURL(id).fileSystemPath()));
}

TEST_F(FolderJournalTest, StepPrimitives) {
  // No journal directory yet: false, and it is not created.
  EXPECT_FALSE(coordinator->journalStore().folderJournalExists(folder->id()));
  EXPECT_FALSE(pathExists(lib().journalDirectory()));

  // The fixture's own folder directory occupies the name. The refused creation must leave the
  // record inside it untouched.
  const std::string taken = joinPath(lib().recordsDirectory(), "Team");
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->steps().createDirectoryDurably(taken, lib().recordsDirectory()); }),
            Case::destinationOccupied);
  EXPECT_TRUE(pathExists(TemporaryRecordLibrary::recordDirectory(*record)));

  // A completed move whose participant directory has another inode.
  FolderJournal journal = renameJournal("Crew");
  publish(journal);
  moveDirectory(*journal.oldParentPath, *journal.newParentPath);
  saveNewState(journal);
  // Changed only in the journal in memory. The folder's own identity still matches, so the error
  // must come from the participant's check, and it comes before the journal is removed.
  journal.participants[0].fileID += 1;
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->steps().completeFolderJournal(journal); }), Case::sourceChanged);
  EXPECT_TRUE(pathExists(journalFile()));

  // Removing a made directory that was replaced.
  const std::string made = joinPath(lib().recordsDirectory(), "Made");
  Identity identity = coordinator->steps().createDirectoryDurably(made, lib().recordsDirectory());
  // An identity that no longer fits stands for a replaced directory. The directory is empty, so
  // without the identity check it would simply be removed.
  identity.fileID += 1;
  // Passing an Identity selects the overload that checks it; a string would select the one that
  // compares the parent path.
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->steps().removeDirectoryIfEmpty(made, identity); }),
            Case::sourceChanged);
}

}  // namespace
}  // namespace korvello
