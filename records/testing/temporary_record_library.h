// A library for the tests of the record directory coordinator and its
// operations: a private data root with "records" and the real store
// "records.store", helpers that make folders and records the way the
// application lays them out (directories, files, front matter, stored rows),
// and a coordinator over it.
//
// Folders get a bound directory named after them below their parent's
// directory; records get "<yyyy-MM-dd>-<title>" in their folder's directory
// with notes, transcript, summary, record (front matter rendered from the
// row) and audio files. Names are made from the NFC form of the text, as the
// application makes them. Every helper saves the main context.
//
// Used on the test's thread, which stands in for the main actor. The
// coordinators it makes must not outlive it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/date.h"
#include "core/scratch_files.h"
#include "platform/store/model_container.h"
#include "records/record.h"
#include "records/record_directory_coordinator.h"
#include "records/record_folder.h"

namespace korvello::testing {

class TemporaryRecordLibrary {
public:
  TemporaryRecordLibrary();
  ~TemporaryRecordLibrary();
  TemporaryRecordLibrary(const TemporaryRecordLibrary&) = delete;
  TemporaryRecordLibrary& operator=(const TemporaryRecordLibrary&) = delete;

  // The data root, symbolic links resolved.
  const std::string& root() const { return root_; }
  const std::string& recordsDirectory() const { return recordsDirectory_; }
  std::string journalDirectory() const;
  // Where the coordinators' `trashItem` moves items.
  const std::string& trashDirectory() const { return trashDirectory_; }
  store::ModelContainer& container() { return *container_; }
  store::ModelContext& context() { return container_->mainContext(); }

  // The day every record is made on (2025-03-05, UTC).
  static Date recordDate();

  // A folder at the end of `parent`'s children (the top level without one).
  std::shared_ptr<RecordFolder> makeFolder(std::string_view name, const std::shared_ptr<RecordFolder>& parent = nullptr);
  // A record in `folder` (the top level without one).
  std::shared_ptr<Record> makeRecord(std::string_view title, const std::shared_ptr<RecordFolder>& folder = nullptr);

  // The directory a folder's chain of bindings names (records itself for none).
  std::string folderDirectory(const std::shared_ptr<RecordFolder>& folder);
  // The directory of a record's record file.
  static std::string recordDirectory(const Record& record);

  // A coordinator over this library: saving through the context's `save`,
  // record files relocated by `RecordFileService`, items trashed into
  // `trashDirectory()`, operations always allowed, no transition backup.
  std::shared_ptr<RecordDirectoryCoordinator> makeCoordinator(
      RecordDirectoryCoordinator::Hooks hooks = {},
      std::shared_ptr<RecordDirectoryFileSystem> fileSystem = std::make_shared<ProductionRecordDirectoryFileSystem>());

  static void writeFile(const std::string& path, std::string_view bytes);
  static std::string readFile(const std::string& path);

private:
  PrivateScratchDirectory scratch_;
  std::string root_;
  std::string recordsDirectory_;
  std::string trashDirectory_;
  std::unique_ptr<store::ModelContainer> container_;
};

}  // namespace korvello::testing
