// A record's rename on the in-memory file system, with the power cut at every
// call in turn: what was never synchronized is lost, and the next launch
// settles the record under one of its two titles with every file of it, under
// that title's names, in one directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/testing/memory_durable_file_system.h"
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

class RecordRenamePowerCutTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder = library.makeFolder("Team");
    recordID = library.makeRecord("weekly sync", folder)->id();
    folderDirectory = library.folderDirectory(folder);
    snapshot = library.saveSnapshot();
  }

  // The records directory as it stands on disk, copied into a new in-memory
  // file system at the same paths, all of it durable.
  std::shared_ptr<MemoryDurableFileSystem> mirroredLibrary() {
    auto memory = std::make_shared<MemoryDurableFileSystem>();
    mirror(*memory, library.recordsDirectory());
    for (std::string level = library.recordsDirectory(); level != "/";) {
      level = parentPath(level);
      memory->synchronizeDirectory(FileURL::directory(level));
    }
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

  std::exception_ptr rename(DurableFileSystem& fileSystem, const std::string& title) {
    std::shared_ptr<DurableFileSystem> unowned(&fileSystem, [](DurableFileSystem*) {});
    auto coordinator = library.makeCoordinator({}, unowned);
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

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  std::shared_ptr<RecordFolder> folder;
  Uuid recordID;
  std::string folderDirectory;
  std::string snapshot;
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
    // Settled: no journal of the record is left.
    if (memory->status(FileURL::directory(library.journalDirectory()))) {
      EXPECT_EQ(listing(*memory, library.journalDirectory()), Listing{});
    }
  }
  EXPECT_GT(cuts, 10);
}

}  // namespace
}  // namespace korvello
