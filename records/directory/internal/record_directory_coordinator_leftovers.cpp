// Clearing the temporaries that killed durable writes left: in a record's
// directory they would travel with every rename and move of the record and
// keep its old names (titles among them) hidden beside the files, and in the
// journal directory they would pile up, one per interrupted publication.
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/concurrency/executor.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/log.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/record.h"

namespace korvello {

using namespace record_directory_internal;

namespace {

constexpr std::string_view journalDirectoryOwner = "the journal directory";

// The directory of the record's files, when it lies in "records" by its path
// and with its links resolved; otherwise none: a store that names a place
// outside the library never leads the sweep there.
std::optional<std::string> recordDirectoryInLibrary(const Record& record,
                                                    const RecordDirectoryPlacementRules& placement,
                                                    const std::function<std::string(const std::string&)>& resolve) {
  std::optional<std::string> recordFile = fileSystemPathOf(record.recordFilePath());
  if (!recordFile || recordFile->empty()) return std::nullopt;
  const std::string directory = parentPath(standardized(*recordFile));
  if (!placement.isRecordsDirectoryOrDescendant(directory) ||
      !placement.isRecordsDirectoryOrDescendant(resolve(directory))) {
    return std::nullopt;
  }
  return directory;
}

}  // namespace

void Steps::removeInterruptedWriteLeftovers(const Record& record) const noexcept {
  if (!journalDirectorySwept_) {
    bool complete = false;
    operations_.removeInterruptedWriteLeftovers(journalDirectory_.fileSystemPath(), journalDirectoryOwner, &complete);
    journalDirectorySwept_ = complete;
  }
  try {
    if (!clearedRecordDirectories_.empty()) {
      if (std::optional<std::string> recordFile = fileSystemPathOf(record.recordFilePath()); recordFile && !recordFile->empty()) {
        // The launch reconciliation resolved the directory just before, and
        // its lstat told what this one would.
        const std::string standardizedFile = standardized(*recordFile);
        std::optional<RecordDirectoryFileStatus> status = rememberedDirectoryStatus(parentPath(standardizedFile));
        if (!status) {
          auto looked = fileSystem_.lstat(FileURL::file(standardizedFile).deletingLastPathComponent());
          if (looked) status = *looked;
        }
        if (status && status->isDirectory() && clearedRecordDirectories_.contains({status->deviceID, status->fileID})) {
          return;
        }
      }
    }
    const auto resolve = [this](const std::string& path) { return canonicalDirectoryURL(path).fileSystemPath(); };
    if (auto directory = recordDirectoryInLibrary(record, placement_, resolve)) {
      operations_.removeInterruptedWriteLeftovers(*directory, "record " + record.id().uuidString());
    }
  } catch (...) {
    log().error("The leftovers of interrupted writes of record {} were not removed", record.id().uuidString());
  }
}

Task<void> Steps::removeInterruptedWriteLeftoversOfLibrary() const {
  co_await hopTo(MainActor::executor());
  // The store read and thousands of listings would hold the window's loop
  // for most of a second: they run on the shared pool, in a context of
  // their own there.
  const Steps* self = this;
  TaskHandle<LibraryLeftoverSweep> sweep =
      spawn(TaskPriority::medium, globalExecutor(), [self]() -> Task<LibraryLeftoverSweep> {
        co_return self->sweepLibraryLeftovers(self->libraryRecordDirectories());
      });
  LibraryLeftoverSweep swept = co_await sweep.value();
  co_await hopTo(MainActor::executor());
  if (swept.journalDirectoryComplete) journalDirectorySwept_ = true;
  for (const Identity& identity : swept.clearedDirectories) {
    clearedRecordDirectories_.insert({identity.deviceID, identity.fileID});
  }
}

std::vector<Steps::LeftoverDirectory> Steps::libraryRecordDirectories() const noexcept {
  std::vector<LeftoverDirectory> directories;
  try {
    store::ModelContext context(modelContainer_);
    context.setAutosaveEnabled(false);
    // Flat records share "records" itself: each directory is swept once.
    std::set<std::string> listed;
    for (const auto& record : context.fetch<Record>()) {
      std::optional<std::string> recordFile = fileSystemPathOf(record->recordFilePath());
      if (!recordFile || recordFile->empty()) continue;
      std::string directory = parentPath(standardized(*recordFile));
      if (!placement_.isRecordsDirectoryOrDescendant(directory) || !listed.insert(directory).second) continue;
      directories.push_back({std::move(directory), "record " + record->id().uuidString()});
    }
  } catch (...) {
    // The store could not be read: the records' directories wait for their
    // next settlement.
    log().error("The leftovers of interrupted writes in record directories were not looked for");
    directories.clear();
  }
  return directories;
}

Steps::LibraryLeftoverSweep Steps::sweepLibraryLeftovers(const std::vector<LeftoverDirectory>& directories) const noexcept {
  LibraryLeftoverSweep swept;
  operations_.removeInterruptedWriteLeftovers(journalDirectory_.fileSystemPath(), journalDirectoryOwner,
                                              &swept.journalDirectoryComplete);
  try {
    // Records share their folder's directory: it is resolved once.
    std::map<std::string, std::string> resolvedParents;
    for (const LeftoverDirectory& directory : directories) {
      const FileURL path = FileURL::asStored(directory.path, true);
      auto status = fileSystem_.lstat(path);
      // Nothing there, so no leftovers either; another failure is the
      // listing's to report.
      if (!status && (status.error() == ENOENT || status.error() == ENOTDIR)) continue;
      const FileURL parent = path.deletingLastPathComponent();
      auto known = resolvedParents.find(parent.fileSystemPath());
      if (known == resolvedParents.end()) {
        known = resolvedParents.emplace(parent.fileSystemPath(), fileSystem_.resolvingSymlinks(parent)).first;
      }
      if (!placement_.isRecordsDirectoryOrDescendant(
              fileSystem_.resolvingSymlinks(path, FileURL::directory(known->second)))) {
        continue;
      }
      bool complete = false;
      operations_.removeInterruptedWriteLeftovers(directory.path, directory.owner, &complete);
      if (complete && status && status->isDirectory()) swept.clearedDirectories.push_back({status->deviceID, status->fileID});
    }
  } catch (...) {
    log().error("The leftovers of interrupted writes in record directories were not removed");
  }
  return swept;
}

}  // namespace korvello
