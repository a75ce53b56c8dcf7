// Folder creation, rename and move through the real coordinator on a
// temporary library: what lands on disk and in the store, the journals, the
// failures at each hook and the order of siblings.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "core/error_causes.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/reserved_names.h"
#include "core/text/text.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_deletion_steps.h"
#include "records/directory/internal/record_directory_coordinator_folder_steps.h"
#include "records/folders/record_folder_actions.h"
#include "records/folders/record_folder_tree.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/testing/case_folding_record_directory_file_system.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/record_library_invariants.h"
#include "records/testing/scripted_record_directory_file_system.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Case = RecordDirectoryCoordinatorError::Case;
using Hooks = RecordDirectoryCoordinator::Hooks;
using testing::coordinatorErrorIn;
using testing::TemporaryRecordLibrary;

// A type of its own lets a test tell the exception thrown by its hook from an error raised by the
// coordinator.
struct Thrown : std::runtime_error {
  Thrown() : std::runtime_error("hook") {}
};

// The helpers run a command on the main loop and hand back its exception, null on success, which
// is why success reads ASSERT_FALSE(create(...)). A test may build several coordinators over the
// one library: the first is interrupted by a hook, and the second, without hooks, plays the next
// launch and settles what the first left behind.
class FolderCommandsTest : public ::testing::Test {
protected:
  // Hooks are fixed when the coordinator is built, so a test that wants other hooks, or none,
  // builds another one. All of them share the library, the scripted file system and the saver of
  // the fixture.
  std::shared_ptr<RecordDirectoryCoordinator> coordinator(Hooks hooks = {}) {
    testing::RecordLibraryCoordinatorOptions options;
    options.hooks = std::move(hooks);
    options.fileSystem = fileSystem;
    options.metadataSaver = saver;
    return library.makeCoordinator(std::move(options));
  }

  // `*created` is written after createFolder has returned, so it keeps its old value when the
  // command throws. Pass a null `created` when the folder isn't needed.
  std::exception_ptr create(RecordDirectoryCoordinator& c, const std::string& name, std::optional<Uuid> parent,
                            std::shared_ptr<Record> moving, std::shared_ptr<RecordFolder>* created = nullptr) {
    return testing::runOnMainActor(loop, [&]() -> Task<void> {
      auto folder = co_await c.createFolder(name, parent, moving, library.context());
      if (created) *created = folder;
    });
  }

  // Calls the coordinator directly, as create() does; move() below is the one that wraps its
  // command in runFolderCommand.
  std::exception_ptr rename(RecordDirectoryCoordinator& c, std::shared_ptr<RecordFolder> folder, const std::string& name) {
    return testing::runOnMainActor(loop, [&] { return c.renameFolder(folder, name); });
  }

  // Inside the folder-command section, as the window runs it.
  std::exception_ptr move(RecordDirectoryCoordinator& c, const Uuid& folder, std::optional<Uuid> parent,
                          RecordFolderPlacement placement = RecordFolderPlacement::atEnd()) {
    return testing::runOnMainActor(loop, [&]() -> Task<void> {
      FolderCommandTargets targets;
      targets.folderIDs = {folder};
      RecordDirectoryCoordinator::FolderCommandBody body = [&]() -> Task<void> {
        co_await c.moveFolder(folder, parent, placement, library.context());
      };
      co_await c.runFolderCommand(targets, std::move(body));
    });
  }

  // A folder command with nothing of its own: it settles what is pending.
  std::exception_ptr settle(RecordDirectoryCoordinator& c) {
    return testing::runOnMainActor(loop, [&]() -> Task<void> {
      FolderCommandTargets everything;
      everything.everything = true;
      RecordDirectoryCoordinator::FolderCommandBody nothing = []() -> Task<void> { co_return; };
      co_await c.runFolderCommand(everything, std::move(nothing));
    });
  }

  // Counts just the entries ending in .json as pending journals and passes over whatever else lies
  // there. A journal directory that doesn't exist yet means no journals.
  std::vector<std::string> journals() {
    if (!pathExists(library.journalDirectory())) return {};
    std::vector<std::string> names;
    for (const auto& name : directoryEntryNames(library.journalDirectory())) {
      if (name.ends_with(".json")) names.push_back(name);
    }
    return names;
  }

  // The folder as the store holds it (a fresh context).
  struct Stored {
    std::string name;
    // The name of the folder's directory on disk, which can differ from `name`: a folder "a/b" is
    // bound to "a-b". Empty for a folder not bound to a directory.
    std::optional<std::string> binding;
    std::optional<Uuid> parentID;
    std::int64_t sortIndex = -1;
    bool isExpanded = false;
  };
  // Reads what was saved, not pending changes in library.context(), so a comparison with the
  // caller's object shows whether the two agree. Returns nothing when the store has no such
  // folder, which the removal test uses as its proof.
  std::optional<Stored> stored(const Uuid& id) {
    store::ModelContext context(library.container());
    for (const auto& folder : context.fetch<RecordFolder>()) {
      if (folder->id() == id) {
        return Stored{folder->name(), folder->artifactDirectoryName(), folder->parentID(), folder->sortIndex(),
                      folder->isExpanded()};
      }
    }
    return std::nullopt;
  }
  std::size_t storedFolderCount() {
    store::ModelContext context(library.container());
    return context.fetch<RecordFolder>().size();
  }
  // The record must be in the store, because the fetched pointer is dereferenced unchecked.
  RecordDirectoryPaths storedPaths(const Uuid& recordID) {
    store::ModelContext context(library.container());
    return RecordDirectoryPaths(*context.fetchByID<Record>(recordID));
  }

  std::string violations() { return testing::joinedViolations(testing::checkRecordLibraryInvariants(library)); }

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  // Calls pile up over the whole test and over all coordinators that use it; call clearCalls()
  // right before the command whose calls are to be examined.
  std::shared_ptr<testing::ScriptedRecordDirectoryFileSystem> fileSystem =
      std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
  // Shared by every coordinator of the test, so `saves` counts them all.
  std::shared_ptr<testing::ScriptedRecordMetadataSaver> saver = std::make_shared<testing::ScriptedRecordMetadataSaver>();
  // Refers into the saver object, so it must be declared after `saver`, and `saver` must not be
  // replaced during a test. Setting it to 0 restarts the count.
  int& saves = saver->saves;
};

