// The launch reconciliation of legacy libraries and the migration of flat
// records by a verified copy: the wanted layout afterwards, failures per
// record, a settled library left untouched, and the copy's checks (complete
// copies kept, cut ones and replaced sources refused, links never taken).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/durable_file_system.h"
#include "core/concurrency/cancellation.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "core/reserved_names.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_migration_steps.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/record_library_invariants.h"
#include "records/testing/temporary_record_library.h"
#include "records/testing/test_record.h"

namespace korvello {
namespace {

using Case = RecordDirectoryCoordinatorError::Case;
using Journal = record_directory::Journal;
using Hooks = RecordDirectoryCoordinator::Hooks;
using Reason = RecordDirectoryFailureReason;
using testing::TemporaryRecordLibrary;

// Joins the violations into one text, so that a comparison with "" prints the broken rules when it
// fails. Each line gets its own line end, so even a single empty line gives a text that is not
// empty; no lines at all give "".
std::string linesOf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Every entry below `directory` with its kind, identity, size and
// modification time: equal listings mean nothing on disk changed.
void listTree(const std::string& directory, std::map<std::string, std::string>& listing) {
  // The directory itself is not listed, just what lies below it. The inode and the nanoseconds are
  // in the value because a file rewritten with the same bytes keeps its size but not its
  // modification time, and a file put in its place has another inode. The access time is left out,
  // so reading a file does not count as a change.
  for (const std::string& name : directoryEntryNames(directory)) {
    const std::string path = joinPath(directory, name);
    // The status is that of the entry itself: a symbolic link is listed as a link and is not
    // descended into, so a link to a parent directory cannot make the recursion endless. An entry
    // without a status is left out of the listing.
    auto status = lstatPath(path);
    if (!status) continue;
    listing[path] = std::to_string(status->st_mode) + " " + std::to_string(status->st_dev) + ":" +
                    std::to_string(status->st_ino) + " " + std::to_string(status->st_size) + " " +
                    std::to_string(status->st_mtim.tv_sec) + "." + std::to_string(status->st_mtim.tv_nsec);
    if (S_ISDIR(status->st_mode)) listTree(path, listing);
  }
}

// Builds old layouts out of a library in today's layout: files are renamed on disk and the same
// paths are then written to the models and saved, so that disk and store agree before a
// coordinator sees them. The tests call makeFlatRecord and unbind first, make a coordinator
// afterwards, and compare the result with what makeFlatRecord noted in the two maps.
class ReconciliationTest : public ::testing::Test {
protected:
  // A record whose files lie directly in "records" under names of their own
  // (the flat layout), with every file's content made unique.
  std::shared_ptr<Record> makeFlatRecord(std::string_view title, const std::shared_ptr<RecordFolder>& folder = nullptr) {
    // The record starts out complete, in a directory of its own, and must have all five files:
    // moveOut dereferences each stored path without asking.
    auto record = library.makeRecord(title, folder);
    const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
    // Eight characters of the ID keep flat records of the same title apart, as all of them share
    // one directory. Two records called "Standup" would otherwise overwrite each other's files in
    // the renames below.
    const std::string prefix = "flat-" + record->id().lowercaseString().substr(0, 8);
    RecordDirectoryPaths flat;
    auto moveOut = [&](const std::optional<FileURL>& stored, std::optional<std::string>& slot, const char* kind) {
      const std::string path = joinPath(library.recordsDirectory(), prefix + kind);
      EXPECT_EQ(::rename(stored->fileSystemPath().c_str(), path.c_str()), 0);
      slot = path;
    };
    moveOut(record->notesFilePath(), flat.notesFilePath, "-notes.md");
    moveOut(record->transcriptFilePath(), flat.transcriptFilePath, "-transcript.md");
    moveOut(record->summaryFilePath(), flat.summaryFilePath, "-summary.md");
    moveOut(record->recordFilePath(), flat.recordFilePath, "-record.md");
    moveOut(record->audioFilePath(), flat.audioFilePath, "-audio.m4a");
    // rmdir takes nothing but an empty directory, so this also proves that the five renames above
    // left no file behind.
    EXPECT_EQ(::rmdir(directory.c_str()), 0);
    // Each file gets its own path as content, so a copy taken from the wrong file or from another
    // record is noticed. The record file is not rewritten here, and contentsOf leaves it out as
    // well.
    for (const auto* path : {&flat.notesFilePath, &flat.transcriptFilePath, &flat.summaryFilePath,
                             &flat.audioFilePath}) {
      TemporaryRecordLibrary::writeFile(**path, "content of " + **path);
    }
    RecordDirectoryCoordinator::Steps::applyTitleAndPaths(record->title(), flat, *record);
    library.context().save();
    // Noted after the rewriting above and before a coordinator runs: these are the bytes that the
    // migrated record and the untouched originals are compared with later.
    originals[record->id()] = contentsOf(flat);
    flatPaths[record->id()] = flat;
    return record;
  }

