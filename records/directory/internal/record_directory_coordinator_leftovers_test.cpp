/*
 * Tests how the coordinator clears hidden temporary files that an earlier run left in record
 * directories and in the journal directory. The fixture plants files that follow the temporary
 * naming pattern and sets their modification time a day back or ahead, because that time tells a
 * leftover from a write of this run. The tests then start a rename, clearFailure,
 * settleCommittedDeletions or reconcilePlacements through run() and look at what is left on disk.
 * A scripted file system makes a removal fail or records which directories were listed. The last
 * test stands apart and compares two ways of resolving a path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "core/file_path.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "core/scratch_files.h"
#include "core/testing/capturing_log_sink.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/scripted_record_directory_file_system.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using testing::TemporaryRecordLibrary;
using namespace std::chrono_literals;

// Holds a temporary library and the loop that coordinator work runs on. The coordinator is made
// inside each test instead, since some tests have to pass it a scripted file system.
class RecordDirectoryLeftoversTest : public ::testing::Test {
protected:
  // A null result means the action ended without throwing, so EXPECT_FALSE(run(...)) reads as "no
  // error". The checks on disk that follow a call rely on the task having ended by the time this
  // returns.
  std::exception_ptr run(std::function<Task<void>()> action) {
    return testing::runOnMainActor(loop, std::move(action));
  }

  // A temporary of a write killed in an earlier run: hidden, the durable
  // write's name, modified a day ago.
  static std::string leftover(const std::string& directory, const std::string& name) {
    // "x-notes.md" becomes ".x-notes.md.UUID.tmp". The random UUID keeps two leftovers of the same
    // file apart.
    return olderOrNewer(joinPath(directory, "." + name + "." + Uuid::random().uuidString() + ".tmp"), -24h);
  }
  // Modified after this process started: a write of this run, perhaps in
  // flight.
  static std::string fresh(const std::string& directory, const std::string& name) {
    // The name has the same form as a leftover's, so the modification time is the one thing that
    // sets the two apart. A full day ahead leaves no doubt that it lies after the start of the
    // process.
    return olderOrNewer(joinPath(directory, "." + name + "." + Uuid::random().uuidString() + ".tmp"), 24h);
  }
  static std::string olderOrNewer(const std::string& path, std::chrono::hours offset) {
    // The file has to be written before it is stamped, because writing sets the modification time
    // to now.
    TemporaryRecordLibrary::writeFile(path, "bytes of an old title");
    const auto when = std::chrono::system_clock::now() + offset;
    // Cutting to whole seconds loses less than a second, which does not matter against an offset
    // of 24 hours.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch());
    const timespec stamp{static_cast<time_t>(seconds.count()), 0};
    const timespec times[2] = {stamp, stamp};
    // The first entry of the array is the access time, the second the modification time. EXPECT is
    // used because the ASSERT macros cannot return from a function that has a result.
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    return path;
  }
  static std::vector<std::string> hiddenEntries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& name : directoryEntryNames(directory)) {
      if (name.starts_with(".")) names.push_back(name);
    }
    // Directory listings come in no fixed order, so the names are sorted to make whole lists
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string journalLeftover(const Uuid& recordID) {
    // A library that has journaled nothing yet may lack this directory, and the file could not be
    // planted without it.
    createDirectories(library.journalDirectory(), 0700);
    return leftover(library.journalDirectory(), recordID.lowercaseString() + ".json");
  }

  // Declared before the library, so it is destroyed after it.
  TestMainLoop loop;
  TemporaryRecordLibrary library;
};

TEST_F(RecordDirectoryLeftoversTest, AnOperationSettlingClearsItsRecordsLeftoversBeforeTheyTravel) {
  testing::CapturingLogSink logs;
  auto coordinator = library.makeCoordinator();
  auto record = library.makeRecord("Board Review");
  auto other = library.makeRecord("Hiring Plan");
  const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
  const std::string base = lastPathComponent(directory);
  // Both names start with the directory's own name, as the record's files do, so these hidden
  // files carry the old title.
  leftover(directory, base + "-notes.md");
  leftover(directory, base + "-record.md");
  const std::string journalTemporary = journalLeftover(record->id());
  const std::string othersLeftover = leftover(TemporaryRecordLibrary::recordDirectory(*other), "x-notes.md");
  // Look-alikes that stay: a write of this run, a name that is not hidden, a
  // directory of the right name.
  const std::string inFlight = lastPathComponent(fresh(directory, "x-summary.md"));
  // Differs from a leftover's name just by the missing leading dot.
  const std::string visible = "x-notes.md." + Uuid::random().uuidString() + ".tmp";
  TemporaryRecordLibrary::writeFile(joinPath(directory, visible), "x");
  // Matches the naming pattern in full, so only its being a directory can spare it.
  const std::string folder = ".x." + Uuid::random().uuidString() + ".tmp";
  createDirectories(joinPath(directory, folder), 0700);

  // The rename is the operation whose settlement is tested. It gives the record another directory,
  // which is why the surviving entries are looked up by name in the new place below.
  EXPECT_FALSE(run([&] { return coordinator->renameRecord(record, "Quarterly"); }));
  const std::string renamed = TemporaryRecordLibrary::recordDirectory(*record);
  // Had the directory kept its path, the checks below would say nothing about what travelled.
  ASSERT_NE(renamed, directory);
  // The old title no longer travels hidden beside the renamed files.
  std::vector<std::string> expected = {folder, inFlight};
  // Brings the list into the order hiddenEntries returns: ".x-summary.md..." comes before ".x...."
  // because '-' sorts before '.'.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hiddenEntries(renamed), expected);
  EXPECT_TRUE(pathExists(joinPath(renamed, visible)));
  EXPECT_FALSE(pathExists(journalTemporary));
  // Another record's leftovers wait for its own settlement.
  EXPECT_TRUE(pathExists(othersLeftover));
  // This record has no failure to clear; the call serves to settle it, and with that its own
  // leftover goes.
  EXPECT_FALSE(run([&] { return coordinator->clearFailure(other); }));
  EXPECT_FALSE(pathExists(othersLeftover));
  // A sweep that removes what it finds is routine, so it must not log at error level or above.
  for (const auto& line : logs.lines()) {
    EXPECT_LT(line.level, LogLevel::error) << line.message;
  }
}

TEST_F(RecordDirectoryLeftoversTest, LaunchSettlementClearsTheLeftoversOfTheWholeLibrary) {
  auto coordinator = library.makeCoordinator();
  auto topLevel = library.makeRecord("Board Review");
  auto filed = library.makeRecord("Hiring Plan", library.makeFolder("Projects"));
  const std::string topDirectory = TemporaryRecordLibrary::recordDirectory(*topLevel);
  const std::string filedDirectory = TemporaryRecordLibrary::recordDirectory(*filed);
  // One leftover for each place the launch has to reach: a top-level record, a record in a folder,
  // a record journal and a folder journal.
  const std::vector<std::string> gone = {
      leftover(topDirectory, lastPathComponent(topDirectory) + "-record.md"),
      leftover(filedDirectory, lastPathComponent(filedDirectory) + "-transcript.md"),
      journalLeftover(topLevel->id()),
      leftover(library.journalDirectory(), "folder-" + Uuid::random().lowercaseString() + ".json"),
  };
  const std::string inFlight = fresh(filedDirectory, "x-record.md");

  // A record whose deletion was committed but not finished: its emptied
  // directory holds nothing but a leftover, which must not keep it.
  auto trashed = library.makeRecord("Salary Review");
  // The journal is built by hand to put the library in the state between a committed deletion and
  // its end. What it says about the files must agree with the disk, so the identities are read
  // while the files still exist.
  record_directory::Journal trash;
  trash.version = 4;
  trash.operation = record_directory::Journal::Operation::trash;
  trash.recordID = trashed->id();
  // The old and new sides are equal here and in the lines below, since a deletion gives the record
  // no other title or place.
  trash.oldTitle = trash.newTitle = trashed->title();
  trash.oldDirectoryPath = trash.newDirectoryPath =
      FileURL::directory(TemporaryRecordLibrary::recordDirectory(*trashed));
  trash.oldPaths = trash.newPaths = RecordDirectoryPaths(*trashed);
  const auto directoryStatus = lstatPath(trash.oldDirectoryPath.fileSystemPath());
  ASSERT_TRUE(directoryStatus);
  trash.destinationDeviceID = directoryStatus->st_dev;
  trash.destinationFileID = directoryStatus->st_ino;
  // Has to run before the loop that unlinks the files, or there would be no status to take the
  // identity from.
  const auto notesStatus = lstatPath(trashed->notesFilePath()->fileSystemPath());
  ASSERT_TRUE(notesStatus);
  // The item is marked as trashed already, which the unlinking below then makes true on disk.
  trash.trashedItems = std::vector<record_directory::Journal::TrashedItem>{
      {trashed->notesFilePath()->fileSystemPath(), static_cast<std::uint64_t>(notesStatus->st_dev),
       static_cast<std::uint64_t>(notesStatus->st_ino), false, record_directory::Journal::TrashedItem::State::trashed}};
  coordinator->journalStore().writeJournal(trash);
  // Plain unlink is enough because the record's directory holds only files here; a subdirectory
  // would make the assertion fail.
  for (const auto& name : directoryEntryNames(trash.oldDirectoryPath.fileSystemPath())) {
    ASSERT_EQ(::unlink(trash.oldDirectoryPath.appending(name, false).fileSystemPath().c_str()), 0);
  }
  // Planted after the loop, which would have removed it along with the record's files.
  leftover(trash.oldDirectoryPath.fileSystemPath(), trash.oldDirectoryPath.lastPathComponent() + "-notes.md");
  // The record leaves the store while its journal stays, so the settlement has to finish the
  // deletion from the journal alone.
  library.context().deleteModel(trashed);
  library.context().save();

  EXPECT_FALSE(run([&] { return coordinator->settleCommittedDeletions(); }));
  for (const auto& path : gone) EXPECT_FALSE(pathExists(path)) << path;
  EXPECT_TRUE(pathExists(inFlight));
  // rmdir needs an empty directory, so its absence shows that the leftover was cleared first and
  // the deletion then carried through.
  EXPECT_FALSE(pathExists(trash.oldDirectoryPath.fileSystemPath()));
  // The journal goes as the last trace of the deletion. Its address is built from the identifier
  // kept in the journal, not from the deleted model.
  EXPECT_FALSE(pathExists(coordinator->journalStore().recordJournalURL(trash.recordID).fileSystemPath()));
}

TEST_F(RecordDirectoryLeftoversTest, ALeftoverThatCannotBeRemovedNeverFailsTheSettlement) {
  testing::CapturingLogSink logs;
  auto fileSystem = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
  auto coordinator = library.makeCoordinator({}, fileSystem);
  auto record = library.makeRecord("Board Review");
  const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
  const std::string stuck = leftover(directory, lastPathComponent(directory) + "-notes.md");
  // The scripted refusal is bound to this operation and this path, so the rest of the settlement
  // works on the real disk.
  fileSystem->failOperation("removeFile", stuck, EACCES);

  // Two different entries into the sweep, one for a single record and one for the launch; both
  // meet the stuck file and must still end without an error.
  EXPECT_FALSE(run([&] { return coordinator->clearFailure(record); }));
  EXPECT_FALSE(run([&] { return coordinator->settleCommittedDeletions(); }));
  EXPECT_TRUE(pathExists(stuck));
  EXPECT_TRUE(coordinator->failures().empty());
  // Named by the record's identifier, never by its title or place.
  const std::vector<testing::CapturedLogLine> lines = logs.lines();
  // Counts the error lines that name the record by its identifier.
  const auto named = std::count_if(lines.begin(), lines.end(), [&](const testing::CapturedLogLine& line) {
    return line.level == LogLevel::error && line.message.find(record->id().uuidString()) != std::string::npos;
  });
  // One line from each of the two settlements above.
  EXPECT_EQ(named, 2);
  // The record's directory is named after its title, so a search for "Board" would also catch a
  // logged path.
  for (const auto& line : lines) EXPECT_EQ(line.message.find("Board"), std::string::npos) << line.message;

  // With the refusal lifted, the same call removes the file: an earlier failed attempt does not
  // stop a later one.
  fileSystem->clearFailures();
  EXPECT_FALSE(run([&] { return coordinator->clearFailure(record); }));
  EXPECT_FALSE(pathExists(stuck));
}

// The journal directory is swept at each settlement until one sweep removed
// every leftover it found; after that, leftovers there can only be this
// run's own writes, so it is not swept again.
TEST_F(RecordDirectoryLeftoversTest, TheJournalDirectoryIsSweptUntilOneSweepRemovedEveryLeftover) {
  auto fileSystem = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
  auto coordinator = library.makeCoordinator({}, fileSystem);
  auto record = library.makeRecord("Board Review");
  const std::string stuck = journalLeftover(record->id());
  fileSystem->failOperation("removeFile", stuck, EACCES);

  // This sweep meets a file it cannot remove, so it does not count as complete and the next
  // settlement sweeps again.
  EXPECT_FALSE(run([&] { return coordinator->clearFailure(record); }));
  EXPECT_TRUE(pathExists(stuck));
  fileSystem->clearFailures();
  EXPECT_FALSE(run([&] { return coordinator->clearFailure(record); }));
  EXPECT_FALSE(pathExists(stuck));

  // Dated a day back like the first one, so its age would let a sweep remove it. That it survives
  // shows the directory was not swept a third time.
  const std::string later = journalLeftover(record->id());
  EXPECT_FALSE(run([&] { return coordinator->clearFailure(record); }));
  EXPECT_TRUE(pathExists(later));
}

// The launch reconciliation resolves a record's directory from its folder's
// and the directory's own name: a directory replaced by a link between
// launches still leads the sweep nowhere outside the library.
TEST_F(RecordDirectoryLeftoversTest, TheLaunchReconciliationSweepsNothingALinkedRecordDirectoryLeadsTo) {
  auto coordinator = library.makeCoordinator();
  auto folder = library.makeFolder("Team");
  // The control: its leftover must go, which proves that the sweep did run.
  auto kept = library.makeRecord("Standup", folder);
  auto linked = library.makeRecord("Review", folder);
  const std::string directory = TemporaryRecordLibrary::recordDirectory(*kept);
  const std::string keptLeftover = leftover(directory, lastPathComponent(directory) + "-notes.md");
  const std::string linkedDirectory = TemporaryRecordLibrary::recordDirectory(*linked);
  // The target keeps the record directory's last component, so the name alone cannot give the link
  // away.
  const std::string elsewhere = joinPath(joinPath(library.root(), "Elsewhere"), lastPathComponent(linkedDirectory));
  createDirectories(parentPath(elsewhere), 0700);
  // The directory must leave its name before a link can take it.
  ASSERT_EQ(::rename(linkedDirectory.c_str(), elsewhere.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), linkedDirectory.c_str()), 0);
  const std::string outsideLeftover = leftover(elsewhere, lastPathComponent(elsewhere) + "-notes.md");

  const std::vector<std::shared_ptr<Record>> records{kept, linked};
  const std::vector<std::shared_ptr<RecordFolder>> folders{folder};
  // The result of the reconciliation is of no interest here; the lambda discards it so that the
  // action is a Task<void>, as run() requires.
  EXPECT_FALSE(run([&]() -> Task<void> { (void)co_await coordinator->reconcilePlacements(records, folders); }));
  EXPECT_FALSE(pathExists(keptLeftover));
  EXPECT_TRUE(pathExists(outsideLeftover));
}

// The launch sweep has cleared a record's directory: the record's own
// settlement in the launch reconciliation does not list it again. A
// directory that takes a cleared one's place afterwards is another
// directory, and its leftovers still go before the record is settled.
TEST_F(RecordDirectoryLeftoversTest, ADirectoryTheLaunchSweepClearedIsNotListedAgainByItsRecordsSettlement) {
  auto fileSystem = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
  auto coordinator = library.makeCoordinator({}, fileSystem);
  auto folder = library.makeFolder("Team");
  auto cleared = library.makeRecord("Standup", folder);
  auto replaced = library.makeRecord("Review", folder);
  const std::string clearedDirectory = TemporaryRecordLibrary::recordDirectory(*cleared);
  const std::string replacedDirectory = TemporaryRecordLibrary::recordDirectory(*replaced);
  const std::string first = leftover(clearedDirectory, lastPathComponent(clearedDirectory) + "-notes.md");
  leftover(replacedDirectory, lastPathComponent(replacedDirectory) + "-notes.md");

  // The launch sweep under test: it clears both directories, and the reconciliation further down
  // builds on what it remembers.
  EXPECT_FALSE(run([&] { return coordinator->settleCommittedDeletions(); }));
  EXPECT_FALSE(pathExists(first));
  EXPECT_EQ(hiddenEntries(replacedDirectory), std::vector<std::string>{});
  // Another directory, with an earlier run's leftover, now stands where the
  // cleared one stood.
  const std::string arrived = joinPath(library.root(), "Arrived");
  // Made while the cleared directory still exists, so the two cannot share an inode number.
  // Removing the old one first could let the file system hand its number to the new one.
  createDirectories(arrived, 0700);
  // The record's own files move too, so the record's paths are valid again once the new directory
  // takes the old name.
  for (const auto& name : directoryEntryNames(replacedDirectory)) {
    ASSERT_EQ(::rename(joinPath(replacedDirectory, name).c_str(), joinPath(arrived, name).c_str()), 0);
  }
  const std::string second = leftover(arrived, lastPathComponent(replacedDirectory) + "-record.md");
  // Succeeds only on an empty directory, so the loop above must have moved everything.
  ASSERT_EQ(::rmdir(replacedDirectory.c_str()), 0);
  ASSERT_EQ(::rename(arrived.c_str(), replacedDirectory.c_str()), 0);
  // The second leftover's path after the swap; the variable "second" still names its place in
  // "Arrived".
  const std::string moved = joinPath(replacedDirectory, lastPathComponent(second));

  // Forgets the listings of the launch sweep, so the calls checked below stem from the
  // reconciliation.
  fileSystem->clearCalls();
  const std::vector<std::shared_ptr<Record>> records{cleared, replaced};
  const std::vector<std::shared_ptr<RecordFolder>> folders{folder};
  EXPECT_FALSE(run([&]() -> Task<void> { (void)co_await coordinator->reconcilePlacements(records, folders); }));
  EXPECT_FALSE(fileSystem->called("directoryEntries", clearedDirectory));
  EXPECT_TRUE(fileSystem->called("directoryEntries", replacedDirectory));
  EXPECT_FALSE(pathExists(moved));
}

// Resolving a path with its parent already resolved must give the same answer as resolving it
// whole, for existing, missing and linked paths alike.
TEST(RecordDirectoryFileSteps, ResolvingBelowAResolvedParentResolvesAsTheWholePath) {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("resolving-below");
  // The scratch directory may itself lie behind a link; resolving it first leaves the links made
  // here as the only ones in play.
  const std::string root = resolvingSymlinksInPath(scratch.path());
  createDirectories(joinPath(root, "real/inner"), 0700);
  createDirectories(joinPath(root, "elsewhere"), 0700);
  TemporaryRecordLibrary::writeFile(joinPath(root, "real/file"), "");
  ASSERT_EQ(::symlink(joinPath(root, "elsewhere").c_str(), joinPath(root, "real/link").c_str()), 0);
  ASSERT_EQ(::symlink("../elsewhere", joinPath(root, "real/relative").c_str()), 0);
  ASSERT_EQ(::symlink(joinPath(root, "missing").c_str(), joinPath(root, "real/dangling").c_str()), 0);
  ASSERT_EQ(::symlink(joinPath(root, "real").c_str(), joinPath(root, "viaLink").c_str()), 0);
  const RecordDirectoryFileSteps fileSystem(*DurableFileSystem::production());
  // Besides plain entries, the list covers a missing parent, a regular file used as a parent,
  // absolute, relative and dangling links, and a parent that is a link.
  for (const char* relative : {"real/inner", "real/file", "real/missing", "real/missing/deeper", "real/file/below",
                               "real/link", "real/relative", "real/dangling", "viaLink/inner", "viaLink/link"}) {
    const FileURL path = FileURL::directory(root).appending(relative, false);
    // For "viaLink/inner" the parent resolves to "real" below the root, so both forms have to
    // arrive at "real/inner".
    const FileURL parent = FileURL::directory(fileSystem.resolvingSymlinks(path.deletingLastPathComponent()));
    EXPECT_EQ(fileSystem.resolvingSymlinks(path, parent), fileSystem.resolvingSymlinks(path)) << relative;
    // The status comes with a directory that is no link only: the launch
    // takes its identity and its file system from it.
    const auto resolved = fileSystem.resolvingSymlinksWithStatus(path, parent);
    EXPECT_EQ(resolved.canonicalPath, fileSystem.resolvingSymlinks(path)) << relative;
    // lstat does not follow the last component: "real/link" counts as a link though it leads to a
    // directory, while "viaLink/inner" is a directory although its parent is a link.
    auto status = fileSystem.lstat(path);
    if (status && status->isDirectory()) {
      EXPECT_EQ(resolved.directoryStatus, *status) << relative;
    } else {
      EXPECT_EQ(resolved.directoryStatus, std::nullopt) << relative;
    }
  }
}

}  // namespace
}  // namespace korvello