// ---- Creation -----------------------------------------------------------------------

TEST_F(FolderCommandsTest, CreationAtTheTopLevelAndUnderACollapsedGrandparent) {
  auto c = coordinator();
  // Takes the first place at the top level, so that "Projects" has to be put behind it, at sort
  // index 1.
  library.makeFolder("Existing");
  std::shared_ptr<RecordFolder> top;
  ASSERT_FALSE(create(*c, "Projects", std::nullopt, nullptr, &top));
  ASSERT_NE(top, nullptr);
  // The folder handed back belongs to the caller's context, not to a private one of the command.
  EXPECT_EQ(top->modelContext(), &library.context());
  auto saved = stored(top->id());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->name, "Projects");
  EXPECT_EQ(saved->binding, "Projects");
  EXPECT_EQ(saved->parentID, std::nullopt);
  EXPECT_EQ(saved->sortIndex, 1);
  EXPECT_TRUE(saved->isExpanded);
  EXPECT_TRUE(pathExists(joinPath(library.recordsDirectory(), "Projects")));
  EXPECT_EQ(saves, 1);

  // Two levels of collapsed ancestors. Creating inside the inner one must expand both, or the new
  // folder would stay hidden in the tree.
  auto grandparent = library.makeFolder("Clients");
  auto parent = library.makeFolder("Acme", grandparent);
  library.makeFolder("One", parent);
  library.makeFolder("Two", parent);
  saves = 0;
  std::shared_ptr<RecordFolder> nested;
  ASSERT_FALSE(create(*c, "Three", parent->id(), nullptr, &nested));
  // "One" and "Two" hold the indexes 0 and 1, so the new folder comes last with 2.
  EXPECT_EQ(stored(nested->id())->sortIndex, 2);
  EXPECT_EQ(stored(nested->id())->parentID, parent->id());
  EXPECT_TRUE(stored(grandparent->id())->isExpanded);
  EXPECT_TRUE(stored(parent->id())->isExpanded);
  // The caller's objects show the committed state.
  EXPECT_TRUE(grandparent->isExpanded());
  EXPECT_TRUE(parent->isExpanded());
  EXPECT_TRUE(pathExists(joinPath(library.folderDirectory(parent), "Three")));
  // The new folder and the expansion of both ancestors go into the store with one save, so no
  // other save can separate them.
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(journals().empty());
  EXPECT_EQ(violations(), "");
}

TEST_F(FolderCommandsTest, CreationNamesItsDirectoryFreeOfTakenAndReservedNames) {
  auto c = coordinator();
  library.makeFolder("Projects");
  // Spelled in capitals to show that the check against reserved names ignores case; an exact
  // comparison would let this spelling through.
  std::string reserved(reserved_names::recordingStaging);
  for (char& ch : reserved) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case_ {
    std::string name;
    std::string directory;
  };
  // The display name is kept as typed and just the directory name is adapted. A taken or reserved
  // name gets "-2", and the slash and the colon each become a dash, so "a/b: c" lands in "a-b- c".
  for (const Case_& expected : {Case_{"Projects", "Projects-2"}, Case_{reserved, reserved + "-2"},
                                Case_{"a/b: c", "a-b- c"}}) {
    SCOPED_TRACE(expected.name);
    std::shared_ptr<RecordFolder> folder;
    ASSERT_FALSE(create(*c, expected.name, std::nullopt, nullptr, &folder));
    EXPECT_EQ(folder->name(), expected.name);
    EXPECT_EQ(folder->artifactDirectoryName(), expected.directory);
    EXPECT_TRUE(pathExists(joinPath(library.recordsDirectory(), expected.directory)));
  }
  EXPECT_EQ(violations(), "");
}

TEST_F(FolderCommandsTest, CreationUnderAParentDeletedBeforeTheCallLeavesNothing) {
  auto c = coordinator();
  auto parent = library.makeFolder("Gone");
  // The ID and the directory are read while the parent still exists; after the deletion they are
  // all the test has of it.
  const Uuid parentID = parent->id();
  const std::string directory = library.folderDirectory(parent);
  library.context().deleteModel(parent);
  library.context().save();
  // rmdir removes an empty directory and nothing else. With it the parent is gone from the disk as
  // well as from the store.
  ASSERT_EQ(::rmdir(directory.c_str()), 0);

  auto error = create(*c, "Child", parentID, nullptr);
  ASSERT_TRUE(holdsException<RecordFolderTreeError>(error));
  try {
    std::rethrow_exception(error);
  } catch (const RecordFolderTreeError& e) {
    // The error must name the missing parent, not the child that was asked for.
    EXPECT_EQ(e, RecordFolderTreeError::folderNotFound(parentID));
  }
  EXPECT_EQ(storedFolderCount(), 0u);
  EXPECT_TRUE(journals().empty());
  // The journal directory may have been made on the way, but no directory for "Child" and none for
  // its lost parent may appear.
  for (const auto& name : directoryEntryNames(library.recordsDirectory())) {
    EXPECT_EQ(name, RecordDirectoryJournalStore::journalDirectoryName);
  }
  EXPECT_EQ(violations(), "");
}

TEST_F(FolderCommandsTest, CreationMovesTheRecordKeepingItsDayText) {
  auto c = coordinator();
  auto inbox = library.makeFolder("Inbox");
  auto record = library.makeRecord("Standup", inbox);
  // Read before the command, because the command updates this same record object to its new paths.
  const std::string oldDirectory = TemporaryRecordLibrary::recordDirectory(*record);
  std::shared_ptr<RecordFolder> created;
  ASSERT_FALSE(create(*c, "Archive", std::nullopt, record, &created));
  ASSERT_NE(created, nullptr);
  // The day at the front of the directory name moves along unchanged: Inbox/2025-03-05-Standup
  // becomes Archive/2025-03-05-Standup.
  const std::string newDirectory = joinPath(library.recordsDirectory(), "Archive/2025-03-05-Standup");
  EXPECT_EQ(TemporaryRecordLibrary::recordDirectory(*record), newDirectory);
  // Compares pointers: the record must refer to the very folder object that createFolder returned.
  EXPECT_EQ(record->folder(), created);
  EXPECT_EQ(storedPaths(record->id()), RecordDirectoryPaths(*record));
  EXPECT_FALSE(pathExists(oldDirectory));
  EXPECT_TRUE(pathExists(record->audioFilePath()->fileSystemPath()));
  // One save carries both the new folder and the record's new place, so the store can't hold the
  // folder without the move.
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(journals().empty());
  EXPECT_EQ(violations(), "");
}

