// What the record edit (records/edit/record_editor.h) and the record detail
// need of the record directory coordinator to change one record: the
// clearing of its last failure, the rename of its title, a write of its files
// as a record operation and, inside one, the rename alone. Main-actor async
// operations.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/concurrency/task.h"
#include "records/record.h"

namespace korvello {

class RecordEditCoordinating {
public:
  // A title rename's condition (automatic titles): asked once, on the main
  // actor, right before the rename would change anything.
  using ShouldApply = std::function<bool()>;
  using RecordOperationBody = std::function<Task<void>()>;

  virtual ~RecordEditCoordinating() = default;

  // Forgets the record's last failure, inside a record operation of its own
  // (its error is thrown).
  virtual Task<void> clearFailure(std::shared_ptr<Record> record) = 0;
  // Gives the record `title`, renaming its directory and files to match;
  // success forgets the record's last failure, a failure is remembered as it.
  virtual Task<void> renameRecord(std::shared_ptr<Record> record, std::string title, ShouldApply shouldApply = {}) = 0;
  // Runs `body` as an operation on the record's files, once everything
  // pending on the record is settled; success forgets the record's last
  // failure, a failure of the body is remembered and rethrown.
  virtual Task<void> performRecordOperation(std::shared_ptr<Record> record, RecordOperationBody body) = 0;
  // The journaled rename of `renameRecord` without its lease and failure
  // bookkeeping: for a body of `performRecordOperation` on the same record.
  virtual Task<void> renameRecordDirectory(std::shared_ptr<Record> record, std::string title,
                                           ShouldApply shouldApply = {}) = 0;
};

}  // namespace korvello
