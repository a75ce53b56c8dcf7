/*
 * Puts a temporary library on disk into the states an interrupted operation leaves behind, then
 * settles the record and checks what became of its journal, files, title and paths. The
 * interruption is staged either by a hook that throws in the middle of a rename or by a journal
 * written by hand next to matching changes on disk. Where the outcome must hold for the next
 * launch, the store is reopened, so that only saved state counts. A backup that merely records its
 * calls shows whether and why materials were to be backed up. Later tests call the layout checks
 * and the name migration directly.
 */
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/durable_file_system.h"
#include "core/concurrency/main_actor.h"
#include "core/durable_write.h"
#include "core/error_causes.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_placement_steps.h"
#include "records/record_folder.h"
#include "records/testing/file_identity.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/record_library_invariants.h"
#include "records/testing/scripted_record_directory_file_system.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Case = RecordDirectoryCoordinatorError::Case;
using Journal = record_directory::Journal;
using Hooks = RecordDirectoryCoordinator::Hooks;
using testing::checkRecordLibraryInvariants;
using testing::coordinatorErrorIn;
using testing::coordinatorErrorOf;
using testing::TemporaryRecordLibrary;


// Records the backups asked for.
class RecordingBackup final : public RecordMaterialsBackingUp {
public:
  // One request, with the journal directory flattened to a path that is empty when none was given.
  // The defaulted equality lets a test compare a whole request at once.
  struct Call {
    Uuid recordID;
    std::string reason;
    std::string journalDirectory;
    friend bool operator==(const Call&, const Call&) = default;
  };
  // Copies no file. The call is stored before the name is built, so the first request returns
  // "backup-1". The list of chosen files is ignored.
  std::string backUpRecordMaterials(const Record& record, std::string_view reason,
                                    const std::optional<FileURL>& journalDirectory,
                                    const std::optional<std::vector<std::string>>&) override {
    calls.push_back({record.id(), std::string(reason), journalDirectory ? journalDirectory->fileSystemPath() : ""});
    return "backup-" + std::to_string(calls.size());
  }
  // In the order of the requests; the migration test relies on it to tell the backup before the
  // copying from the one before the renaming.
  std::vector<Call> calls;
};

// Runs coordinator operations to their end on the main actor and hands back what they threw. A
// null pointer means success, so EXPECT_FALSE around such a call states that it succeeded and
// ASSERT_TRUE that it was stopped as planned.
class RecordSettlementTest : public ::testing::Test {
protected:
  std::exception_ptr settle(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator,
                            const std::shared_ptr<Record>& record) {
    return testing::runOnMainActor(loop, [=] { return coordinator->settleRecord(record); });
  }
  std::exception_ptr rename(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator,
                            const std::shared_ptr<Record>& record, const std::string& title) {
    return testing::runOnMainActor(loop, [=] { return coordinator->renameRecordDirectory(record, title); });
  }
  // Must match the name the journal store gives a record's journal: the tests look for the file
  // here, and one plants an unreadable journal at this path.
  std::string journalOf(const Record& record) const {
    return joinPath(library.journalDirectory(), record.id().lowercaseString() + ".json");
  }
  // Each coordinator made here shares the fixture's backup, so requests made through a hooked
  // coordinator are counted together with those of the plain one.
  std::shared_ptr<RecordDirectoryCoordinator> coordinatorWith(Hooks hooks) {
    testing::RecordLibraryCoordinatorOptions options;
    options.hooks = std::move(hooks);
    options.transitionBackup = backup;
    return library.makeCoordinator(std::move(options));
  }
  // Sorted, since a directory lists its entries in no fixed order.
  static std::vector<std::string> entryNames(const std::string& directory) {
    auto names = directoryEntryNames(directory);
    std::sort(names.begin(), names.end());
    return names;
  }

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  std::shared_ptr<RecordingBackup> backup = std::make_shared<RecordingBackup>();
  // Has to stay below the library and the backup: members are initialised in the order of
  // declaration, and this initialiser uses both through coordinatorWith.
  std::shared_ptr<RecordDirectoryCoordinator> coordinator = coordinatorWith({});
};