// Each hook throwing in turn: up to the commit the creation is undone
// without a journal; after it the journal stays and the next folder command
// completes it.
TEST_F(FolderCommandsTest, CreationFailingAtEachHook) {
  auto inbox = library.makeFolder("Inbox");
  const Uuid recordID = library.makeRecord("Standup", inbox)->id();
  const std::string snapshot = library.saveSnapshot();
  const std::string before = testing::describeFolders(library.container());
  // Pointers to members pick the hook to arm, so one loop body serves them all. The first two run
  // before the commit, the last one after it.
  for (auto hook : {&Hooks::afterJournal, &Hooks::afterMove, &Hooks::afterMetadataSave}) {
    library.restoreSnapshot(snapshot);
    Hooks hooks;
    hooks.*hook = [](const Uuid&) { throw Thrown(); };
    auto c = coordinator(hooks);
    auto record = library.record(recordID);
    auto error = create(*c, "Archive", std::nullopt, record);
    EXPECT_TRUE(holdsException<Thrown>(error));
    // The commit is the dividing line: a failure before it is undone on the spot, whereas a
    // failure after it keeps the result and leaves a journal for the next folder command.
    const bool committed = hook == &Hooks::afterMetadataSave;
    SCOPED_TRACE(committed ? "committed" : "rolled back");
    EXPECT_EQ(journals().size(), committed ? 1u : 0u);
    // "Inbox" is the one folder after a rollback; with "Archive" committed there are two.
    EXPECT_EQ(storedFolderCount(), committed ? 2u : 1u);
    EXPECT_EQ(pathExists(joinPath(library.recordsDirectory(), "Archive")), committed);
    if (!committed) {
      // Checked without a second coordinator: the failed command itself has to clean up before it
      // reports its error.
      EXPECT_EQ(testing::describeFolders(library.container()), before);
      EXPECT_EQ(violations(), "");
      continue;
    }
    // The interrupted creation is resumed by the identical request: its
    // folder comes back and no second one is made.
    auto again = coordinator();
    std::shared_ptr<RecordFolder> resumed;
    record = library.record(recordID);
    ASSERT_FALSE(create(*again, "Archive", std::nullopt, record, &resumed));
    ASSERT_NE(resumed, nullptr);
    // Still "Inbox" and "Archive". Had the repeated request been taken for a new one, there would
    // be three folders.
    EXPECT_EQ(storedFolderCount(), 2u);
    EXPECT_EQ(record->folder(), resumed);
    EXPECT_TRUE(journals().empty());
    EXPECT_EQ(violations(), "");
  }
}

TEST_F(FolderCommandsTest, ADifferentRequestSettlesTheInterruptedCreationAndMakesItsOwnFolder) {
  Hooks hooks;
  // Throws after the commit, so "Archive" is in the store and on disk while its journal is still
  // pending.
  hooks.afterMetadataSave = [](const Uuid&) { throw Thrown(); };
  auto failing = coordinator(hooks);
  ASSERT_TRUE(create(*failing, "Archive", std::nullopt, nullptr));
  ASSERT_EQ(journals().size(), 1u);
  auto c = coordinator();
  std::shared_ptr<RecordFolder> other;
  // Same name and same parent as the interrupted request; the record to move is the one
  // difference, and it is enough to make this a request of its own.
  ASSERT_FALSE(create(*c, "Archive", std::nullopt, library.makeRecord("Other"), &other));
  EXPECT_EQ(storedFolderCount(), 2u);
  // Settling the first creation comes before the second is named. "Archive" is therefore taken and
  // the next free directory is "Archive-2".
  EXPECT_EQ(other->artifactDirectoryName(), "Archive-2");
  EXPECT_TRUE(journals().empty());
  EXPECT_EQ(violations(), "");
}

// ---- Rename ---------------------------------------------------------------------------

TEST_F(FolderCommandsTest, RenameCarriesNestedRecordsAlong) {
  auto c = coordinator();
  auto team = library.makeFolder("Team");
  auto sub = library.makeFolder("Sub", team);
  auto top = library.makeRecord("Kickoff", team);
  auto deep = library.makeRecord("Meeting", sub);
  auto elsewhere = library.makeRecord("Elsewhere");
  // The paths of a record outside the renamed folder. They must come out of the rename unchanged,
  // while the nested ones are rewritten.
  const RecordDirectoryPaths untouched(*elsewhere);
  ASSERT_FALSE(rename(*c, team, "Crew"));
  EXPECT_EQ(team->name(), "Crew");
  EXPECT_EQ(team->artifactDirectoryName(), "Crew");
  EXPECT_EQ(stored(team->id())->name, "Crew");
  const std::string crew = joinPath(library.recordsDirectory(), "Crew");
  // Just the renamed component changes: Team/Sub/2025-03-05-Meeting becomes
  // Crew/Sub/2025-03-05-Meeting, and "Sub" keeps its own directory name.
  EXPECT_EQ(TemporaryRecordLibrary::recordDirectory(*deep), joinPath(crew, "Sub/2025-03-05-Meeting"));
  EXPECT_EQ(TemporaryRecordLibrary::recordDirectory(*top), joinPath(crew, "2025-03-05-Kickoff"));
  EXPECT_EQ(storedPaths(deep->id()), RecordDirectoryPaths(*deep));
  EXPECT_EQ(RecordDirectoryPaths(*elsewhere), untouched);
  EXPECT_FALSE(pathExists(joinPath(library.recordsDirectory(), "Team")));
  // The folder and the paths of both nested records are saved together. Saving them one by one
  // could leave records pointing into the old directory.
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(journals().empty());
  EXPECT_EQ(violations(), "");
}