  // A folder whose directory was never made: its records' directories lie
  // directly in "records".
  std::shared_ptr<RecordFolder> unbind(const std::shared_ptr<RecordFolder>& folder) {
    // Taken while the folder still has its directory name, which is cleared further down; the path
    // is needed once more for the rmdir at the end.
    const std::string directory = library.folderDirectory(folder);
    for (const auto& record : library.context().fetch<Record>()) {
      if (!record->folder() || record->folder()->id() != folder->id()) continue;
      const std::string from = TemporaryRecordLibrary::recordDirectory(*record);
      if (from == library.recordsDirectory()) continue;  // a flat record has no directory to move
      const std::string to = joinPath(library.recordsDirectory(), lastPathComponent(from));
      EXPECT_EQ(::rename(from.c_str(), to.c_str()), 0);
      // The model follows the rename at once: a stored path such as from/notes.md becomes
      // to/notes.md. Without this the record would point into a directory that no longer exists,
      // which is another state than the legacy one wanted here.
      RecordDirectoryCoordinator::Steps::applyTitleAndPaths(record->title(),
                                                            RecordDirectoryPaths(*record).rebased(from, to, *DurableFileSystem::production()), *record);
    }
    folder->setArtifactDirectoryName(std::nullopt);
    library.context().save();
    // Fails when something is still in the directory, so a folder with subfolders can be unbound
    // after these: the directory of "Sub" has to be gone before that of "Team" can be removed.
    EXPECT_EQ(::rmdir(directory.c_str()), 0);
    return folder;
  }

  // The contents of the materials; the record file's front matter follows
  // the files wherever they go.
  static std::vector<std::string> contentsOf(const RecordDirectoryPaths& paths) {
    // The result is in the order of presentFilePaths, and the tests compare whole vectors, so a
    // missing file shifts the rest and is noticed. If the record file's path is not set, no path
    // equals it and nothing is left out.
    std::vector<std::string> contents;
    for (const std::string& path : paths.presentFilePaths()) {
      if (path != paths.recordFilePath) contents.push_back(TemporaryRecordLibrary::readFile(path));
    }
    return contents;
  }

  std::shared_ptr<RecordDirectoryCoordinator> coordinatorWith(testing::RecordLibraryCoordinatorOptions options = {}) {
    // Set whatever the caller passed in, because the segment files of these tests hold made-up
    // bytes and no real recording.
    options.inspectSegmentDirectory = testing::acceptingSegmentDirectories();
    return library.makeCoordinator(std::move(options));
  }

  // Runs the launch reconciliation over everything that is in the store at the time of the call.
  // No exception may come out of it: failures of single records are expected in the returned set,
  // which is why an escaped error fails the test here.
  std::set<Uuid> reconcile(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator) {
    std::set<Uuid> failed;
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      failed = co_await coordinator->reconcilePlacements(library.context().fetch<Record>(),
                                                         library.context().fetch<RecordFolder>());
    }));
    return failed;
  }

  // Opens an operation on the record and finishes it without doing anything in between. That is
  // enough to settle a journal left behind, since opening comes first and throws when the journal
  // cannot be carried on; no lease exists then and the finish is not reached. The error is handed
  // back for the test to judge, null when all went well.
  std::exception_ptr settle(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator,
                            const std::shared_ptr<Record>& record) {
    return testing::runOnMainActor(loop, [&]() -> Task<void> {
      auto lease = co_await coordinator->beginRecordOperation(record);
      co_await coordinator->transactionCoordinator()->finishRecordTransaction(lease);
    });
  }

  // Has to match the name under which the journal is stored. With a wrong name the checks that a
  // journal is gone would pass for nothing; the test of interrupted copies guards against that by
  // also expecting the file to exist.
  std::string journalOf(const Uuid& id) const {
    return joinPath(library.journalDirectory(), id.lowercaseString() + ".json");
  }

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  // Both maps are filled by makeFlatRecord alone and keyed by the record's ID. Looking up another
  // record with [] adds an empty entry instead of failing.
  std::map<Uuid, std::vector<std::string>> originals;
  std::map<Uuid, RecordDirectoryPaths> flatPaths;
};

