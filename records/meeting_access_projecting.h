// What the record transaction coordinator needs of the meeting-access
// projection: withdrawing records from the published catalog while their
// files change, and republishing them afterwards.
//
// Thread rule: main actor only; the coordinator calls both members there.
#pragma once

#include <vector>

#include "core/uuid.h"

namespace korvello {

class MeetingAccessProjecting {
public:
  virtual ~MeetingAccessProjecting() = default;
  // Inside the projection's access lock, retracts the records from the
  // catalog; on success marks them as being changed. Throws when the catalog
  // cannot be read or written (then nothing is marked).
  virtual void retractRecordsForTransaction(const std::vector<Uuid>& recordIDs) = 0;
  // Unmarks the records and republishes them (the list may be empty). Never
  // throws: the projection logs its own failures.
  virtual void recordsDidChange(const std::vector<Uuid>& recordIDs) noexcept = 0;
};

}  // namespace korvello