TEST_F(RecordSettlementTest, ANewStateInTheStoreCompletesTheJournal) {
  auto record = library.makeRecord("Weekly");
  Hooks hooks;
  // Stops the rename once the store holds the new title and paths but before the journal is
  // removed, which is the new state that settling compares against.
  hooks.afterMetadataSave = [](const Uuid&) { throw std::runtime_error("stopped"); };
  ASSERT_TRUE(rename(coordinatorWith(hooks), record, "Quarterly"));
  ASSERT_TRUE(pathExists(journalOf(*record)));

  library.reopenStore();
  // Fetched again by its id, so that title and paths come from what was saved and not from the
  // object the stopped rename worked on.
  record = library.record(record->id());
  EXPECT_FALSE(settle(coordinator, record));
  EXPECT_FALSE(pathExists(journalOf(*record)));
  EXPECT_EQ(record->title(), "Quarterly");
  EXPECT_EQ(testing::joinedViolations(checkRecordLibraryInvariants(library)), "");
  // Only a migration journal or outdated file names ask for a backup. This journal is a rename's,
  // and after recovery the names already fit the directory.
  EXPECT_TRUE(backup->calls.empty());
}

TEST_F(RecordSettlementTest, AnOldStateInTheStoreMovesTheDirectoryBack) {
  // A rename whose rollback failed after the directory moved.
  auto renamed = library.makeRecord("Weekly");
  // Taken before the rename, because the record's directory is checked for absence after the
  // failure and for presence after settling.
  const std::string renamedDirectory = TemporaryRecordLibrary::recordDirectory(*renamed);
  Hooks hooks;
  // The first hook makes the rename fail with its directory already moved, the second makes the
  // undoing fail too. What remains is a moved directory, a journal, and a store that still says
  // "Weekly".
  hooks.afterMove = [](const Uuid&) { throw std::runtime_error("stopped"); };
  hooks.beforeRollback = [](const Uuid&) { throw std::runtime_error("no rollback"); };
  EXPECT_EQ(coordinatorErrorIn(rename(coordinatorWith(hooks), renamed, "Quarterly")), Case::rollbackFailed);
  EXPECT_FALSE(pathExists(renamedDirectory));

  // A move into another folder whose store change never happened.
  auto from = library.makeFolder("From");
  auto to = library.makeFolder("To");
  auto moved = library.makeRecord("Standup", from);
  const std::string oldDirectory = TemporaryRecordLibrary::recordDirectory(*moved);
  // The directory keeps its own name and only changes its parent, as the journal's title is the
  // same on both sides. The paths and the folder are thus what tells the old state from the new
  // one.
  const std::string newDirectory = joinPath(library.folderDirectory(to), lastPathComponent(oldDirectory));
  Journal journal;
  journal.version = Journal::moveVersion;
  journal.operation = Journal::Operation::move;
  journal.recordID = moved->id();
  journal.oldTitle = journal.newTitle = moved->title();
  journal.oldDirectoryPath = FileURL::directory(oldDirectory);
  journal.newDirectoryPath = FileURL::directory(newDirectory);
  journal.oldPaths = RecordDirectoryPaths(*moved);
  journal.newPaths = journal.oldPaths.rebased(oldDirectory, newDirectory, *DurableFileSystem::production());
  journal.oldFolderID = from->id();
  journal.newFolderID = to->id();
  // Read before the directory moves. A rename within one file system keeps device and inode, so
  // the same pair identifies the directory at its new place.
  journal.destinationDeviceID = testing::deviceOf(oldDirectory);
  journal.destinationFileID = testing::inodeOf(oldDirectory);
  coordinator->journalStore().writeJournal(journal);
  // Follows the writing of the journal, and the store is left alone: the record still names "From"
  // and its old paths, while its files lie under "To".
  ASSERT_EQ(::rename(oldDirectory.c_str(), newDirectory.c_str()), 0);

  library.reopenStore();
  // Both records hold the old state of their journals, so settling takes the branch that rolls the
  // directory back and then removes the journal. The fixture's coordinator has no hooks, so this
  // time the rollback is not stopped.
  for (const auto& record : {library.record(renamed->id()), library.record(moved->id())}) {
    EXPECT_FALSE(settle(coordinator, record)) << record->title();
    EXPECT_FALSE(pathExists(journalOf(*record)));
  }
  EXPECT_TRUE(pathExists(renamedDirectory));
  EXPECT_TRUE(pathExists(oldDirectory));
  EXPECT_FALSE(pathExists(newDirectory));
  EXPECT_EQ(library.record(renamed->id())->title(), "Weekly");
  EXPECT_EQ(testing::joinedViolations(checkRecordLibraryInvariants(library)), "");
}

