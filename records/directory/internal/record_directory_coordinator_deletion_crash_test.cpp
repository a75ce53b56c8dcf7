// Interrupting a record deletion, a folder deletion and the migration of a
// flat record at every step, by a failing call of the file-system seam in
// process and by ending the process at each hook (also between each Trash
// move and its journal's rewrite): a fresh store and coordinator resume, the
// library's invariants hold, and every original file is there exactly once,
// byte for byte, in the library or in the Trash.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "core/reserved_names.h"
#include "domain/paths/app_paths.h"
#include "domain/paths/recording_audio_recovery.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/files/record_file_set.h"
#include "records/folders/record_folder_tree.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/record_schema.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/record_directory_crash_host_run.h"
#include "records/testing/record_library_invariants.h"
#include "records/testing/scripted_record_directory_file_system.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using testing::TemporaryRecordLibrary;

// Selects which library `SetUp` builds, which command is run and resumed, and what
// `checkResumedLibrary` expects at the end.
enum class Scenario { recordDeletion, folderDeletion, flatMigration };

std::string scenarioName(Scenario scenario) {
  switch (scenario) {
    case Scenario::recordDeletion: return "record deletion";
    case Scenario::folderDeletion: return "folder deletion";
    case Scenario::flatMigration: return "flat record migration";
  }
  return {};
}

// Joins the lines into one string, so that comparing it with an empty one prints each violated
// invariant in the failure message.
std::string linesText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// How often each content occurs among the regular files below `directory`,
// the store and the journals left out.
void countContents(const std::string& directory, std::map<std::string, int>& counts) {
  // Counting goes by content and not by path, so a file is recognized after it was moved or
  // renamed. Two hard links to one file count twice, and a missing directory adds nothing.
  if (!pathExists(directory)) return;
  for (const std::string& name : directoryEntryNames(directory)) {
    if (name.starts_with(kRecordsStoreFileName) || name == reserved_names::recordDirectoryOperations) continue;
    const std::string path = joinPath(directory, name);
    auto status = lstatPath(path);
    if (!status) continue;
    // `lstatPath` does not follow links, so a symbolic link is neither entered nor counted.
    if (S_ISDIR(status->st_mode)) {
      countContents(path, counts);
    } else if (S_ISREG(status->st_mode)) {
      ++counts[TemporaryRecordLibrary::readFile(path)];
    }
  }
}

// A rename into the library's trash directory through the scripted file
// system, so the Trash moves count among its calls.
class TrashThroughSeam final : public RecordItemTrashing {
public:
  TrashThroughSeam(std::shared_ptr<testing::ScriptedRecordDirectoryFileSystem> fileSystem, std::string trash)
      : fileSystem_(std::move(fileSystem)), trash_(std::move(trash)) {}
  Task<std::string> trashItem(std::string path) override {
    const FileURL item = FileURL::asStored(path, false);
    // The random prefix keeps items of the same name apart in the one flat trash directory, where
    // the rename refuses to replace an existing file.
    const FileURL destination =
        FileURL::directory(trash_).appending(Uuid::random().lowercaseString() + "-" + item.lastPathComponent(), false);
    // An error number of 0 means that the rename went through. Any other is thrown as a file
    // error, so a scripted failure reaches the deletion the way a failed move to the Trash would.
    if (int error = errnoOfStep([&] { fileSystem_->renameWithoutReplacing(item, destination); }); error != 0) {
      throwFileError("trash", path, error);
    }
    co_return destination.fileSystemPath();
  }

private:
  std::shared_ptr<testing::ScriptedRecordDirectoryFileSystem> fileSystem_;
  std::string trash_;
};

// Builds the library for one scenario once per test and takes a snapshot of it. Each run then
// follows the same order: `restore`, the interrupted operation, `resumeAfterRelaunch`,
// `checkResumedLibrary`.
class DeletionCrashTest : public ::testing::TestWithParam<Scenario> {
protected:
  void SetUp() override {
    if (scenario() == Scenario::flatMigration) {
      buildFlatLibrary();
    } else {
      buildLibrary();
    }
    // Taken after the library is complete, so the counts and contents remembered while building
    // hold for each restored run too.
    snapshot = library.saveSnapshot();
  }

  Scenario scenario() const { return GetParam(); }

  // Each run starts from the snapshot with an empty Trash.
  void restore() {
    library.restoreSnapshot(snapshot);
    // Items trashed by the run before would otherwise be counted again in this one and exceed the
    // expected numbers.
    removeTree(library.trashDirectory());
    createDirectories(library.trashDirectory(), 0700);
  }

