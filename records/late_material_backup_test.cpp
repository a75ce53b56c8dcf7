/*
 * Takes backups of a single record's files in a scratch data root and checks what ends up on disk.
 * The fixture lays out the notes file, a data state and a store holding the record, and service()
 * makes a backup object for a chosen format. Reason, record ID and format give the backup's name,
 * which is also its directory under data-transition-backups. The tests then read that directory
 * through verifyBackup() and directly, or damage it and the sources to provoke refusals.
 */
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "records/data_transition_backup.h"
#include "core/durable_file_system.h"
#include "records/testing/test_record.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "core/sha256.h"
#include "platform/store/model_container.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/record_schema.h"

namespace korvello {
namespace {

using Backup = DataTransitionBackup;
using BackupError = DataTransitionBackup::BackupError;

// Replaces the whole content of an existing file; the parent directory must already exist. The
// temporary stream is closed at the end of the statement, so the bytes can be read back once this
// returns.
void writeMaterialFile(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Fails when nothing is thrown as well as when the kind differs. An exception of another type is
// not caught here and goes on to the test framework.
void expectLateMaterialBackupError(const std::function<void()>& f, BackupError::Kind kind, const std::string& context) {
  try {
    f();
    ADD_FAILURE() << "expected a BackupError: " << context;
  } catch (const BackupError& error) {
    EXPECT_EQ(error.kind(), kind) << context;
  }
}

// A directory that cannot be opened counts as missing. This lets a refusal pass whether or not the
// backups directory had been created by then.
bool isEmptyOrMissing(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return true;
  // Counts the entries other than "." and "..", which a listing also contains; each comparison
  // adds 0 or 1.
  int count = 0;
  while (dirent* entry = ::readdir(dir)) count += std::string(entry->d_name) != "." && std::string(entry->d_name) != "..";
  ::closedir(dir);
  return count == 0;
}

class LateMaterialBackupTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Has to come before the files are written; it creates the data root along the way.
    createDirectories(recordDirectory_);
    writeMaterialFile(notes_, "notes v1");
    // Shows format 3 as applied with nothing pending, which is what a backup under format 3
    // requires. Tests that need another state overwrite or remove this file.
    writeMaterialFile(joinPath(root_, "data-state-v1.json"), R"({"schemaVersion":1,"appliedFormat":3})");
    container_ = store::ModelContainer::open(recordsSchema(), joinPath(root_, "records.store"));
    record_ = testing::makeTestRecord(recordID_, "Weekly sync");
    record_->setNotesFilePath(FileURL::file(notes_));
    // The path of a missing file still goes into path-mapping.json but yields no manifest entry,
    // hence two paths and one entry in the tests below.
    record_->setTranscriptFilePath(FileURL::file(joinPath(recordDirectory_, "transcript.md")));  // stored, but not on disk
    container_->mainContext().insert(record_);
    container_->mainContext().save();
  }

  // The format is captured by value because the provenance function can be called after this
  // method has returned. Services for different formats share the same data root.
  std::unique_ptr<Backup> service(std::int64_t format) {
    return std::make_unique<Backup>(
        root_, format,
        [] {
          return Backup::RecoveryRelease{1, "1.0", 10, std::string(40, 'a'), 2, std::string(64, 'b'), "K-1.0.tar.gz", {2}};
        },
        [format] { return Backup::SameFormatProvenance{Backup::SameFormatDev{"com.korvello.Korvello", "Dev", format}}; },
        DurableFileSystem::production());
  }

  // An empty file name stands for the backup's directory itself.
  std::string backupFile(const std::string& name, const std::string& file) const {
    return joinPath(joinPath(joinPath(root_, "data-transition-backups"), name), file);
  }

