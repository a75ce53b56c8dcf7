/*
 * Runs the coordinator's separate steps against a temporary library and checks both their results
 * and the errors they raise. The fixture supplies a store with folders and records; the tests call
 * the steps on it directly, without running a whole move or deletion. Observers that count changes
 * show which steps notify and how often. Two tests at the end need no store: they check how errors
 * map to failure reasons and what the production hooks contain.
 */
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/file_error.h"
#include "platform/store/model_context.h"
#include "platform/store/observation.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/folders/record_folder_tree.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Case = RecordDirectoryCoordinatorError::Case;
using Placement = record_directory::FolderJournal::Placement;
using testing::coordinatorErrorOf;

// GoogleTest builds a new fixture for each test, so folders and records never carry over. The
// library is declared before the coordinator because it creates it, and members are destroyed in
// reverse order, so the library outlives the coordinator.
class RecordDirectoryCoordinatorTest : public ::testing::Test {
protected:
  testing::TemporaryRecordLibrary library;
  std::shared_ptr<RecordDirectoryCoordinator> coordinator = library.makeCoordinator();

  // Sorting makes the comparisons independent of the order in which the store returns records.
  // Expected values go through the other overload, so both sides are sorted the same way.
  std::vector<Uuid> ids(const std::vector<std::shared_ptr<Record>>& records) {
    std::vector<Uuid> result;
    for (const auto& record : records) result.push_back(record->id());
    std::sort(result.begin(), result.end());
    return result;
  }
  std::vector<Uuid> ids(std::vector<Uuid> values) {
    std::sort(values.begin(), values.end());
    return values;
  }
};

TEST_F(RecordDirectoryCoordinatorTest, RecordsOfFoldersOnTheStore) {
  auto a = library.makeFolder("A");
  auto b = library.makeFolder("B", a);
  auto inA = library.makeRecord("In A", a);
  auto inB = library.makeRecord("In B", b);
  auto top = library.makeRecord("Top");
  store::ModelContext& context = library.context();

  // Only direct members count: B lies inside A, yet the record in B is not expected here.
  EXPECT_EQ(ids(coordinator->steps().fetchRecords(a->id(), &context)), ids({inA->id()}));
  // No folder id asks for the records that lie in no folder, not for all records.
  EXPECT_EQ(ids(coordinator->steps().fetchRecords(std::nullopt, &context)), ids({top->id()}));
  // An unknown folder id gives an empty result, whereas a null context is an error.
  EXPECT_TRUE(coordinator->steps().fetchRecords(Uuid::random(), &context).empty());
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->steps().fetchRecords(a->id(), nullptr); }), Case::recordNotAttached);

  // The set form joins the members of the folders named; B must be named itself for its record to
  // appear.
  EXPECT_EQ(ids(RecordDirectoryCoordinator::Steps::recordsInFolders({a->id(), b->id()}, &context)),
            ids({inA->id(), inB->id()}));
  EXPECT_TRUE(RecordDirectoryCoordinator::Steps::recordsInFolders({}, &context).empty());
  EXPECT_EQ(coordinatorErrorOf([&] { RecordDirectoryCoordinator::Steps::recordsInFolders({a->id()}, nullptr); }),
            Case::recordNotAttached);
  // A record whose folder was removed is no member of any folder.
  context.deleteModel(b);
  context.save();
  // The id of the deleted folder is still passed in. It matches nothing, so only the record in A
  // remains and no error is raised.
  EXPECT_EQ(ids(RecordDirectoryCoordinator::Steps::recordsInFolders({a->id(), b->id()}, &context)), ids({inA->id()}));
}

TEST_F(RecordDirectoryCoordinatorTest, FolderTreeErrorsBecomeInvalidPlacement) {
  auto a = library.makeFolder("A");
  // The tree loads while the folder is valid, so the later failure can only come from the changed
  // parent.
  EXPECT_EQ(coordinator->steps().loadFolderTree(&library.context()).foldersByID.size(), 1u);
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->steps().loadFolderTree(nullptr); }), Case::recordNotAttached);
  a->setParentID(Uuid::random());  // a missing parent
  // The random parent id belongs to no folder, so no tree can be built. The step reports that as
  // the coordinator's own error, and with a different case than for a null context.
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->steps().loadFolderTree(&library.context()); }),
            Case::invalidPlacement);
}

