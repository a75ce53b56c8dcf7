// `RecordEditor`: the one way the window changes a record's files and values.
// `apply` runs a `RecordEdit` as one record operation of the record directory
// coordinator: under the record's lease, with the record withdrawn from the
// meeting catalog and handed back to it once, when the lease is given back.
// Inside, the edit's files go through records/edit/record_edit_files.h and its
// title through the coordinator's journaled rename, so that a failure or a
// crash at any step leaves the whole edit done or not done.
//
//   RecordEditor editor{coordinator, context};
//   RecordEdit edit;
//   edit.notes = "Agenda";
//   co_await editor.apply(record, edit);
//
// Main actor only. The coordinator, the model saving and the file system must
// outlive every edit started.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/task.h"
#include "core/durable_file_system.h"
#include "platform/store/model_saving.h"
#include "records/edit/record_edit.h"

namespace korvello {

class Record;
class RecordEditCoordinating;

// The directory the record's edits stage in: its record file's, else its
// notes' or summary's; none when it names none of them.
std::optional<FileURL> recordEditDirectory(const Record& record);

class RecordEditor {
public:
  // `model` saves the record's summary flag.
  RecordEditor(std::shared_ptr<RecordEditCoordinating> coordinator, store::ModelSaving& model,
               std::shared_ptr<DurableFileSystem> files = DurableFileSystem::production());

  // Success forgets the record's last failure; a failure is remembered by the
  // coordinator and thrown: a refused operation as `CancellationError`, a
  // file the record does not name as `FileError` (ENOENT), the file
  // system's, the store's or the rename's own error otherwise.
  Task<void> apply(std::shared_ptr<Record> record, RecordEdit edit) const;

  // Finishes the edit of the record that a crash cut short, as `apply` does
  // before its own; without a trace of one in the record's folder (one
  // listing), returns at once and takes no lease. Throws as `apply`.
  Task<void> finishInterruptedEdit(std::shared_ptr<Record> record) const;

  // Keeps `text` durably in a new file beside the transcript at
  // `transcriptPath`: "<base> (changed outside).md", or the first free
  // "<base> (changed outside N).md"; returns its path. Throws `FileError`.
  std::string keepOutsideCopy(const std::string& transcriptPath, std::string_view text) const;

private:
  std::shared_ptr<RecordEditCoordinating> coordinator_;
  store::ModelSaving* model_;
  std::shared_ptr<DurableFileSystem> files_;
};

}  // namespace korvello