// Puts the old layouts into one library: nested folders without directories, flat records inside
// and outside folders, and a file with an old name in a directory that is otherwise right. One run
// has to settle them all, which takes the folder loop, the move into a folder, the flat migration
// and the renaming.
TEST_F(ReconciliationTest, ALegacyLibraryEndsInTheWantedLayout) {
  auto team = library.makeFolder("Team");
  auto sub = library.makeFolder("Sub", team);
  library.makeRecord("Kickoff", team);
  library.makeRecord("Nested", sub);
  auto flatInTeam = makeFlatRecord("Flat team", team);
  // The inner folder goes first: unbind removes the folder's directory, and that of "Team" still
  // holds the one of "Sub" until then.
  unbind(sub);
  unbind(team);
  auto archive = library.makeFolder("Archive");
  auto flatTop = makeFlatRecord("Flat top");
  auto flatInArchive = makeFlatRecord("Flat archived", archive);
  // Legacy names inside a record directory of its own.
  auto named = library.makeRecord("Named", archive);
  // The directory stays where it belongs and just the notes file is renamed, so this record is
  // neither misplaced nor flat and reaches the renaming of files alone.
  const std::string namedDirectory = TemporaryRecordLibrary::recordDirectory(*named);
  const std::string oldNotes = joinPath(namedDirectory, "notes.md");
  ASSERT_EQ(::rename(named->notesFilePath()->fileSystemPath().c_str(), oldNotes.c_str()), 0);
  named->setNotesFilePath(FileURL::file(oldNotes));
  library.context().save();
  // Makes sure that the library really breaks the rules beforehand; otherwise the empty result
  // after the run would prove nothing.
  EXPECT_FALSE(linesOf(testing::checkRecordLibraryInvariants(library)).empty());

  auto coordinator = coordinatorWith();
  EXPECT_EQ(reconcile(coordinator), std::set<Uuid>{});
  EXPECT_TRUE(coordinator->failures().empty());
  // The finish of a record is put off until the next record's turn and its operation counts as
  // active until then. Zero here means that the last one was finished too.
  EXPECT_EQ(coordinator->activeOperations(), 0);
  EXPECT_EQ(linesOf(testing::checkRecordLibraryInvariants(library)), "");
  for (const auto& record : {flatTop, flatInArchive, flatInTeam}) {
    SCOPED_TRACE(record->title());
    EXPECT_EQ(contentsOf(RecordDirectoryPaths(*record)), originals[record->id()]) << "byte for byte";
    EXPECT_TRUE(lastPathComponent(TemporaryRecordLibrary::recordDirectory(*record)).starts_with("2025-03-05-Flat"));
    EXPECT_FALSE(pathExists(journalOf(record->id())));
    // The originals stay where they were, as they were.
    EXPECT_EQ(contentsOf(flatPaths[record->id()]), originals[record->id()]);
  }
  // The flat record has passed both steps: its folder was bound first, and its new directory was
  // then made inside the folder's and not directly in "records".
  EXPECT_EQ(parentPath(TemporaryRecordLibrary::recordDirectory(*flatInTeam)), library.folderDirectory(team));

  // Reconciling again changes nothing.
  std::map<std::string, std::string> before;
  // The flat originals that were left lying are part of this listing, so the second run may not
  // touch them either. It gets a new coordinator and can rely on nothing but what is in the store
  // and on disk.
  listTree(library.recordsDirectory(), before);
  EXPECT_EQ(reconcile(coordinatorWith()), std::set<Uuid>{});
  std::map<std::string, std::string> after;
  listTree(library.recordsDirectory(), after);
  EXPECT_EQ(after, before);
}

