/*
 * Checks which record and folder journals the coordinator's journal store accepts as consistent,
 * and how the shared steps verify and undo interrupted renames. The validity tests are tables:
 * each case starts from a fresh journal of its operation, applies one change function and compares
 * the yes or no answer with the expected one. The folder and rollback fixtures derive from the
 * record fixture, which owns the temporary library, the coordinator and the directories F and G.
 * The rollback tests work on real files and read each identity by lstat before anything moves,
 * because the steps recognize a file by device and inode and not by name. The tests of planned
 * renames, relative paths and parent chains call static functions and need no library.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "core/file_path.h"
#include "core/posix_file.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/testing/case_folding_record_directory_file_system.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/scripted_record_directory_file_system.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Case = RecordDirectoryCoordinatorError::Case;
using Journal = record_directory::Journal;
using FolderJournal = record_directory::FolderJournal;
using ArtifactRename = record_directory::ArtifactRename;
using testing::coordinatorErrorOf;
using testing::TemporaryRecordLibrary;

const Uuid kFolder = *Uuid::parse("00000000-0000-4000-8000-0000000000f1");
const Uuid kOtherFolder = *Uuid::parse("00000000-0000-4000-8000-0000000000f2");
const Uuid kRecord = *Uuid::parse("00000000-0000-4000-8000-000000000001");

// The six files of a record directory, named after its base name.
RecordDirectoryPaths filesIn(const std::string& directory, const std::string& base) {
  // Only these four paths are set here. The others keep their defaults, so a case can add a
  // summary or a preparation artifact of its own and have it be the one path out of place.
  RecordDirectoryPaths paths;
  paths.notesFilePath = joinPath(directory, base + "-notes.md");
  paths.transcriptFilePath = joinPath(directory, base + "-transcript.md");
  paths.recordFilePath = joinPath(directory, base + "-record.md");
  paths.audioFilePath = joinPath(directory, base + "-audio.m4a");
  return paths;
}

// Builds the rename list that fits two sets of paths, by walking the same old and new pairs the
// journal store uses. From base "2025-03-05-Old" to "2025-03-05-New" it yields, among others,
// 2025-03-05-Old-notes.md to 2025-03-05-New-notes.md. The identities are made up: device 1 and
// inodes counting from 100, so no two renames of a list share one.
std::vector<ArtifactRename> renamesFor(const RecordDirectoryPaths& oldPaths, const RecordDirectoryPaths& newPaths) {
  std::vector<ArtifactRename> renames;
  std::uint64_t inode = 100;
  for (const auto& [oldPath, newPath] : RecordDirectoryJournalStore::filePathPairs(oldPaths, newPaths)) {
    // Names are compared, not whole paths. A move from F to G changes every path but no file name,
    // so it gives an empty list.
    if (!oldPath || !newPath || lastPathComponent(*oldPath) == lastPathComponent(*newPath)) continue;
    renames.push_back({lastPathComponent(*oldPath), lastPathComponent(*newPath), std::nullopt, 1, inode++});
  }
  return renames;
}

// Fixture with a coordinator on a temporary library and a builder for record journals. The folder
// and rollback fixtures below inherit all of it.
class RecordJournalChecksTest : public ::testing::Test {
protected:
  // Declared first because the two members after it are initialized from it, and destroyed last,
  // after the coordinator that works on it.
  TemporaryRecordLibrary library;
  std::shared_ptr<RecordDirectoryCoordinator> coordinator = library.makeCoordinator();
  const std::string root = library.recordsDirectory();

  // F and G stand for the directories of two folders. The rollback tests rename real directories
  // into and out of them, which fails when the parent is missing.
  void SetUp() override {
    createDirectories(path("F"), 0700);
    createDirectories(path("G"), 0700);
  }
  std::string path(const std::string& relative) const { return joinPath(root, relative); }

  // Returns a journal that passes the consistency check as it stands, in a version its operation
  // allows: 3 for rename and move, 2 for migration, 4 for trash. The invalid cases rely on this:
  // if the base itself were refused, each of them would pass without testing its change. The "as
  // written" cases guard against that.
  Journal base(Journal::Operation operation) const {
    Journal j;
    j.operation = operation;
    j.recordID = kRecord;
    j.oldTitle = "Old";
    j.newTitle = "New";
    // A made-up identity. The consistency check must accept it without finding such a directory on
    // disk; a test that really moves the directory has to put in the one lstat reports.
    j.destinationDeviceID = 1;
    j.destinationFileID = 2;
    switch (operation) {
      case Journal::Operation::rename:
        j.version = 3;
        j.oldDirectoryPath = FileURL::directory(path("F/2025-03-05-Old"));
        j.newDirectoryPath = FileURL::directory(path("F/2025-03-05-New"));
        j.oldFolderID = j.newFolderID = kFolder;
        break;
      case Journal::Operation::migration:
        j.version = 2;
        j.newTitle = j.oldTitle;
        // A migration starts from files lying loose in "records" itself, so the old directory is
        // the root and the source identities name the files one by one.
        j.oldDirectoryPath = FileURL::directory(root);
        j.newDirectoryPath = FileURL::directory(path("F/2025-03-05-Old"));
        j.oldFolderID = j.newFolderID = kFolder;
        j.sourceIdentities = {{path("2025-03-05-Old-notes.md"), 1, 3, false}};
        break;
      case Journal::Operation::move:
        j.version = 3;
        j.newTitle = j.oldTitle;
        j.oldDirectoryPath = FileURL::directory(path("F/2025-03-05-Old"));
        j.newDirectoryPath = FileURL::directory(path("G/2025-03-05-Old"));
        j.oldFolderID = kFolder;
        j.newFolderID = kOtherFolder;
        break;
      case Journal::Operation::trash:
        j.version = 4;
        j.newTitle = j.oldTitle;
        // Trashing moves no directory, so both sides name the same one, and the items to be
        // trashed are listed separately with a state each.
        j.oldDirectoryPath = j.newDirectoryPath = FileURL::directory(path("F/2025-03-05-Old"));
        j.oldFolderID = j.newFolderID = kFolder;
        j.trashedItems = std::vector<Journal::TrashedItem>{
            {path("F/2025-03-05-Old/2025-03-05-Old-notes.md"), 1, 3, false, Journal::TrashedItem::State::pending}};
        break;
    }
    // The files are normally named after their directory: F/2025-03-05-Old holds
    // 2025-03-05-Old-notes.md. For a migration the old directory is the root, whose name says
    // nothing about the record, so the base name is given outright.
    const std::string oldBase = j.oldDirectoryPath.lastPathComponent() == lastPathComponent(root)
                                    ? std::string("2025-03-05-Old")
                                    : j.oldDirectoryPath.lastPathComponent();
    j.oldPaths = filesIn(j.oldDirectoryPath.fileSystemPath(), oldBase);
    j.newPaths = operation == Journal::Operation::trash
                     ? j.oldPaths
                     : filesIn(j.newDirectoryPath.fileSystemPath(), j.newDirectoryPath.lastPathComponent());
    // For a move the list is present but empty, since the file names stay the same. Migration and
    // trash leave it absent, and cases below show that a list with an entry is refused for both.
    if (operation == Journal::Operation::rename || operation == Journal::Operation::move) {
      j.artifactRenames = renamesFor(j.oldPaths, j.newPaths);
    }
    return j;
  }
};

// One row of the table: `change` gets the base journal of `operation` and the path of "records",
// and `valid` is the answer expected afterwards. The name is what identifies the row in a failure
// message.
struct RecordCase {
  const char* name;
  Journal::Operation operation;
  std::function<void(Journal&, const std::string& root)> change;
  bool valid;
};

// Each row gets a journal of its own, so no change carries over to the next and rows can be added
// or reordered freely. Only the yes or no answer is compared, so an invalid row should break a
// single rule; otherwise it could keep passing after the rule it is meant for is gone.
TEST_F(RecordJournalChecksTest, RecordJournalValidity) {
  using Op = Journal::Operation;
  const std::vector<RecordCase> cases{
      {"rename as written", Op::rename, [](Journal&, auto&) {}, true},
      {"rename of version 1 without renames", Op::rename,
       [](Journal& j, auto&) {
         // The rename list goes together with the version: version 1 passes without one, while the
         // next row keeps the list under version 2 and is refused.
         j.version = 1;
         j.artifactRenames.reset();
       },
       true},
      {"rename of version 2 with renames", Op::rename, [](Journal& j, auto&) { j.version = 2; }, false},
      {"version 0", Op::rename, [](Journal& j, auto&) { j.version = 0; }, false},
      {"version 5", Op::rename, [](Journal& j, auto&) { j.version = 5; }, false},
      {"rename across folders", Op::rename, [](Journal& j, auto&) { j.newFolderID = kOtherFolder; }, false},
      {"rename without identity", Op::rename, [](Journal& j, auto&) { j.destinationFileID.reset(); }, false},
      {"rename with source identities", Op::rename,
       [](Journal& j, auto& r) { j.sourceIdentities = {{r + "/x", 1, 1, false}}; }, false},
      {"relative directory", Op::rename,
       [](Journal& j, auto&) { j.newDirectoryPath = FileURL::directory("F/2025-03-05-New"); }, false},
      {"directory with ..", Op::rename,
       [](Journal& j, auto& r) { j.newDirectoryPath = FileURL::directory(r + "/G/../F/2025-03-05-New"); }, false},
      {"new directory outside any folder", Op::rename,
       [](Journal& j, auto& r) {
         // The new paths are rebuilt along with the directory, so the files still lie where the
         // journal says. What remains wrong is the place itself: directly in "records", although
         // the record belongs to a folder.
         j.newDirectoryPath = FileURL::directory(r + "/2025-03-05-New");
         j.newPaths = filesIn(j.newDirectoryPath.fileSystemPath(), "2025-03-05-New");
       },
       false},
      {"top-level record placed in a folder", Op::rename,
       [](Journal& j, auto&) { j.oldFolderID = j.newFolderID = std::nullopt; }, false},
      {"file outside its directory", Op::rename,
       [](Journal& j, auto& r) { j.newPaths.summaryFilePath = r + "/F/elsewhere/x-summary.md"; }, false},
      {"artifact below its directory", Op::rename,
       [](Journal& j, auto&) {
         // A preparation artifact may lie deeper inside the record's directory, here in "prep".
         // The row after this one puts it directly in "records" and is refused.
         j.newPaths.audioPreparationArtifactPath = j.newDirectoryPath.appending("prep/a.m4a", false).fileSystemPath();
       },
       true},
      {"artifact outside its directory", Op::rename,
       [](Journal& j, auto& r) { j.newPaths.audioPreparationArtifactPath = r + "/a.m4a"; }, false},
      {"rename that matches no file", Op::rename,
       [](Journal& j, auto&) { j.artifactRenames->push_back({"a.md", "b.md", std::nullopt, 1, 9}); }, false},
      {"case-only rename through an intermediate", Op::rename,
       [](Journal& j, auto& r) {
         // "Old" to "old" differs in case alone, so the directory and each file pass through a
         // temporary name. The paths and renames have to be rebuilt here, because those of the
         // base journal lead to "2025-03-05-New".
         j.newDirectoryPath = FileURL::directory(r + "/F/2025-03-05-old");
         j.intermediateDirectoryPath = r + "/F/.record-directory-case-x";
         j.newPaths = filesIn(j.newDirectoryPath.fileSystemPath(), "2025-03-05-old");
         j.artifactRenames = renamesFor(j.oldPaths, j.newPaths);
         // Each file changes only its case as well and needs its own prefixed name, for example
         // .record-artifact-case-2025-03-05-Old-notes.md.
         for (auto& rename : *j.artifactRenames) rename.intermediateName = ".record-artifact-case-" + rename.oldName;
       },
       true},
      {"intermediate in another parent", Op::rename,
       [](Journal& j, auto& r) { j.intermediateDirectoryPath = r + "/G/.record-directory-case-x"; }, false},
      {"intermediate without its prefix", Op::rename,
       [](Journal& j, auto& r) { j.intermediateDirectoryPath = r + "/F/.case-x"; }, false},

      {"migration as written", Op::migration, [](Journal&, auto&) {}, true},
      {"migration of version 4", Op::migration, [](Journal& j, auto&) { j.version = 4; }, true},
      {"migration of version 3", Op::migration, [](Journal& j, auto&) { j.version = 3; }, false},
      {"migration from a folder", Op::migration,
       [](Journal& j, auto& r) { j.oldDirectoryPath = FileURL::directory(r + "/G"); }, false},
      {"migration source outside records", Op::migration,
       [](Journal& j, auto&) { j.sourceIdentities.push_back({"/etc/passwd", 1, 1, false}); }, false},
      {"migration with renames", Op::migration,
       [](Journal& j, auto&) { j.artifactRenames = std::vector<ArtifactRename>{{"a", "b", std::nullopt, 1, 1}}; },
       false},
      {"migration with an intermediate", Op::migration,
       [](Journal& j, auto& r) { j.intermediateDirectoryPath = r + "/F/.record-directory-case-x"; }, false},

      {"move as written", Op::move, [](Journal&, auto&) {}, true},
      {"move of version 2 without renames", Op::move,
       [](Journal& j, auto&) {
         // An older move may come without a rename list, as a version 1 rename may.
         j.version = 2;
         j.artifactRenames.reset();
       },
       true},
      {"move of version 4", Op::move, [](Journal& j, auto&) { j.version = 4; }, false},
      {"move that stays", Op::move,
       [](Journal& j, auto&) {
         // Directory, folder and paths are all set back to the old side, so the journal agrees
         // with itself in every field and is refused only because nothing would move.
         j.newDirectoryPath = FileURL::directory(j.oldDirectoryPath.fileSystemPath());
         j.newFolderID = j.oldFolderID;
         j.newPaths = j.oldPaths;
       },
       false},
      {"move of a top-level record out of a folder directory", Op::move,
       [](Journal& j, auto&) { j.oldFolderID = std::nullopt; }, false},

      {"trash as written", Op::trash, [](Journal&, auto&) {}, true},
      {"trash of version 3", Op::trash, [](Journal& j, auto&) { j.version = 3; }, false},
      {"trash with another title", Op::trash, [](Journal& j, auto&) { j.newTitle = "Other"; }, false},
      {"trash without items", Op::trash, [](Journal& j, auto&) { j.trashedItems.reset(); }, false},
      {"trash of one item twice", Op::trash,
       [](Journal& j, auto&) { j.trashedItems->push_back(j.trashedItems->front()); }, false},
      {"trash of a directory outside the record", Op::trash,
       [](Journal& j, auto& r) {
         // G is a real directory below "records", but it is not part of the record's directory, so
         // a trash journal of this record may not name it.
         j.trashedItems->push_back({r + "/G", 1, 5, true, Journal::TrashedItem::State::pending});
       },
       false},
      {"trash of the record's own recovery audio", Op::trash,
       [](Journal& j, auto& r) {
         // Recovery audio lies outside the record's directory, yet it may be trashed with the
         // record because its file name begins with the record's own identifier in lower case.
         j.trashedItems->push_back({r + "/.recording-staging/.recovery/" + kRecord.lowercaseString() +
                                        "-5f0c4c5e-8b7a-4a61-9b1e-3f9c1d2e4a10.m4a",
                                    1, 6, false, Journal::TrashedItem::State::pending});
       },
       true},
      {"trash of another record's recovery audio", Op::trash,
       [](Journal& j, auto& r) {
         // Differs from the row above in the identifier alone: the file name begins with kFolder
         // instead of kRecord. That is enough for refusal, so a trash journal cannot take another
         // record's audio along.
         j.trashedItems->push_back({r + "/.recording-staging/.recovery/" + kFolder.lowercaseString() +
                                        "-5f0c4c5e-8b7a-4a61-9b1e-3f9c1d2e4a10.m4a",
                                    1, 6, false, Journal::TrashedItem::State::pending});
       },
       false},
      {"trash with renames", Op::trash,
       [](Journal& j, auto&) { j.artifactRenames = std::vector<ArtifactRename>{{"a", "b", std::nullopt, 1, 1}}; },
       false},
  };
  for (const RecordCase& c : cases) {
    Journal journal = base(c.operation);
    c.change(journal, root);
    EXPECT_EQ(coordinator->journalStore().recordJournalIsConsistent(journal), c.valid) << c.name;
  }
}

// Adds builders for folder journals and their participants to the record fixture, whose
// coordinator and root it uses.
class FolderJournalChecksTest : public RecordJournalChecksTest {
protected:
  // Returns a consistent version 4 journal of the operation. Which sides are filled in follows
  // from the operation: create has only a new side, delete only an old one, and bind, rename and
  // move have both.
  FolderJournal folderBase(FolderJournal::Operation operation) const {
    FolderJournal j;
    j.version = 4;
    j.operation = operation;
    j.folderID = kFolder;
    j.parentDeviceID = 1;
    j.parentFileID = 2;
    // The same placement on both sides: the folder at the top level, sort index 0, not expanded.
    // Version 4 needs the old placements, as a case below shows, while version 1 passes without
    // any.
    j.oldPlacements = j.newPlacements = std::vector<FolderJournal::Placement>{{kFolder, std::nullopt, 0, false}};
    switch (operation) {
      case FolderJournal::Operation::create:
        j.newFolderExists = true;
        j.newName = j.newBinding = "A";
        j.newParentPath = path("A");
        break;
      case FolderJournal::Operation::bind:
        // A bind gives a directory to a folder that exists already. The old binding and the old
        // path therefore stay absent, while the name is the same on both sides.
        j.oldFolderExists = j.newFolderExists = true;
        j.oldName = j.newName = j.newBinding = "A";
        j.newParentPath = path("A");
        break;
      case FolderJournal::Operation::rename:
      case FolderJournal::Operation::move:
        j.oldFolderExists = j.newFolderExists = true;
        // Both operations end in a directory called B. The rename changes the folder's name with
        // it, from A to B; the move keeps the name A and goes to P/B, which shows that a folder's
        // binding need not equal its name.
        j.oldName = j.oldBinding = "A";
        j.newName = operation == FolderJournal::Operation::rename ? "B" : "A";
        j.newBinding = "B";
        j.oldParentPath = path("A");
        j.newParentPath = path(operation == FolderJournal::Operation::rename ? "B" : "P/B");
        // One record travels with the folder, for instance from A/2025-03-05-T to B/2025-03-05-T.
        // The paths come from the journal's own fields, so the two cannot drift apart.
        j.participants = {participant(*j.oldParentPath, *j.newParentPath)};
        break;
      case FolderJournal::Operation::delete_:
        j.oldFolderExists = true;
        j.oldName = j.oldBinding = "A";
        j.oldParentPath = path("A");
        break;
    }
    return j;
  }

  // Describes a record carried along by its folder: the part `below` the folder is the same on
  // both sides, and the files are named after its last component. "Sub/2025-03-05-T" under A gives
  // A/Sub/2025-03-05-T with 2025-03-05-T-notes.md in it. The folder identifier stays the same too;
  // a case that changes it has to do so itself.
  FolderJournal::Participant participant(const std::string& oldFolder, const std::string& newFolder,
                                         const std::string& below = "2025-03-05-T") const {
    FolderJournal::Participant p;
    p.recordID = kRecord;
    p.oldFolderID = p.newFolderID = kFolder;
    p.oldDirectoryPath = FileURL::directory(joinPath(oldFolder, below));
    p.newDirectoryPath = FileURL::directory(joinPath(newFolder, below));
    p.oldPaths = filesIn(p.oldDirectoryPath.fileSystemPath(), lastPathComponent(below));
    p.newPaths = filesIn(p.newDirectoryPath.fileSystemPath(), lastPathComponent(below));
    p.deviceID = 3;
    p.fileID = 4;
    return p;
  }
};

// As RecordCase, except that `change` gets no root; the lambdas that need it capture it from the
// test, whose locals outlive the loop.
struct FolderCase {
  const char* name;
  FolderJournal::Operation operation;
  std::function<void(FolderJournal&)> change;
  bool valid;
};

// Works as the record table does: a fresh base journal for each row, one change, and the yes or no
// answer compared.
TEST_F(FolderJournalChecksTest, FolderJournalValidity) {
  using Op = FolderJournal::Operation;
  const std::string r = root;
  // Makes the base create journal take one record along, from no folder into the new one. Two
  // refused rows start from it as well, so they differ from an accepted journal only in what they
  // add.
  auto created = [this](FolderJournal& j) {
    auto p = participant(path("Elsewhere"), path("A"));
    p.oldFolderID = std::nullopt;
    p.newFolderID = kFolder;
    j.participants = {p};
  };
  const std::vector<FolderCase> cases{
      {"create as written", Op::create, [](FolderJournal&) {}, true},
      {"create moving one record into it", Op::create, created, true},
      {"create moving two records", Op::create,
       [&](FolderJournal& j) {
         // The second participant gets an identifier of its own, so the refusal comes from the
         // number of records and not from the same record appearing twice.
         created(j);
         j.participants.push_back(j.participants.front());
         j.participants.back().recordID = Uuid::random();
       },
       false},
      {"create moving a record elsewhere", Op::create,
       [&](FolderJournal& j) {
         created(j);
         j.participants.front().newFolderID = kOtherFolder;
       },
       false},
      {"create with a binding of another name", Op::create, [](FolderJournal& j) { j.newBinding = "Other"; }, false},
      {"create of an existing folder", Op::create, [](FolderJournal& j) { j.oldFolderExists = true; }, false},
      {"bind as written", Op::bind, [](FolderJournal&) {}, true},
      {"bind with a participant", Op::bind, [&](FolderJournal& j) { j.participants = {participant(r + "/A", r + "/A")}; },
       false},
      {"bind renaming the folder", Op::bind, [](FolderJournal& j) { j.newName = "B"; }, false},
      {"rename as written", Op::rename, [](FolderJournal&) {}, true},
      {"rename of version 1 without placements", Op::rename,
       [](FolderJournal& j) {
         j.version = 1;
         j.oldPlacements.reset();
         j.newPlacements.reset();
       },
       true},
      {"version 4 without old placements", Op::rename, [](FolderJournal& j) { j.oldPlacements.reset(); }, false},
      {"version 5", Op::rename, [](FolderJournal& j) { j.version = 5; }, false},
      {"no parent identity", Op::rename, [](FolderJournal& j) { j.parentDeviceID.reset(); }, false},
      {"one record twice", Op::rename,
       [](FolderJournal& j) { j.participants.push_back(j.participants.front()); }, false},
      {"case-only rename through an intermediate", Op::rename,
       [&](FolderJournal& j) {
         // A to a is a change of case alone, which is what permits the intermediate path. The
         // participant is rebuilt because the one of the base journal goes to B.
         j.newName = j.newBinding = "a";
         j.newParentPath = r + "/a";
         j.intermediateParentPath = r + "/.record-folder-case-x";
         j.participants = {participant(r + "/A", r + "/a")};
       },
       true},
      {"intermediate for identical directories", Op::rename,
       [&](FolderJournal& j) {
         // Both sides name the directory A, so there is no rename that an intermediate could
         // serve.
         j.newBinding = "A";
         j.newParentPath = r + "/A";
         j.intermediateParentPath = r + "/.record-folder-case-x";
         j.participants = {participant(r + "/A", r + "/A")};
       },
       false},
      {"intermediate for more than a change of case", Op::rename,
       [&](FolderJournal& j) { j.intermediateParentPath = r + "/.record-folder-case-x"; }, false},
      {"intermediate without its prefix", Op::rename,
       [&](FolderJournal& j) {
         // The same change of case as in the accepted row above; only the prefix of the
         // intermediate name is different.
         j.newName = j.newBinding = "a";
         j.newParentPath = r + "/a";
         j.intermediateParentPath = r + "/.case-x";
         j.participants = {participant(r + "/A", r + "/a")};
       },
       false},
      {"participant at another depth", Op::rename,
       [&](FolderJournal& j) {
         // The old side is A/Sub/2025-03-05-T and the new one B/2025-03-05-T. A folder rename
         // carries its contents as they are, so the part below the folder must be equal on both
         // sides.
         auto p = participant(r + "/A", r + "/B", "Sub/2025-03-05-T");
         p.newDirectoryPath = FileURL::directory(r + "/B/2025-03-05-T");
         p.newPaths = filesIn(p.newDirectoryPath.fileSystemPath(), "2025-03-05-T");
         j.participants = {p};
       },
       false},
      {"participant in a subfolder", Op::rename,
       [&](FolderJournal& j) { j.participants = {participant(r + "/A", r + "/B", "Sub/2025-03-05-T")}; }, true},
      {"participant without folder", Op::rename,
       [](FolderJournal& j) { j.participants.front().oldFolderID = j.participants.front().newFolderID = std::nullopt; },
       false},
      {"participant with matching artifact renames", Op::rename,
       [&](FolderJournal& j) {
         // The files go from base T to base U while the directory keeps the name 2025-03-05-T.
         // That is accepted as long as the renames match the two sets of paths, so they are
         // computed after the new paths are set.
         auto& p = j.participants.front();
         p.newPaths = filesIn(p.newDirectoryPath.fileSystemPath(), "2025-03-05-U");
         p.artifactRenames = renamesFor(p.oldPaths, p.newPaths);
       },
       true},
      {"version 2 participant with artifact renames", Op::rename,
       [&](FolderJournal& j) {
         // The same renames as in the row above, refused because of the journal's version alone.
         j.version = 2;
         auto& p = j.participants.front();
         p.newPaths = filesIn(p.newDirectoryPath.fileSystemPath(), "2025-03-05-U");
         p.artifactRenames = renamesFor(p.oldPaths, p.newPaths);
       },
       false},
      {"old binding of another directory", Op::rename, [](FolderJournal& j) { j.oldBinding = "Z"; }, false},
      {"parent path in a service directory", Op::rename,
       [&](FolderJournal& j) {
         j.newParentPath = r + "/.recording-staging/B";
       },
       false},
      {"move as written", Op::move, [](FolderJournal&) {}, true},
      {"move of version 3", Op::move, [](FolderJournal& j) { j.version = 3; }, false},
      {"move renaming the folder", Op::move, [](FolderJournal& j) { j.newName = "B"; }, false},
      {"move changing a participant's folder", Op::move,
       [](FolderJournal& j) { j.participants.front().newFolderID = kOtherFolder; }, false},
      {"delete as written", Op::delete_, [](FolderJournal&) {}, true},
      {"delete with a participant", Op::delete_,
       [&](FolderJournal& j) { j.participants = {participant(r + "/A", r + "/A")}; }, false},
      {"delete keeping a new directory", Op::delete_, [&](FolderJournal& j) { j.newParentPath = r + "/A"; }, false},
  };
  for (const FolderCase& c : cases) {
    FolderJournal journal = folderBase(c.operation);
    c.change(journal);
    EXPECT_EQ(coordinator->journalStore().folderJournalIsConsistent(journal), c.valid) << c.name;
  }
}

// Checks planned renames against the stored paths. Nothing is read from disk: /r/D need not exist,
// and the identities play no part in the expected answers.
TEST(RecordDirectoryArtifactRenames, ValidityOfPlannedRenames) {
  const RecordDirectoryPaths oldPaths = filesIn("/r/D", "Meeting");
  const RecordDirectoryPaths newPaths = filesIn("/r/D", "meeting");
  const RecordDirectoryPaths otherPaths = filesIn("/r/D", "Other");
  auto rename = [](std::string oldName, std::string newName, std::optional<std::string> intermediate = std::nullopt) {
    return ArtifactRename{std::move(oldName), std::move(newName), std::move(intermediate), 1, 2};
  };
  // Hides the alias for the error cases inside this test. A null `to` stands for a record without
  // any stored path, on the old side as well as the new.
  struct Case {
    const char* name;
    std::vector<ArtifactRename> renames;
    const RecordDirectoryPaths* to;
    bool valid;
  };
  // The intermediate name is tied to a change of case in both directions: Meeting to meeting is
  // refused without one, and Meeting to Other is refused with one.
  const std::vector<Case> cases{
      {"none", {}, &newPaths, true},
      {"case-only through an intermediate",
       {rename("Meeting-notes.md", "meeting-notes.md", ".record-artifact-case-1")}, &newPaths, true},
      {"case-only without an intermediate", {rename("Meeting-notes.md", "meeting-notes.md")}, &newPaths, false},
      {"intermediate without its prefix", {rename("Meeting-notes.md", "meeting-notes.md", ".case-1")}, &newPaths,
       false},
      {"new name with an intermediate", {rename("Meeting-notes.md", "Other-notes.md", ".record-artifact-case-1")},
       &otherPaths, false},
      {"new name", {rename("Meeting-notes.md", "Other-notes.md")}, &otherPaths, true},
      {"two renames of one old name",
       {rename("Meeting-notes.md", "Other-notes.md"), rename("Meeting-notes.md", "Other-audio.m4a")}, &otherPaths,
       false},
      {"names of no stored pair", {rename("a.md", "b.md")}, &otherPaths, false},
      {"unchanged name", {rename("Meeting-notes.md", "Meeting-notes.md")}, &oldPaths, false},
      {"rename without any stored path", {rename("Meeting-notes.md", "Other-notes.md")}, nullptr, false},
  };
  for (const Case& c : cases) {
    const RecordDirectoryPaths none;
    // With a null `to` both sides are the empty set of paths, so no pair is left that the rename
    // could match.
    const RecordDirectoryPaths& from = c.to ? oldPaths : none;
    EXPECT_EQ(RecordDirectoryJournalStore::artifactRenamesAreValid(c.renames, from, c.to ? *c.to : none), c.valid)
        << c.name;
  }
}

// Covers two static helpers: the part of a path below a base directory, and the walk from a folder
// up to the top level.
TEST(RecordDirectoryRelativePaths, RestBelowABaseAndParentChains) {
  EXPECT_EQ(RecordDirectoryJournalStore::relativePath("/r/A/B/C", "/r/A"), "B/C");
  // Both paths are normalized before they are compared, so "/./" and a slash at the end make no
  // difference.
  EXPECT_EQ(RecordDirectoryJournalStore::relativePath("/r/A/./B", "/r/A/"), "B");
  // Each of these is not below its base: the base itself, /r/AB which shares only the beginning of
  // its text with /r/A, a plain sibling, and a path that leaves the base again through "..".
  for (auto [child, base] : std::vector<std::pair<const char*, const char*>>{
           {"/r/A", "/r/A"}, {"/r/AB/C", "/r/A"}, {"/r/B", "/r/A"}, {"/r/A/../B", "/r/A"}}) {
    EXPECT_EQ(coordinatorErrorOf([&] { RecordDirectoryJournalStore::relativePath(child, base); }),
              Case::invalidPlacement)
        << child;
  }

  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  std::set<Uuid> folders{a, b, c};
  // These calls check by returning, since an exception would fail the test. Here the walk goes
  // from c to b to a and ends there, because a has no entry in the map.
  RecordDirectoryCoordinator::Steps::validateParentChain(c, folders, {{c, b}, {b, a}});
  RecordDirectoryCoordinator::Steps::validateParentChain(std::nullopt, folders, {});
  RecordDirectoryCoordinator::Steps::validateParentChain(c, folders, {{c, b}});  // b absent from the map: top level
  // c leads to b and b back to c. The walk must notice the repeat, or it would never end.
  EXPECT_EQ(coordinatorErrorOf([&] {
              RecordDirectoryCoordinator::Steps::validateParentChain(c, folders, {{c, b}, {b, c}});
            }),
            Case::inconsistentJournal);
  // The parent is an identifier outside the set of folders, which is an error and not the top
  // level.
  EXPECT_EQ(coordinatorErrorOf([&] {
              RecordDirectoryCoordinator::Steps::validateParentChain(c, folders, {{c, Uuid::random()}});
            }),
            Case::inconsistentJournal);
}

// Renames and rollbacks on real files: a record directory with its files.
class RecordRollbackTest : public RecordJournalChecksTest {
protected:
  std::string directory = path("F/2025-03-05-Old");

  // The inherited setup has to run as well: it makes G, into which a test moves this directory.
  void SetUp() override {
    RecordJournalChecksTest::SetUp();
    createDirectories(directory, 0700);
  }
  // Uses lstat, so a symbolic link would give its own identity and not that of its target. The
  // path has to exist.
  DurableDirectoryOperations::Identity identity(const std::string& p) const {
    auto st = lstatPath(p);
    return {static_cast<std::uint64_t>(st->st_dev), static_cast<std::uint64_t>(st->st_ino)};
  }
  // Creates the file under its old name and returns a rename holding its real identity. It must be
  // called before the file is moved, as the identity is read at the old name.
  ArtifactRename renameOf(const std::string& oldName, const std::string& newName,
                          std::optional<std::string> intermediate = std::nullopt) {
    TemporaryRecordLibrary::writeFile(joinPath(directory, oldName), oldName);
    auto id = identity(joinPath(directory, oldName));
    return {oldName, newName, std::move(intermediate), id.deviceID, id.fileID};
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and is
  // reported as failed.
  void move(const std::string& from, const std::string& to) const {
    ASSERT_EQ(::rename(joinPath(directory, from).c_str(), joinPath(directory, to).c_str()), 0);
  }
  bool has(const std::string& name) const { return pathExists(joinPath(directory, name)); }
  // Another file under the same name; made before the old one goes, so it
  // cannot get the old inode back.
  void replace(const std::string& name) const {
    TemporaryRecordLibrary::writeFile(joinPath(directory, "replacement"), "replaced");
    ASSERT_EQ(::rename(joinPath(directory, "replacement").c_str(), joinPath(directory, name).c_str()), 0);
  }
};

TEST_F(RecordRollbackTest, VerifiedRenamesMustHaveReachedTheirNamesWithTheirIdentity) {
  auto notes = renameOf("Old-notes.md", "New-notes.md");
  auto record = renameOf("Old-record.md", "New-record.md");
  move("Old-notes.md", "New-notes.md");
  move("Old-record.md", "New-record.md");
  const std::string recordFile = joinPath(directory, "New-record.md");
  coordinator->steps().verifyArtifactRenames({notes, record}, directory, recordFile);

  // The record file may be rewritten (a new inode) after its rename ...
  replace("New-record.md");
  coordinator->steps().verifyArtifactRenames({notes, record}, directory, recordFile);
  // ... any other file replaced is a changed source.
  replace("New-notes.md");
  // Only the notes are passed, so the error can come from nothing but their new inode.
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->steps().verifyArtifactRenames({notes}, directory, recordFile); }),
            Case::sourceChanged);
  // The exemption depends on the path given: without a record file path, the rewritten record file
  // is held to its identity like any other file.
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->steps().verifyArtifactRenames({record}, directory, std::nullopt); }),
            Case::sourceChanged);
  // The place of the record file is checked even when there are no renames: a path in G does not
  // lie in the directory, which makes it a fault of the journal and not of the files.
  EXPECT_EQ(
      coordinatorErrorOf([&] { coordinator->steps().verifyArtifactRenames({}, directory, path("G/x-record.md")); }),
      Case::inconsistentJournal);
}

// Covers the places an interrupted run can leave a file in: the new name, the old name, the
// intermediate name, and the new spelling after both legs of a case-only rename.
TEST_F(RecordRollbackTest, ArtifactRenamesRollBackFromEveryPlaceByIdentity) {
  auto done = renameOf("Old-notes.md", "New-notes.md");
  auto untouched = renameOf("Old-audio.m4a", "New-audio.m4a");
  auto halfway = renameOf("Old-summary.md", "old-summary.md", ".record-artifact-case-s");
  auto caseOnly = renameOf("Old-record.md", "old-record.md", ".record-artifact-case-r");
  move("Old-notes.md", "New-notes.md");
  move("Old-summary.md", ".record-artifact-case-s");
  move("Old-record.md", "old-record.md");
  coordinator->steps().rollBackArtifactRenames({done, untouched, halfway, caseOnly}, directory);
  // The names are listed and not looked up one by one, because on a volume that ignores case a
  // lookup of Old-record.md would find old-record.md too. Sorting makes the comparison independent
  // of the order of the listing.
  std::vector<std::string> names = directoryEntryNames(directory);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Old-audio.m4a", "Old-notes.md", "Old-record.md", "Old-summary.md"}));
  // A rename keeps the inode, so an equal identity shows that the file itself came back and not a
  // copy of it.
  EXPECT_EQ(identity(joinPath(directory, "Old-notes.md")),
            (DurableDirectoryOperations::Identity{done.deviceID, done.fileID}));

  // A file found nowhere with its identity stops the rollback there.
  move("Old-notes.md", "New-notes.md");
  ::unlink(joinPath(directory, "Old-audio.m4a").c_str());
  // The rollback runs from the end of the list, so it meets the deleted audio file first, finds it
  // under neither name and stops. The notes are earlier in the list and keep their new name.
  EXPECT_EQ(coordinatorErrorOf([&] {
              coordinator->steps().rollBackArtifactRenames({done, untouched}, directory);
            }),
            Case::rollbackFailed);
  EXPECT_TRUE(has("New-notes.md"));  // renames before the failing one (in reverse order) are not reached
}

TEST_F(RecordRollbackTest, RecordDirectoryMovesBackByIdentity) {
  auto id = identity(directory);
  Journal journal = base(Journal::Operation::move);
  // Replaces the made-up identity of the base journal, without which the rollback would not
  // recognize the directory.
  journal.destinationDeviceID = id.deviceID;
  journal.destinationFileID = id.fileID;
  journal.artifactRenames = std::vector<ArtifactRename>{renameOf("Old-notes.md", "New-notes.md")};
  const std::string moved = journal.newDirectoryPath.fileSystemPath();

  // Moved with its files renamed: everything comes back.
  move("Old-notes.md", "New-notes.md");
  // The file is renamed before its directory moves, because the `move` helper works inside
  // `directory`, which is gone after this call.
  ASSERT_EQ(::rename(directory.c_str(), moved.c_str()), 0);
  coordinator->steps().rollBackRecordDirectory(journal);
  EXPECT_TRUE(has("Old-notes.md"));
  EXPECT_FALSE(pathExists(moved));
  // Already back: nothing to do.
  coordinator->steps().rollBackRecordDirectory(journal);
  EXPECT_TRUE(has("Old-notes.md"));

  // Another directory in the journal's places: nothing is moved.
  ASSERT_EQ(::rename(directory.c_str(), path("kept").c_str()), 0);
  // The original still exists as "kept" and holds on to its inode, so the new directory in G is
  // sure to have another one. The old place is empty, which leaves the journal's directory in
  // neither of its places.
  createDirectories(moved, 0700);
  EXPECT_EQ(coordinatorErrorOf([&] { coordinator->steps().rollBackRecordDirectory(journal); }), Case::rollbackFailed);
  EXPECT_TRUE(pathExists(moved));
  EXPECT_FALSE(pathExists(directory));
  EXPECT_TRUE(pathExists(path("kept/Old-notes.md")));
}

// Stops a case-only directory rename at two points, after the first leg and after the second, and
// expects the old spelling back with the same inode.
TEST_F(RecordRollbackTest, CaseOnlyRenameStoppedAfterTheFirstLegComesBack) {
  auto id = identity(directory);
  Journal journal = base(Journal::Operation::rename);
  journal.newDirectoryPath = FileURL::directory(path("F/2025-03-05-old"));
  journal.intermediateDirectoryPath = path("F/.record-directory-case-x");
  journal.destinationDeviceID = id.deviceID;
  journal.destinationFileID = id.fileID;
  // An empty list in place of the one in the base journal, which names files this directory does
  // not hold and so could not be undone.
  journal.artifactRenames = std::vector<ArtifactRename>{};
  ASSERT_EQ(::rename(directory.c_str(), journal.intermediateDirectoryPath->c_str()), 0);
  coordinator->steps().rollBackRecordDirectory(journal);
  EXPECT_EQ(identity(directory), id);
  EXPECT_FALSE(pathExists(*journal.intermediateDirectoryPath));

  // Both legs done, on a case-insensitive volume where lstat finds the
  // directory under the old spelling too: the listing decides, and it comes
  // back through the intermediate name.
  ASSERT_EQ(::rename(directory.c_str(), journal.newDirectoryPath.fileSystemPath().c_str()), 0);
  // A second coordinator on the same library, with a file system that treats spellings differing
  // only in case as one name, so the result does not depend on the volume the test runs on.
  auto folding = library.makeCoordinator(
      {}, std::make_shared<testing::CaseFoldingRecordDirectoryFileSystem>(FileURL::directory(library.recordsDirectory())));
  // Makes sure the situation is the intended one: the directory is called 2025-03-05-old, yet a
  // look under the old spelling finds the right identity. A rollback that trusted this look alone
  // would take the directory for restored.
  ASSERT_TRUE(folding->durableOperations().destinationIdentityMatches(directory, journal));
  folding->steps().rollBackRecordDirectory(journal);
  // Only the listing shows the real spelling. A single entry also proves that no intermediate name
  // was left behind in F.
  EXPECT_EQ(directoryEntryNames(path("F")), std::vector<std::string>{"2025-03-05-Old"});
  EXPECT_EQ(identity(directory), id);
}

}  // namespace
}  // namespace korvello