  // Record deletion: Team/One with every in-flight artifact. Folder
  // deletion: Team/Sub/Three with two files, the folders emptied deepest
  // first (the trash of a record is the other scenario's).
  void buildLibrary() {
    auto team = library.makeFolder("Team");
    teamID = team->id();
    if (scenario() == Scenario::folderDeletion) {
      auto three = library.makeRecord("Three", library.makeFolder("Sub", team));
      for (const auto& record : {three}) {
        makeContentsUnique(*record);
        for (const auto& path : {record->transcriptFilePath(), record->summaryFilePath(), record->audioFilePath()}) {
          // The files are removed here and their stored paths cleared below. Both are needed: a
          // path without its file would make the record inconsistent before the test has begun.
          ASSERT_EQ(::unlink(path->fileSystemPath().c_str()), 0);
        }
        record->setTranscriptFilePath(std::nullopt);
        record->setSummaryFilePath(std::nullopt);
        record->setAudioFilePath(std::nullopt);
        expectedRecords.insert(record->id());
      }
      library.context().save();
      // Counted only after the save and the removals, so the map holds exactly what the folder
      // deletion has to bring to the Trash.
      originalContents.clear();
      countContents(library.root(), originalContents);
      return;
    }
    auto one = library.makeRecord("One", team);
    oneID = one->id();
    makeContentsUnique(*one);
    const std::string directory = TemporaryRecordLibrary::recordDirectory(*one);
    const std::string id = oneID.lowercaseString();
    // The directory must sit under the record's own directory and end in its lowercase ID, since
    // `trashItems` refuses any other place for it.
    const std::string segments = joinPath(joinPath(directory, reserved_names::segmentedCaptureSegments), id);
    createDirectories(segments, 0700);
    TemporaryRecordLibrary::writeFile(joinPath(segments, "manifest.json"), "manifest of " + id);
    one->setAudioPreparationArtifactPath(FileURL::file(segments));
    library.context().save();
    // The journal has to name this record as its owner; with another one the deletion would stop
    // with `invalidPlacement` instead of trashing it.
    testing::writeTestProgressJournal(joinPath(directory, ".transcription-progress.json"), oneID);
    const std::string staging = joinPath(library.recordsDirectory(), reserved_names::recordingStaging);
    createDirectories(staging, 0700);
    const std::string recovery = RecordingAudioRecovery::recoveryDirectory(FileURL::directory(staging),
                                                                           true).fileSystemPath();
    TemporaryRecordLibrary::writeFile(joinPath(recovery, id + "-" + Uuid::random().lowercaseString() + ".m4a"),
                                      "kept audio of " + id);
    const std::string link =
        joinPath(staging, AppPaths::preparationStagedLinkName(id, Uuid::random().lowercaseString()));
    // A hard link, so the audio's bytes are counted once in the record's directory and once in
    // staging: its entry in `originalContents` is 2, and the Trash must hold 2 as well.
    ASSERT_EQ(::link(one->audioFilePath()->fileSystemPath().c_str(), link.c_str()), 0);
    originalContents.clear();
    countContents(library.root(), originalContents);
  }

  // A flat record in "Archive" with a segment directory in "records".
  void buildFlatLibrary() {
    auto archive = library.makeFolder("Archive");
    auto record = library.makeRecord("Flat", archive);
    oneID = record->id();
    const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
    RecordDirectoryPaths flat;
    // Named as in the directory the migration gives it, so that no rename
    // of the names follows the copy here.
    const std::string prefix = joinPath(library.recordsDirectory(), lastPathComponent(directory));
    const std::array<std::pair<std::optional<std::string>, std::optional<std::string>*>, 5> moves{{
        {fileSystemPathOf(record->notesFilePath()), &flat.notesFilePath},
        {fileSystemPathOf(record->transcriptFilePath()), &flat.transcriptFilePath},
        {fileSystemPathOf(record->summaryFilePath()), &flat.summaryFilePath},
        {fileSystemPathOf(record->recordFilePath()), &flat.recordFilePath},
        {fileSystemPathOf(record->audioFilePath()), &flat.audioFilePath},
    }};
    // What follows the last hyphen of the stored path is kept and put behind the new prefix: a
    // file ending in "-audio.m4a" of a directory named X becomes "X-audio.m4a" directly in the
    // records directory. Each of the five paths must be present and contain a hyphen.
    for (const auto& [stored, slot] : moves) {
      *slot = prefix + stored->substr(stored->rfind('-'));
      ASSERT_EQ(::rename(stored->c_str(), slot->value().c_str()), 0);
    }
    // `rmdir` succeeds only on an empty directory, so this also proves that the renames left no
    // file behind.
    ASSERT_EQ(::rmdir(directory.c_str()), 0);
    const std::string segments = joinPath(joinPath(library.recordsDirectory(), reserved_names::segmentedCaptureSegments),
                                          oneID.lowercaseString());
    createDirectories(segments, 0700);
    TemporaryRecordLibrary::writeFile(joinPath(segments, "segment-0000.mp4"), "segment of " + oneID.lowercaseString());
    flat.audioPreparationArtifactPath = segments;
    RecordDirectoryCoordinator::Steps::applyTitleAndPaths(record->title(), flat, *record);
    library.context().save();
    // Done after the renames, because the contents are made from the paths the files have now. The
    // bytes are remembered below only once they are final.
    makeContentsUnique(*record);
    flatPaths = flat;
    flatMaterials.clear();
    for (const std::string& path : materialPaths(flat)) flatMaterials[path] = TemporaryRecordLibrary::readFile(path);
  }