TEST_F(RecordSettlementTest, JournalsThatCannotBeSettledStay) {
  // Neither state: the title was changed by other means meanwhile.
  auto changed = library.makeRecord("Weekly");
  Hooks hooks;
  // Stops the rename right after its journal is written; the journal names "Weekly" as the old
  // title and "Quarterly" as the new one.
  hooks.afterJournal = [](const Uuid&) { throw std::runtime_error("stopped"); };
  ASSERT_TRUE(rename(coordinatorWith(hooks), changed, "Quarterly"));
  // Equals neither title of the journal, so both state comparisons fail and settling can neither
  // complete nor undo the rename.
  changed->setTitle("Something else");
  library.context().save();

  // A deletion in progress.
  auto trashed = library.makeRecord("Retro");
  const std::string trashedDirectory = TemporaryRecordLibrary::recordDirectory(*trashed);
  Journal trash;
  trash.version = Journal::trashVersion;
  trash.operation = Journal::Operation::trash;
  trash.recordID = trashed->id();
  trash.oldTitle = trash.newTitle = trashed->title();
  // Old and new state are the same here, so comparing them would find the new state. Settling must
  // look at the operation first and refuse a deletion before it gets that far.
  trash.oldDirectoryPath = trash.newDirectoryPath = FileURL::directory(trashedDirectory);
  trash.oldPaths = trash.newPaths = RecordDirectoryPaths(*trashed);
  trash.destinationDeviceID = testing::deviceOf(trashedDirectory);
  trash.destinationFileID = testing::inodeOf(trashedDirectory);
  trash.trashedItems = std::vector<Journal::TrashedItem>{
      {trashed->notesFilePath()->fileSystemPath(), testing::deviceOf(trashed->notesFilePath()->fileSystemPath()),
       testing::inodeOf(trashed->notesFilePath()->fileSystemPath()), false,
       Journal::TrashedItem::State::pending}};
  coordinator->journalStore().writeJournal(trash);

  // A journal that cannot be read.
  auto unreadable = library.makeRecord("Planning");
  // JSON that breaks off after a key. Loading the journal is the first step of settling, so the
  // error surfaces before any file of the record is touched.
  TemporaryRecordLibrary::writeFile(journalOf(*unreadable), "{\"version\":");

  EXPECT_EQ(coordinatorErrorIn(settle(coordinator, changed)), Case::inconsistentJournal);
  // Twice, because a refusal must not use up the journal: the second attempt has to meet the same
  // one and give the same answer.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(coordinatorErrorIn(settle(coordinator, trashed)), Case::deletionPending);
  }
  EXPECT_TRUE(holdsException<JsonError>(settle(coordinator, unreadable)));
  for (const auto& record : {changed, trashed, unreadable}) {
    EXPECT_TRUE(pathExists(journalOf(*record))) << record->title();
  }
  // The refusal also comes before leftovers of interrupted writes are cleared, so the directory
  // keeps its five entries.
  EXPECT_EQ(entryNames(trashedDirectory).size(), 5u) << "nothing trashed";
}