TEST_F(FolderCommandsTest, ACaseOnlyRenamePassesThroughAnIntermediateDirectory) {
  auto team = library.makeFolder("Team");
  library.makeRecord("Standup", team);
  std::vector<std::string> seen;
  Hooks hooks;
  // The listing has to be taken inside the hook, since the intermediate directory is gone again
  // when the rename returns.
  hooks.afterIntermediateMove = [&](const Uuid&) { seen = directoryEntryNames(library.recordsDirectory()); };
  auto c = coordinator(hooks);
  ASSERT_FALSE(rename(*c, team, "team"));
  // The intermediate name carries the folder's ID in lower case, then a further part that the test
  // leaves open. The leading dot keeps it apart from the directory names used by these tests.
  const std::string prefix = ".record-folder-case-" + team->id().lowercaseString() + "-";
  ASSERT_EQ(std::count_if(seen.begin(), seen.end(), [&](const std::string& n) { return n.starts_with(prefix); }), 1);
  // Together with the count above: at this moment the directory exists once, under the
  // intermediate name, and no longer under the old one.
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "Team"), seen.end());
  EXPECT_EQ(team->artifactDirectoryName(), "team");
  EXPECT_TRUE(pathExists(joinPath(library.recordsDirectory(), "team")));
  EXPECT_FALSE(pathExists(joinPath(library.recordsDirectory(), "Team")));
  EXPECT_EQ(violations(), "");
}

TEST_F(FolderCommandsTest, RenameNamesAndNoOps) {
  auto c = coordinator();
  auto slash = library.makeFolder("a/b");
  auto record = library.makeRecord("Standup", slash);
  const RecordDirectoryPaths before(*record);
  // The same directory form: journaled and completed, nothing moves.
  fileSystem->clearCalls();
  ASSERT_FALSE(rename(*c, slash, "a:b"));
  EXPECT_EQ(slash->name(), "a:b");
  EXPECT_EQ(slash->artifactDirectoryName(), "a-b");
  EXPECT_EQ(RecordDirectoryPaths(*record), before);
  // Calls inside the journal directory are left out, since journals are written through the same
  // file system. Outside it no rename may happen, because "a/b" and "a:b" both map to the
  // directory "a-b".
  for (const auto& call : fileSystem->calls()) {
    if (!call.path.starts_with(library.journalDirectory())) {
      EXPECT_NE(call.operation, "renameWithoutReplacing") << call.path;
    }
  }

  // A taken name gets the next free directory; the display name stays.
  library.makeFolder("Crew");
  ASSERT_FALSE(rename(*c, slash, "Crew"));
  EXPECT_EQ(slash->artifactDirectoryName(), "Crew-2");
  EXPECT_EQ(slash->name(), "Crew");

  // The same name changes nothing, not even an unbound folder.
  auto unbound = library.makeFolder("Loose");
  // The path is read while the folder is still bound; the next line takes away the name it is
  // built from.
  const std::string looseDirectory = library.folderDirectory(unbound);
  // Makes a folder that exists in the store alone, with neither a binding nor a directory on disk.
  unbound->setArtifactDirectoryName(std::nullopt);
  library.context().save();
  ASSERT_EQ(::rmdir(looseDirectory.c_str()), 0);
  saves = 0;
  ASSERT_FALSE(rename(*c, unbound, "Loose"));
  // Asking for the name it already has must not bind the folder as a side effect, and the count
  // below shows that nothing was saved either.
  EXPECT_EQ(unbound->artifactDirectoryName(), std::nullopt);
  EXPECT_EQ(saves, 0);
  // A new name binds the folder first.
  ASSERT_FALSE(rename(*c, unbound, "Tight"));
  EXPECT_EQ(unbound->artifactDirectoryName(), "Tight");
  EXPECT_TRUE(journals().empty());
  EXPECT_EQ(violations(), "");
}

TEST_F(FolderCommandsTest, RenameFailingAtEachHookOrWithAVanishedRecord) {
  auto team = library.makeFolder("Team");
  const Uuid teamID = team->id();
  const Uuid recordID = library.makeRecord("Standup", team)->id();
  const std::string snapshot = library.saveSnapshot();
  // All five hooks can be tried with one command because "Team" to "team" is a case-only rename,
  // which passes through the intermediate directory and so reaches afterIntermediateMove too.
  for (auto hook : {&Hooks::afterJournal, &Hooks::beforeMove, &Hooks::afterIntermediateMove, &Hooks::afterMove,
                    &Hooks::afterMetadataSave}) {
    library.restoreSnapshot(snapshot);
    Hooks hooks;
    hooks.*hook = [](const Uuid&) { throw Thrown(); };
    auto c = coordinator(hooks);
    auto folder = library.context().fetchByID<RecordFolder>(teamID);
    EXPECT_TRUE(holdsException<Thrown>(rename(*c, folder, "team")));
    const bool committed = hook == &Hooks::afterMetadataSave;
    SCOPED_TRACE(committed ? "committed" : "rolled back");
    EXPECT_EQ(stored(teamID)->name, committed ? "team" : "Team");
    EXPECT_EQ(journals().size(), committed ? 1u : 0u);
    // A new coordinator without hooks finds the journal of the committed rename and completes it.
    // The rolled-back cases get no such help: their journal must already be gone.
    if (committed) {
      ASSERT_FALSE(settle(*coordinator()));
    }
    EXPECT_TRUE(journals().empty());
    EXPECT_EQ(violations(), "");
  }

  // A participant gone from the store makes the commit fail and roll back.
  library.restoreSnapshot(snapshot);
  Hooks hooks;
  // A second context removes the record when the directory has been moved but the commit is still
  // to come, so the commit looks for a participant the store no longer has.
  hooks.afterMove = [&](const Uuid&) {
    store::ModelContext other(library.container());
    other.deleteModel(other.fetchByID<Record>(recordID));
    other.save();
  };
  auto c = coordinator(hooks);
  auto error = rename(*c, library.context().fetchByID<RecordFolder>(teamID), "Crew");
  EXPECT_EQ(coordinatorErrorIn(error), Case::recordNotFound);
  // The folder keeps its old binding, and the two checks below show that the directory was moved
  // back to match it.
  EXPECT_EQ(stored(teamID)->binding, "Team");
  EXPECT_TRUE(pathExists(joinPath(library.recordsDirectory(), "Team")));
  EXPECT_FALSE(pathExists(joinPath(library.recordsDirectory(), "Crew")));
  EXPECT_TRUE(journals().empty());
}

