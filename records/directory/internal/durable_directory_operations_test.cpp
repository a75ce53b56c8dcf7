/*
 * Exercises the durable directory primitives on real files in a temporary record library. The
 * coordinator and the test share one scripted file system, through which a test injects an errno
 * for an operation and path, or reads back the calls made. Thrown failures are told apart as a
 * coordinator case or a plain errno, because the primitives keep a contradicted journal distinct
 * from a system failure. Removing leftovers depends on when the process started, so those tests
 * build operations of their own with a shifted start time.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/file_path.h"
#include "core/posix_file.h"
#include "core/testing/capturing_log_sink.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/testing/case_folding_record_directory_file_system.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/scripted_record_directory_file_system.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Case = RecordDirectoryCoordinatorError::Case;
using testing::coordinatorErrorOf;
using testing::errnoOf;

class RecordDirectoryPrimitivesTest : public ::testing::Test {
protected:
  // The order of these members matters: the coordinator is built from the library and the file
  // system, and the operations belong to the coordinator. Destruction runs in reverse, so the
  // library goes last.
  testing::TemporaryRecordLibrary library;
  // The coordinator receives this same object, so a failure scripted here is met by the operations
  // under test.
  std::shared_ptr<testing::ScriptedRecordDirectoryFileSystem> fileSystem =
      std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
  std::shared_ptr<RecordDirectoryCoordinator> coordinator = library.makeCoordinator({}, fileSystem);
  const DurableDirectoryOperations& operations = coordinator->durableOperations();

  std::string path(const std::string& relative) const { return joinPath(library.recordsDirectory(), relative); }
  // Setup writes straight to disk, not through the scripted file system, so it neither meets
  // injected failures nor appears in the recorded calls.
  void file(const std::string& relative, std::string_view bytes = "x") const {
    testing::TemporaryRecordLibrary::writeFile(path(relative), bytes);
  }
  void directory(const std::string& relative) const { createDirectories(path(relative), 0700); }
  // The target is stored as given, and a relative one would be resolved from the link's own
  // folder, so callers pass a full path. ASSERT_EQ needs a void function and on failure leaves
  // only this helper, not the test.
  void link(const std::string& target, const std::string& relative) const {
    ASSERT_EQ(::symlink(target.c_str(), path(relative).c_str()), 0);
  }
  // Sorted, because a directory lists its entries in no promised order and the tests compare whole
  // lists.
  std::vector<std::string> entries(const std::string& relative) const {
    auto names = directoryEntryNames(path(relative));
    std::sort(names.begin(), names.end());
    return names;
  }
  // Durable operations of a process that started an hour from now (every
  // file counts as older) or an hour ago (every file is newer).
  DurableDirectoryOperations startedAfterEveryFile() const {
    // A file is spared when its modification time is at or after the start. Written at 12:00 and
    // compared with 13:00, it counts as a leftover. The result borrows the fixture's file system
    // and must not outlive it.
    return DurableDirectoryOperations(*fileSystem, std::chrono::system_clock::now() + std::chrono::hours(1));
  }
  // The same file from 12:00 compared with 11:00 is newer than the start and stays.
  DurableDirectoryOperations startedBeforeEveryFile() const {
    return DurableDirectoryOperations(*fileSystem, std::chrono::system_clock::now() - std::chrono::hours(1));
  }
  // Reads the expected identity without the code under test. For a link this is the link's own
  // inode, not its target's. The entry must exist, since the result is dereferenced directly.
  DurableDirectoryOperations::Identity identity(const std::string& relative) const {
    auto st = lstatPath(path(relative));
    return {static_cast<std::uint64_t>(st->st_dev), static_cast<std::uint64_t>(st->st_ino)};
  }
};

TEST_F(RecordDirectoryPrimitivesTest, ExclusiveRenameNeverReplaces) {
  file("a", "A");
  file("b", "B");
  EXPECT_EQ(coordinatorErrorOf([&] { operations.renameExclusive(path("a"), path("b")); }), Case::destinationOccupied);
  // Both contents are read back, since the error alone would not show that the refused rename left
  // the two files alone.
  EXPECT_EQ(testing::TemporaryRecordLibrary::readFile(path("a")), "A");
  EXPECT_EQ(testing::TemporaryRecordLibrary::readFile(path("b")), "B");
  // Only EEXIST becomes a coordinator case; a missing source keeps its errno.
  EXPECT_EQ(errnoOf([&] { operations.renameExclusive(path("missing"), path("c")); }), ENOENT);
  operations.renameExclusive(path("a"), path("c"));
  EXPECT_EQ(testing::TemporaryRecordLibrary::readFile(path("c")), "A");
  EXPECT_FALSE(pathExists(path("a")));
}

TEST_F(RecordDirectoryPrimitivesTest, SynchronizationReachesTheDirectoryOrTheFileAndReportsEveryFailure) {
  directory("d");
  file("f");
  link(path("d"), "link");
  operations.synchronizeDirectory(path("d"), DurableDirectoryOperations::Synchronized::directory);
  operations.synchronizeDirectory(path("f"), DurableDirectoryOperations::Synchronized::file);
  using Call = testing::ScriptedRecordDirectoryFileSystem::Call;
  // Compares the whole call list in order, so it has to come before the failing calls below, which
  // would add to it.
  EXPECT_EQ(fileSystem->calls(),
            (std::vector<Call>{{"synchronizeDirectory", path("d")}, {"synchronizeFile", path("f")}}));
  // A directory's synchronization refuses a symbolic link and a file.
  auto linkError =
      errnoOf([&] { operations.synchronizeDirectory(path("link"), DurableDirectoryOperations::Synchronized::directory); });
  // Platforms differ in the errno for opening a link that must not be followed, so either is
  // accepted. The message prints 0 when no errno was thrown.
  EXPECT_TRUE(linkError == ELOOP || linkError == ENOTDIR) << linkError.value_or(0);
  EXPECT_EQ(errnoOf([&] { operations.synchronizeDirectory(path("f"), DurableDirectoryOperations::Synchronized::directory); }),
            ENOTDIR);
  // The same directory synchronized without trouble above, so the EIO can only be the injected
  // one.
  fileSystem->failOperation("synchronizeDirectory", path("d"), EIO);
  EXPECT_EQ(errnoOf([&] { operations.synchronizeDirectory(path("d"), DurableDirectoryOperations::Synchronized::directory); }),
            EIO);
}

TEST_F(RecordDirectoryPrimitivesTest, RequireDirectoryAcceptsOnlyARealDirectoryAndReportsSystemFailures) {
  directory("d");
  file("f");
  link(path("d"), "link");
  EXPECT_EQ(operations.requireDirectory(path("d")), identity("d"));
  // Covers each way to contradict the journal: a link, even though it leads to a real directory, a
  // file, a missing entry (ENOENT) and a path below a file (ENOTDIR).
  for (const char* broken : {"link", "f", "missing", "f/below"}) {
    EXPECT_EQ(coordinatorErrorOf([&] { operations.requireDirectory(path(broken)); }), Case::inconsistentJournal)
        << broken;
  }
  // An unreadable level is not a contradiction of the journal but a failure
  // of the system, reported with its errno.
  for (int error : {EACCES, EIO}) {
    // Scripted under the name "status", which is what lstat is called in this file system.
    fileSystem->failOperation("status", path("d"), error);
    EXPECT_EQ(errnoOf([&] { operations.requireDirectory(path("d")); }), error);
  }
}

TEST_F(RecordDirectoryPrimitivesTest, RegularFileIdentityAndExactNames) {
  file("Notes.md");
  directory("d");
  EXPECT_EQ(operations.regularFileIdentity(path("Notes.md")), identity("Notes.md"));
  EXPECT_EQ(operations.regularFileIdentity(path("missing")), std::nullopt);
  EXPECT_EQ(operations.regularFileIdentity(path("Notes.md/below")), std::nullopt);  // ENOTDIR
  // Absence is an ordinary answer and gives no identity, but a directory where a file belongs is
  // an error.
  EXPECT_EQ(coordinatorErrorOf([&] { operations.regularFileIdentity(path("d")); }), Case::invalidPlacement);
  // An unreadable file must not pass for a missing one, or a caller would take the name as free.
  fileSystem->failOperation("status", path("Notes.md"), EACCES);
  EXPECT_EQ(errnoOf([&] { operations.regularFileIdentity(path("Notes.md")); }), EACCES);
  fileSystem->clearFailures();

  // The listing looks at names alone, so a directory counts here. The next check finds the name
  // first and then throws on its kind instead of returning false.
  EXPECT_TRUE(operations.nameIsListedExactly(path("d")));
  EXPECT_EQ(coordinatorErrorOf([&] { operations.regularFileExistsWithExactName(path("d")); }), Case::invalidPlacement);
  EXPECT_TRUE(operations.regularFileExistsWithExactName(path("Notes.md")));
  EXPECT_FALSE(operations.nameIsListedExactly(path("notes.md")));
  // It is the parent that gets listed, so a missing parent throws, whereas a missing name in an
  // existing parent gives false.
  EXPECT_EQ(errnoOf([&] { operations.nameIsListedExactly(path("missing/x")); }), ENOENT);
  // A canonically equivalent spelling is the same name.
  file("Caf\u00E9.md");
  // The file was created with the single code point U+00E9 and is asked for as "e" plus U+0301.
  // Both normalize to the same NFC name, although their bytes differ.
  EXPECT_TRUE(operations.nameIsListedExactly(path("Cafe\u0301.md")));
  EXPECT_TRUE(operations.itemExists(path("d")));
  EXPECT_FALSE(operations.itemExists(path("missing")));
}

// A trailing slash is part of what the caller named: through a link to a
// directory it names the directory, after a file it names nothing.
TEST_F(RecordDirectoryPrimitivesTest, PathsReachTheFileSystemAsGiven) {
  directory("d");
  file("f");
  link(path("d"), "link");
  // Without the slash this link is refused, because lstat then reports the link itself.
  EXPECT_EQ(operations.requireDirectory(path("link") + "/"), identity("d"));
  EXPECT_EQ(operations.regularFileIdentity(path("f") + "/"), std::nullopt);  // ENOTDIR
  EXPECT_FALSE(operations.itemExists(path("f") + "/"));
  record_directory::Journal journal;
  // The journal holds the identity of the directory behind the link, so the slash alone decides
  // between the two results below.
  journal.destinationDeviceID = identity("d").deviceID;
  journal.destinationFileID = identity("d").fileID;
  EXPECT_TRUE(operations.destinationIdentityMatches(path("link") + "/", journal));
  EXPECT_FALSE(operations.destinationIdentityMatches(path("link"), journal));
  // Checks that the slash itself arrived at the file system, not just that the results fit.
  for (const char* given : {"link/", "f/"}) EXPECT_TRUE(fileSystem->called("status", path(given))) << given;
}

TEST_F(RecordDirectoryPrimitivesTest, OnACaseInsensitiveVolumeOnlyTheListingTellsSpellingsApart) {
  file("Notes.md");
  // Makes "notes.md" find "Notes.md" whatever the volume under the test does, so the outcome does
  // not depend on the machine.
  auto folding = std::make_shared<testing::CaseFoldingRecordDirectoryFileSystem>(FileURL::directory(library.recordsDirectory()));
  auto caseInsensitive = library.makeCoordinator({}, folding);
  // A lookup by status accepts the wrong spelling; the exact-name check below rejects it because
  // the listing holds only "Notes.md".
  EXPECT_EQ(caseInsensitive->durableOperations().regularFileIdentity(path("notes.md")), identity("Notes.md"));
  EXPECT_FALSE(caseInsensitive->durableOperations().regularFileExistsWithExactName(path("notes.md")));
  EXPECT_TRUE(caseInsensitive->durableOperations().regularFileExistsWithExactName(path("Notes.md")));
  // A case-only rename straight to the new spelling is refused as occupied.
  EXPECT_EQ(coordinatorErrorOf(
                [&] { caseInsensitive->durableOperations().renameExclusive(path("Notes.md"), path("notes.md")); }),
            Case::destinationOccupied);
}

TEST_F(RecordDirectoryPrimitivesTest, IdentityChecksCompareDeviceAndInodeOfARealDirectory) {
  directory("d");
  file("f");
  const auto d = identity("d");
  record_directory::Journal journal;
  // One identity goes into all three kinds of record, since each check reads its own pair of
  // fields but shares the same comparison.
  journal.destinationDeviceID = d.deviceID;
  journal.destinationFileID = d.fileID;
  record_directory::FolderJournal folderJournal;
  folderJournal.parentDeviceID = d.deviceID;
  folderJournal.parentFileID = d.fileID;
  record_directory::FolderJournal::Participant participant;
  participant.deviceID = d.deviceID;
  participant.fileID = d.fileID;

  EXPECT_TRUE(operations.destinationIdentityMatches(path("d"), journal));
  EXPECT_TRUE(operations.parentIdentityMatches(path("d"), folderJournal));
  EXPECT_TRUE(operations.participantIdentityMatches(path("d"), participant));
  EXPECT_FALSE(operations.destinationIdentityMatches(path("missing"), journal));
  EXPECT_FALSE(operations.participantIdentityMatches(path("missing"), participant));

  // Replaced by another directory under the same name (the first one is kept
  // alive elsewhere, so the new one has another inode).
  ASSERT_EQ(::rename(path("d").c_str(), path("kept").c_str()), 0);
  directory("d");
  // The name is right but the inode is new, so a journal written for the first directory must not
  // accept this one.
  EXPECT_FALSE(operations.destinationIdentityMatches(path("d"), journal));
  EXPECT_FALSE(operations.participantIdentityMatches(path("d"), participant));
  // The identity moves with the directory through the rename, so the old journal still recognizes
  // it under its new name.
  EXPECT_TRUE(operations.destinationIdentityMatches(path("kept"), journal));
  // A file with the directory's identity is not the directory.
  record_directory::Journal fileJournal;
  // Device and inode match here, which leaves the check of the entry's kind as the only reason to
  // answer false.
  fileJournal.destinationDeviceID = identity("f").deviceID;
  fileJournal.destinationFileID = identity("f").fileID;
  EXPECT_FALSE(operations.destinationIdentityMatches(path("f"), fileJournal));

  // Below a file: absence for the destination, a POSIX error for the others.
  EXPECT_FALSE(operations.destinationIdentityMatches(path("f/x"), journal));
  EXPECT_EQ(errnoOf([&] { operations.participantIdentityMatches(path("f/x"), participant); }), ENOTDIR);
  EXPECT_EQ(errnoOf([&] { operations.parentIdentityMatches(path("f/x"), folderJournal); }), ENOTDIR);

  // No recorded identity: false without looking.
  fileSystem->clearCalls();
  // The call list was just emptied, so its staying empty proves that the missing identity was
  // noticed before any lstat.
  EXPECT_FALSE(operations.destinationIdentityMatches(path("d"), record_directory::Journal{}));
  EXPECT_FALSE(operations.parentIdentityMatches(path("d"), record_directory::FolderJournal{}));
  EXPECT_TRUE(fileSystem->calls().empty());
}

TEST_F(RecordDirectoryPrimitivesTest, LeftoversOfInterruptedWritesGoAndLookAlikesStay) {
  const std::string uuid = Uuid::random().uuidString();
  const std::string base = "2025-03-05-Board Review";
  directory("r");
  file("r/" + base + "-notes.md");
  file("r/." + base + "-notes.md." + uuid + ".tmp");
  file("r/." + base + "-record.md." + Uuid::random().uuidString() + ".tmp");
  // Everything that must survive. The names after the first each miss the form of a temporary in
  // one respect.
  std::vector<std::string> kept = {
      base + "-notes.md",
      base + "-notes.md." + uuid + ".tmp",                   // not hidden
      "." + base + "-notes.md." + Uuid::random().lowercaseString() + ".tmp",  // not the canonical UUID
      "." + base + "-notes.md." + uuid + ".backup",          // a publisher's backup
      "." + base + "-notes.md." + uuid + ".tmp.x",
  };
  // Starts at 1 because the first name, the record's own notes, was already written above.
  for (std::size_t i = 1; i < kept.size(); ++i) file("r/" + kept[i]);
  // From here on the names have the right form, and only the kind or the owner of the entry
  // protects it.
  kept.push_back(".d." + uuid + ".tmp");  // a directory
  directory("r/" + kept.back());
  kept.push_back(".l." + uuid + ".tmp");  // a symbolic link to a file
  link(path("r/" + base + "-notes.md"), "r/" + kept.back());
  // Giving a file to another user takes root, so this case joins the list only then.
  if (::geteuid() == 0) {
    // Somebody else's file of the right name.
    kept.push_back(".f." + uuid + ".tmp");
    file("r/" + kept.back());
    ASSERT_EQ(::chown(path("r/" + kept.back()).c_str(), 65534, 65534), 0);
  }
  std::sort(kept.begin(), kept.end());

  // Written after this process started: perhaps a write still in flight.
  EXPECT_EQ(startedBeforeEveryFile().removeInterruptedWriteLeftovers(path("r"), "record R"), 0u);
  EXPECT_EQ(operations.removeInterruptedWriteLeftovers(path("r"), "record R"), 0u);
  // The two genuine leftovers are still there beside the kept entries: 7 + 2 = 9, or 8 + 2 = 10
  // when run as root.
  EXPECT_EQ(entries("r").size(), kept.size() + 2);

  EXPECT_EQ(startedAfterEveryFile().removeInterruptedWriteLeftovers(path("r"), "record R"), 2u);
  // Compares names and not just a count, so removing a wrong entry in place of a leftover would
  // show.
  EXPECT_EQ(entries("r"), kept);
  // Only the directory itself: nothing below it is looked at.
  directory("r/sub");
  // Name, kind, owner and age all fit, so only its place one level down keeps it from being
  // removed.
  file("r/sub/.x." + uuid + ".tmp");
  EXPECT_EQ(startedAfterEveryFile().removeInterruptedWriteLeftovers(path("r"), "record R"), 0u);
  EXPECT_TRUE(pathExists(path("r/sub/.x." + uuid + ".tmp")));
}

TEST_F(RecordDirectoryPrimitivesTest, LeftoverRemovalFailuresAreLoggedWithoutPathsAndNeverThrown) {
  testing::CapturingLogSink logs;
  const DurableDirectoryOperations early = startedAfterEveryFile();
  // The folder and file names carry a title on purpose: if a path slipped into a log line, the
  // search for "Board" below would find it.
  directory("Board Review");
  const std::string stuck = "Board Review/.Board Review-notes.md." + Uuid::random().uuidString() + ".tmp";
  const std::string other = "Board Review/.Board Review-record.md." + Uuid::random().uuidString() + ".tmp";
  file(stuck);
  file(other);
  // One file refuses to go, yet the count of 1 shows that the loop carried on to the other.
  fileSystem->failOperation("removeFile", path(stuck), EACCES);
  EXPECT_EQ(early.removeInterruptedWriteLeftovers(path("Board Review"), "record R1"), 1u);
  EXPECT_TRUE(pathExists(path(stuck)));
  EXPECT_FALSE(pathExists(path(other)));
  fileSystem->clearFailures();
  // Only the stuck file is left by now. Its status cannot be read, so it is skipped and the count
  // is 0.
  fileSystem->failOperation("status", path(stuck), EIO);
  EXPECT_EQ(early.removeInterruptedWriteLeftovers(path("Board Review"), "record R2"), 0u);
  fileSystem->clearFailures();
  // Here the listing itself fails, so no entry is reached at all.
  fileSystem->failOperation("directoryEntries", path("Board Review"), EACCES);
  EXPECT_EQ(early.removeInterruptedWriteLeftovers(path("Board Review"), "record R3"), 0u);
  // Each failure ran under its own owner, so a missing log line points to the step that kept
  // silent.
  for (const char* owner : {"record R1", "record R2", "record R3"}) {
    EXPECT_TRUE(logs.contains(owner, LogLevel::error)) << owner;
  }
  for (const auto& line : logs.lines()) EXPECT_EQ(line.message.find("Board"), std::string::npos) << line.message;

  // A missing directory has no leftovers and nothing to report.
  logs.clear();
  // ENOENT from the listing counts as nothing to do, unlike the EACCES above. The log was cleared
  // first so that earlier errors cannot hide a new one.
  EXPECT_EQ(early.removeInterruptedWriteLeftovers(path("missing"), "record R4"), 0u);
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace korvello