// A record that needs no work still goes through reconcileRecord, and its success there removes an
// older failure. The failures are stored by hand first, so that an empty list at the end shows
// this removal and not merely that nothing went wrong.
TEST_F(ReconciliationTest, ASettledLibraryIsLeftAsItIsAndItsFailuresCleared) {
  auto team = library.makeFolder("Team");
  auto sub = library.makeFolder("Sub", team);
  auto a = library.makeRecord("A", team);
  auto b = library.makeRecord("B", sub);
  auto c = library.makeRecord("C");
  auto coordinator = coordinatorWith();
  for (const auto& record : {a, b, c}) {
    coordinator->storeFailure(record->id(), std::make_exception_ptr(std::runtime_error("earlier")));
  }
  std::map<std::string, std::string> before;
  listTree(library.recordsDirectory(), before);
  EXPECT_EQ(reconcile(coordinator), std::set<Uuid>{});
  std::map<std::string, std::string> after;
  listTree(library.recordsDirectory(), after);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(coordinator->failures().empty());

  // A record that is no longer attached is not reconciled.
  auto detached = testing::makeTestRecord(Uuid::random(), "Gone");
  // This record was never put into a context, so it is passed over: it is no failure in the
  // returned set and leaves no entry in the coordinator's list. The attached record next to it
  // shows that the run goes on after it.
  std::set<Uuid> failed;
  EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    std::vector<std::shared_ptr<Record>> records{detached, a};
    failed = co_await coordinator->reconcilePlacements(records, library.context().fetch<RecordFolder>());
  }));
  EXPECT_TRUE(failed.empty());
  EXPECT_FALSE(coordinator->failures().contains(detached->id()));
}

// With First below Second and Second below First, building the folder tree throws and the run ends
// before anything is bound or moved. The two records in folders are reported.
TEST_F(ReconciliationTest, AFolderCycleMarksTheRecordsInFoldersAndTouchesNothing) {
  auto first = library.makeFolder("First");
  auto second = library.makeFolder("Second");
  auto inFirst = library.makeRecord("In first", first);
  auto inSecond = library.makeRecord("In second", second);
  auto top = makeFlatRecord("Top");
  first->setParentID(second->id());
  second->setParentID(first->id());
  library.context().save();
  std::map<std::string, std::string> before;
  listTree(library.recordsDirectory(), before);

  auto coordinator = coordinatorWith();
  // "Top" is missing from the set although it was not migrated: a record without a folder is
  // skipped when the tree is invalid, so an empty place in the set does not mean that a record is
  // settled.
  EXPECT_EQ(reconcile(coordinator), (std::set<Uuid>{inFirst->id(), inSecond->id()}));
  EXPECT_EQ(coordinator->failures(),
            (std::map<Uuid, Reason>{{inFirst->id(), Reason::validation}, {inSecond->id(), Reason::validation}}));
  std::map<std::string, std::string> after;
  listTree(library.recordsDirectory(), after);
  EXPECT_EQ(after, before) << "not even the flat record outside folders";
}

