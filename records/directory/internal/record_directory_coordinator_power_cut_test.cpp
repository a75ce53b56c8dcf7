// A record's rename, move and deletion on the in-memory file system, with the
// power cut at every call in turn: what was never synchronized is lost, and
// the next launch settles the record under one of its two titles or in one of
// its two folders, with every file of it in one directory, or finishes its
// deletion with every file in the Trash exactly once.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/reserved_names.h"
#include "core/testing/memory_durable_file_system.h"
#include "domain/paths/recording_audio_recovery.h"
#include "platform/trash/trash.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using testing::MemoryDurableFileSystem;
using testing::TemporaryRecordLibrary;

// What a directory holds: each file's name and bytes (subdirectories by name).
using Listing = std::map<std::string, std::string>;

class PowerCutLibrary : public ::testing::Test {
protected:
  void SetUp() override {
    folder = library.makeFolder("Team");
    recordID = library.makeRecord("weekly sync", folder)->id();
    folderDirectory = library.folderDirectory(folder);
  }

  // The records directory and the Trash as they stand on disk, copied into a
  // new in-memory file system at the same paths, all of it durable. The
  // records leave the disk, so that a step beside the file system finds
  // nothing there.
  std::shared_ptr<MemoryDurableFileSystem> mirroredLibrary() {
    auto memory = std::make_shared<MemoryDurableFileSystem>();
    for (const std::string& top : {library.recordsDirectory(), library.trashDirectory()}) {
      mirror(*memory, top);
      for (std::string level = top; level != "/";) {
        level = parentPath(level);
        memory->synchronizeDirectory(FileURL::directory(level));
      }
    }
    removeTree(library.recordsDirectory());
    return memory;
  }

  static void mirror(MemoryDurableFileSystem& memory, const std::string& path) {
    const auto status = lstatPath(path);
    ASSERT_TRUE(status) << path;
    if (S_ISDIR(status->st_mode)) {
      memory.createDirectories(FileURL::directory(path));
      for (const std::string& name : directoryEntryNames(path)) mirror(memory, joinPath(path, name));
      memory.synchronizeDirectory(FileURL::directory(path));
    } else {
      ASSERT_TRUE(S_ISREG(status->st_mode)) << path;
      memory.writeFile(FileURL::file(path), readFileContents(path));
      memory.synchronizeFile(FileURL::file(path));
    }
  }

  static Listing listing(MemoryDurableFileSystem& memory, const std::string& directory) {
    Listing files;
    for (const std::string& name : memory.directoryEntries(FileURL::directory(directory))) {
      files[name] = memory.contents(FileURL::file(joinPath(directory, name))).value_or("<directory>");
    }
    return files;
  }

  // How often each content occurs among the regular files below `directory`.
  static void countContents(MemoryDurableFileSystem& memory, const std::string& directory,
                            std::map<std::string, int>& counts) {
    if (!memory.status(FileURL::directory(directory))) return;
    for (const std::string& name : memory.directoryEntries(FileURL::directory(directory))) {
      const std::string path = joinPath(directory, name);
      if (auto bytes = memory.contents(FileURL::file(path))) {
        ++counts[*bytes];
      } else {
        countContents(memory, path, counts);
      }
    }
  }

  // Settled: no journal of the record is left.
  void expectNoJournal(MemoryDurableFileSystem& memory) {
    if (memory.status(FileURL::directory(library.journalDirectory()))) {
      EXPECT_EQ(listing(memory, library.journalDirectory()), Listing{});
    }
  }

  std::shared_ptr<RecordDirectoryCoordinator> coordinatorOver(DurableFileSystem& fileSystem) {
    std::shared_ptr<DurableFileSystem> unowned(&fileSystem, [](DurableFileSystem*) {});
    return library.makeCoordinator({}, unowned);
  }

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  std::shared_ptr<RecordFolder> folder;
  Uuid recordID;
  std::string folderDirectory;
  std::string snapshot;
};

class RecordRenamePowerCutTest : public PowerCutLibrary {
protected:
  void SetUp() override {
    PowerCutLibrary::SetUp();
    snapshot = library.saveSnapshot();
  }

