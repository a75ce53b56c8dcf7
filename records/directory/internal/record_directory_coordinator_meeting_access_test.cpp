/*
 * Tests how the coordinator works with the meeting access projection: which records it reports as
 * awaiting recovery, and how it withdraws access when asked to refresh. The fixture writes record
 * and folder journals by hand from the real state of the library, so that the coordinator's own
 * loading accepts them. The fake projection is shared between fixture and coordinator; it records
 * its calls in order and can be told to fail. The tests compare that call list, the set of failed
 * transitions and the captured log.
 */
#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/durable_file_system.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "core/testing/capturing_log_sink.h"
#include "records/record.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/record_folder.h"
#include "records/files/record_files_error.h"
#include "records/testing/fake_meeting_access_projection.h"
#include "records/testing/file_identity.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Case = RecordDirectoryCoordinatorError::Case;
using Journal = record_directory::Journal;
using FolderJournal = record_directory::FolderJournal;
using testing::TemporaryRecordLibrary;


// Keeps the projection outside the coordinator, so a test can still question it after the
// coordinator is gone.
class MeetingAccessTest : public ::testing::Test {
protected:
  std::shared_ptr<RecordDirectoryCoordinator> coordinatorWithProjection() {
    testing::RecordLibraryCoordinatorOptions options;
    options.meetingAccess = projection;
    return library.makeCoordinator(std::move(options));
  }

  // A record renamed to the name it has: every check of the journal passes.
  void writeRecordJournal(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator, const Record& record) {
    const std::string directory = TemporaryRecordLibrary::recordDirectory(record);
    // Old and new sides are equal throughout, and the identity comes from the directory on disk,
    // so the journal agrees with both the store and the file system.
    Journal journal;
    journal.version = Journal::renameVersion;
    journal.operation = Journal::Operation::rename;
    journal.recordID = record.id();
    journal.oldTitle = journal.newTitle = record.title();
    journal.oldDirectoryPath = journal.newDirectoryPath = FileURL::directory(directory);
    journal.oldPaths = journal.newPaths = RecordDirectoryPaths(record);
    // A record outside a folder leaves both identifiers unset.
    if (auto folder = record.folder()) journal.oldFolderID = journal.newFolderID = folder->id();
    journal.destinationDeviceID = testing::deviceOf(directory);
    journal.destinationFileID = testing::inodeOf(directory);
    journal.artifactRenames = std::vector<record_directory::ArtifactRename>{};
    coordinator->journalStore().writeJournal(journal);
    // Loading it at once makes a journal the checks refuse fail here, not later as a puzzling
    // wrong set of identifiers.
    EXPECT_NO_THROW(coordinator->journalStore().loadJournal(record.id())) << "a journal every check accepts";
  }

  // A folder rename journal naming the folder's records as participants.
  void writeFolderRenameJournal(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator,
                                const std::shared_ptr<RecordFolder>& folder,
                                const std::vector<std::shared_ptr<Record>>& records) {
    const std::string oldDirectory = library.folderDirectory(folder);
    // This directory is named but not created: the journal describes a rename that has not
    // happened on disk yet.
    const std::string newDirectory = joinPath(library.recordsDirectory(), "Renamed");
    FolderJournal journal;
    journal.version = FolderJournal::writtenVersion;
    journal.operation = FolderJournal::Operation::rename;
    journal.folderID = folder->id();
    journal.oldFolderExists = journal.newFolderExists = true;
    journal.oldName = folder->name();
    journal.newName = "Renamed";
    // The bindings are the last path components of the two parent directories set below.
    journal.oldBinding = lastPathComponent(oldDirectory);
    journal.newBinding = "Renamed";
    journal.oldParentPath = oldDirectory;
    journal.newParentPath = newDirectory;
    for (const auto& record : records) {
      const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
      FolderJournal::Participant participant;
      participant.recordID = record->id();
      participant.oldFolderID = participant.newFolderID = folder->id();
      participant.oldDirectoryPath = FileURL::directory(directory);
      // The record's directory keeps its own name and changes its parent: "Team/X" becomes
      // "Renamed/X".
      participant.newDirectoryPath = FileURL::directory(joinPath(newDirectory, lastPathComponent(directory)));
      participant.oldPaths = RecordDirectoryPaths(*record);
      // Takes the old paths and puts the new directory in place of the old one, so they fit
      // newDirectoryPath.
      participant.newPaths = participant.oldPaths.rebased(directory, participant.newDirectoryPath.fileSystemPath(), *DurableFileSystem::production());
      participant.deviceID = testing::deviceOf(directory);
      // The identity is read at the old path, the only one of the two that exists.
      participant.fileID = testing::inodeOf(directory);
      journal.participants.push_back(participant);
    }
    journal.parentDeviceID = testing::deviceOf(oldDirectory);
    journal.parentFileID = testing::inodeOf(oldDirectory);
    // The folder's placement is the same before and after, so one value serves both sides.
    journal.oldPlacements = journal.newPlacements =
        std::vector<FolderJournal::Placement>{RecordDirectoryCoordinator::Steps::placement(*folder)};
    coordinator->journalStore().writeFolderJournal(journal);
  }

