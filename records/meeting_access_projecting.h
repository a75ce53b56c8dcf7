// What the record transaction coordinator and the record directory
// coordinator need of the meeting-access projection: marking records whose
// files change (their published entries stay as they were) and publishing
// them afterwards; the records pending journals name and those whose placement
// failed at launch, which the catalog leaves out; withdrawing records with
// their exports, closing access and logging a failed catalog update.
//
// Thread rule: main actor only; the coordinators call every member there.
#pragma once

#include <exception>
#include <functional>
#include <set>
#include <vector>

#include "core/uuid.h"

namespace korvello {

class MeetingAccessProjecting {
public:
  // The records that pending directory-operation journals name; throws when
  // the journals cannot be read (the catalog update then fails).
  using PendingRecoveryRecordIDs = std::function<std::set<Uuid>()>;

  virtual ~MeetingAccessProjecting() = default;
  // Marks the records as being changed: until they are published again
  // their last published entries stay, and nothing rebuilds them from files
  // half changed. Throws when the records cannot be marked (then nothing is).
  virtual void retractRecordsForTransaction(const std::vector<Uuid>& recordIDs) = 0;
  // Unmarks the records and publishes them, each entry replaced by its new
  // one in one write, none when nothing the catalog holds changed (the list
  // may be empty). Never throws: the projection logs its own failures.
  virtual void recordsDidChange(const std::vector<Uuid>& recordIDs) noexcept = 0;

  // Replaces the provider of the pending records (by default: none).
  virtual void setPendingRecoveryRecordIDs(PendingRecoveryRecordIDs provider) = 0;
  // Records whose last directory operation failed; replaced as a whole.
  virtual std::set<Uuid> failedTransitions() const = 0;
  virtual void setFailedTransitions(std::set<Uuid> recordIDs) = 0;
  // Runs `operation` holding the exclusive lock on "access.lock"; throws the
  // operation's or the lock's error.
  virtual void withAccessLock(const std::function<void()>& operation) = 0;
  // Inside the access lock: updates the catalog for the records and removes
  // every export area holding their materials. Throws.
  virtual void removeExports(const std::set<Uuid>& afterDeleting) = 0;
  // Inside the access lock: rewrites the catalog with access closed (and,
  // with `connection` false, without a plug-in connection) and removes the
  // export areas of the closed connection. Throws.
  virtual void closeAccess(bool connection) = 0;
  // Logs "Meeting catalog update failed: <type>" at error level, naming the
  // error's type, not its description.
  virtual void logUpdateFailure(const std::exception_ptr& error) noexcept;
};

}  // namespace korvello
