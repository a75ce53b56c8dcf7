// `RecordTitleDeletionMarks`: the automatic titles' deletion mark, set
// before a record's deletion starts and lifted when it ends either way; no
// title is claimed or applied in between. `MeetingTitleCoordinator`
// implements it.
//
// Main actor only.
#pragma once

#include "core/uuid.h"

namespace korvello {

class RecordTitleDeletionMarks {
public:
  virtual ~RecordTitleDeletionMarks() = default;
  virtual void prepareForDeletion(const Uuid& recordID) = 0;
  virtual void deletionDidFinish(const Uuid& recordID) = 0;
};

}  // namespace korvello