TEST_F(RecordSettlementTest, AnInterruptedMigrationIsBackedUpAndCarriedThrough) {
  // A record of the flat layout: its files directly in "records".
  auto folder = library.makeFolder("Team");
  auto record = library.makeRecord("Flat");
  const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
  RecordDirectoryPaths flat;
  for (const auto& [stored, name] : std::vector<std::pair<std::optional<FileURL>, const char*>>{
           {record->notesFilePath(), "flat-notes.md"},
           {record->recordFilePath(), "flat-record.md"},
           {record->audioFilePath(), "flat-audio.m4a"}}) {
    // Only these three files are carried over. The rest goes with the old directory, and the paths
    // in "flat" leave the others unset, so the journal describes exactly what exists.
    ASSERT_EQ(::rename(stored->fileSystemPath().c_str(), joinPath(library.recordsDirectory(), name).c_str()), 0);
  }
  removeItemQuietly(directory);
  flat.notesFilePath = joinPath(library.recordsDirectory(), "flat-notes.md");
  flat.recordFilePath = joinPath(library.recordsDirectory(), "flat-record.md");
  flat.audioFilePath = joinPath(library.recordsDirectory(), "flat-audio.m4a");
  RecordDirectoryCoordinator::Steps::applyTitleAndPaths(record->title(), flat, *record);
  record->setFolder(folder);
  library.context().save();
  // The record has a folder and still counts as flat: its record file lies directly in the records
  // directory, and that is compared before the folder's directory is considered.
  EXPECT_TRUE(coordinator->placementSteps().isFlatPlacement(*record));

  const std::string destination = joinPath(library.folderDirectory(folder), "2025-03-05-Flat");
  // Created empty, as if the run had stopped before its first copy. It must exist before the
  // journal is filled in, which records its device and inode.
  createDirectories(destination, 0700);
  Journal journal;
  journal.version = Journal::migrationVersion;
  journal.operation = Journal::Operation::migration;
  journal.recordID = record->id();
  journal.oldTitle = journal.newTitle = record->title();
  journal.oldDirectoryPath = FileURL::directory(library.recordsDirectory());
  journal.newDirectoryPath = FileURL::directory(destination);
  journal.oldPaths = flat;
  // Only the directory changes: "flat-notes.md" keeps its name at the destination. That name is
  // not a file-set name, which is why a name migration follows the copying.
  journal.newPaths = flat.rebased(library.recordsDirectory(), destination, *DurableFileSystem::production());
  journal.oldFolderID = journal.newFolderID = folder->id();
  for (const auto* path : {&flat.notesFilePath, &flat.recordFilePath, &flat.audioFilePath}) {
    // Names each original by path, device and inode, so these must be read after the files were
    // moved into the records directory.
    journal.sourceIdentities.push_back({**path, testing::deviceOf(**path), testing::inodeOf(**path), false});
  }
  journal.destinationDeviceID = testing::deviceOf(destination);
  journal.destinationFileID = testing::inodeOf(destination);
  coordinator->journalStore().writeJournal(journal);

  const std::string notes = TemporaryRecordLibrary::readFile(*flat.notesFilePath);
  // The store holds the old state of a migration journal, so the copying is carried through
  // instead of rolled back. Afterwards the record is neither a legacy placement nor flat, and
  // settling goes on to migrate the names.
  EXPECT_FALSE(settle(coordinator, record));
  EXPECT_FALSE(pathExists(journalOf(*record)));
  // Carried into its directory, then given the file-set names there.
  EXPECT_EQ(TemporaryRecordLibrary::recordDirectory(*record), destination);
  EXPECT_EQ(TemporaryRecordLibrary::readFile(record->notesFilePath()->fileSystemPath()), notes);
  EXPECT_EQ(TemporaryRecordLibrary::readFile(*flat.notesFilePath), notes) << "the original stays";
  library.reopenStore();
  EXPECT_EQ(testing::joinedViolations(checkRecordLibraryInvariants(library)), "");
  // One backup before the copying and one before the renaming, each with its own reason.
  ASSERT_EQ(backup->calls.size(), 2u);
  EXPECT_EQ(backup->calls[0],
            (RecordingBackup::Call{record->id(), "legacy-placement", library.journalDirectory()}));
  EXPECT_EQ(backup->calls[1].reason, "legacy-names");
}

