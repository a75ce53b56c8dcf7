// `RecordFolderActions`: the main window's entry points to create and rename
// folders and to move a record into a folder. Each validates its input, finds
// the objects by identity in the library's model context and hands the work
// to the record directory coordinator. An action that fails before the
// coordinator is called has changed nothing; the coordinator's errors pass
// through unchanged.
//
// Thread rule: the actions run on the main actor (they hop there first) and
// suspend only while the coordinator works. Ownership rule: the context and
// the coordinator must outlive the actions and their tasks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/task.h"
#include "core/error.h"
#include "core/uuid.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "records/directory/record_directory_coordinating.h"
#include "records/record_folder.h"

namespace korvello {

class RecordFolderActionsError : public Error {
public:
  enum class Case { folderNotFound = 0, recordNotFound = 1, invalidOffset = 2, invalidName = 3 };

  static RecordFolderActionsError folderNotFound(const Uuid& id) { return {Case::folderNotFound, id, 0}; }
  static RecordFolderActionsError recordNotFound(const Uuid& id) { return {Case::recordNotFound, id, 0}; }
  static RecordFolderActionsError invalidOffset(std::int64_t offset) { return {Case::invalidOffset, Uuid(), offset}; }
  static RecordFolderActionsError invalidName() { return {Case::invalidName, Uuid(), 0}; }

  Case errorCase() const { return case_; }
  const Uuid& id() const { return id_; }
  std::int64_t offset() const { return offset_; }

  friend bool operator==(const RecordFolderActionsError& a, const RecordFolderActionsError& b) {
    return a.case_ == b.case_ && a.id_ == b.id_ && a.offset_ == b.offset_;
  }

private:
  RecordFolderActionsError(Case errorCase, const Uuid& id, std::int64_t offset);
  Case case_;
  Uuid id_;
  std::int64_t offset_;
};

struct RecordFolderActions {
  store::ModelContext& modelContext;
  RecordDirectoryCoordinating& coordinator;

  // Trims spaces and tabs from both ends; refuses an empty name and one with a
  // line feed or carriage return anywhere.
  static std::string validatedName(std::string_view name);
  static std::shared_ptr<RecordFolder> fetchFolder(const Uuid& id, store::ModelContext& context);
  static std::shared_ptr<Record> fetchRecord(const Uuid& id, store::ModelContext& context);

  // Checks the name, the parent, the record, then calls the coordinator;
  // returns the new folder.
  Task<std::shared_ptr<RecordFolder>> createFolder(std::string name, std::optional<Uuid> parentID, std::optional<Uuid> movingRecordID) const;
  // Checks the name, the folder, then calls the coordinator.
  Task<void> renameFolder(Uuid folderID, std::string name) const;
  // Checks the record, the target folder (absent: the top level), then calls the coordinator.
  Task<void> move(Uuid recordID, std::optional<Uuid> folderID, bool expandsDestination) const;
};

}  // namespace korvello