TEST_F(FolderCommandsTest, ACaseOnlyRenameOnACaseInsensitiveVolume) {
  auto team = library.makeFolder("Team");
  library.makeRecord("Standup", team);
  const std::string snapshot = library.saveSnapshot();
  for (bool failing : {true, false}) {
    SCOPED_TRACE(failing ? "failing between the renames" : "completed");
    library.restoreSnapshot(snapshot);
    // The library holds one folder, so front() is "Team". It is fetched again because the snapshot
    // has just been restored.
    team = library.context().fetch<RecordFolder>().front();
    testing::RecordLibraryCoordinatorOptions options;
    // These options use neither the fixture's file system nor its saver, so `fileSystem` and
    // `saves` record nothing of this test.
    auto volume = std::make_shared<testing::CaseFoldingRecordDirectoryFileSystem>(FileURL::directory(library.recordsDirectory()));
    options.fileSystem = volume;
    // Throws between the two renames, when the directory has its intermediate name. The rollback
    // must give it the old spelling back.
    if (failing) options.hooks.afterIntermediateMove = [](const Uuid&) { throw Thrown(); };
    auto c = library.makeCoordinator(std::move(options));
    auto error = rename(*c, team, "team");
    EXPECT_EQ(holdsException<Thrown>(error), failing);
    // Both spellings reach the one directory: only the listing tells.
    const std::string expected = failing ? "Team" : "team";
    const auto names = directoryEntryNames(library.recordsDirectory());
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end());
    // The spelling in the store has to agree with the one in the listing, even though the volume
    // would accept either.
    EXPECT_EQ(stored(team->id())->binding, expected);
    EXPECT_TRUE(journals().empty());
    EXPECT_EQ(violations(), "");
  }
}

TEST_F(FolderCommandsTest, AnEntryTakingTheNewNameAfterPlanningRollsTheRenameBack) {
  auto team = library.makeFolder("Team");
  library.makeRecord("Standup", team);
  const std::string squatter = joinPath(library.recordsDirectory(), "Crew");
  Hooks hooks;
  // The hook runs after the plan has found "Crew" free, so the clash shows up at the move itself.
  // It then ends in destinationOccupied and not in a fresh choice such as "Crew-2".
  hooks.beforeMove = [&](const Uuid&) { createDirectories(squatter, 0700); };
  auto c = coordinator(hooks);
  EXPECT_EQ(coordinatorErrorIn(rename(*c, team, "Crew")), Case::destinationOccupied);
  EXPECT_EQ(stored(team->id())->name, "Team");
  EXPECT_TRUE(journals().empty());
  // The directory that got in the way must survive the rollback; rmdir succeeding proves it is
  // still there and empty. It has to go before the invariants are checked, as it belongs to no
  // folder.
  ASSERT_EQ(::rmdir(squatter.c_str()), 0);
  EXPECT_EQ(violations(), "");
}

// ---- Move -----------------------------------------------------------------------------

// Siblings A, B, C, D stored with the sort indexes `indexes`; the names of
// the top level in display order after the move.
TEST_F(FolderCommandsTest, ReorderingAmongSiblingsSavesOnlyTheOrder) {
  struct Case_ {
    const char* name;
    std::vector<std::int64_t> indexes;
    int moved;  // index into A, B, C, D
    // Index of the sibling to place the folder next to. It is -1 for atEnd, where the choice of
    // placement below doesn't use it.
    int reference;
    RecordFolderPlacement::Kind kind;
    // "?" stands for a place whose holder depends on random IDs. The test looks at the third entry
    // to decide how to compare.
    std::vector<std::string> order;
    // Expected number of saves: 0 where the folder already stands at the requested place,
    // otherwise 1.
    int saves;
  };
  using K = RecordFolderPlacement::Kind;
  // In the first row D (index 3) goes before B (index 1), which gives A, D, B, C. In "where it is"
  // B is to follow A, which it does already, so nothing is saved.
  const std::vector<Case_> cases = {
      {"before", {0, 1, 2, 3}, 3, 1, K::before, {"A", "D", "B", "C"}, 1},
      {"after", {0, 1, 2, 3}, 0, 2, K::after, {"B", "C", "A", "D"}, 1},
      {"at end", {0, 1, 2, 3}, 1, -1, K::atEnd, {"A", "C", "D", "B"}, 1},
      {"where it is", {0, 1, 2, 3}, 1, 0, K::after, {"A", "B", "C", "D"}, 0},
      // Gaps and duplicates, read in the order shown (ties by identity).
      {"gaps and duplicates", {0, 2, 2, 7}, 3, 0, K::after, {"A", "D", "?", "?"}, 1},
  };
  for (const Case_& test : cases) {
    SCOPED_TRACE(test.name);
    // All cases share one library, so the folders of the previous case have to go first. The loop
    // runs over the fetched list, not over the store being changed.
    for (const auto& folder : library.context().fetch<RecordFolder>()) library.context().deleteModel(folder);
    library.context().save();
    std::vector<std::shared_ptr<RecordFolder>> folders;
    for (const char* name : {"A", "B", "C", "D"}) {
      // Inserted into the store without a directory name and without a directory on disk, since
      // reordering is a matter of sort indexes alone.
      folders.push_back(std::make_shared<RecordFolder>(RecordFolder::InitialValues{
          .id = Uuid::random(), .name = name, .parentID = std::nullopt, .sortIndex = 0}));
      library.context().insert(folders.back());
    }
    for (std::size_t i = 0; i < 4; ++i) folders[i]->setSortIndex(test.indexes[i]);
    library.context().save();
    // Taken before the move: B and C both have index 2 in the last case, and their order then
    // follows from their random IDs. The result has to be compared with what was shown, not with a
    // fixed list.
    const std::vector<std::string> shownBefore = [&] {
      std::vector<std::string> names;
      for (const auto& f : RecordFolderTree(library.context().fetch<RecordFolder>()).children(std::nullopt))
        names.push_back(f->name());
      return names;
    }();
    auto c = coordinator();
    saves = 0;
    fileSystem->clearCalls();
    RecordFolderPlacement placement =
        test.kind == K::atEnd ? RecordFolderPlacement::atEnd()
        : test.kind == K::before ? RecordFolderPlacement::before(folders[static_cast<std::size_t>(test.reference)]->id())
                                 : RecordFolderPlacement::after(folders[static_cast<std::size_t>(test.reference)]->id());
    ASSERT_FALSE(move(*c, folders[static_cast<std::size_t>(test.moved)]->id(), std::nullopt, placement));
    EXPECT_EQ(saves, test.saves);
    std::vector<std::string> order;
    std::vector<std::int64_t> indexes;
    store::ModelContext fresh(library.container());
    for (const auto& f : RecordFolderTree(fresh.fetch<RecordFolder>()).children(std::nullopt)) {
      order.push_back(f->name());
      indexes.push_back(f->sortIndex());
    }
    if (test.order[2] == "?") {
      // B and C tie at 2: they keep the order the sidebar showed them in.
      std::vector<std::string> expected{"A", "D"};
      for (const auto& name : shownBefore) {
        if (name != "A" && name != "D") expected.push_back(name);
      }
      EXPECT_EQ(order, expected);
    } else {
      EXPECT_EQ(order, test.order);
    }
    // The siblings are numbered without gaps afterwards, so 0, 2, 2, 7 ends as 0, 1, 2, 3. In the
    // case without a save the indexes were like this from the start.
    EXPECT_EQ(indexes, (std::vector<std::int64_t>{0, 1, 2, 3}));
    // The caller's objects agree with the store.
    for (const auto& folder : folders) EXPECT_EQ(folder->sortIndex(), stored(folder->id())->sortIndex);
    // The parent stays the same, so no directory has to move. Just calls that look or read are
    // allowed, which also rules out writing a journal through this file system.
    for (const auto& call : fileSystem->calls()) {
      EXPECT_TRUE(call.operation == "status" || call.operation == "directoryEntries" ||
                  call.operation == "openForReading" || call.operation == "read" || call.operation == "fstat")
          << call.operation << " " << call.path;
    }
    EXPECT_TRUE(journals().empty());
  }
}