  // The members below build on each other: the root needs dir_, the record directory needs the
  // root, and the notes path needs the record directory. They are initialized in declaration
  // order, so keep it. Destruction runs the other way, releasing the record and the store before
  // dir_.
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-late-backup-test");
  std::string root_ = joinPath(dir_.path(), "Korvello");
  std::string recordDirectory_ = joinPath(root_, "records/2025-03-05-Weekly sync");
  std::string notes_ = joinPath(recordDirectory_, "notes.md");
  Uuid recordID_ = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  std::unique_ptr<store::ModelContainer> container_;
  std::shared_ptr<Record> record_;
};

TEST_F(LateMaterialBackupTest, NamesComeFromReasonRecordAndFormat) {
  const std::string id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  // Under format 3 the hashed text starts with "3:", while under format 2 it is just the reason
  // and the record ID. The same request thus has a different name under each format.
  EXPECT_EQ(service(3)->lateBackupName("legacy-names:" + id), "late-" + sha256Hex("3:legacy-names:" + id));
  EXPECT_EQ(service(2)->lateBackupName("legacy-names:" + id), "late-" + sha256Hex("legacy-names:" + id));
  EXPECT_NE(service(4)->lateBackupName("legacy-names:" + id), service(3)->lateBackupName("legacy-names:" + id));
}

// The steps build on one another: the first backup is made, reused after the source changes, and
// finally damaged, so their order matters.
TEST_F(LateMaterialBackupTest, ABackupIsTakenOnceAndThenReusedAfterVerification) {
  auto backup = service(3);
  std::string name = backup->backUpRecordMaterials(*record_, "legacy-names");
  EXPECT_EQ(name, backup->lateBackupName("legacy-names:E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));

  auto manifest = backup->verifyBackup(name);
  EXPECT_EQ(manifest.schemaVersion, 2);
  EXPECT_EQ(manifest.scope, "late-material-transform");
  EXPECT_EQ(manifest.sourceFormat, 3);
  EXPECT_EQ(manifest.targetFormat, 3);
  ASSERT_EQ(manifest.entries.size(), 1u);
  EXPECT_EQ(manifest.entries[0].originalPath.fileSystemPath(), notes_);
  EXPECT_TRUE(manifest.sourceMarkerPresent);
  // The two supplements are the path mapping and a copy of the data state; the latter goes with
  // sourceMarkerPresent being true.
  EXPECT_EQ(manifest.supplementHashes.size(), 2u);
  EXPECT_TRUE(manifest.supplementHashes.contains("path-mapping.json"));
  EXPECT_TRUE(manifest.supplementHashes.contains("source-data-state.json"));
  EXPECT_EQ(manifest.sameFormatDev, (Backup::SameFormatDev{"com.korvello.Korvello", "Dev", 3}));
  EXPECT_EQ(parseJson(readFileContents(backupFile(name, "path-mapping.json"))),
            (Json{{"recordID", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                  {"title", "Weekly sync"},
                  {"paths", {{"notesFilePath", notes_}, {"transcriptFilePath", joinPath(recordDirectory_, "transcript.md")}}}}))
      << "a record without a folder has no folder keys";
  // Kept for byte comparisons below, which show that neither reuse nor refusal rewrites the
  // manifest.
  std::string firstManifest = readFileContents(backupFile(name, "complete.json"));

  // The same record, reason and format: the earlier backup stands.
  writeMaterialFile(notes_, "notes v2");
  EXPECT_EQ(backup->backUpRecordMaterials(*record_, "legacy-names"), name);
  // The source already reads "notes v2", so finding "notes v1" proves that the second call did not
  // copy again.
  EXPECT_EQ(readFileContents(backupFile(name, "original-0")), "notes v1");
  EXPECT_EQ(readFileContents(backupFile(name, "complete.json")), firstManifest);

  // Another reason is another backup.
  EXPECT_NE(backup->backUpRecordMaterials(*record_, "legacy-placement"), name);

  // A reused backup is verified first; a damaged one is refused and left as it is.
  writeMaterialFile(backupFile(name, "original-0"), "notes v9");
  // The damaged text is as long as the original, 8 bytes, so a check of the size alone would miss
  // it.
  expectLateMaterialBackupError([&] { backup->backUpRecordMaterials(*record_, "legacy-names"); },
                    BackupError::Kind::invalidManifest, "damaged earlier backup");
  EXPECT_EQ(readFileContents(backupFile(name, "complete.json")), firstManifest);
}

TEST_F(LateMaterialBackupTest, AnInterruptedBackupIsWrittenAfresh) {
  auto backup = service(3);
  std::string name = backup->lateBackupName("legacy-names:E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // Makes the backup directory without a complete.json, so it counts as unfinished and is
  // replaced, unlike the damaged but complete one in the test above.
  createDirectories(backupFile(name, ""));
  writeMaterialFile(backupFile(name, "original-7"), "left by a crash");
  EXPECT_EQ(backup->backUpRecordMaterials(*record_, "legacy-names"), name);
  // The leftover must be gone, not just joined by new files.
  EXPECT_FALSE(pathExists(backupFile(name, "original-7")));
  EXPECT_NO_THROW(backup->verifyBackup(name));
}

TEST_F(LateMaterialBackupTest, JournalsAndTheFolderJoinTheBackup) {
  auto parent = std::make_shared<RecordFolder>(RecordFolder::InitialValues{.id = Uuid::random(), .name = "Team"});
  auto folder = std::make_shared<RecordFolder>(RecordFolder::InitialValues{.id = Uuid::random(), .name = "Weekly"});
  // The parent's ID must reappear in the path mapping as folderParentID, next to the folder's own
  // ID and name.
  folder->setParentID(parent->id());
  container_->mainContext().insert(parent);
  container_->mainContext().insert(folder);
  record_->setFolder(folder);
  container_->mainContext().save();

  std::string journals = joinPath(root_, "records/.record-directory-operations");
  createDirectories(journals);
  std::string recordJournal = joinPath(journals, recordID_.lowercaseString() + ".json");
  std::string folderJournal = joinPath(journals, "folder-" + folder->id().lowercaseString() + ".json");
  // Neither text has the keys a journal needs, yet the backup succeeds: journals are copied as
  // plain files without being decoded.
  writeMaterialFile(recordJournal, "{}");
  writeMaterialFile(folderJournal, "[]");

  auto backup = service(3);
  std::string name = backup->backUpRecordMaterials(*record_, "legacy-placement", FileURL::directory(journals));
  auto manifest = backup->verifyBackup(name);
  // The order is fixed: the record's notes first, then the record's journal, then the folder's.
  ASSERT_EQ(manifest.entries.size(), 3u);
  EXPECT_EQ(manifest.entries[1].originalPath.fileSystemPath(), recordJournal);
  EXPECT_EQ(manifest.entries[2].originalPath.fileSystemPath(), folderJournal);
  Json mapping = parseJson(readFileContents(backupFile(name, "path-mapping.json")));
  EXPECT_EQ(mapping.at("folderID"), folder->id().uuidString());
  EXPECT_EQ(mapping.at("folderName"), "Weekly");
  EXPECT_EQ(mapping.at("folderParentID"), parent->id().uuidString());
}

TEST_F(LateMaterialBackupTest, RefusalsLeaveNoBackupBehind) {
  std::string backups = joinPath(root_, "data-transition-backups");
  // A stored path that leads outside the data root through a link.
  std::string outside = joinPath(dir_.path(), "elsewhere.md");
  writeMaterialFile(outside, "not ours");
  // The link sits at the transcript path stored in the record and inside the root; just its target
  // lies outside. A check of the path text alone would accept it.
  ASSERT_EQ(::symlink(outside.c_str(), joinPath(recordDirectory_, "transcript.md").c_str()), 0);
  expectLateMaterialBackupError([&] { service(3)->backUpRecordMaterials(*record_, "legacy-names"); },
                    BackupError::Kind::invalidSource, "link outside the root");
  EXPECT_TRUE(isEmptyOrMissing(backups));
  ::unlink(joinPath(recordDirectory_, "transcript.md").c_str());

  // Under format 3 the data state must show a committed state of format 3.
  for (const char* state : {R"({"schemaVersion":1,"appliedFormat":3,"pendingBackup":"X","targetFormat":3})",
                            R"({"schemaVersion":1,"appliedFormat":2})", R"({"schemaVersion":1})"}) {
    // The first state has the right format but still names a pending backup, the second has format
    // 2 applied, and the third has no applied format. The link is already removed, so the refusal
    // comes from the state.
    writeMaterialFile(joinPath(root_, "data-state-v1.json"), state);
    expectLateMaterialBackupError([&] { service(3)->backUpRecordMaterials(*record_, "legacy-names"); },
                      BackupError::Kind::invalidManifest, state);
    EXPECT_TRUE(isEmptyOrMissing(backups)) << state;
  }

  // An existing complete backup of the name with another scope is not reused.
  writeMaterialFile(joinPath(root_, "data-state-v1.json"), R"({"schemaVersion":1,"appliedFormat":3})");
  auto backup = service(3);
  std::string name = backup->lateBackupName("legacy-names:E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  Backup other(root_, 2, [] {
    return Backup::RecoveryRelease{1, "1.0", 10, std::string(40, 'a'), 2, std::string(64, 'b'), "K-1.0.tar.gz", {2}};
  }, nullptr, DurableFileSystem::production());
  // Writes a complete backup under the very name the record would get. Name and completeness
  // therefore match, and the scope has to be compared as well.
  other.writeBackup("closed-store-and-settings", {notes_}, 2, 3, std::nullopt, {}, name, std::nullopt);
  // A complete backup with another scope is refused rather than overwritten, in contrast to an
  // interrupted one.
  expectLateMaterialBackupError([&] { backup->backUpRecordMaterials(*record_, "legacy-names"); }, BackupError::Kind::invalidManifest,
                    "other scope");
}

// Format 2 differs from the format 3 cases in three ways: no data state is needed, the manifest
// has schema version 1 and carries the release description, and the name is hashed without a
// format prefix.
TEST_F(LateMaterialBackupTest, UnderFormatTwoTheReleaseDescriptionTravels) {
  ::unlink(joinPath(root_, "data-state-v1.json").c_str());
  auto backup = service(2);
  std::string name = backup->backUpRecordMaterials(*record_, "legacy-names");
  auto manifest = backup->verifyBackup(name);
  EXPECT_EQ(manifest.schemaVersion, 1);
  EXPECT_FALSE(manifest.sourceMarkerPresent);
  ASSERT_TRUE(manifest.recovery);
  EXPECT_EQ(manifest.recovery->packageFilename, "K-1.0.tar.gz");
  EXPECT_EQ(name, "late-" + sha256Hex("legacy-names:E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}

}  // namespace
}  // namespace korvello
