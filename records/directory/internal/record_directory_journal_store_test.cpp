/*
 * Exercises the journal store against a temporary record library: publishing, rewriting, loading,
 * listing and removing the journals of records and folders. A fixture builds journals that fit the
 * library, and a scripted file system records the calls the store makes and fails chosen ones.
 * Tests compare the order of those calls, the files left on disk and the kind of error raised.
 * Between them they hold the store to one promise: after a failure or a sudden end, a journal
 * under its final name can still be loaded. They also separate what a lookup refuses from what a
 * listing reports or moves aside.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "core/file_path.h"
#include "core/posix_file.h"
#include "core/testing/capturing_log_sink.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/scripted_record_directory_file_system.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Case = RecordDirectoryCoordinatorError::Case;
using Journal = record_directory::Journal;
using FolderJournal = record_directory::FolderJournal;
using testing::coordinatorErrorOf;
using testing::errnoOf;
using testing::jsonErrorOf;
using testing::TemporaryRecordLibrary;

// The members are initialized in the order they are declared and depend on it: the coordinator
// needs the library and the scripted file system, and the store is taken from the coordinator.
class RecordJournalFilesTest : public ::testing::Test {
protected:
  TemporaryRecordLibrary library;
  // Shared with the coordinator, so a test can plan failures and read the recorded calls while the
  // store is using it.
  std::shared_ptr<testing::ScriptedRecordDirectoryFileSystem> fileSystem =
      std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
  std::shared_ptr<RecordDirectoryCoordinator> coordinator = library.makeCoordinator({}, fileSystem);
  // A reference into the coordinator, so it is valid for as long as the fixture holds that
  // coordinator.
  const RecordDirectoryJournalStore& store = coordinator->journalStore();
  const std::string journals = library.journalDirectory();

  // A valid journal of a record that is renamed to the name it has: every
  // check passes on the library as it is.
  Journal journalFor(const Record& record, std::string newTitle = "Renamed") {
    const std::string directory = TemporaryRecordLibrary::recordDirectory(record);
    // The record's directory must already exist, because its device and file number become the
    // identity that a consistent rename journal has to carry.
    auto identity = lstatPath(directory);
    Journal journal;
    journal.version = Journal::renameVersion;
    journal.operation = Journal::Operation::rename;
    journal.recordID = record.id();
    journal.oldTitle = record.title();
    journal.newTitle = std::move(newTitle);
    journal.oldDirectoryPath = journal.newDirectoryPath = FileURL::directory(directory);
    // With old and new paths alike there is no file to rename, which is why the empty list of
    // artifact renames below fits them.
    journal.oldPaths = journal.newPaths = RecordDirectoryPaths(record);
    // A record without a folder leaves both identifiers unset, so the two sides still agree.
    if (auto folder = record.folder()) journal.oldFolderID = journal.newFolderID = folder->id();
    journal.destinationDeviceID = static_cast<std::uint64_t>(identity->st_dev);
    journal.destinationFileID = static_cast<std::uint64_t>(identity->st_ino);
    journal.artifactRenames = std::vector<record_directory::ArtifactRename>{};
    return journal;
  }

  // Describes a bind, the folder operation that needs no participants. The old binding and old
  // parent path stay unset, because a bind journal that has them is refused.
  FolderJournal folderJournalFor(const std::shared_ptr<RecordFolder>& folder) {
    const std::string directory = library.folderDirectory(folder);
    auto identity = lstatPath(directory);
    FolderJournal journal;
    journal.version = FolderJournal::writtenVersion;
    journal.operation = FolderJournal::Operation::bind;
    journal.folderID = folder->id();
    journal.oldFolderExists = journal.newFolderExists = true;
    journal.oldName = journal.newName = folder->name();
    // The binding has to equal the last component of the new parent path, so both are taken from
    // the same folder.
    journal.newBinding = folder->artifactDirectoryName();
    journal.newParentPath = directory;
    journal.parentDeviceID = static_cast<std::uint64_t>(identity->st_dev);
    journal.parentFileID = static_cast<std::uint64_t>(identity->st_ino);
    // Journals of version 4 must carry both placements. They are equal here.
    journal.oldPlacements = journal.newPlacements =
        std::vector<FolderJournal::Placement>{RecordDirectoryCoordinator::Steps::placement(*folder)};
    return journal;
  }

  std::string at(const std::string& name) const { return joinPath(journals, name); }
  // A missing journal directory counts as empty, so a test can ask for the entries before anything
  // was published. Sorting makes the result independent of the order in which the directory is
  // read.
  std::vector<std::string> entries() const {
    auto names = pathExists(journals) ? directoryEntryNames(journals) : std::vector<std::string>{};
    std::sort(names.begin(), names.end());
    return names;
  }
  // A temporary file left behind would show up here by its suffix; the tests use this to see that
  // failed writes clean up after themselves.
  bool hasTemporary() const {
    auto names = entries();
    return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".tmp"); });
  }
};

TEST_F(RecordJournalFilesTest, FirstPublicationCreatesAPrivateDirectoryAfterSyncingRecords) {
  auto record = library.makeRecord("Weekly");
  Journal journal = journalFor(*record);
  store.writeJournal(journal);

  struct stat st {};
  ASSERT_EQ(::lstat(journals.c_str(), &st), 0);
  // The mask keeps the set-user, set-group and sticky bits along with the permissions, so the mode
  // must be exactly 0700, with none of them set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The temporary is the journal's own hidden sibling.
  const std::string temporaryPrefix = journals + "/." + record->id().lowercaseString() + ".json.";
  std::vector<std::pair<std::string, std::string>> steps;
  for (const auto& call : fileSystem->calls()) {
    // The part of the temporary name between prefix and suffix is not known to the test, so a
    // matching path is replaced by a fixed word. The whole sequence can then be compared at once.
    const bool temporary = call.path.starts_with(temporaryPrefix) && call.path.ends_with(".tmp");
    steps.emplace_back(call.operation, temporary ? "<temporary>" : call.path);
  }
  // The order carries the guarantee. The records directory is synchronized before the file is
  // made, so the new journal directory is durable first. The file is synchronized before it is
  // renamed, so the final name does not appear ahead of its content. The journal directory comes
  // last, to make the name itself durable.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"status", journals},
      // The owned directory: missing, below the records directory (its
      // parent, looked at as the root and as the parent), then made.
      {"status", journals},
      {"status", library.recordsDirectory()},
      {"status", library.recordsDirectory()},
      {"createDirectory", journals},
      {"status", journals},
      {"synchronizeDirectory", library.recordsDirectory()},
      {"createFile", "<temporary>"},
      {"write", "<temporary>"},
      {"close", "<temporary>"},
      {"synchronizeFile", "<temporary>"},
      {"renameWithoutReplacing", "<temporary>"},
      {"synchronizeDirectory", journals},
  };
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(store.loadJournal(record->id()), journal);
  EXPECT_EQ(entries(), std::vector<std::string>{record->id().lowercaseString() + ".json"});

  // Later publications find the directory and leave "records" alone.
  auto second = library.makeRecord("Second");
  // Forgets the calls of the first publication, which did synchronize the records directory and
  // would make the check below fail.
  fileSystem->clearCalls();
  store.writeJournal(journalFor(*second));
  EXPECT_FALSE(fileSystem->called("synchronizeDirectory", library.recordsDirectory()));
}

// Publication is create-only: the second journal differs in its title, so an overwrite would show
// in the bytes. The loser also has to remove its temporary file.
TEST_F(RecordJournalFilesTest, AnOccupiedNameKeepsTheExistingJournalByteForByte) {
  auto record = library.makeRecord("Weekly");
  store.writeJournal(journalFor(*record, "First"));
  const std::string before = TemporaryRecordLibrary::readFile(store.recordJournalURL(record->id()).fileSystemPath());
  EXPECT_EQ(coordinatorErrorOf([&] { store.writeJournal(journalFor(*record, "Second")); }), Case::destinationOccupied);
  EXPECT_EQ(TemporaryRecordLibrary::readFile(store.recordJournalURL(record->id()).fileSystemPath()), before);
  EXPECT_FALSE(hasTemporary());
}

TEST_F(RecordJournalFilesTest, AFailureAtAnyCallLeavesNoJournalOrOneThatLoads) {
  auto record = library.makeRecord("Weekly");
  const Journal journal = journalFor(*record);
  const std::string file = store.recordJournalURL(record->id()).fileSystemPath();
  // Fails the first call, then the second, and so on, until a round completes without an error.
  // The loop has no fixed bound, so it keeps covering all calls if the store comes to make more of
  // them.
  for (std::size_t n = 1;; ++n) {
    // Each round starts without the journal directory, so the steps that create it are run, and
    // failed, again.
    removeTree(journals);
    fileSystem->failCall(n);
    bool failed = false;
    try {
      store.writeJournal(journal);
    } catch (const Error&) {
      failed = true;
    }
    // The planned failure must be gone before the journal is loaded, or it could strike the check
    // instead of the write.
    fileSystem->clearFailures();
    SCOPED_TRACE("failing call " + std::to_string(n));
    // Both outcomes are allowed. A failure before the rename leaves no file; one after it, such as
    // in the last synchronization, leaves a published journal, which must then be complete.
    if (pathExists(file)) {
      EXPECT_EQ(store.loadJournal(record->id()), journal);
    }
    EXPECT_FALSE(hasTemporary());
    fileSystem->clearCalls();
    if (!failed) {
      EXPECT_GE(n, 11u);  // each of the ten calls of a first publication failed once
      EXPECT_EQ(store.loadJournal(record->id()), journal);
      break;
    }
  }
}

TEST_F(RecordJournalFilesTest, AProcessEndedRightAfterPublicationLeavesAJournalThatLoads) {
  auto record = library.makeRecord("Weekly");
  const Journal journal = journalFor(*record);
  RecordDirectoryCoordinator::Hooks hooks;
  // Ending with _exit runs no destructors and no exit handlers, so nothing can tidy up or finish
  // the write afterwards. Status 0 shows that the hook was reached.
  hooks.afterJournalPublication = [](const Uuid&) { ::_exit(0); };
  auto ending = library.makeCoordinator(hooks);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return into the test framework, or the remaining tests would run twice.
  // Both ways out of this block therefore end the process.
  if (child == 0) {
    try {
      ending->journalStore().writeJournal(journal);
    } catch (...) {}
    ::_exit(1);  // the hook never ran
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 1 would mean that the write returned or threw before the hook could end the child, and
  // the check below would prove nothing.
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The parent reads through its own store, so what it finds can only have come from the disk.
  EXPECT_EQ(store.loadJournal(record->id()), journal);
}

TEST_F(RecordJournalFilesTest, AThrowingHookLeavesTheJournalPublishedAndUnsynchronized) {
  auto record = library.makeRecord("Weekly");
  RecordDirectoryCoordinator::Hooks hooks;
  hooks.afterJournalPublication = [](const Uuid&) { throw std::runtime_error("stop"); };
  // This coordinator shares the fixture's scripted file system, so its calls appear in the same
  // record that is inspected below.
  auto stopping = library.makeCoordinator(hooks, fileSystem);
  EXPECT_THROW(stopping->journalStore().writeJournal(journalFor(*record)), std::runtime_error);
  // The hook runs between the rename and the synchronization of the journal directory. Its error
  // skips that last step but does not take the published journal back.
  EXPECT_EQ(fileSystem->calls().back().operation, "renameWithoutReplacing");
  EXPECT_TRUE(store.journalExists(record->id()));
}

TEST_F(RecordJournalFilesTest, RewritingReplacesOnlyAnExistingJournal) {
  auto record = library.makeRecord("Weekly");
  Journal journal = journalFor(*record);
  // Rewriting needs a journal to replace. Without one it is refused, and it must not leave a new
  // file behind.
  EXPECT_EQ(coordinatorErrorOf([&] { store.rewriteJournal(journal); }), Case::inconsistentJournal);
  EXPECT_EQ(entries(), std::vector<std::string>{});

  store.writeJournal(journal);
  journal.newTitle = "Rewritten";
  store.rewriteJournal(journal);
  EXPECT_EQ(store.loadJournal(record->id()), journal);
  EXPECT_FALSE(hasTemporary());

  // A failure at any call leaves the old or the new journal whole, and no
  // temporary file.
  Journal later = journal;
  later.newTitle = "Later";
  for (std::size_t n = 1; n <= 8; ++n) {
    // Puts the known journal back before each failure, so a later title found afterwards was
    // written in this round and not in an earlier one.
    store.rewriteJournal(journal);
    fileSystem->failCall(n);
    EXPECT_ANY_THROW(store.rewriteJournal(later)) << n;
    fileSystem->clearFailures();
    EXPECT_FALSE(hasTemporary()) << n;
    auto loaded = store.loadJournal(record->id());
    // Which of the two is found depends on whether the failing call came before or after the
    // replacement. Anything else, such as a partial file, would fail to load or compare unequal.
    EXPECT_TRUE(loaded == journal || loaded == later) << n;
  }
}

TEST_F(RecordJournalFilesTest, RemovalIsDurableAndRefusesWhatIsNoFile) {
  auto record = library.makeRecord("Weekly");
  const std::string file = store.recordJournalURL(record->id()).fileSystemPath();
  store.removeJournal(FileURL::file(file));  // no journal directory: nothing to do, nothing created
  EXPECT_FALSE(pathExists(journals));

  store.writeJournal(journalFor(*record));
  fileSystem->clearCalls();
  store.removeJournal(FileURL::file(file));
  EXPECT_FALSE(pathExists(file));
  // The removal has to end with a synchronization of the journal directory; otherwise a removed
  // journal could come back after a power loss.
  EXPECT_EQ(fileSystem->calls().back().operation, "synchronizeDirectory");
  EXPECT_EQ(fileSystem->calls().back().path, journals);
  // Removing twice is no error, so a removal that was cut short can simply be repeated.
  store.removeJournal(FileURL::file(file));  // already gone

  // Puts a directory where the journal file would be. The store has to refuse it and leave it in
  // place.
  createDirectories(file, 0700);
  EXPECT_EQ(coordinatorErrorOf([&] { store.removeJournal(FileURL::file(file)); }), Case::inconsistentJournal);
  EXPECT_TRUE(pathExists(file));
}

TEST_F(RecordJournalFilesTest, TheLookupOfOneRecordCreatesNothingAndRefusesWhatIsNoJournalOfIt) {
  auto record = library.makeRecord("Weekly");
  auto other = library.makeRecord("Other");
  EXPECT_EQ(store.loadJournal(record->id()), std::nullopt);
  EXPECT_FALSE(store.journalExists(record->id()));
  // Neither lookup may create the journal directory, since asking for a journal must not change
  // the library.
  EXPECT_FALSE(pathExists(journals));

  createDirectories(journals, 0700);
  const std::string file = store.recordJournalURL(record->id()).fileSystemPath();
  // An existing directory without the file gives the same answer as no directory at all.
  EXPECT_EQ(store.loadJournal(record->id()), std::nullopt);

  createDirectories(file, 0700);  // a directory named like the journal
  // Something under the journal's name that is no regular file is an error, not an absent journal.
  // Otherwise work could go on as if nothing were pending for the record.
  EXPECT_EQ(coordinatorErrorOf([&] { store.loadJournal(record->id()); }), Case::inconsistentJournal);
  EXPECT_EQ(coordinatorErrorOf([&] { store.journalExists(record->id()); }), Case::inconsistentJournal);
  ::rmdir(file.c_str());

  store.writeJournal(journalFor(*other));
  ASSERT_EQ(::symlink(store.recordJournalURL(other->id()).fileSystemPath().c_str(), file.c_str()), 0);  // not followed
  EXPECT_EQ(coordinatorErrorOf([&] { store.loadJournal(record->id()); }), Case::inconsistentJournal);
  ::unlink(file.c_str());

  // Another record's journal under this record's name.
  TemporaryRecordLibrary::writeFile(file, record_directory::encodeJournal(journalFor(*other)));
  // The file is readable and its name is right, but the record named inside differs from the one
  // asked for.
  EXPECT_EQ(coordinatorErrorOf([&] { store.loadJournal(record->id()); }), Case::inconsistentJournal);

  // A status call that fails for a reason other than a missing file must surface with its own
  // error code. Taking it for "no journal" would hide one that may exist.
  fileSystem->failOperation("status", file, EACCES);
  EXPECT_EQ(errnoOf([&] { store.loadJournal(record->id()); }), EACCES);
}

TEST_F(RecordJournalFilesTest, LoadersRefuseMisnamedAndOutOfRangeJournals) {
  auto record = library.makeRecord("Weekly");
  const std::string file = store.recordJournalURL(record->id()).fileSystemPath();
  createDirectories(journals, 0700);
  auto place = [&](const Journal& journal, const std::string& path) {
    TemporaryRecordLibrary::writeFile(path, record_directory::encodeJournal(journal));
  };
  Journal journal = journalFor(*record);
  // The values just outside the accepted range of 1 to 4.
  for (std::int64_t version : {0, 5}) {
    journal.version = version;
    place(journal, file);
    EXPECT_EQ(coordinatorErrorOf([&] { store.loadRecordJournal(FileURL::file(file)); }), Case::inconsistentJournal) << version;
  }
  journal.version = 1;
  place(journal, file);
  EXPECT_EQ(store.loadRecordJournal(FileURL::file(file)), journal);

  // The file name must spell the identifier in lower case; the same identifier in upper case is
  // refused even though the content is valid.
  const std::string upper = at(record->id().uuidString() + ".json");
  place(journal, upper);
  EXPECT_EQ(coordinatorErrorOf([&] { store.loadRecordJournal(FileURL::file(upper)); }), Case::inconsistentJournal);
  // Loading a named file that is missing is an error, while loadJournal answers a missing journal
  // with no value.
  EXPECT_EQ(coordinatorErrorOf([&] { store.loadRecordJournal(FileURL::file(at("missing.json"))); }), Case::inconsistentJournal);
  // Valid JSON that lacks required fields fails in decoding, so the decoder's error comes through
  // instead of the coordinator's. The version is in range, so it is not the cause.
  TemporaryRecordLibrary::writeFile(file, "{\"version\":3}");
  EXPECT_EQ(jsonErrorOf([&] { store.loadRecordJournal(FileURL::file(file)); }), JsonError::Kind::missingKey);
  EXPECT_EQ(jsonErrorOf([&] { store.loadJournal(record->id()); }), JsonError::Kind::missingKey);

  auto folder = library.makeFolder("Projects");
  const std::string folderFile = store.folderJournalURL(folder->id()).fileSystemPath();
  FolderJournal folderJournal = folderJournalFor(folder);
  TemporaryRecordLibrary::writeFile(folderFile, record_directory::encodeFolderJournal(folderJournal));
  EXPECT_EQ(store.loadFolderJournal(FileURL::file(folderFile)), folderJournal);
  folderJournal.version = 5;
  TemporaryRecordLibrary::writeFile(folderFile, record_directory::encodeFolderJournal(folderJournal));
  EXPECT_EQ(coordinatorErrorOf([&] { store.loadFolderJournal(FileURL::file(folderFile)); }), Case::inconsistentJournal);
  // With the version back in range, the missing device identity is what makes the journal
  // inconsistent.
  folderJournal.version = 4;
  folderJournal.parentDeviceID.reset();
  TemporaryRecordLibrary::writeFile(folderFile, record_directory::encodeFolderJournal(folderJournal));
  EXPECT_EQ(coordinatorErrorOf([&] { store.loadFolderJournal(FileURL::file(folderFile)); }), Case::inconsistentJournal);
}

TEST_F(RecordJournalFilesTest, OneUnreadableOrStrayFileNoLongerBlocksTheRecordListing) {
  testing::CapturingLogSink log;
  auto a = library.makeRecord("A");
  auto b = library.makeRecord("B");
  auto c = library.makeRecord("C");
  auto unreadable = library.makeRecord("Unreadable");
  // Written in another order than they were created, so a sorted listing cannot come from the
  // order of writing.
  for (const auto& record : {c, a, b}) store.writeJournal(journalFor(*record));
  const std::string unreadableFile = store.recordJournalURL(unreadable->id()).fileSystemPath();
  // Cut-off JSON under a correct journal name. The name still tells which record it belongs to, so
  // it is reported as unreadable and not treated as a stray.
  TemporaryRecordLibrary::writeFile(unreadableFile, "{\"version\":");
  TemporaryRecordLibrary::writeFile(at("notes.json"), "stray");
  TemporaryRecordLibrary::writeFile(at(a->id().uuidString() + ".json"), "upper-case name");
  TemporaryRecordLibrary::writeFile(at(".x.json.5F0C4C5E-8B7A-4A61-9B1E-3F9C1D2E4A10.tmp"), "");
  TemporaryRecordLibrary::writeFile(at("x.JSON"), "");
  createDirectories(at("rejected"), 0700);
  // Occupies the name that the stray notes.json would take when it is moved aside, so the move has
  // to find another one.
  TemporaryRecordLibrary::writeFile(at("rejected/notes.json"), "earlier");

  auto listing = store.loadRecordJournals();
  ASSERT_EQ(listing.journals.size(), 3u);
  std::vector<std::string> ids;
  for (const auto& journal : listing.journals) ids.push_back(journal.recordID.uuidString());
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  ASSERT_EQ(listing.unreadable.size(), 1u);
  EXPECT_EQ(listing.unreadable[0].recordID, unreadable->id());
  EXPECT_EQ(listing.unreadable[0].path, unreadableFile);
  // The listing keeps the original error, so rethrowing it shows the same kind that a direct
  // lookup of that record gives.
  EXPECT_EQ(jsonErrorOf([&] { std::rethrow_exception(listing.unreadable[0].error); }), JsonError::Kind::syntax);
  // The unreadable journal stays, and its record's own lookups fail alike.
  EXPECT_TRUE(pathExists(unreadableFile));
  EXPECT_EQ(jsonErrorOf([&] { store.loadJournal(unreadable->id()); }), JsonError::Kind::syntax);
  EXPECT_TRUE(log.contains(unreadableFile, LogLevel::error));

  // Files that name no record were moved aside, create-only.
  EXPECT_FALSE(pathExists(at("notes.json")));
  EXPECT_FALSE(pathExists(at(a->id().uuidString() + ".json")));
  EXPECT_EQ(TemporaryRecordLibrary::readFile(at("rejected/notes.json")), "earlier");
  EXPECT_EQ(TemporaryRecordLibrary::readFile(at("rejected/" + a->id().uuidString() + ".json")), "upper-case name");
  auto rejected = directoryEntryNames(at("rejected"));
  // The three are the earlier notes.json, the file with the upper-case name, and the stray
  // notes.json under a name that was still free.
  EXPECT_EQ(rejected.size(), 3u);
  EXPECT_TRUE(log.contains(at("notes.json"), LogLevel::error));
  // The suffix is compared with its case, so "x.JSON" does not count as a journal file and is left
  // where it is.
  EXPECT_TRUE(pathExists(at("x.JSON")));

  // The next listing sees the same and moves nothing more.
  auto again = store.loadRecordJournals();
  EXPECT_EQ(again.journals, listing.journals);
  EXPECT_EQ(again.unreadable.size(), 1u);
  // The count must stay at three: a listing that moved files again would add to the rejected
  // directory each time it ran.
  EXPECT_EQ(directoryEntryNames(at("rejected")).size(), 3u);
}

TEST_F(RecordJournalFilesTest, AnUnreadableFolderJournalStillFailsTheFolderListing) {
  testing::CapturingLogSink log;
  auto folder = library.makeFolder("Projects");
  auto other = library.makeFolder("Other");
  store.writeFolderJournal(folderJournalFor(folder));
  store.writeFolderJournal(folderJournalFor(other));
  EXPECT_EQ(store.loadFolderJournals().size(), 2u);
  EXPECT_TRUE(store.loadRecordJournals().journals.empty());  // folder journals are not record journals

  TemporaryRecordLibrary::writeFile(at("folder-stray.json"), "stray");
  // A stray file names no folder, so it is moved aside and the two valid journals are still
  // listed.
  EXPECT_EQ(store.loadFolderJournals().size(), 2u);
  EXPECT_TRUE(pathExists(at("rejected/folder-stray.json")));

  // A random identifier gives a well-formed journal name, so the file cannot be dismissed as a
  // stray. Its empty object then fails for want of the required fields.
  const std::string broken = store.folderJournalURL(Uuid::random()).fileSystemPath();
  TemporaryRecordLibrary::writeFile(broken, "{}");
  // Unlike the record listing, which returns the readable journals beside the unreadable ones,
  // this listing fails as a whole. The file stays in place, so the failure will recur until the
  // file is dealt with.
  EXPECT_EQ(jsonErrorOf([&] { store.loadFolderJournals(); }), JsonError::Kind::missingKey);
  EXPECT_TRUE(log.contains(broken, LogLevel::error));
  EXPECT_TRUE(pathExists(broken));
}

// Listing must not create the journal directory either: a library that never published a journal
// stays as it was.
TEST_F(RecordJournalFilesTest, MissingJournalDirectoryListsNothing) {
  EXPECT_TRUE(store.loadRecordJournals().journals.empty());
  EXPECT_TRUE(store.loadFolderJournals().empty());
  EXPECT_FALSE(pathExists(journals));
}

}  // namespace
}  // namespace korvello