  std::exception_ptr rename(DurableFileSystem& fileSystem, const std::string& title) {
    auto coordinator = coordinatorOver(fileSystem);
    return testing::runOnMainActor(loop, [&] { return coordinator->renameRecordDirectory(library.record(recordID), title, {}); });
  }

  // A fresh launch: only what the store saved and the disk kept counts.
  std::shared_ptr<Record> settleAfterRelaunch(const std::shared_ptr<MemoryDurableFileSystem>& memory) {
    library.reopenStore();
    auto record = library.record(recordID);
    EXPECT_NE(record, nullptr);
    auto coordinator = library.makeCoordinator({}, memory);
    if (std::exception_ptr error = testing::runOnMainActor(loop, [&] { return coordinator->settleRecord(record); })) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& failure) {
        ADD_FAILURE() << "the settlement failed: " << failure.what();
      }
    }
    return record;
  }
};

TEST_F(RecordRenamePowerCutTest, APowerCutAtEveryCallLeavesTheOldOrTheNewRecord) {
  // Both outcomes, from runs that end: the folder's listing and the
  // record directory's, by title.
  std::map<std::string, std::pair<Listing, Listing>> outcomes;
  for (const std::string title : {"weekly sync", "Quarterly review"}) {
    library.restoreSnapshot(snapshot);
    auto memory = mirroredLibrary();
    if (title != "weekly sync") ASSERT_FALSE(rename(*memory, title));
    library.reopenStore();
    const std::string directory = TemporaryRecordLibrary::recordDirectory(*library.record(recordID));
    outcomes[title] = {listing(*memory, folderDirectory), listing(*memory, directory)};
  }
  ASSERT_NE(outcomes["weekly sync"].second, outcomes["Quarterly review"].second);

  bool completed = false;
  int cuts = 0;
  for (std::size_t n = 0; !completed; ++n) {
    SCOPED_TRACE("power cut after " + std::to_string(n) + " calls");
    ASSERT_LT(n, 2000u) << "the rename never completed";
    library.restoreSnapshot(snapshot);
    auto memory = mirroredLibrary();
    memory->crashAfterCalls(n);
    const std::exception_ptr error = rename(*memory, "Quarterly review");
    completed = !memory->hasCrashed();
    if (completed) {
      EXPECT_FALSE(error);
    } else {
      ++cuts;
      memory->restart();
    }
    memory->crashAfterCalls(std::nullopt);

    auto record = settleAfterRelaunch(memory);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(outcomes.contains(record->title())) << record->title();
    const auto& [folderListing, recordListing] = outcomes[record->title()];
    EXPECT_EQ(listing(*memory, folderDirectory), folderListing);
    EXPECT_EQ(listing(*memory, TemporaryRecordLibrary::recordDirectory(*record)), recordListing);
    expectNoJournal(*memory);
  }
  EXPECT_GT(cuts, 10);
}

class RecordMovePowerCutTest : public PowerCutLibrary {
protected:
  void SetUp() override {
    PowerCutLibrary::SetUp();
    archive = library.makeFolder("Archive");
    archiveID = archive->id();
    archiveDirectory = library.folderDirectory(archive);
    snapshot = library.saveSnapshot();
  }

  std::exception_ptr move(DurableFileSystem& fileSystem) {
    auto coordinator = coordinatorOver(fileSystem);
    auto destination = library.context().fetchByID<RecordFolder>(archiveID);
    return testing::runOnMainActor(
        loop, [&] { return coordinator->moveRecord(library.record(recordID), destination, false); });
  }

