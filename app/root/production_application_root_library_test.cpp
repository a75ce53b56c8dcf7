// The root's record directory coordinator over a library of an older
// layout: the launch's settlement and reconciliation bring a flat record
// into a directory of its own, and a deletion moves a record with its real
// progress journal into the user's Trash.
#include "app/root/production_application_root.h"

#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/root/testing/startup_fixture.h"
#include "app/startup/app_termination_storage.h"
#include "core/concurrency/main_actor.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/directory/record_library_coordinating.h"
#include "records/files/record_directory_paths.h"
#include "records/files/record_file_set.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/record_directory_test_access.h"
#include "records/testing/record_library_invariants.h"
#include "records/testing/temporary_record_library.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/queue/testing/confirmed_incomplete_journal.h"

namespace korvello {
namespace {

using testing::TemporaryRecordLibrary;

// Fixture for a root over a temporary library. A test first shapes the library's files and records
// and saves them, then calls makeRoot, which opens the same data root. XDG_DATA_HOME points into
// the scratch directory meanwhile, so the Trash a deletion fills is the test's own and not that of
// whoever runs it.
class RootLibraryTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Copied into a string, since the pointer getenv returns may not survive the setenv below. An
    // empty optional means the variable was unset, which TearDown restores with unsetenv rather
    // than with an empty value.
    if (const char* previous = std::getenv("XDG_DATA_HOME")) savedDataHome_ = previous;
    dataHome_ = joinPath(fixture_.scratch(), "data-home");
    createDirectories(dataHome_, 0700);
    ::setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
  }
  void TearDown() override {
    // The root goes first, then the loop runs what it left behind, and only then does the
    // environment change back, so late work still sees the scratch data home.
    root_.reset();
    loop_.runUntilIdle();
    if (savedDataHome_) {
      ::setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  // Call it once the library is saved: whatever the test arranges in library_ reaches the root
  // only through the files under the shared data root. The fixed language keeps the result
  // independent of the machine's locale.
  void makeRoot() {
    ProductionApplicationRoot::Dependencies dependencies;
    dependencies.dataRoot = FileURL::directory(library_.root());
    dependencies.userDefaults = &fixture_.userDefaults;
    dependencies.terminationStorage = storage_.get();
    dependencies.preferredLanguages = std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"});
    dependencies.powerSource = fixture_.powerSource.get();
    root_ = std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
  }

  // Members are destroyed in reverse order, so the loop, the termination storage and the library
  // all outlive the root declared last.
  TestMainLoop loop_;
  std::shared_ptr<AppTerminationStorage> storage_ = AppTerminationStorage::make();
  testing::StartupFixture fixture_;
  TemporaryRecordLibrary library_;
  std::optional<std::string> savedDataHome_;
  std::string dataHome_;
  std::unique_ptr<ProductionApplicationRoot> root_;
};

TEST_F(RootLibraryTest, TheLaunchReconcilesAndADeletionReachesTheUsersTrash) {
  // A flat record: its files directly in "records".
  auto flat = library_.makeRecord("Flat");
  const std::string flatDirectory = TemporaryRecordLibrary::recordDirectory(*flat);
  // A working copy of the record's paths. The loops below edit it slot by slot, and the setters
  // then carry the result back to the record.
  RecordDirectoryPaths paths(*flat);
  // A file x.md of the record's directory becomes flat-x.md directly in the records directory, and
  // its slot follows it.
  for (auto* slot : {&paths.notesFilePath, &paths.recordFilePath, &paths.audioFilePath}) {
    const std::string moved = joinPath(library_.recordsDirectory(), "flat-" + lastPathComponent(**slot));
    ASSERT_EQ(::rename((*slot)->c_str(), moved.c_str()), 0);
    *slot = moved;
  }
  // These two must go as well, because the rmdir below succeeds only on an empty directory.
  for (auto* slot : {&paths.transcriptFilePath, &paths.summaryFilePath}) {
    ASSERT_EQ(::unlink((*slot)->c_str()), 0);
    slot->reset();
  }
  // Success also shows that the five files above were all that the directory held.
  ASSERT_EQ(::rmdir(flatDirectory.c_str()), 0);
  flat->setNotesFilePath(optionalFileURL(paths.notesFilePath));
  flat->setRecordFilePath(optionalFileURL(paths.recordFilePath));
  flat->setAudioFilePath(optionalFileURL(paths.audioFilePath));
  flat->setTranscriptFilePath(std::nullopt);
  flat->setSummaryFilePath(std::nullopt);
  // A record with the progress journal of its job.
  auto journaled = library_.makeRecord("Journaled", library_.makeFolder("Team"));
  const std::string journaledDirectory = TemporaryRecordLibrary::recordDirectory(*journaled);
  // A sixth file for this record, which the count of trashed files at the end relies on.
  const std::string speakers = RecordFileSet(journaledDirectory).speakerDataURL.fileSystemPath();
  TemporaryRecordLibrary::writeFile(speakers, "{}");
  journaled->setSpeakerDataFilePath(FileURL::file(speakers));
  // The root reads through a container of its own, so an unsaved change would not reach it.
  library_.context().save();
  const PostRecordingJobSnapshot snapshot =
      PostRecordingJobSnapshot::fromRecord(*journaled, FileURL::directory(library_.recordsDirectory()));
  // The journal is placed by the transcript's URL and lands beside it as a hidden file, as the
  // next check confirms.
  testing::confirmedIncompleteJournal(snapshot, Uuid::random(), {RecognitionAudioRange{0, 0, 16000}})
      .write(snapshot.transcriptURL);
  ASSERT_TRUE(pathExists(joinPath(journaledDirectory, ".transcription-progress.json")));

  makeRoot();
  testing::RecordDirectoryTestAccess directory(root_->recordDirectory().coordinator);
  const std::shared_ptr<RecordLibraryCoordinating>& coordinator = root_->recordDirectory().library;
  store::ModelContext& context = root_->modelContainer().mainContext();
  // Starts with a random id, so the set can be empty afterwards only if reconcilePlacements
  // returned and its result replaced this one.
  std::set<Uuid> failed{Uuid::random()};
  // The root is never started here. The test runs the launch's steps itself: committed deletions
  // first, then placements, then meeting access with the records whose placement failed.
  EXPECT_FALSE(testing::runOnMainActor(loop_, [&]() -> Task<void> {
    co_await directory.settleCommittedDeletions();
    failed = co_await directory.reconcilePlacements(context.fetch<Record>(), context.fetch<RecordFolder>());
    directory.refreshMeetingAccess(failed);
  }));
  EXPECT_TRUE(failed.empty());
  std::string violations;
  for (const auto& line :
       testing::checkRecordLibraryInvariants(FileURL::directory(library_.recordsDirectory()), root_->modelContainer())) {
    violations += line + "\n";
  }
  EXPECT_EQ(violations, "");
  auto migrated = context.fetchByID<Record>(flat->id());
  ASSERT_TRUE(migrated);
  // Together the two checks say that the record's directory lies directly under the records
  // directory and is not the records directory itself.
  EXPECT_EQ(parentPath(TemporaryRecordLibrary::recordDirectory(*migrated)), library_.recordsDirectory());
  EXPECT_NE(TemporaryRecordLibrary::recordDirectory(*migrated), library_.recordsDirectory());
  EXPECT_TRUE(pathExists(*paths.notesFilePath)) << "the original stays";

  // Fetched anew from the root's context, as the journaled object belongs to the library's own.
  auto record = context.fetchByID<Record>(journaled->id());
  ASSERT_TRUE(record && record->folder());
  const Uuid folderID = record->folder()->id();
  EXPECT_FALSE(testing::runOnMainActor(loop_, [&]() -> Task<void> {
    co_await coordinator->deleteRecord(record, folderID, context, [](const Record&) { return true; });
  }));
  EXPECT_FALSE(context.fetchByID<Record>(journaled->id()));
  EXPECT_FALSE(pathExists(journaledDirectory));
  const std::string trash = joinPath(dataHome_, "Trash");
  auto trashed = directoryEntryNames(joinPath(trash, "files"));
  EXPECT_EQ(trashed.size(), 7u) << "six files and the progress journal";
  // In the Trash layout of the desktop standard, an entry files/x is described by
  // info/x.trashinfo.
  for (const std::string& name : trashed) EXPECT_TRUE(pathExists(joinPath(trash, "info/" + name + ".trashinfo")));
}

}  // namespace
}  // namespace korvello
