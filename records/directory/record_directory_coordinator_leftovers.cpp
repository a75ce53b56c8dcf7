// Clearing the temporaries that killed durable writes left: in a record's
// directory they would travel with every rename and move of the record and
// keep its old names (titles among them) hidden beside the files, and in the
// journal directory they would pile up, one per interrupted publication.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/file_path.h"
#include "core/file_system.h"
#include "core/log.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "records/directory/record_directory_coordinator_internal.h"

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
  std::optional<std::string> recordFile = record.recordFilePath();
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
    operations_.removeInterruptedWriteLeftovers(journalDirectory_.path, journalDirectoryOwner, &complete);
    journalDirectorySwept_ = complete;
  }
  try {
    const auto resolve = [this](const std::string& path) { return canonicalDirectoryURL(path).path; };
    if (auto directory = recordDirectoryInLibrary(record, placement_, resolve)) {
      operations_.removeInterruptedWriteLeftovers(*directory, "record " + record.id().uuidString());
    }
  } catch (...) {
    log().error("The leftovers of interrupted writes of record {} were not removed", record.id().uuidString());
  }
}

void Steps::removeInterruptedWriteLeftoversOfLibrary() const noexcept {
  bool complete = false;
  operations_.removeInterruptedWriteLeftovers(journalDirectory_.path, journalDirectoryOwner, &complete);
  if (complete) journalDirectorySwept_ = true;
  try {
    store::ModelContext context(modelContainer_);
    context.setAutosaveEnabled(false);
    // Flat records share "records" itself: each directory is swept once.
    std::set<std::string> swept;
    for (const auto& record : context.fetch<Record>()) {
      auto directory = recordDirectoryInLibrary(
          *record, placement_, [this](const std::string& path) { return fileSystem_.resolvingSymlinks(path); });
      if (!directory || !swept.insert(*directory).second) continue;
      operations_.removeInterruptedWriteLeftovers(*directory, "record " + record->id().uuidString());
    }
  } catch (...) {
    // The store could not be read: the records' directories wait for their
    // next settlement.
    log().error("The leftovers of interrupted writes in record directories were not looked for");
  }
}

}  // namespace korvello