TEST_F(RecordDirectoryCoordinatorTest, TitlesPathsAndFoldersAreAppliedAsObservedChanges) {
  auto a = library.makeFolder("A");
  auto record = library.makeRecord("Weekly");
  // Both observers share this counter. One change of the title and one of the audio path make 2;
  // the notes path changes as well but is not observed here.
  int changes = 0;
  auto token = record->observationRegistrar().observe(Record::kTitle, [&] { ++changes; });
  auto pathToken = record->observationRegistrar().observe(Record::kAudioPreparationArtifactPath, [&] { ++changes; });
  RecordDirectoryPaths paths;
  paths.notesFilePath = "/n";
  paths.audioPreparationArtifactPath = "/p";
  RecordDirectoryCoordinator::Steps::applyTitleAndPaths("Renamed", paths, *record);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(record->title(), "Renamed");
  EXPECT_EQ(RecordDirectoryPaths(*record), paths);

  RecordDirectoryCoordinator::Steps::assignFolder(a->id(), *record);
  EXPECT_EQ(record->folder()->id(), a->id());
  // An unknown folder is refused before the record is touched, so the next check still finds it in
  // A.
  EXPECT_EQ(coordinatorErrorOf([&] { RecordDirectoryCoordinator::Steps::assignFolder(Uuid::random(), *record); }),
            Case::inconsistentJournal);
  EXPECT_EQ(record->folder()->id(), a->id());
  // No folder id is a valid target: it takes the record out of its folder.
  RecordDirectoryCoordinator::Steps::assignFolder(std::nullopt, *record);
  EXPECT_EQ(record->folder(), nullptr);

  auto detached = library.makeRecord("Detached");
  library.context().deleteModel(detached);
  library.context().save();
  // Deleting and saving must have detached the record, or the next expectation would test the
  // wrong condition. The assertion therefore ends the test at once if it has not.
  ASSERT_EQ(detached->modelContext(), nullptr);
  // Folder A still exists, so the error comes from the record having no context. This step reports
  // it as an inconsistent journal, unlike the fetching steps, which report a null context as not
  // attached.
  EXPECT_EQ(coordinatorErrorOf([&] { RecordDirectoryCoordinator::Steps::assignFolder(a->id(), *detached); }),
            Case::inconsistentJournal);
}

TEST_F(RecordDirectoryCoordinatorTest, PlacementsAreReadAndRestored) {
  auto a = library.makeFolder("A");
  auto b = library.makeFolder("B");
  // Placements come back in the order of the folders passed in, not by sort index: B with index 1
  // stands before A with index 0.
  EXPECT_EQ(RecordDirectoryCoordinator::Steps::placements({b, a}),
            (std::vector<Placement>{{b->id(), std::nullopt, 1, false}, {a->id(), std::nullopt, 0, false}}));
  EXPECT_TRUE(RecordDirectoryCoordinator::Steps::placements({}).empty());

  int changes = 0;
  auto token = a->observationRegistrar().observe(RecordFolder::kSortIndex, [&] { ++changes; });
  RecordDirectoryCoordinator::Steps::restoreFolderPlacements({}, library.context());
  EXPECT_EQ(changes, 0);
  // The first entry sets A to index 5 and expanded, the second names an unknown folder and is
  // skipped without an error, and the third sets A to 7 and collapsed. The sort index thus changes
  // twice and ends at 7, while B, named only as a parent, keeps index 1.
  RecordDirectoryCoordinator::Steps::restoreFolderPlacements(
      {{a->id(), b->id(), 5, true}, {Uuid::random(), std::nullopt, 9, true}, {a->id(), b->id(), 7, false}},
      library.context());
  EXPECT_EQ(changes, 2);  // both placements of one folder apply, in order
  EXPECT_EQ(a->parentID(), b->id());
  EXPECT_EQ(a->sortIndex(), 7);
  EXPECT_FALSE(a->isExpanded());
  EXPECT_EQ(b->sortIndex(), 1);
  EXPECT_TRUE(library.context().hasChanges());  // nothing was saved
}

TEST_F(RecordDirectoryCoordinatorTest, FailuresAndActiveOperationsAreObserved) {
  const Uuid record = Uuid::random();
  int failureChanges = 0;
  int operationChanges = 0;
  auto failures = coordinator->observationRegistrar().observe(RecordDirectoryCoordinator::kFailures,
                                                              [&] { ++failureChanges; });
  auto operations = coordinator->observationRegistrar().observe(RecordDirectoryCoordinator::kActiveOperations,
                                                                [&] { ++operationChanges; });
  // A file error has no reason of its own and is stored as a save failure. The next call replaces
  // it, since one reason is kept per record.
  coordinator->storeFailure(record, std::make_exception_ptr(FileError(FileError::Kind::io, "rename", "/x", EIO)));
  EXPECT_EQ(coordinator->failures().at(record), RecordDirectoryFailureReason::save);
  coordinator->storeFailure(record, std::make_exception_ptr(RecordDirectoryCoordinatorError(Case::rollbackFailed)));
  EXPECT_EQ(coordinator->failures().at(record), RecordDirectoryFailureReason::rollback);
  // The same reason again is no change.
  coordinator->storeFailure(record, std::make_exception_ptr(RecordDirectoryCoordinatorError(Case::rollbackFailed)));
  EXPECT_EQ(failureChanges, 2);
  coordinator->removeFailure(record);
  EXPECT_TRUE(coordinator->failures().empty());
  EXPECT_EQ(failureChanges, 3);
  coordinator->removeFailure(record);  // nothing to remove: no change
  EXPECT_EQ(failureChanges, 3);

  // The inner operation ends with its block while the first is still alive, so one remains active.
  // The three changes are two starts and one end.
  auto first = coordinator->beginOperation();
  { auto second = coordinator->beginOperation(); }
  EXPECT_EQ(coordinator->activeOperations(), 1);
  EXPECT_EQ(operationChanges, 3);
}

