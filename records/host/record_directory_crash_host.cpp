// Test-only host of the record directory crash-point tests (never
// installed): opens the library of a data root, runs one record directory
// operation and ends the process with `_exit` at the n-th call of any
// coordinator hook, leaving the disk and the store exactly as a crash at that
// step would. The test then settles the library in a fresh process state.
//
//   korvello_record_directory_crash_host <data root> <trash> <n> rename <record id> <title>
//   korvello_record_directory_crash_host <data root> <trash> <n> move <record id> <folder id | "none">
//   korvello_record_directory_crash_host <data root> <trash> <n> bind <folder id>
//
// Exit status: 0 when the operation completed before the n-th hook call,
// `kStoppedStatus` when it was stopped there, 1 when it failed, 2 for a wrong
// command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "records/directory/record_directory_coordinator.h"
#include "records/record_folder.h"
#include "records/record_schema.h"
#include "records/testing/temporary_record_library.h"

namespace {

using namespace korvello;

constexpr int kStoppedStatus = 75;

long stopAt = 0;
long hookCalls = 0;

void countHookCall() {
  if (++hookCalls == stopAt) ::_exit(kStoppedStatus);
}

Task<void> countHookCallAsync(Uuid) {
  countHookCall();
  co_return;
}

RecordDirectoryCoordinator::Hooks stoppingHooks() {
  RecordDirectoryCoordinator::Hooks hooks;
  auto hook = [](const Uuid&) { countHookCall(); };
  for (auto member : {&RecordDirectoryCoordinator::Hooks::beforeMove, &RecordDirectoryCoordinator::Hooks::afterJournalPublication,
                       &RecordDirectoryCoordinator::Hooks::afterJournal, &RecordDirectoryCoordinator::Hooks::afterIntermediateMove,
                       &RecordDirectoryCoordinator::Hooks::afterMove,
                       &RecordDirectoryCoordinator::Hooks::afterArtifactIntermediateMove,
                       &RecordDirectoryCoordinator::Hooks::afterArtifactRename,
                       &RecordDirectoryCoordinator::Hooks::afterMetadataSave,
                       &RecordDirectoryCoordinator::Hooks::beforeRollback,
                       &RecordDirectoryCoordinator::Hooks::beforeFirstTrash,
                       &RecordDirectoryCoordinator::Hooks::afterTrashItem,
                       &RecordDirectoryCoordinator::Hooks::afterAllTrashItems,
                       &RecordDirectoryCoordinator::Hooks::afterTrashMetadataSave}) {
    hooks.*member = hook;
  }
  hooks.beforeMigrationCopy = countHookCallAsync;
  hooks.beforeRenameValidation = countHookCallAsync;
  return hooks;
}

int usage() {
  std::fprintf(stderr,
               "usage: korvello_record_directory_crash_host <data root> <trash> <n> "
               "(rename <record id> <title> | move <record id> <folder id|none> | bind <folder id>)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return usage();
  const std::string root = argv[1];
  const std::string trash = argv[2];
  stopAt = std::strtol(argv[3], nullptr, 10);
  const std::string command = argv[4];
  const bool valid = (command == "rename" && argc == 7) || (command == "move" && argc == 7) ||
                     (command == "bind" && argc == 6);
  auto id = Uuid::parse(argv[5]);
  if (stopAt < 1 || !id || !valid) return usage();

  TestMainLoop loop;
  auto container = store::ModelContainer::open(recordsSchema(), joinPath(root, kRecordsStoreFileName));
  testing::RecordLibraryCoordinatorOptions options;
  options.hooks = stoppingHooks();
  auto coordinator =
      testing::makeLibraryCoordinator(*container, AppPaths::recordsDirectory(root), trash, std::move(options));
  std::function<Task<void>()> operation;
  if (command == "bind") {
    auto folder = container->mainContext().fetchByID<RecordFolder>(*id);
    if (!folder) return usage();
    operation = [=] { return coordinator->ensureFolderBound(folder); };
  } else {
    auto record = container->mainContext().fetchByID<Record>(*id);
    if (!record) return usage();
    if (command == "rename") {
      const std::string title = argv[6];
      operation = [=] { return coordinator->renameRecordDirectory(record, title); };
    } else {
      std::shared_ptr<RecordFolder> destination;
      if (std::string(argv[6]) != "none") {
        auto folderID = Uuid::parse(argv[6]);
        if (!folderID) return usage();
        destination = container->mainContext().fetchByID<RecordFolder>(*folderID);
        if (!destination) return usage();
      }
      operation = [=] { return coordinator->moveRecord(record, destination, true); };
    }
  }

  bool done = false;
  std::exception_ptr error;
  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      co_await operation();
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  });
  if (!loop.runUntil([&] { return done; })) return 1;
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the operation failed: %s\n", e.what());
    }
    return 1;
  }
  return 0;
}