TEST_F(RecordSettlementTest, ASettledRecordIsLeftAsItIs) {
  auto folder = library.makeFolder("Team");
  auto record = library.makeRecord("Weekly", folder);
  // Keeps a list of the calls made to it, so the test can show that settling an already settled
  // record only reads.
  auto fileSystem = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
  testing::RecordLibraryCoordinatorOptions options;
  options.fileSystem = fileSystem;
  auto watched = library.makeCoordinator(std::move(options));
  EXPECT_FALSE(settle(watched, record));
  for (const auto& call : fileSystem->calls()) {
    EXPECT_TRUE(call.operation == "status" || call.operation == "directoryEntries" ||
                call.operation == "openForReading" || call.operation == "read" || call.operation == "fstat")
        << call.operation << " " << call.path;
  }
  // Looking for a journal must not create the directory it would lie in.
  EXPECT_FALSE(pathExists(library.journalDirectory()));
}

class LegacyPlacementTest : public RecordSettlementTest {};

TEST_F(LegacyPlacementTest, DetectionTable) {
  auto folder = library.makeFolder("Team");
  // A record of a folder whose directory still lies in "records".
  auto legacy = library.makeRecord("Legacy");
  // The directory was made while the record had no folder, so it still lies directly in the
  // records directory; setting the folder alone turns this into the legacy placement.
  legacy->setFolder(folder);
  // The same once its directory lies in the folder's.
  auto placed = library.makeRecord("Placed", folder);
  auto top = library.makeRecord("Top");
  auto flat = library.makeRecord("Flat");
  const std::string flatRecordFile = joinPath(library.recordsDirectory(), "flat-record.md");
  const std::string flatAudio = joinPath(library.recordsDirectory(), "flat-audio.m4a");
  ASSERT_EQ(::rename(flat->recordFilePath()->fileSystemPath().c_str(), flatRecordFile.c_str()), 0);
  ASSERT_EQ(::rename(flat->audioFilePath()->fileSystemPath().c_str(), flatAudio.c_str()), 0);
  RecordDirectoryPaths flatPaths;
  flatPaths.recordFilePath = flatRecordFile;
  flatPaths.audioFilePath = flatAudio;
  // The remaining paths are left unset on purpose: a file outside the records directory would make
  // the check fail instead of reporting a flat record.
  RecordDirectoryCoordinator::Steps::applyTitleAndPaths(flat->title(), flatPaths, *flat);
  auto unattached = library.makeRecord("Unattached");
  // Without a record file both checks return false before they compare a directory, even though a
  // folder is set.
  unattached->setRecordFilePath(std::nullopt);
  unattached->setFolder(folder);

  // The records directory reached through a link.
  const std::string alias = joinPath(library.root(), "alias");
  ASSERT_EQ(::symlink(library.recordsDirectory().c_str(), alias.c_str()), 0);
  auto linked = library.makeRecord("Linked");
  const std::string linkedDirectory =
      joinPath(alias, lastPathComponent(TemporaryRecordLibrary::recordDirectory(*linked)));
  RecordDirectoryPaths linkedPaths(*linked);
  linkedPaths = linkedPaths.rebased(TemporaryRecordLibrary::recordDirectory(*linked), linkedDirectory, *DurableFileSystem::production());
  // The stored paths now run through the link while the files stay where they are. The checks
  // resolve links before comparing, so "alias" counts as the records directory.
  RecordDirectoryCoordinator::Steps::applyTitleAndPaths(linked->title(), linkedPaths, *linked);

  struct Row {
    std::shared_ptr<Record> record;
    bool legacyFolder;
    bool isFlat;
  };
  for (const Row& row : std::vector<Row>{{legacy, true, false},
                                         {placed, false, false},
                                         {top, false, false},
                                         {flat, false, true},
                                         {unattached, false, false},
                                         {linked, false, false}}) {
    EXPECT_EQ(coordinator->placementSteps().isLegacyFolderPlacement(*row.record), row.legacyFolder) << row.record->title();
    // Asking a legacy placement whether it is flat would throw: its directory lies in the records
    // directory, not in its folder's. Settling therefore asks the two questions in this order.
    if (!row.legacyFolder) {
      EXPECT_EQ(coordinator->placementSteps().isFlatPlacement(*row.record), row.isFlat) << row.record->title();
    }
  }
  linked->setFolder(folder);
  EXPECT_TRUE(coordinator->placementSteps().isLegacyFolderPlacement(*linked));
}