TEST_F(RecordDirectoryCoordinatorTest, TheEntryFrameRefusesWhileOperationsMayNotStartAndCountsOtherwise) {
  // The admission follows this variable, so setting it to true later admits operations on the same
  // coordinator. It is declared first so that it outlives the coordinator.
  bool allowed = false;
  testing::RecordLibraryCoordinatorOptions options;
  options.canStartOperation = std::make_shared<testing::FollowingRecordOperationAdmission>(allowed);
  auto guarded = library.makeCoordinator(std::move(options));
  int changes = 0;
  auto token =
      guarded->observationRegistrar().observe(RecordDirectoryCoordinator::kActiveOperations, [&] { ++changes; });

  // A refused start throws before anything is counted, so there is neither a count to undo nor a
  // change to observe.
  EXPECT_THROW({ auto frame = guarded->beginOperation(); }, CancellationError);
  EXPECT_EQ(guarded->activeOperations(), 0);
  EXPECT_EQ(changes, 0);

  allowed = true;
  {
    auto outer = guarded->beginOperation();
    EXPECT_EQ(guarded->activeOperations(), 1);
    // The exception destroys the inner frame before the handler runs, which is what brings the
    // count from 2 back to 1. The outer frame is not affected.
    try {
      auto inner = guarded->beginOperation();
      EXPECT_EQ(guarded->activeOperations(), 2);
      throw std::runtime_error("step failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(guarded->activeOperations(), 1);
  }
  EXPECT_EQ(guarded->activeOperations(), 0);
  // Two starts and two ends make four changes; the refused attempt added none.
  EXPECT_EQ(changes, 4);
}

TEST(RecordDirectoryFailureReason, EveryErrorHasItsReason) {
  using Reason = RecordDirectoryFailureReason;
  // The loop checks only the pairs listed here, so a new error case needs its own entry. A
  // committed folder move that needs recovery counts as a save failure, not as a rollback failure.
  const std::vector<std::pair<Case, Reason>> cases{
      {Case::recordNotAttached, Reason::save},        {Case::recordNotFound, Reason::save},
      {Case::invalidPlacement, Reason::validation},   {Case::destinationOccupied, Reason::destinationOccupied},
      {Case::inconsistentJournal, Reason::validation}, {Case::rollbackFailed, Reason::rollback},
      {Case::sourceChanged, Reason::validation},      {Case::copyMismatch, Reason::validation},
      {Case::deletionPending, Reason::validation},    {Case::branchChanged, Reason::validation},
      {Case::committedFolderMoveNeedsRecovery, Reason::save},
  };
  for (const auto& [errorCase, reason] : cases) {
    // The case name is added to the message because the loop would otherwise not show which pair
    // failed.
    EXPECT_EQ(recordDirectoryFailureReason(std::make_exception_ptr(RecordDirectoryCoordinatorError(errorCase))), reason)
        << RecordDirectoryCoordinatorError::caseName(errorCase);
  }
  // Errors that are not the coordinator's own fall back to the save reason, and cancellation is no
  // exception.
  EXPECT_EQ(recordDirectoryFailureReason(std::make_exception_ptr(CancellationError())), Reason::save);
  EXPECT_EQ(recordDirectoryFailureReason(std::make_exception_ptr(std::runtime_error("store"))), Reason::save);
}

TEST(RecordDirectoryCoordinatorHooks, TheProductionHooksDoNothing) {
  const auto& hooks = RecordDirectoryCoordinatorHooks::production();
  const Uuid id = Uuid::random();
  for (const auto* hook : {&hooks.beforeMove, &hooks.afterJournalPublication, &hooks.afterJournal,
                           &hooks.afterIntermediateMove, &hooks.afterMove, &hooks.afterArtifactIntermediateMove,
                           &hooks.afterArtifactRename, &hooks.afterMetadataSave, &hooks.beforeRollback,
                           &hooks.beforeFirstTrash, &hooks.afterTrashItem, &hooks.afterAllTrashItems,
                           &hooks.afterTrashMetadataSave}) {
    // A hook must be set before it can be called, so a missing one ends the test here instead of
    // failing inside the call.
    ASSERT_TRUE(*hook);
    (*hook)(id);
  }
  EXPECT_TRUE(hooks.beforeMigrationCopy);
  // This hook is left unset in production, unlike the others, so code that uses it has to test it
  // first.
  EXPECT_FALSE(hooks.beforeRenameValidation);
}

}  // namespace
}  // namespace korvello