TEST_F(FolderCommandsTest, MovingIntoACollapsedFolderOutOfAParentOfThree) {
  auto outer = library.makeFolder("Outer");
  auto inner = library.makeFolder("Inner", outer);
  auto parent = library.makeFolder("Parent");
  auto first = library.makeFolder("First", parent);
  auto moving = library.makeFolder("Moving", parent);
  auto last = library.makeFolder("Last", parent);
  // Expanded while its parent is collapsed, to show that the move carries the folder's own state
  // along and leaves the old parent as it was.
  moving->setIsExpanded(true);
  library.context().save();
  auto c = coordinator();
  ASSERT_FALSE(move(*c, moving->id(), inner->id()));
  // Both the destination and the folder around it are expanded, so that the moved folder can be
  // seen.
  EXPECT_TRUE(stored(outer->id())->isExpanded);
  EXPECT_TRUE(stored(inner->id())->isExpanded);
  EXPECT_FALSE(stored(parent->id())->isExpanded);
  EXPECT_TRUE(stored(moving->id())->isExpanded);
  EXPECT_EQ(stored(moving->id())->parentID, inner->id());
  EXPECT_EQ(stored(moving->id())->sortIndex, 0);
  // First, Moving and Last stood at 0, 1 and 2. With the middle one gone, the old parent's
  // children close the gap and Last drops to 1.
  EXPECT_EQ(stored(first->id())->sortIndex, 0);
  EXPECT_EQ(stored(last->id())->sortIndex, 1);
  EXPECT_TRUE(outer->isExpanded());
  EXPECT_EQ(moving->parentID(), inner->id());
  EXPECT_TRUE(pathExists(joinPath(library.folderDirectory(inner), "Moving")));
  EXPECT_TRUE(journals().empty());
  EXPECT_EQ(violations(), "");

  // To the top level at the end: nothing is expanded.
  ASSERT_FALSE(move(*c, first->id(), std::nullopt));
  // Outer and Parent hold the indexes 0 and 1 at the top level, so the end is 2.
  EXPECT_EQ(stored(first->id())->sortIndex, 2);
  EXPECT_EQ(stored(first->id())->parentID, std::nullopt);
  EXPECT_FALSE(stored(parent->id())->isExpanded);
  EXPECT_EQ(violations(), "");
}

TEST_F(FolderCommandsTest, MovesThatAreRefused) {
  auto a = library.makeFolder("A");
  auto b = library.makeFolder("B", a);
  auto c2 = library.makeFolder("C", b);
  auto other = library.makeFolder("Other");
  auto c = coordinator();
  const std::string before = testing::describeFolders(library.container());
  // Moving a folder into itself, and in the next check into its own grandchild, would cut the tree
  // loose from the top level.
  EXPECT_EQ(coordinatorErrorIn(move(*c, a->id(), a->id())), Case::invalidPlacement);
  EXPECT_EQ(coordinatorErrorIn(move(*c, a->id(), c2->id())), Case::invalidPlacement);
  // A folder can't serve as the reference for its own position.
  EXPECT_EQ(coordinatorErrorIn(move(*c, a->id(), std::nullopt, RecordFolderPlacement::before(a->id()))),
            Case::invalidPlacement);
  // The reference must be a child of the destination. B lies in A, not in Other, so "after B" has
  // no meaning there.
  EXPECT_EQ(coordinatorErrorIn(move(*c, a->id(), other->id(), RecordFolderPlacement::after(b->id()))),
            Case::invalidPlacement);
  const Uuid unknown = Uuid::random();
  // The unknown ID is first the folder to move and then the new parent. Both must report that ID,
  // so the caller learns which one was missing.
  for (auto error : {move(*c, unknown, std::nullopt), move(*c, a->id(), unknown)}) {
    try {
      std::rethrow_exception(error);
    } catch (const RecordFolderTreeError& e) {
      EXPECT_EQ(e, RecordFolderTreeError::folderNotFound(unknown));
    } catch (...) {
      ADD_FAILURE() << "another error";
    }
  }
  // The refusals all come before a change: after six attempts the folders read exactly as at the
  // start.
  EXPECT_EQ(testing::describeFolders(library.container()), before);
  EXPECT_EQ(violations(), "");
}