  void makeContentsUnique(const Record& record) {
    // The path itself serves as content, so no two of these files have the same bytes and each can
    // be counted on its own. The record file is left as it is. The four paths must be present,
    // which is why the folder scenario calls this before it clears three of them.
    for (const auto& path : {record.notesFilePath(), record.transcriptFilePath(), record.summaryFilePath(),
                             record.audioFilePath()}) {
      TemporaryRecordLibrary::writeFile(path->fileSystemPath(), "content of " + path->fileSystemPath());
    }
  }

  // The files whose bytes a migration copies unchanged: all but the record
  // file, whose front matter follows the copy.
  static std::vector<std::string> materialPaths(const RecordDirectoryPaths& paths) {
    // The order matters: `checkResumedLibrary` compares the list of the originals with that of the
    // copies index by index, with the segment file last in both.
    std::vector<std::string> files;
    for (const std::string& path : paths.presentFilePaths()) {
      if (path != paths.recordFilePath) files.push_back(path);
    }
    files.push_back(joinPath(*paths.audioPreparationArtifactPath, "segment-0000.mp4"));
    return files;
  }

  std::vector<std::string> command() const {
    // The IDs are joined with commas and no trailing one, so two records give "A,B" as a single
    // argument. Only the folder deletion uses them.
    std::string ids;
    for (const Uuid& id : expectedRecords) ids += (ids.empty() ? "" : ",") + id.uuidString();
    switch (scenario()) {
      case Scenario::recordDeletion: return {"delete-record", oneID.uuidString(), teamID.uuidString()};
      case Scenario::folderDeletion: return {"delete-folder", teamID.uuidString(), ids};
      case Scenario::flatMigration: return {"reconcile"};
    }
    return {};
  }

  std::shared_ptr<RecordDirectoryCoordinator> coordinatorWith(testing::RecordLibraryCoordinatorOptions options = {}) {
    // The segment files here are short texts and no real media, so the inspection of segment
    // directories is replaced by one that accepts them, in the interrupted run as well as in the
    // resumed one.
    options.inspectSegmentDirectory = testing::acceptingSegmentDirectories();
    return library.makeCoordinator(std::move(options));
  }

  // Runs the scenario's operation in process; what it threw.
  std::exception_ptr runInProcess(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator) {
    // Folder deletion and migration can report a failure in their result without throwing. Both
    // are turned into an exception here, so that the caller can judge each scenario by the
    // returned pointer alone.
    auto& context = library.context();
    return testing::runOnMainActor(loop, [&]() -> Task<void> {
      switch (scenario()) {
        case Scenario::recordDeletion:
          co_await coordinator->deleteRecord(library.record(oneID), teamID, context,
                                             [](const Record&) { return true; });
          break;
        case Scenario::folderDeletion: {
          RecordFolderDeletionResult result = co_await coordinator->deleteFolder(
              teamID, expectedRecords, context, [](const std::vector<std::shared_ptr<Record>>&) { return true; });
          if (!result.completed()) throw std::runtime_error("stopped");
          break;
        }
        case Scenario::flatMigration: {
          std::set<Uuid> failed =
              co_await coordinator->reconcilePlacements(context.fetch<Record>(), context.fetch<RecordFolder>());
          if (!failed.empty()) throw std::runtime_error("not reconciled");
          break;
        }
      }
    });
  }