TEST_F(LegacyPlacementTest, ScatteredFilesAreRefused) {
  auto folder = library.makeFolder("Team");
  auto legacy = library.makeRecord("Legacy");
  auto other = library.makeRecord("Other");
  legacy->setFolder(folder);
  // The record file stays in the record's own directory while the notes now point into another
  // record's, and the check demands one directory for all files present.
  legacy->setNotesFilePath(other->notesFilePath());
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->placementSteps().isLegacyFolderPlacement(*legacy); }), Case::invalidPlacement);

  // A flat record with its audio in a sub-directory.
  auto flat = library.makeRecord("Flat");
  const std::string flatRecordFile = joinPath(library.recordsDirectory(), "flat-record.md");
  ASSERT_EQ(::rename(flat->recordFilePath()->fileSystemPath().c_str(), flatRecordFile.c_str()), 0);
  // Only the record file moves up, so the other stored paths still lead into the record's own
  // directory below.
  flat->setRecordFilePath(FileURL::file(flatRecordFile));
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->placementSteps().isFlatPlacement(*flat); }), Case::invalidPlacement);

  // A record directory outside its folder's directory.
  auto misplaced = library.makeRecord("Misplaced", folder);
  // The directory stays inside "Team", but a record without a folder is expected directly below
  // the records directory.
  misplaced->setFolder(nullptr);
  EXPECT_FALSE(coordinator->placementSteps().isLegacyFolderPlacement(*misplaced));
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->placementSteps().isFlatPlacement(*misplaced); }), Case::invalidPlacement);
  // A folder whose directory cannot be named.
  folder->setArtifactDirectoryName(std::nullopt);
  misplaced->setFolder(folder);
  // The files have not moved and the folder is the right one again, so the missing directory name
  // alone causes this error.
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->placementSteps().isFlatPlacement(*misplaced); }), Case::invalidPlacement);
}

TEST_F(LegacyPlacementTest, SettlementLeavesLegacyLayoutsToTheFolderSteps) {
  auto folder = library.makeFolder("Team");
  auto legacy = library.makeRecord("Legacy");
  const std::string notes = legacy->notesFilePath()->fileSystemPath();
  const std::string plain = joinPath(parentPath(notes), "notes.md");
  ASSERT_EQ(::rename(notes.c_str(), plain.c_str()), 0);
  // A name the migration would replace, so an unchanged path afterwards shows that settling
  // returned at the legacy placement.
  legacy->setNotesFilePath(FileURL::file(plain));
  legacy->setFolder(folder);
  library.context().save();
  EXPECT_FALSE(settle(coordinator, legacy));
  EXPECT_EQ(fileSystemPathOf(legacy->notesFilePath()), plain) << "no name migration for a legacy placement";
  EXPECT_TRUE(backup->calls.empty());
}

class LegacyNameMigrationTest : public RecordSettlementTest {};

