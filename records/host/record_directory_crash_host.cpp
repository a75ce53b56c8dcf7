// Test-only host of the record directory crash-point tests (never
// installed): opens the library of a data root, runs one record directory
// operation and ends the process with `_exit` at the n-th call of any
// coordinator hook, leaving the disk and the store exactly as a crash at that
// step would. The test then settles the library in a fresh process state.
//
//   korvello_record_directory_crash_host <data root> <trash> <n> rename <record id> <title>
//   korvello_record_directory_crash_host <data root> <trash> <n> move <record id> <folder id | "none">
//   korvello_record_directory_crash_host <data root> <trash> <n> move-failing-save <record id> <folder id | "none">
//   korvello_record_directory_crash_host <data root> <trash> <n> bind <folder id>
//   korvello_record_directory_crash_host <data root> <trash> <n> create-folder <name> <parent id | "none"> <record id | "none">
//   korvello_record_directory_crash_host <data root> <trash> <n> rename-folder <folder id> <name>
//   korvello_record_directory_crash_host <data root> <trash> <n> move-folder <folder id> <parent id | "none">
//   korvello_record_directory_crash_host <data root> <trash> <n> delete-record <record id> <folder id | "none">
//   korvello_record_directory_crash_host <data root> <trash> <n> delete-folder <folder id> <record ids, "," apart | "none">
//   korvello_record_directory_crash_host <data root> <trash> <n> reconcile
//   korvello_record_directory_crash_host <data root> <trash> <n> edit <record id> <title> <notes> <summary>
//
// "move-failing-save" is a move whose every store save fails, so that it
// reaches its rollback. "edit" is a record edit of all three, whose every
// call of its own file system counts as a hook call too.
//
// Exit status: 0 when the operation completed before the n-th hook call,
// `kStoppedStatus` when it was stopped there, 1 when it failed, 2 for a wrong
// command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <span>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "records/record.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/record_directory_making.h"
#include "records/edit/record_editor.h"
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

// The edit's own steps stop the process as the hooks do, the writes and
// closes of the files it creates among them.
class StoppingFileSystem final : public testing::ForwardingDurableFileSystem {
public:
  std::optional<FileStatus> status(const FileURL& url) override {
    countHookCall();
    return ForwardingDurableFileSystem::status(url);
  }
  std::vector<std::string> directoryEntries(const FileURL& directory) override {
    countHookCall();
    return ForwardingDurableFileSystem::directoryEntries(directory);
  }
  std::unique_ptr<WritableFile> createFile(const FileURL& file, std::uint32_t mode) override {
    countHookCall();
    struct Stopping final : WritableFile {
      explicit Stopping(std::unique_ptr<WritableFile> inner) : inner(std::move(inner)) {}
      void write(std::span<const std::byte> bytes) override { countHookCall(), inner->write(bytes); }
      void close() override { countHookCall(), inner->close(); }
      std::unique_ptr<WritableFile> inner;
    };
    return std::make_unique<Stopping>(ForwardingDurableFileSystem::createFile(file, mode));
  }
  std::unique_ptr<ReadableFile> openForReading(const FileURL& file) override {
    countHookCall();
    return ForwardingDurableFileSystem::openForReading(file);
  }
  void synchronizeFile(const FileURL& file) override { countHookCall(), ForwardingDurableFileSystem::synchronizeFile(file); }
  void synchronizeDirectory(const FileURL& directory) override {
    countHookCall(), ForwardingDurableFileSystem::synchronizeDirectory(directory);
  }
  void rename(const FileURL& source, const FileURL& destination) override {
    countHookCall(), ForwardingDurableFileSystem::rename(source, destination);
  }
  void removeFile(const FileURL& file) override { countHookCall(), ForwardingDurableFileSystem::removeFile(file); }
};

int usage() {
  std::fprintf(stderr,
               "usage: korvello_record_directory_crash_host <data root> <trash> <n> "
               "(rename <record id> <title> | (move | move-failing-save) <record id> <folder id|none> | bind <folder id> | "
               "create-folder <name> <parent id|none> <record id|none> | rename-folder <folder id> <name> | "
               "move-folder <folder id> <parent id|none> | delete-record <record id> <folder id|none> | "
               "delete-folder <folder id> <record ids|none> | reconcile | "
               "edit <record id> <title> <notes> <summary>)\n");
  return 2;
}

// An identifier or "none"; false for anything else.
bool parseOptionalID(const char* text, std::optional<Uuid>& id) {
  if (std::string(text) == "none") {
    id.reset();
    return true;
  }
  id = Uuid::parse(text);
  return id.has_value();
}