  // A fresh launch: the committed deletions settled, then the next command
  // on what the interruption left, which must succeed.
  // In process, where failures are what is tested, nothing waits for the
  // disk.
  void resumeAfterRelaunch(bool synchronizes = true) {
    // Reopening the store drops what the interrupted run held in memory, so the resumption has
    // only the disk to go by. The scripted file system is new as well and has no failing call set.
    library.reopenStore();
    auto fileSystem = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
    fileSystem->setSynchronizes(synchronizes);
    testing::RecordLibraryCoordinatorOptions options;
    options.fileSystem = fileSystem;
    auto coordinator = coordinatorWith(std::move(options));
    // Settling comes before the command. It takes care of deletions whose row is already gone, for
    // which the command below finds no record to start from.
    EXPECT_FALSE(testing::runOnMainActor(loop, [&] { return coordinator->settleCommittedDeletions(); }));
    auto& context = library.context();
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      switch (scenario()) {
        case Scenario::recordDeletion:
          // No record means that its row went before the interruption, and the settlement above
          // had the rest to do.
          if (auto record = library.record(oneID)) {
            co_await coordinator->deleteRecord(record, teamID, context, [](const Record&) { return true; });
          }
          break;
        case Scenario::folderDeletion: {
          if (!context.fetchByID<RecordFolder>(teamID)) break;
          // Collected anew from the store: the interrupted run may have deleted some of the
          // records, and the set expected at the start would still name them.
          std::set<Uuid> remaining;
          const auto subtree = RecordFolderTree(context.fetch<RecordFolder>()).descendantIDs(teamID);
          for (const auto& record : context.fetch<Record>()) {
            if (record->folder() &&
                std::find(subtree.begin(), subtree.end(), record->folder()->id()) != subtree.end()) {
              remaining.insert(record->id());
            }
          }
          RecordFolderDeletionResult result = co_await coordinator->deleteFolder(
              teamID, remaining, context, [](const std::vector<std::shared_ptr<Record>>&) { return true; });
          EXPECT_TRUE(result.completed());
          break;
        }
        case Scenario::flatMigration: {
          std::set<Uuid> failed =
              co_await coordinator->reconcilePlacements(context.fetch<Record>(), context.fetch<RecordFolder>());
          EXPECT_TRUE(failed.empty());
          break;
        }
      }
    }));
  }

  // The invariants, and every original exactly once where it belongs.
  void checkResumedLibrary() {
    EXPECT_EQ(linesText(testing::checkRecordLibraryInvariants(library)), "");
    std::map<std::string, int> inLibrary;
    countContents(library.root(), inLibrary);
    std::map<std::string, int> inTrash;
    countContents(library.trashDirectory(), inTrash);
    if (scenario() == Scenario::flatMigration) {
      auto record = library.record(oneID);
      ASSERT_TRUE(record);
      // A flat record has its files directly in the records directory, so a different parent shows
      // that the migration gave it one of its own.
      EXPECT_NE(TemporaryRecordLibrary::recordDirectory(*record), library.recordsDirectory()) << "migrated";
      const auto copies = materialPaths(RecordDirectoryPaths(*record));
      const auto originals = materialPaths(flatPaths);
      // Must hold before the loop, which uses one index for both lists.
      ASSERT_EQ(copies.size(), originals.size());
      for (std::size_t i = 0; i < copies.size(); ++i) {
        const std::string& bytes = flatMaterials.at(originals[i]);
        EXPECT_EQ(TemporaryRecordLibrary::readFile(originals[i]), bytes) << "the original is kept as it was";
        EXPECT_EQ(TemporaryRecordLibrary::readFile(copies[i]), bytes) << copies[i];
        // Two is the original plus one copy. One would mean that either of them is lost, three
        // that a part of an interrupted copy was left behind.
        EXPECT_EQ(inLibrary[bytes], 2) << "the original and one copy, no stray part: " << copies[i];
      }
      EXPECT_TRUE(inTrash.empty());
      return;
    }
    // Every original went, and each exactly once (the staged link holds the
    // audio under a second name).
    for (const auto& [bytes, count] : originalContents) {
      // Looking up a content that was not found inserts it with the count 0, so a missing file
      // shows up as a wrong number and not as an error.
      EXPECT_EQ(inLibrary[bytes], 0) << bytes.substr(0, 80);
      EXPECT_EQ(inTrash[bytes], count) << "never both, never neither: " << bytes.substr(0, 80);
    }
  }

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  Uuid teamID;
  Uuid oneID;
  // Filled only by the folder scenario. The deletion is told to expect exactly these records in
  // the folder's subtree.
  std::set<Uuid> expectedRecords;
  // Content to number of occurrences, for the two deletions. The migration uses `flatPaths` and
  // `flatMaterials` instead, since its originals stay where they are.
  std::map<std::string, int> originalContents;
  RecordDirectoryPaths flatPaths;
  std::map<std::string, std::string> flatMaterials;
  std::string snapshot;
};