  TemporaryRecordLibrary library;
  std::shared_ptr<testing::FakeMeetingAccessProjection> projection =
      std::make_shared<testing::FakeMeetingAccessProjection>();
};

TEST_F(MeetingAccessTest, PendingRecordsOfRecordAndFolderJournals) {
  auto coordinator = coordinatorWithProjection();
  EXPECT_TRUE(coordinator->pendingRecoveryRecordIDs().empty());
  // Asking for pending records is a pure read, so a library that has no journal directory must not
  // gain one by it.
  EXPECT_FALSE(pathExists(library.journalDirectory())) << "reading creates nothing";

  auto folder = library.makeFolder("Team");
  auto first = library.makeRecord("First", folder);
  auto second = library.makeRecord("Second", folder);
  auto alone = library.makeRecord("Alone");
  auto unreadable = library.makeRecord("Unreadable");
  // "alone" is known through a record journal, "second" through the folder journal, and "first"
  // through both, so the result has to merge the two sources.
  writeRecordJournal(coordinator, *alone);
  writeRecordJournal(coordinator, *first);  // named twice, counted once
  writeFolderRenameJournal(coordinator, folder, {first, second});
  EXPECT_EQ(coordinator->journalStore().loadFolderJournals().size(), 1u) << "a journal every check accepts";
  EXPECT_EQ(coordinator->pendingRecoveryRecordIDs(), (std::set<Uuid>{first->id(), second->id(), alone->id()}));

  // A record journal that cannot be read still names its record.
  TemporaryRecordLibrary::writeFile(
      joinPath(library.journalDirectory(), unreadable->id().lowercaseString() + ".json"), "not json");
  // The contents are not JSON, so the identifier can only come from the file name.
  EXPECT_EQ(coordinator->pendingRecoveryRecordIDs(),
            (std::set<Uuid>{first->id(), second->id(), alone->id(), unreadable->id()}));

  // A folder journal that cannot be read leaves its participants unknown.
  TemporaryRecordLibrary::writeFile(joinPath(library.journalDirectory(), "folder-" + Uuid::random().lowercaseString() + ".json"),
                                    "{}");
  // Throwing is the answer here because a returned set would be incomplete without showing it.
  EXPECT_ANY_THROW(coordinator->pendingRecoveryRecordIDs());
}