// Three folders, of which one cannot be bound: the error must stay with its records and what lies
// below it, while the unrelated folder is bound in the same run.
TEST_F(ReconciliationTest, AFolderThatCannotBeBoundHoldsBackOnlyItsOwnRecords) {
  // The records of "Spread" lie in two directories: no directory can be
  // adopted for it.
  auto spread = library.makeFolder("Spread");
  auto one = library.makeRecord("One", spread);
  auto two = library.makeRecord("Two", spread);
  auto below = library.makeFolder("Below", spread);
  auto belowRecord = library.makeRecord("Below record", below);
  auto fine = library.makeFolder("Fine");
  auto fineRecord = library.makeRecord("Fine record", fine);
  // "Fine" has to need binding as well, or its success would show no more than that a settled
  // folder stays settled.
  unbind(fine);
  const std::string other = joinPath(library.recordsDirectory(), "Other");
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  const std::string from = TemporaryRecordLibrary::recordDirectory(*two);
  const std::string to = joinPath(other, lastPathComponent(from));
  // "One" stays in the directory of "Spread" and "Two" now lies in "Other", so the records of the
  // folder no longer share a parent.
  ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0);
  RecordDirectoryCoordinator::Steps::applyTitleAndPaths(two->title(), RecordDirectoryPaths(*two).rebased(from, to, *DurableFileSystem::production()),
                                                        *two);
  // Only the stored name is cleared; the directory remains on disk. Unlike in unbind, the folder
  // has to be bound from where its records lie.
  spread->setArtifactDirectoryName(std::nullopt);
  library.context().save();

  auto coordinator = coordinatorWith();
  const std::set<Uuid> failed = reconcile(coordinator);
  EXPECT_TRUE(failed.contains(one->id()) && failed.contains(two->id()));
  // The subfolder's records are still tried; nothing can be placed below a
  // folder without a directory, so they fail on their own account.
  EXPECT_TRUE(failed.contains(belowRecord->id()));
  EXPECT_FALSE(failed.contains(fineRecord->id()));
  EXPECT_EQ(failed.size(), 3u);
  for (const Uuid& id : failed) EXPECT_EQ(coordinator->failures().at(id), Reason::validation);
  EXPECT_TRUE(fine->artifactDirectoryName().has_value());
  EXPECT_EQ(parentPath(TemporaryRecordLibrary::recordDirectory(*fineRecord)), library.folderDirectory(fine));
}

// The admission refuses the operations, so neither record gets as far as being looked at. Both end
// as save failures, which differs from the validation failures of a bad layout, and no refused
// operation may remain counted as active.
TEST_F(ReconciliationTest, ACancelledLaunchRecordsASaveFailure) {
  auto folder = library.makeFolder("Team");
  auto inFolder = library.makeRecord("In folder", folder);
  auto top = library.makeRecord("Top");
  testing::RecordLibraryCoordinatorOptions options;
  options.canStartOperation = std::make_shared<testing::FixedRecordOperationAdmission>(false);
  auto coordinator = coordinatorWith(std::move(options));
  EXPECT_EQ(reconcile(coordinator), (std::set<Uuid>{inFolder->id(), top->id()}));
  EXPECT_EQ(coordinator->failures(),
            (std::map<Uuid, Reason>{{inFolder->id(), Reason::save}, {top->id(), Reason::save}}));
  EXPECT_EQ(coordinator->activeOperations(), 0);
}

// ---- Flat record migration ------------------------------------------------------------

TEST_F(ReconciliationTest, AFlatRecordGetsAFreeDatedDirectory) {
  // Two flat records of one title and a foreign directory that already has the name they would
  // get. The suffix counts up from 2 past names in use: the plain name is taken, so the first
  // record gets "-2" and the second "-3".
  auto first = makeFlatRecord("Standup");
  auto second = makeFlatRecord("Standup");
  const std::string taken = joinPath(library.recordsDirectory(), "2025-03-05-Standup");
  ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
  TemporaryRecordLibrary::writeFile(joinPath(taken, "somebody's.txt"), "x");
  auto coordinator = coordinatorWith();
  EXPECT_EQ(reconcile(coordinator), std::set<Uuid>{});
  // The records are handled one after the other in the order fetched, so these two lines also
  // depend on the store returning the first record before the second.
  EXPECT_EQ(TemporaryRecordLibrary::recordDirectory(*first), taken + "-2");
  EXPECT_EQ(TemporaryRecordLibrary::recordDirectory(*second), taken + "-3");
  EXPECT_EQ(directoryEntryNames(taken), std::vector<std::string>{"somebody's.txt"});
}

// Both records name the same audio file. The refusal has to come before the new directory is made,
// which the equal listings show.
TEST_F(ReconciliationTest, AFlatRecordSharingAFileWithAnotherIsRefused) {
  auto shared = makeFlatRecord("Shared");
  auto other = library.makeRecord("Other");
  other->setAudioFilePath(shared->audioFilePath());
  library.context().save();
  std::map<std::string, std::string> before;
  listTree(library.recordsDirectory(), before);
  auto coordinator = coordinatorWith();
  std::exception_ptr error;
  EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    try {
      // Called directly and not through reconcilePlacements, which catches the exception and
      // returns just the ID. Here the case inside the error is wanted; the failure is stored
      // before the error is thrown on, so it can be checked as well.
      co_await coordinator->reconcileRecord(shared);
    } catch (...) {
      error = std::current_exception();
    }
  }));
  EXPECT_EQ(testing::coordinatorErrorIn(error), Case::invalidPlacement);
  std::map<std::string, std::string> after;
  listTree(library.recordsDirectory(), after);
  EXPECT_EQ(after, before) << "no directory made";
  EXPECT_EQ(coordinator->failures().at(shared->id()), Reason::validation);
}