TEST_P(DeletionCrashTest, AFailingCallAtEveryStepIsResumed) {
  bool completed = false;
  int failures = 0;
  // Run n lets the nth call fail. For an operation of 40 calls, runs 1 to 40 each hit one, and run
  // 41 gets through with no call left to fail, which ends the loop.
  for (std::size_t n = 1; !completed; ++n) {
    SCOPED_TRACE(scenarioName(scenario()) + ", call " + std::to_string(n));
    ASSERT_LT(n, 3000u) << "the operation never completed";
    restore();
    auto fileSystem = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
    fileSystem->setSynchronizes(false);
    testing::RecordLibraryCoordinatorOptions options;
    options.fileSystem = fileSystem;
    // The Trash moves count among the calls, so each of them fails once too.
    options.trashItem = std::make_shared<TrashThroughSeam>(fileSystem, library.trashDirectory());
    auto coordinator = coordinatorWith(std::move(options));
    fileSystem->failCall(n);
    std::exception_ptr error = runInProcess(coordinator);
    // Success alone is not enough: a failing call may be one whose error the operation tolerates.
    // Only when fewer than n calls were made was none of them the failing one, and only then have
    // the steps been covered.
    completed = !error && fileSystem->calls().size() < n;
    if (error) ++failures;
    const auto& calls = fileSystem->calls();
    SCOPED_TRACE(n <= calls.size() ? "the failing call: " + calls[n - 1].operation + " " + calls[n - 1].path
                                   : std::string("no failing call"));
    // Also done after the run that completed, so resuming with nothing left to do is tested too.
    resumeAfterRelaunch(false);
    checkResumedLibrary();
  }
  // Without a single failed run the loop would have proved nothing about resuming.
  EXPECT_GT(failures, 0);
}

#ifdef KORVELLO_RECORD_DIRECTORY_CRASH_HOST

TEST_P(DeletionCrashTest, AProcessEndedAtEveryHookIsResumedAtTheNextLaunch) {
  // The exit status that counts as ended at a hook. Any status but this and 0 means the host
  // itself went wrong and stops the test.
  constexpr int kStopped = 75;
  int stops = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(scenarioName(scenario()) + ", hook call " + std::to_string(n));
    ASSERT_LT(n, 200) << "the operation never completed";
    restore();
    // The operation runs in a process of its own, so ending it runs none of the cleanup that an
    // exception would. Its only traces are on disk, where this process picks them up.
    const int status = runRecordDirectoryCrashHost(KORVELLO_RECORD_DIRECTORY_CRASH_HOST, library, n, command());
    ASSERT_TRUE(status == 0 || status == kStopped) << "host status " << status;
    if (status == 0) {
      // The run that was never stopped did all of it by itself.
      library.reopenStore();
      // Checked before the resumption below, which would otherwise finish work that the
      // uninterrupted run had left undone and hide it.
      checkResumedLibrary();
    }
    resumeAfterRelaunch();
    checkResumedLibrary();
    // A status of 0 means that the operation made fewer than n hook calls, so a larger n would
    // only repeat this run.
    if (status == 0) break;
    ++stops;
  }
  // At least one run must have been ended at a hook; otherwise only the uninterrupted operation
  // was tested.
  EXPECT_GT(stops, 0);
}

#endif

// GoogleTest allows only letters, digits and underscores in these names, so the texts of
// `scenarioName`, which contain spaces, cannot be used here.
INSTANTIATE_TEST_SUITE_P(Scenarios, DeletionCrashTest,
                         ::testing::Values(Scenario::recordDeletion, Scenario::folderDeletion, Scenario::flatMigration),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           switch (info.param) {
                             case Scenario::recordDeletion: return std::string("RecordDeletion");
                             case Scenario::folderDeletion: return std::string("FolderDeletion");
                             case Scenario::flatMigration: return std::string("FlatMigration");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace korvello