TEST_F(FolderCommandsTest, ANestedTreeMovesWithItsRecordsAndAvoidsATakenName) {
  auto team = library.makeFolder("Team");
  auto sub = library.makeFolder("Sub", team);
  auto subsub = library.makeFolder("Deep", sub);
  std::vector<std::shared_ptr<Record>> records = {library.makeRecord("One", team), library.makeRecord("Two", sub),
                                                  library.makeRecord("Three", subsub)};
  auto archive = library.makeFolder("Archive");
  library.makeFolder("Team", archive);  // takes the name at the destination
  std::vector<RecordDirectoryPaths> before;
  // Copies the paths, because the move updates these record objects in place.
  for (const auto& record : records) before.push_back(RecordDirectoryPaths(*record));
  auto c = coordinator();
  saves = 0;
  ASSERT_FALSE(move(*c, team->id(), archive->id()));
  EXPECT_EQ(team->name(), "Team");
  // The destination already has a directory "Team", so the moved one becomes "Team-2". The display
  // name isn't affected, and both folders may be called "Team".
  EXPECT_EQ(team->artifactDirectoryName(), "Team-2");
  const std::string oldRoot = joinPath(library.recordsDirectory(), "Team");
  const std::string newRoot = joinPath(library.recordsDirectory(), "Archive/Team-2");
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RecordDirectoryPaths after = storedPaths(records[i]->id());
    EXPECT_EQ(after, RecordDirectoryPaths(*records[i]));
    for (auto [old, now] : {std::pair{before[i].recordFilePath, after.recordFilePath},
                            std::pair{before[i].audioFilePath, after.audioFilePath}}) {
      // Both paths must be set before and after; a lost path would otherwise go unnoticed in the
      // comparison that follows.
      ASSERT_TRUE(old && now);
      // The old root is cut off and the new one put in front, with the rest untouched:
      // Team/Sub/... becomes Archive/Team-2/Sub/..., however deep the record lies.
      EXPECT_EQ(*now, newRoot + old->substr(oldRoot.size()));
    }
  }
  // Three records on three levels and the folder itself are committed with a single save.
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(journals().empty());
  EXPECT_EQ(violations(), "");
}

TEST_F(FolderCommandsTest, AParticipantWithAFileOutsideItsDirectoryStopsTheMoveBeforeAnything) {
  auto team = library.makeFolder("Team");
  auto record = library.makeRecord("Standup", team);
  auto archive = library.makeFolder("Archive");
  // Inside the folder "Team" but beside the record's own directory, not in it.
  const std::string outside = joinPath(library.recordsDirectory(), "Team/stray-audio.m4a");
  ASSERT_EQ(::rename(record->audioFilePath()->fileSystemPath().c_str(), outside.c_str()), 0);
  // The file and the path in the model are changed together, so the record still finds its audio.
  // What stops the move is where the file lies, not that it is missing.
  record->setAudioFilePath(FileURL::file(outside));
  library.context().save();
  const std::string before = testing::describeFolders(library.container());
  auto c = coordinator();
  saves = 0;
  EXPECT_EQ(coordinatorErrorIn(move(*c, team->id(), archive->id())), Case::invalidPlacement);
  // No save, no journal and no moved file: the participants are examined before the command
  // changes anything.
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(testing::describeFolders(library.container()), before);
  EXPECT_TRUE(pathExists(outside));
  EXPECT_TRUE(journals().empty());
}

TEST_F(FolderCommandsTest, MoveFailingAtEachHook) {
  auto team = library.makeFolder("Team");
  const Uuid teamID = team->id();
  library.makeRecord("Standup", team);
  const Uuid archiveID = library.makeFolder("Archive")->id();
  const std::string snapshot = library.saveSnapshot();
  const std::string before = testing::describeFolders(library.container());
  for (auto hook : {&Hooks::afterJournal, &Hooks::beforeMove, &Hooks::afterMove, &Hooks::afterMetadataSave}) {
    library.restoreSnapshot(snapshot);
    Hooks hooks;
    hooks.*hook = [](const Uuid&) { throw Thrown(); };
    auto c = coordinator(hooks);
    auto error = move(*c, teamID, archiveID);
    const bool committed = hook == &Hooks::afterMetadataSave;
    SCOPED_TRACE(committed ? "committed" : "rolled back");
    if (committed) {
      // After the commit the caller gets an error of its own kind, which tells it that the move is
      // in the store and just needs completing. Taking it for a plain failure would mean showing
      // the folder at its old place.
      EXPECT_EQ(coordinatorErrorIn(error), Case::committedFolderMoveNeedsRecovery);
      EXPECT_EQ(stored(teamID)->parentID, archiveID);
      EXPECT_EQ(journals().size(), 1u);
      ASSERT_FALSE(settle(*coordinator()));
    } else {
      // Before the commit the hook's own exception comes through, and both the store and the
      // directory are back where they were.
      EXPECT_TRUE(holdsException<Thrown>(error));
      EXPECT_EQ(testing::describeFolders(library.container()), before);
      EXPECT_TRUE(pathExists(joinPath(library.recordsDirectory(), "Team")));
    }
    EXPECT_TRUE(journals().empty());
    EXPECT_EQ(violations(), "");
  }
}

// ---- Store commits ------------------------------------------------------------------------

