// A folder whose subtree holds 2,000 records: renaming it and moving it
// under another folder and back. Each is one directory rename, one journal
// naming every record, one store commit and the rewrite of every record
// file's front matter.
#include <benchmark/benchmark.h>

#include <exception>
#include <functional>
#include <set>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_system.h"
#include "core/time_zone.h"
#include "core/durable_file_system.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/directory/record_directory_making.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/record_schema.h"
#include "records/testing/record_directory_test_access.h"
#include "bench/settled_records.h"

namespace korvello {
namespace {

// The benchmark names spell this number out, so the two have to change together.
constexpr int kRecords = 2000;

// The member initializers build on one another: `root` needs `scratch`, and `records` needs
// `root`. Keep the declaration order.
struct Library {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("folder-move-bench");
  std::string root = joinPath(scratch.path(), "Korvello");
  std::string records = AppPaths::recordsDirectory(root);
  std::unique_ptr<store::ModelContainer> container;
  std::shared_ptr<RecordFolder> team;
  std::shared_ptr<RecordFolder> archive;
  MadeRecordDirectory directory;

  // The order matters: the directories exist before the store is opened inside them, the folders
  // are inserted before the records that refer to `team`, and everything is saved before the
  // record directory is built over the container.
  Library() {
    AppPaths::createDirectories(*DurableFileSystem::production(), root);
    container = store::ModelContainer::open(recordsSchema(), joinPath(root, kRecordsStoreFileName));
    auto& context = container->mainContext();
    team = std::make_shared<RecordFolder>(
        RecordFolder::InitialValues{.id = Uuid::random(), .name = "Team", .artifactDirectoryName = "Team"});
    archive = std::make_shared<RecordFolder>(RecordFolder::InitialValues{
        .id = Uuid::random(), .name = "Archive", .artifactDirectoryName = "Archive", .sortIndex = 1});
    context.insert(team);
    context.insert(archive);
    const std::string teamDirectory = joinPath(records, "Team");
    // Mode 0700 gives access to the owner alone.
    createDirectories(teamDirectory, 0700);
    createDirectories(joinPath(records, "Archive"), 0700);
    const Date date = dateFromSecondsSince1970(1741166130);
    for (int i = 0; i < kRecords; ++i) {
      bench::insertSettledRecord(context, teamDirectory, "Meeting " + std::to_string(i), date, team);
    }
    context.save();
    directory = bench::makeSettledDirectory(*container, records);
  }
};

// Built on the first call and shared by both benchmarks, so the move starts from whatever name and
// place earlier runs left. Both call it ahead of their timing loop, which keeps the setup out of
// the results.
Library& library() {
  static Library shared;
  return shared;
}

// Runs one folder command on the main actor; false when it failed.
bool run(TestMainLoop& loop, std::function<Task<void>()> command) {
  bool done = false;
  std::exception_ptr error;
  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    // A failure is kept as a value and `done` is set on either path, so a command that throws ends
    // the wait at once instead of running into the two-minute limit.
    try {
      co_await command();
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  });
  // The command runs on the main actor, so this thread has to drive the loop for it to progress.
  // `error` is looked at only once `done` has been seen.
  return loop.runUntil([&] { return done; }, std::chrono::minutes(2)) && !error;
}

void BM_RenameFolderOf2000Records(benchmark::State& state) {
  TestMainLoop loop;
  Library& lib = library();
  int round = 0;
  for (auto _ : state) {
    // A new name each time, "Team 1" to "Team 4", so no iteration asks for the name the folder
    // already has.
    const std::string name = "Team " + std::to_string(++round);
    if (!run(loop, [&] { return lib.directory.library->renameFolder(lib.team, name); })) state.SkipWithError("rename failed");
  }
}
// A fixed count keeps the library from choosing its own number of iterations.
BENCHMARK(BM_RenameFolderOf2000Records)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_MoveFolderOf2000Records(benchmark::State& state) {
  TestMainLoop loop;
  Library& lib = library();
  // Read from the folder, not assumed, because the shared library may have been changed by an
  // earlier run.
  bool inArchive = lib.team->parentID().has_value();
  for (auto _ : state) {
    // No parent means the top level. The target alternates, so four successful moves are two round
    // trips and leave the folder where it began.
    const std::optional<Uuid> parent = inArchive ? std::nullopt : std::optional(lib.archive->id());
    inArchive = !inArchive;
    const bool moved = run(loop, [&]() -> Task<void> {
      testing::RecordDirectoryTestAccess access(lib.directory.coordinator);
      // Captures `access` and `parent` by reference. Both outlive it, because the enclosing
      // coroutine stays suspended in `runFolderCommand` until the command is over.
      std::function<Task<void>()> body = [&]() -> Task<void> {
        co_await access.moveFolder(lib.team->id(), parent, RecordFolderPlacement::atEnd(), lib.container->mainContext());
      };
      std::set<Uuid> moving;
      moving.insert(lib.team->id());
      co_await access.runFolderCommand(std::move(body), std::move(moving));
    });
    if (!moved) state.SkipWithError("move failed");
  }
}
BENCHMARK(BM_MoveFolderOf2000Records)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
}  // namespace korvello
