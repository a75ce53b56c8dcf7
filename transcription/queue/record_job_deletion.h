// `RecordJobDeletion`: what a deletion asks of the job queue before and
// after it deletes a record. The job queue implements it.
//
// Main actor only.
#pragma once

#include "core/concurrency/task.h"
#include "core/uuid.h"

namespace korvello {

class RecordJobDeletion {
public:
  virtual ~RecordJobDeletion() = default;
  // Forgets every job of a record about to be deleted and leaves only its
  // tombstone, which refuses the record until the deletion attempt ends.
  virtual Task<void> beginRecordDeletion(Uuid recordID) = 0;
  // The deletion attempt ended, whatever its outcome.
  virtual void endRecordDeletion(const Uuid& recordID) = 0;

protected:
  RecordJobDeletion() = default;
  RecordJobDeletion(const RecordJobDeletion&) = default;
  RecordJobDeletion& operator=(const RecordJobDeletion&) = default;
};

}  // namespace korvello