TEST_F(MeetingAccessTest, TheInstalledProviderHoldsTheCoordinatorWeakly) {
  auto coordinator = coordinatorWithProjection();
  auto record = library.makeRecord("Weekly");
  writeRecordJournal(coordinator, *record);
  EXPECT_TRUE(projection->pendingRecoveryRecordIDs().empty()) << "the default answers none";
  RecordDirectoryCoordinator::installPendingRecoveryProvider(coordinator);
  EXPECT_EQ(projection->pendingRecoveryRecordIDs(), std::set<Uuid>{record->id()});
  // Watches the coordinator without keeping it alive.
  std::weak_ptr<RecordDirectoryCoordinator> weak = coordinator;
  // Drops the test's only strong reference. If the installed provider held another one, the
  // coordinator would live on and the next check would fail.
  coordinator.reset();
  EXPECT_TRUE(weak.expired());
  // The provider is still installed but finds no coordinator, and answers with an empty set
  // although the journal is still on disk.
  EXPECT_TRUE(projection->pendingRecoveryRecordIDs().empty());

  // Without a projection there is nothing to install.
  auto bare = library.makeCoordinator();
  RecordDirectoryCoordinator::installPendingRecoveryProvider(bare);
  // Must simply return when there is no projection to tell.
  bare->refreshMeetingAccess({Uuid::random()});
}

TEST_F(MeetingAccessTest, FailedTransitionsAreWithdrawnUnderTheLock) {
  auto coordinator = coordinatorWithProjection();
  const Uuid a = Uuid::random();
  const Uuid b = Uuid::random();
  projection->setFailedTransitions({a});
  // An empty refresh still resets the failed transitions, but without taking the lock.
  coordinator->refreshMeetingAccess({});
  EXPECT_TRUE(projection->failedTransitions().empty());
  EXPECT_TRUE(projection->calls().empty()) << "an empty set touches no file";

  coordinator->refreshMeetingAccess({a, b});
  // The set now holds exactly the identifiers passed in.
  EXPECT_EQ(projection->failedTransitions(), (std::set<Uuid>{a, b}));
  // The identifiers are random, so their order is worked out with min and max to match the sorted
  // order in which a std::set yields them.
  const std::string ids = " " + std::min(a, b).uuidString() + " " + std::max(a, b).uuidString();
  // The removal has to sit between lock and unlock.
  EXPECT_EQ(projection->calls(), (std::vector<std::string>{"lock", "removeExports" + ids, "unlock"}));
}

TEST_F(MeetingAccessTest, AFailedUpdateClosesAccessAndIsLoggedOnce) {
  testing::CapturingLogSink log;
  auto coordinator = coordinatorWithProjection();
  const Uuid a = Uuid::random();
  // Makes the removal of exports fail; of this error, the log check below looks for the type name.
  projection->removeExportsFailure = std::make_exception_ptr(RecordFilesError::invalidNameLimit(EIO));
  coordinator->refreshMeetingAccess({a});
  // The lock is released after the failed removal and taken again for closing access. The failure
  // is logged last, outside the lock.
  EXPECT_EQ(projection->calls(),
            (std::vector<std::string>{"lock", "removeExports " + a.uuidString(), "unlock", "lock", "closeAccess false",
                                      "unlock", "logUpdateFailure"}));
  auto lines = log.lines();
  auto matching = std::count_if(lines.begin(), lines.end(), [](const auto& line) {
    return line.message.starts_with("Meeting catalog update failed: ");
  });
  EXPECT_EQ(matching, 1);
  EXPECT_TRUE(log.contains("Meeting catalog update failed: RecordFilesError", LogLevel::error));

  // Closing fails too: both failures are logged, the closing one first.
  log.clear();
  // The message looks like a path on purpose: the log line expected below holds the type name and
  // nothing of that text.
  projection->closeAccessFailure = std::make_exception_ptr(std::runtime_error("/private/path"));
  coordinator->refreshMeetingAccess({a});
  lines = log.lines();
  // Asserted, not merely expected, because the lines below index into the list.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "Meeting catalog update failed: std::runtime_error");
  EXPECT_EQ(lines[1].message, "Meeting catalog update failed: RecordFilesError");
  EXPECT_EQ(lines[0].subsystem, "com.korvello.Storage");
  EXPECT_EQ(lines[0].category, "MeetingAccessProjection");
}

}  // namespace
}  // namespace korvello
