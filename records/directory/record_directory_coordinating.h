// What the folder actions need of the record directory coordinator: the
// record-operation half of the record writers and the folder commands that
// create and rename folders. The coordinator journals and performs the
// directory changes and saves the store; these are its main-actor async
// operations.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_folder.h"
#include "records/record_operation_coordinating.h"

namespace korvello {

class RecordDirectoryCoordinating : public RecordOperationCoordinating {
public:
  // Creates a folder named `name` below `parentID` (absent: the top level)
  // and, when `moving` is given, moves that record into it. Returns the new
  // folder as an object of `context`.
  virtual Task<std::shared_ptr<RecordFolder>> createFolder(std::string name, std::optional<Uuid> parentID, std::shared_ptr<Record> moving,
                                  store::ModelContext& context) = 0;
  // Gives the folder (and its directory) the new name.
  virtual Task<void> renameFolder(std::shared_ptr<RecordFolder> folder, std::string name) = 0;
};

}  // namespace korvello
