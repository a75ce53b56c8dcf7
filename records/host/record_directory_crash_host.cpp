// Test-only host of the record directory crash-point tests (never
// installed): opens the library of a data root, runs one record directory
// operation and ends the process with `_exit` at the n-th call of any
// coordinator hook, leaving the disk and the store exactly as a crash at that
// step would. The test then settles the library in a fresh process state.
//
//   korvello_record_directory_crash_host <data root> <trash> <n> rename <record id> <title>
//
// Exit status: 0 when the operation completed before the n-th hook call,
// `kStoppedStatus` when it was stopped there, 1 when it failed, 2 for a wrong
// command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "records/record_directory_coordinator.h"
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
  std::fprintf(stderr, "usage: korvello_record_directory_crash_host <data root> <trash> <n> rename <record id> <title>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 || std::string(argv[4]) != "rename") return usage();
  const std::string root = argv[1];
  const std::string trash = argv[2];
  stopAt = std::strtol(argv[3], nullptr, 10);
  auto recordID = Uuid::parse(argv[5]);
  if (stopAt < 1 || !recordID) return usage();
  const std::string title = argv[6];

  TestMainLoop loop;
  auto container = store::ModelContainer::open(recordsSchema(), joinPath(root, kRecordsStoreFileName));
  testing::RecordLibraryCoordinatorOptions options;
  options.hooks = stoppingHooks();
  auto coordinator =
      testing::makeLibraryCoordinator(*container, AppPaths::recordsDirectory(root), trash, std::move(options));
  auto record = container->mainContext().fetchByID<Record>(*recordID);
  if (!record) return usage();

  bool done = false;
  std::exception_ptr error;
  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      co_await coordinator->renameRecordDirectory(record, title);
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