  // A fresh launch: every folder journal settled by a folder command, then
  // the record through the gate. Returns the record.
  std::shared_ptr<Record> settleAfterRelaunch(const std::shared_ptr<MemoryDurableFileSystem>& memory) {
    library.reopenStore();
    auto coordinator = library.makeCoordinator({}, memory);
    FolderCommandTargets everything;
    everything.everything = true;
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      RecordDirectoryCoordinator::FolderCommandBody nothing = []() -> Task<void> { co_return; };
      co_await coordinator->runFolderCommand(everything, std::move(nothing));
    }));
    auto record = library.record(recordID);
    EXPECT_NE(record, nullptr);
    if (!record) return nullptr;
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      auto lease = co_await coordinator->beginRecordOperation(record);
      co_await coordinator->transactionCoordinator()->finishRecordTransaction(lease);
    }));
    return record;
  }

  // Both folders' directories and the record's own.
  struct Outcome {
    Listing team;
    Listing archive;
    Listing record;
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  Outcome outcomeOf(MemoryDurableFileSystem& memory, const Record& record) {
    return {listing(memory, folderDirectory), listing(memory, archiveDirectory),
            listing(memory, TemporaryRecordLibrary::recordDirectory(record))};
  }

  std::shared_ptr<RecordFolder> archive;
  Uuid archiveID;
  std::string archiveDirectory;
};

TEST_F(RecordMovePowerCutTest, APowerCutAtEveryCallLeavesTheRecordInOneFolderWhole) {
  // Both outcomes, from runs that end, by the folder the record is in.
  std::map<Uuid, Outcome> outcomes;
  for (const bool moved : {false, true}) {
    library.restoreSnapshot(snapshot);
    auto memory = mirroredLibrary();
    if (moved) ASSERT_FALSE(move(*memory));
    library.reopenStore();
    auto record = library.record(recordID);
    outcomes[record->folder()->id()] = outcomeOf(*memory, *record);
  }
  ASSERT_EQ(outcomes.size(), 2u);
  // The record file names the audio where it now lies.
  const Listing& movedFiles = outcomes[archiveID].record;
  ASSERT_NE(movedFiles, outcomes[folder->id()].record);
  ASSERT_EQ(std::count_if(movedFiles.begin(), movedFiles.end(),
                          [&](const auto& file) { return file.second.find(archiveDirectory) != std::string::npos; }),
            1);

  bool completed = false;
  int cuts = 0;
  for (std::size_t n = 0; !completed; ++n) {
    SCOPED_TRACE("power cut after " + std::to_string(n) + " calls");
    ASSERT_LT(n, 3000u) << "the move never completed";
    library.restoreSnapshot(snapshot);
    auto memory = mirroredLibrary();
    memory->crashAfterCalls(n);
    const std::exception_ptr error = move(*memory);
    completed = !memory->hasCrashed();
    if (completed) {
      EXPECT_FALSE(error);
    } else {
      ++cuts;
      memory->restart();
    }
    memory->crashAfterCalls(std::nullopt);

    auto record = settleAfterRelaunch(memory);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->folder(), nullptr);
    ASSERT_TRUE(outcomes.contains(record->folder()->id())) << record->folder()->name();
    EXPECT_TRUE(outcomeOf(*memory, *record) == outcomes[record->folder()->id()]) << "in " << record->folder()->name();
    expectNoJournal(*memory);
  }
  EXPECT_GT(cuts, 10);
}

// Trashes through the file system of the test: the Trash's own files and
// its synchronizations are calls that the power cut reaches too.
class TrashOverFileSystem final : public RecordItemTrashing {
public:
  TrashOverFileSystem(std::shared_ptr<DurableFileSystem> fileSystem, std::string directory)
      : trash_(std::move(directory), std::move(fileSystem)) {}
  Task<std::string> trashItem(std::string path) override { co_return trash_.trashItem(path); }

private:
  ProductionTrash trash_;
};

class RecordDeletionPowerCutTest : public PowerCutLibrary {
protected:
  void SetUp() override {
    PowerCutLibrary::SetUp();
    auto record = library.record(recordID);
    const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
    for (const auto& path : {record->notesFilePath(), record->transcriptFilePath(), record->summaryFilePath(),
                             record->audioFilePath()}) {
      TemporaryRecordLibrary::writeFile(path->fileSystemPath(), "content of " + path->fileSystemPath());
    }
    testing::writeTestProgressJournal(joinPath(directory, ".transcription-progress.json"), recordID);
    // The recording kept for recovery goes with its record.
    const std::string staging = joinPath(library.recordsDirectory(), reserved_names::recordingStaging);
    createDirectories(staging, 0700);
    const std::string recovery =
        RecordingAudioRecovery::recoveryDirectory(FileURL::directory(staging), true).fileSystemPath();
    TemporaryRecordLibrary::writeFile(
        joinPath(recovery, recordID.lowercaseString() + "-" + Uuid::random().lowercaseString() + ".m4a"),
        "kept audio of " + recordID.lowercaseString());
    snapshot = library.saveSnapshot();
    auto memory = mirroredLibrary();
    countContents(*memory, library.recordsDirectory(), originals);
    originals.erase("");
  }