TEST_F(FolderCommandsTest, RemovingFolderMetadataRenumbersTheSiblingsInDisplayOrder) {
  auto c = coordinator();
  auto parent = library.makeFolder("Parent");
  std::vector<std::shared_ptr<RecordFolder>> siblings;
  for (const char* name : {"W", "X", "Y", "Z", "Gone"}) siblings.push_back(library.makeFolder(name, parent));
  // Shown in the order Y (0), Gone (1), X and Z (both 2), W (7). Creation order and display order
  // differ on purpose, so that renumbering by creation order would fail.
  for (auto [index, value] : {std::pair{0, 7}, std::pair{1, 2}, std::pair{2, 0}, std::pair{3, 2}, std::pair{4, 1}}) {
    siblings[static_cast<std::size_t>(index)]->setSortIndex(value);
  }
  library.context().save();
  // X and Z share an index, and the tie is broken by the text of their random IDs, so the expected
  // numbers are worked out at run time.
  const bool xFirst = siblings[1]->id().uuidString() < siblings[3]->id().uuidString();
  // Calls the commit step directly, without the deletion command and its journal around it.
  c->deletionSteps().removeFolderMetadata(siblings[4]->id());
  EXPECT_FALSE(stored(siblings[4]->id()));
  EXPECT_EQ(stored(siblings[2]->id())->sortIndex, 0);
  EXPECT_EQ(stored(siblings[1]->id())->sortIndex, xFirst ? 1 : 2);
  EXPECT_EQ(stored(siblings[3]->id())->sortIndex, xFirst ? 2 : 1);
  // With Gone removed, Y gets 0, X and Z share out 1 and 2, and W falls from 7 to 3.
  EXPECT_EQ(stored(siblings[0]->id())->sortIndex, 3);

  // W now holds a record and X a child folder. Either is enough to refuse the removal, which would
  // otherwise leave them with a parent that isn't in the store.
  library.makeRecord("Held", siblings[0]);
  library.makeFolder("Child", siblings[1]);
  for (const auto& held : {siblings[0], siblings[1]}) {
    EXPECT_EQ(testing::coordinatorErrorOf([&] { c->deletionSteps().removeFolderMetadata(held->id()); }),
              Case::inconsistentJournal);
    EXPECT_TRUE(stored(held->id()));
  }
  // An unknown folder is an error and not a silent success, so a caller must expect this when the
  // metadata is already gone.
  EXPECT_EQ(testing::coordinatorErrorOf([&] { c->deletionSteps().removeFolderMetadata(Uuid::random()); }),
            Case::recordNotFound);
}

TEST_F(FolderCommandsTest, ACommitMissingAFolderOrRecordSavesNothing) {
  auto c = coordinator();
  auto team = library.makeFolder("Team");
  auto record = library.makeRecord("Standup", team);
  record_directory::FolderJournal::Participant participant;
  // An ID that no record in the store has, while the folder to be renamed does exist. One missing
  // participant has to stop the whole commit.
  participant.recordID = Uuid::random();
  const std::string before = testing::describeFolders(library.container());
  EXPECT_EQ(testing::coordinatorErrorOf([&] { c->folderSteps().commitFolderRename(team->id(), "Crew", "Crew", {participant}); }),
            Case::recordNotFound);
  // Here the folder is there but its new parent isn't.
  EXPECT_EQ(testing::coordinatorErrorOf([&] {
              c->folderSteps().commitFolderMove(team->id(), Uuid::random(), "Team", {}, {});
            }),
            Case::recordNotFound);
  // The move itself is possible this time, but one of the sibling placements to be written names a
  // folder the store doesn't have.
  EXPECT_EQ(testing::coordinatorErrorOf([&] {
              c->folderSteps().commitFolderMove(team->id(), std::nullopt, "Team",
                                          {record_directory::FolderJournal::Placement{Uuid::random(), std::nullopt, 0, false}},
                                          {});
            }),
            Case::recordNotFound);
  // Looking up comes before saving in all three cases. A partial save would leave the store
  // between two states with no journal to settle it.
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(testing::describeFolders(library.container()), before);
}

// ---- The folder actions over the real coordinator ----------------------------------------

TEST_F(FolderCommandsTest, FolderActionsReachTheRealCommandsEachCommittingOnce) {
  auto c = coordinator();
  auto record = library.makeRecord("Standup");
  RecordFolderActions actions{library.context(), *c};
  // What the library sidebar hears: one notice of the change feed per command.
  int announced = 0;
  // Counted separately from `saves`: that number tells how often the saver ran, this one how often
  // listeners of the container heard of it. Both must rise by one per command.
  auto feed = library.container().observeSaves([&](const store::SaveNotice&) { ++announced; });
  // Hides the fixture's settle() within this test. It runs no folder command and just lets the
  // main loop finish its pending work, so that outstanding notices are counted before the checks.
  const auto settle = [&] { loop.runUntilIdle(); };
  saves = 0;
  ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> { (void)co_await actions.createFolder("  Projects ", std::nullopt, record->id()); }));
  settle();
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(announced, 1);
  ASSERT_NE(record->folder(), nullptr);
  // The ID is kept because the following commands change the folder's name and position.
  const Uuid projects = record->folder()->id();
  ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> { (void)co_await actions.createFolder("Later", std::nullopt, std::nullopt); }));
  settle();
  EXPECT_EQ(saves, 2);
  EXPECT_EQ(announced, 2);
  ASSERT_FALSE(testing::runOnMainActor(loop, [&] { return actions.renameFolder(projects, "Plans"); }));
  settle();
  EXPECT_EQ(saves, 3);
  EXPECT_EQ(announced, 3);
  EXPECT_EQ(record->folder()->name(), "Plans");
  ASSERT_FALSE(move(*c, projects, std::nullopt, RecordFolderPlacement::atEnd()));
  settle();
  EXPECT_EQ(saves, 4);
  EXPECT_EQ(announced, 4);
  // "Plans" was at 0 and "Later" at 1. Moving "Plans" to the end swaps them, which is a real
  // change and hence the fourth save.
  EXPECT_EQ(stored(projects)->sortIndex, 1);
  EXPECT_TRUE(journals().empty());
  EXPECT_EQ(violations(), "");
}

}  // namespace
}  // namespace korvello
