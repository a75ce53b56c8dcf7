/*
 * Runs a record's edits as operations of the coordinator and lets `writeRecordEdit` do the file
 * work through a target that maps onto the stored record. `apply` packs the edit and everything it
 * needs into an operation body; the target is built only when that body runs. Finishing an
 * interrupted edit takes the same path with an empty edit, after a listing has shown that
 * something is left. Keeping an outside copy stands apart: it writes one new file directly,
 * without the coordinator.
 */
#include "records/edit/record_editor.h"

#include <cerrno>
#include <span>
#include <utility>

#include "core/file_error.h"
#include "core/file_path.h"
#include "records/directory/record_edit_coordinating.h"
#include "records/edit/record_edit_files.h"
#include "records/record.h"

namespace korvello {

std::optional<FileURL> recordEditDirectory(const Record& record) {
  // The record file names the record's directory; a record without one
  // (never written yet) keeps its materials beside each other.
  for (const std::optional<FileURL>& file :
       {record.recordFilePath(), record.notesFilePath(), record.summaryFilePath()}) {
    // A path that is set but empty counts as missing, and the next one is tried.
    if (file && !file->fileSystemPath().empty()) {
      return FileURL::directory(standardizedPath(file->deletingLastPathComponent().fileSystemPath()));
    }
  }
  return std::nullopt;
}

namespace {

// A file the record does not name reads as a missing one.
[[noreturn]] void throwMissingFile() { throw FileError(FileError::Kind::notFound, "write", "", ENOENT); }

// The record as an edit sees it: its files where the store says, its title
// renamed by the coordinator, its summary flag saved with the model.
class StoredRecordTarget final : public RecordEditTarget {
public:
  // Keeps references to the coordinator and the model, so it must not outlive the operation that
  // builds it.
  StoredRecordTarget(RecordEditCoordinating& coordinator, std::shared_ptr<Record> record, store::ModelSaving& model)
      : coordinator_(coordinator), record_(std::move(record)), model_(model) {}

  Uuid recordID() const override { return record_->id(); }

  // Asks the record anew on each call, so the answer follows the record's paths when a rename
  // changes them.
  FileURL directory() const override {
    if (std::optional<FileURL> directory = recordEditDirectory(*record_)) return *directory;
    throwMissingFile();
  }

  std::string title() const override { return record_->title(); }

  FileURL destination(RecordEditFile file) const override {
    const std::optional<FileURL> path =
        file == RecordEditFile::notes ? record_->notesFilePath() : record_->summaryFilePath();
    if (!path || path->fileSystemPath().empty()) throwMissingFile();
    return FileURL::file(path->fileSystemPath());
  }

  Task<void> rename(std::string title) override {
    co_await coordinator_.renameRecordDirectory(record_, std::move(title));
  }

  bool summaryFlag() const override { return record_->hasSummary(); }

  void saveSummaryFlag(bool value) override {
    // The save stores the model as it stands, so the flag is set first and put back if saving
    // throws; otherwise the record would show a value the store does not hold.
    const bool previous = record_->hasSummary();
    record_->setHasSummary(value);
    try {
      model_.save();
    } catch (...) {
      record_->setHasSummary(previous);
      throw;
    }
  }

private:
  RecordEditCoordinating& coordinator_;
  std::shared_ptr<Record> record_;
  store::ModelSaving& model_;
};

}  // namespace

RecordEditor::RecordEditor(std::shared_ptr<RecordEditCoordinating> coordinator, store::ModelSaving& model,
                           std::shared_ptr<DurableFileSystem> files)
    : coordinator_(std::move(coordinator)), model_(&model), files_(std::move(files)) {}

Task<void> RecordEditor::apply(std::shared_ptr<Record> record, RecordEdit edit) const {
  // Not a coroutine: the operation holds what it needs, so an editor may go
  // away while its edits run.
  RecordEditCoordinating::RecordOperationBody body = [coordinator = coordinator_, record, edit = std::move(edit),
                                                      model = model_, files = files_]() -> Task<void> {
    // The captures live in the lambda object, not in the coroutine's frame, so the body must stay
    // alive until its task has ended.
    StoredRecordTarget target(*coordinator, record, *model);
    co_await writeRecordEdit(*files, target, edit);
  };
  // The body already holds its own copy of `record`, so the parameter can be moved here.
  return coordinator_->performRecordOperation(std::move(record), std::move(body));
}

Task<void> RecordEditor::finishInterruptedEdit(std::shared_ptr<Record> record) const {
  const std::optional<FileURL> directory = recordEditDirectory(*record);
  if (!directory || !hasInterruptedRecordEdit(*files_, *directory, record->id())) {
    // This function is no coroutine either: the listing happens at the call, and a
    // finished-at-once task stands for "nothing to do".
    return []() -> Task<void> { co_return; }();
  }
  // The empty edit brings no changes; it is run for the settlement that `writeRecordEdit` does
  // first.
  return apply(std::move(record), RecordEdit{});
}

// For "/a/Talk.md" tries "/a/Talk (changed outside).md", then "/a/Talk (changed outside 2).md" and
// so on.
std::string RecordEditor::keepOutsideCopy(const std::string& transcriptPath, std::string_view text) const {
  const std::string stem =
      transcriptPath.ends_with(".md") ? transcriptPath.substr(0, transcriptPath.size() - 3) : transcriptPath;
  for (int number = 1;; ++number) {
    const std::string path =
        stem + (number == 1 ? std::string(" (changed outside)") : " (changed outside " + std::to_string(number) + ")") +
        ".md";
    const FileURL url = FileURL::file(path);
    std::unique_ptr<WritableFile> out;
    try {
      // Creating is itself the test for a free name: EEXIST moves on to the next number, with no
      // gap between looking and creating.
      out = files_->createFile(url, 0600);
    } catch (const FileError& error) {
      if (error.errnoValue() == EEXIST) continue;
      throw;
    }
    try {
      out->write(std::as_bytes(std::span(text.data(), text.size())));
      out->close();
      out.reset();
      files_->synchronizeFile(url);
      // Makes the new name durable as well as the bytes, before the path is returned.
      files_->synchronizeDirectory(url.deletingLastPathComponent());
    } catch (...) {
      // Lets go of the file before removing it. A failed removal is swallowed, so the caller gets
      // the error that stopped the copy.
      out.reset();
      try {
        files_->removeFile(url);
      } catch (...) {
      }
      throw;
    }
    return path;
  }
}

}  // namespace korvello