TEST_F(LegacyNameMigrationTest, OldNamesGetTheFileSetNamesAfterABackup) {
  auto folder = library.makeFolder("Team");
  auto record = library.makeRecord("Weekly", folder);
  const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
  const RecordDirectoryPaths current(*record);
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {*current.notesFilePath, "notes.md"}, {*current.audioFilePath, "audio.m4a"}}) {
    ASSERT_EQ(::rename(from.c_str(), joinPath(directory, to).c_str()), 0);
  }
  // Disk and store are changed alike: the migration starts from the stored paths, so they have to
  // lead to the files.
  record->setNotesFilePath(FileURL::file(joinPath(directory, "notes.md")));
  record->setAudioFilePath(FileURL::file(joinPath(directory, "audio.m4a")));
  library.context().save();

  EXPECT_FALSE(settle(coordinator, record));
  ASSERT_EQ(backup->calls.size(), 1u);
  EXPECT_EQ(backup->calls[0], (RecordingBackup::Call{record->id(), "legacy-names", library.journalDirectory()}));
  // The rename is given the record's own title, which the directory already carries, so only the
  // files inside get new names.
  EXPECT_EQ(TemporaryRecordLibrary::recordDirectory(*record), directory);
  EXPECT_EQ(fileSystemPathOf(record->notesFilePath()), current.notesFilePath);
  EXPECT_EQ(fileSystemPathOf(record->audioFilePath()), current.audioFilePath);
  EXPECT_EQ(testing::joinedViolations(checkRecordLibraryInvariants(library)), "");

  // Names that follow the file set: nothing, no further backup.
  EXPECT_FALSE(testing::runOnMainActor(loop, [&] { return coordinator->placementSteps().migrateLegacyNames(record); }));
  // The names equal those derived from the directory, so the migration returns before it asks for
  // a backup.
  EXPECT_EQ(backup->calls.size(), 1u);
}

TEST_F(LegacyNameMigrationTest, ADirectoryNamedAfterAnotherTitleFollowsItsRecord) {
  auto record = library.makeRecord("Weekly");
  const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
  record->setTitle("Quarterly");
  // Without a record file nothing happens, whatever the other names.
  auto unattached = library.makeRecord("Unattached");
  unattached->setRecordFilePath(std::nullopt);
  unattached->setNotesFilePath(FileURL::file(joinPath(library.recordsDirectory(), "notes.md")));
  library.context().save();

  EXPECT_FALSE(testing::runOnMainActor(loop, [&] { return coordinator->placementSteps().migrateLegacyNames(unattached); }));
  EXPECT_TRUE(backup->calls.empty());
  // Both directory and record go, so that the invariant check at the end does not meet this
  // deliberately broken record. The transcript path leads to the directory because the other two
  // were changed above.
  removeItemQuietly(parentPath(unattached->transcriptFilePath()->fileSystemPath()));
  library.context().deleteModel(unattached);
  library.context().save();

  // Its files carry the directory's names already: nothing to do.
  EXPECT_FALSE(testing::runOnMainActor(loop, [&] { return coordinator->placementSteps().migrateLegacyNames(record); }));
  EXPECT_TRUE(pathExists(directory));

  // Once a name differs, the rename also gives the directory the title's name.
  const std::string summary = record->summaryFilePath()->fileSystemPath();
  ASSERT_EQ(::rename(summary.c_str(), joinPath(directory, "summary.md").c_str()), 0);
  // One differing name is enough: the whole record then goes through a rename with its current
  // title, which the directory does not carry yet.
  record->setSummaryFilePath(FileURL::file(joinPath(directory, "summary.md")));
  library.context().save();
  EXPECT_FALSE(testing::runOnMainActor(loop, [&] { return coordinator->placementSteps().migrateLegacyNames(record); }));
  EXPECT_EQ(lastPathComponent(TemporaryRecordLibrary::recordDirectory(*record)), "2025-03-05-Quarterly");
  EXPECT_EQ(testing::joinedViolations(checkRecordLibraryInvariants(library)), "");
}

}  // namespace
}  // namespace korvello