TEST_F(ReconciliationTest, TheSegmentDirectoryIsCopiedAlongside) {
  auto record = makeFlatRecord("Segmented");
  // The segments of a record lie in a shared root directory, in a directory named by the record's
  // ID in lower case. After the migration the same two levels are found inside the record's own
  // directory.
  const std::string root = joinPath(library.recordsDirectory(), reserved_names::segmentedCaptureSegments);
  const std::string segments = joinPath(root, record->id().lowercaseString());
  createDirectories(segments, 0700);
  TemporaryRecordLibrary::writeFile(joinPath(segments, "manifest.json"), "{\"segments\":1}");
  // 70000 bytes are more than one chunk of 65536, by 4464, so a copy that ended after a first
  // chunk of that size would be caught by the comparison below.
  TemporaryRecordLibrary::writeFile(joinPath(segments, "segment-0000.mp4"), std::string(70000, 's'));
  record->setAudioPreparationArtifactPath(FileURL::file(segments));
  library.context().save();
  auto coordinator = coordinatorWith();
  EXPECT_EQ(reconcile(coordinator), std::set<Uuid>{});
  const std::string copied = record->audioPreparationArtifactPath()->fileSystemPath();
  EXPECT_EQ(copied, joinPath(joinPath(TemporaryRecordLibrary::recordDirectory(*record),
                                      reserved_names::segmentedCaptureSegments),
                             record->id().lowercaseString()));
  EXPECT_EQ(TemporaryRecordLibrary::readFile(joinPath(copied, "segment-0000.mp4")), std::string(70000, 's'));
  EXPECT_EQ(TemporaryRecordLibrary::readFile(joinPath(copied, "manifest.json")), "{\"segments\":1}");
  EXPECT_TRUE(pathExists(joinPath(segments, "segment-0000.mp4"))) << "the original stays";
  struct stat status {};
  ASSERT_EQ(::lstat(copied.c_str(), &status), 0);
  // The mask drops the file type and keeps the permission bits. Copied directories are for the
  // owner alone, with 0700, and copied files with 0600.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat(joinPath(copied, "manifest.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// A migration stopped right after its journal: what the next settlement
// finds in the new directory decides whether it carries on.
TEST_F(ReconciliationTest, AnInterruptedCopyResumesOnlyOverCompleteCopies) {
  // One row is one state of the disk at the moment of the interruption. No expected case means
  // that the settlement finishes the migration; otherwise it must fail with that case and leave
  // the record on its old paths.
  struct Row {
    const char* name;
    // Prepares the state the interruption left; gets the journal.
    std::function<void(const Journal&)> leave;
    std::optional<Case> expected;
  };
  // A copy keeps the file name of its source, so the path in the new directory follows from the
  // journal alone.
  auto copyOf = [](const std::string& source, const Journal& journal) {
    return journal.newDirectoryPath.appending(lastPathComponent(source), false).fileSystemPath();
  };
  const std::vector<Row> rows = {
      {"nothing copied yet", [](const Journal&) {}, std::nullopt},
      {"two complete copies",
       [&](const Journal& j) {
         // Two of the files are already there in full and the others are missing: the settlement
         // has to accept the first and add the rest.
         for (const auto* path : {&j.oldPaths.notesFilePath, &j.oldPaths.audioFilePath}) {
           TemporaryRecordLibrary::writeFile(copyOf(**path, j), TemporaryRecordLibrary::readFile(**path));
         }
       },
       std::nullopt},
      {"a copy cut short",
       [&](const Journal& j) {
         // Half of the notes is a correct beginning but not the whole file. The settlement refuses
         // it and does not write over it.
         const std::string notes = TemporaryRecordLibrary::readFile(*j.oldPaths.notesFilePath);
         TemporaryRecordLibrary::writeFile(copyOf(*j.oldPaths.notesFilePath, j), notes.substr(0, notes.size() / 2));
       },
       Case::copyMismatch},
      {"a link where a copy belongs",
       [&](const Journal& j) {
         // The link leads to the source itself, so reading through it would give exactly the right
         // bytes. It is refused for being a link, not for its contents.
         ASSERT_EQ(::symlink(j.oldPaths.notesFilePath->c_str(), copyOf(*j.oldPaths.notesFilePath, j).c_str()), 0);
       },
       Case::copyMismatch},
      {"a source replaced by another file",
       [&](const Journal& j) {
         // The new file has the same path and the same bytes as the old one. What gives it away is
         // the identity noted in the journal, so comparing contents would not be enough.
         const std::string& notes = *j.oldPaths.notesFilePath;
         const std::string bytes = TemporaryRecordLibrary::readFile(notes);
         // The old file is kept alive meanwhile, so the new one cannot get
         // its inode.
         ASSERT_EQ(::rename(notes.c_str(), (notes + ".old").c_str()), 0);
         TemporaryRecordLibrary::writeFile(notes, bytes);
         ASSERT_EQ(::unlink((notes + ".old").c_str()), 0);
       },
       Case::sourceChanged},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto record = makeFlatRecord(row.name);
    Hooks hooks;
    // Thrown once the journal is written and before the first file is copied, which leaves what a
    // crash at this point would leave: a journal and an empty new directory.
    hooks.afterJournal = [](const Uuid&) { throw std::runtime_error("stopped"); };
    testing::RecordLibraryCoordinatorOptions options;
    options.hooks = hooks;
    auto stopping = coordinatorWith(std::move(options));
    std::exception_ptr error;
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      try {
        co_await stopping->reconcileRecord(record);
      } catch (...) {
        error = std::current_exception();
      }
    }));
    ASSERT_TRUE(error);
    std::optional<Journal> journal = stopping->journalStore().loadJournal(record->id());
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->version, 2);
    EXPECT_EQ(journal->operation, Journal::Operation::migration);
    EXPECT_TRUE(directoryEntryNames(journal->newDirectoryPath.fileSystemPath()).empty());
    row.leave(*journal);

    // A second coordinator without the hook, as after a restart: all it knows of the migration
    // comes from the journal. Journals kept by earlier rows do not disturb it, since each row has
    // a record of its own.
    auto coordinator = coordinatorWith();
    EXPECT_EQ(testing::coordinatorErrorIn(settle(coordinator, record)), row.expected);
    if (row.expected) {
      EXPECT_TRUE(pathExists(journalOf(record->id()))) << "kept for the next settlement";
      // The record's paths are changed at the end of a migration and not before, so after a
      // refusal the record still uses its flat files.
      EXPECT_EQ(RecordDirectoryPaths(*record), journal->oldPaths);
      // The sources are checked before copying begins, so a changed source leaves no copy of the
      // notes behind.
      if (*row.expected == Case::sourceChanged) {
        EXPECT_FALSE(pathExists(copyOf(*journal->oldPaths.notesFilePath, *journal))) << "nothing copied for it";
      }
    } else {
      EXPECT_FALSE(pathExists(journalOf(record->id())));
      EXPECT_EQ(TemporaryRecordLibrary::recordDirectory(*record), journal->newDirectoryPath.fileSystemPath());
      EXPECT_EQ(contentsOf(RecordDirectoryPaths(*record)), originals[record->id()]);
    }
  }
}