// Identifiers joined by ",", or "none" for no identifier.
bool parseIDList(const std::string& text, std::set<Uuid>& ids) {
  if (text == "none") return true;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    auto id = Uuid::parse(text.substr(start, comma - start));
    if (!id) return false;
    ids.insert(*id);
    start = comma + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const std::string root = argv[1];
  const std::string trash = argv[2];
  stopAt = std::strtol(argv[3], nullptr, 10);
  const std::string command = argv[4];
  const bool valid = (command == "rename" && argc == 7) || (command == "move" && argc == 7) ||
                     (command == "move-failing-save" && argc == 7) ||
                     (command == "bind" && argc == 6) || (command == "create-folder" && argc == 8) ||
                     (command == "rename-folder" && argc == 7) || (command == "move-folder" && argc == 7) ||
                     (command == "delete-record" && argc == 7) || (command == "delete-folder" && argc == 7) ||
                     (command == "reconcile" && argc == 5) || (command == "edit" && argc == 9);
  if (!valid) return usage();
  auto id = command == "create-folder" || command == "reconcile" ? std::optional(Uuid()) : Uuid::parse(argv[5]);
  if (stopAt < 1 || !id || !valid) return usage();

  TestMainLoop loop;
  auto container = store::ModelContainer::open(
      recordsSchema(), FileURL::asStored(root, true).appending(kRecordsStoreFileName, false).fileSystemPath());
  testing::RecordLibraryCoordinatorOptions options;
  options.hooks = stoppingHooks();
  // The test libraries' segment directories hold no real segments.
  options.inspectSegmentDirectory = testing::acceptingSegmentDirectories();
  if (command == "move-failing-save") {
    options.metadataSaver = testing::failingSaves("the store cannot be saved");
  }
  auto coordinator =
      testing::makeLibraryCoordinator(*container, FileURL::directory(AppPaths::recordsDirectory(root)),
                                      FileURL::directory(trash), std::move(options));
  std::function<Task<void>()> operation;
  auto& context = container->mainContext();
  if (command == "reconcile") {
    operation = [=, &context]() -> Task<void> {
      (void)co_await coordinator->reconcilePlacements(context.fetch<Record>(), context.fetch<RecordFolder>());
    };
  } else if (command == "delete-record") {
    auto record = context.fetchByID<Record>(*id);
    std::optional<Uuid> folderID;
    if (!record || !parseOptionalID(argv[6], folderID)) return usage();
    operation = [=, &context]() -> Task<void> {
      co_await coordinator->deleteRecord(record, folderID, context, [](const Record&) { return true; });
    };
  } else if (command == "delete-folder") {
    std::set<Uuid> expected;
    if (!parseIDList(argv[6], expected)) return usage();
    const Uuid folderID = *id;
    operation = [=, &context]() -> Task<void> {
      RecordFolderDeletionResult result = co_await coordinator->deleteFolder(
          folderID, expected, context, [](const std::vector<std::shared_ptr<Record>>&) { return true; });
      if (!result.completed()) throw std::runtime_error("the folder deletion stopped");
    };
  } else if (command == "create-folder") {
    std::optional<Uuid> parentID, recordID;
    if (!parseOptionalID(argv[6], parentID) || !parseOptionalID(argv[7], recordID)) return usage();
    std::shared_ptr<Record> moving;
    if (recordID && !(moving = context.fetchByID<Record>(*recordID))) return usage();
    const std::string name = argv[5];
    operation = [=, &context]() -> Task<void> { co_await coordinator->createFolder(name, parentID, moving, context); };
  } else if (command == "rename-folder") {
    auto folder = context.fetchByID<RecordFolder>(*id);
    if (!folder) return usage();
    const std::string name = argv[6];
    operation = [=] { return coordinator->renameFolder(folder, name); };
  } else if (command == "move-folder") {
    std::optional<Uuid> parentID;
    if (!parseOptionalID(argv[6], parentID)) return usage();
    const Uuid folderID = *id;
    operation = [=, &context]() -> Task<void> {
      FolderCommandTargets targets;
      targets.folderIDs = {folderID};
      RecordDirectoryCoordinator::FolderCommandBody body = [=, &context]() -> Task<void> {
        co_await coordinator->moveFolder(folderID, parentID, RecordFolderPlacement::atEnd(), context);
      };
      co_await coordinator->runFolderCommand(targets, std::move(body));
    };
  } else if (command == "bind") {
    auto folder = container->mainContext().fetchByID<RecordFolder>(*id);
    if (!folder) return usage();
    operation = [=] { return coordinator->ensureFolderBound(folder); };
  } else {
    auto record = container->mainContext().fetchByID<Record>(*id);
    if (!record) return usage();
    if (command == "rename") {
      const std::string title = argv[6];
      operation = [=] { return coordinator->renameRecordDirectory(record, title); };
    } else if (command == "edit") {
      const RecordEdit edit{argv[6], argv[7], argv[8]};
      const auto editor = std::make_shared<RecordEditor>(recordDirectoryFaces(coordinator).edits, context,
                                                         std::make_shared<StoppingFileSystem>());
      operation = [=] { return editor->apply(record, edit); };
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