  std::exception_ptr deleteRecord(const std::shared_ptr<MemoryDurableFileSystem>& memory) {
    testing::RecordLibraryCoordinatorOptions options;
    options.fileSystem = memory;
    options.trashItem = std::make_shared<TrashOverFileSystem>(memory, library.trashDirectory());
    auto coordinator = library.makeCoordinator(std::move(options));
    auto record = library.record(recordID);
    if (!record) return nullptr;
    return testing::runOnMainActor(loop, [&] {
      return coordinator->deleteRecord(record, folder->id(), library.context(), [](const Record&) { return true; });
    });
  }

  // Each original's count in the library and in the Trash's files.
  std::pair<std::map<std::string, int>, std::map<std::string, int>> counts(MemoryDurableFileSystem& memory) {
    std::map<std::string, int> inLibrary, inTrash;
    countContents(memory, library.recordsDirectory(), inLibrary);
    countContents(memory, joinPath(library.trashDirectory(), "files"), inTrash);
    return {inLibrary, inTrash};
  }

  std::map<std::string, int> originals;
};

TEST_F(RecordDeletionPowerCutTest, APowerCutAtEveryCallLosesNothingAndTheNextLaunchFinishesTheDeletion) {
  ASSERT_GE(originals.size(), 6u);
  Listing folderAfter;
  {
    library.restoreSnapshot(snapshot);
    auto memory = mirroredLibrary();
    ASSERT_FALSE(deleteRecord(memory));
    folderAfter = listing(*memory, folderDirectory);
  }

  bool completed = false;
  int cuts = 0;
  for (std::size_t n = 0; !completed; ++n) {
    SCOPED_TRACE("power cut after " + std::to_string(n) + " calls");
    ASSERT_LT(n, 3000u) << "the deletion never completed";
    library.restoreSnapshot(snapshot);
    auto memory = mirroredLibrary();
    memory->crashAfterCalls(n);
    const std::exception_ptr error = deleteRecord(memory);
    completed = !memory->hasCrashed();
    if (completed) {
      EXPECT_FALSE(error);
    } else {
      ++cuts;
      memory->restart();
    }
    memory->crashAfterCalls(std::nullopt);

    {
      // Never both, never neither.
      auto [inLibrary, inTrash] = counts(*memory);
      for (const auto& [bytes, count] : originals) {
        EXPECT_EQ(inLibrary[bytes] + inTrash[bytes], count) << bytes.substr(0, 80);
      }
    }

    // A fresh launch: the committed deletions settled, then the deletion
    // asked again of a record that is still there, which must succeed.
    library.reopenStore();
    {
      testing::RecordLibraryCoordinatorOptions options;
      options.fileSystem = memory;
      auto coordinator = library.makeCoordinator(std::move(options));
      EXPECT_FALSE(testing::runOnMainActor(loop, [&] { return coordinator->settleCommittedDeletions(); }));
    }
    EXPECT_FALSE(deleteRecord(memory));
    EXPECT_EQ(library.record(recordID), nullptr);
    auto [inLibrary, inTrash] = counts(*memory);
    for (const auto& [bytes, count] : originals) {
      EXPECT_EQ(inLibrary[bytes], 0) << bytes.substr(0, 80);
      EXPECT_EQ(inTrash[bytes], count) << bytes.substr(0, 80);
    }
    EXPECT_EQ(listing(*memory, folderDirectory), folderAfter);
    expectNoJournal(*memory);
  }
  EXPECT_GT(cuts, 10);
}

}  // namespace
}  // namespace korvello