// Each row changes one thing about paths that are otherwise accepted, and each is refused with the
// same case. The last part shows the difference to a file that is merely gone.
TEST_F(ReconciliationTest, LegacySourcesMustLieDirectlyInRecords) {
  auto record = makeFlatRecord("Sources");
  const RecordDirectoryPaths flat(*record);
  const std::string records = library.recordsDirectory();
  const std::string notes = *flat.notesFilePath;
  const std::string name = lastPathComponent(notes);
  // With this file in place, both paths through "sub" lead to something that exists. They are
  // refused for where or how they point, not because nothing is found.
  createDirectories(joinPath(records, "sub"), 0700);
  TemporaryRecordLibrary::writeFile(joinPath(records, "sub/" + name), "x");
  const std::string link = joinPath(records, "link-notes.md");
  ASSERT_EQ(::symlink(notes.c_str(), link.c_str()), 0);
  const std::string segmentsRoot = joinPath(records, reserved_names::segmentedCaptureSegments);
  const std::string upper = joinPath(segmentsRoot, record->id().uuidString());
  // This also makes the root directory of the segments, so in the last row nothing is missing but
  // the directory named in lower case.
  createDirectories(upper, 0700);
  struct Row {
    const char* name;
    std::optional<std::string> notes;
    std::optional<std::string> artifact;
  };
  auto coordinator = coordinatorWith();
  // The first three spellings lead to the very notes file that is accepted under its plain path: a
  // path is not tidied up first and then accepted.
  for (const Row& row : {Row{"a double slash", records + "//" + name, std::nullopt},
                         Row{"a dot", records + "/./" + name, std::nullopt},
                         Row{"a dot-dot", records + "/sub/../" + name, std::nullopt},
                         Row{"a trailing slash", notes + "/", std::nullopt},
                         Row{"a subfolder of records", joinPath(records, "sub/" + name), std::nullopt},
                         Row{"a symbolic link", link, std::nullopt},
                         Row{"segments named in upper case", notes, upper},
                         Row{"segments that are missing", notes,
                             joinPath(segmentsRoot, record->id().lowercaseString())}}) {
    SCOPED_TRACE(row.name);
    // A new copy for each row, so that a path set by one row does not carry over into the next.
    RecordDirectoryPaths paths = flat;
    paths.notesFilePath = row.notes;
    paths.audioPreparationArtifactPath = row.artifact;
    std::exception_ptr error = testing::runOnMainActor(loop, [&]() -> Task<void> {
      (void)co_await coordinator->migrationSteps().legacySourceIdentities(record->id(), paths);
    });
    EXPECT_EQ(testing::coordinatorErrorIn(error), Case::invalidPlacement);
  }
  // A stored file that is already missing only has no identity.
  RecordDirectoryPaths missing = flat;
  missing.summaryFilePath = joinPath(records, "gone-summary.md");
  std::vector<Journal::Identity> identities;
  EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    identities = co_await coordinator->migrationSteps().legacySourceIdentities(record->id(), missing);
  }));
  // Five files are stored and one of them is gone, which leaves four; no segment directory is set.
  EXPECT_EQ(identities.size(), 4u);
  // The order is that of the paths and not that of the fields: audio, notes, record, transcript,
  // although the notes come first in the record.
  EXPECT_TRUE(std::is_sorted(identities.begin(), identities.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
}

TEST_F(ReconciliationTest, ContentsAreComparedAcrossChunks) {
  const std::string directory = joinPath(library.root(), "compare");
  createDirectories(directory, 0700);
  // One byte more than 65536, so the comparison needs a second round for a single byte. A loop
  // that stopped after the first chunk would call the two files of the second row equal.
  const std::string big(65537, 'b');
  std::string lastDiffers = big;
  lastDiffers.back() = 'c';
  struct Row {
    const char* name;
    std::string first;
    std::string second;
    bool equal;
  };
  auto coordinator = coordinatorWith();
  for (const Row& row : {Row{"one byte over a chunk, equal", big, big, true},
                         Row{"the byte past the chunk differs", big, lastDiffers, false},
                         Row{"one byte shorter", big, big.substr(0, 65536), false},
                         Row{"both empty", "", "", true}}) {
    SCOPED_TRACE(row.name);
    const std::string a = joinPath(directory, "a");
    const std::string b = joinPath(directory, "b");
    TemporaryRecordLibrary::writeFile(a, row.first);
    TemporaryRecordLibrary::writeFile(b, row.second);
    // Asked in both directions because of the shorter file: its 65536 bytes are the exact
    // beginning of the longer one, and neither order may take that for equality.
    EXPECT_EQ(coordinator->migrationSteps().filesHaveEqualContents(a, b), row.equal);
    EXPECT_EQ(coordinator->migrationSteps().filesHaveEqualContents(b, a), row.equal);
  }
}

}  // namespace
}  // namespace korvello
