// A meeting-access projection for tests: keeps the failed transitions and the
// pending-recovery provider it is given, logs every call in order, and fails
// the catalog steps a test names. `logUpdateFailure` is the interface's own,
// so the log line itself can be captured.
//
// Main actor only, like the real projection; the call log is guarded, since
// a transaction coordinator test may read it from another thread.
#pragma once

#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "records/meeting_access_projecting.h"

namespace korvello::testing {

class FakeMeetingAccessProjection : public MeetingAccessProjecting {
public:
  // Thrown by the next calls of these steps while set.
  std::exception_ptr removeExportsFailure;
  std::exception_ptr closeAccessFailure;

  void retractRecordsForTransaction(const std::vector<Uuid>& recordIDs) override;
  void recordsDidChange(const std::vector<Uuid>& recordIDs) noexcept override;
  void setPendingRecoveryRecordIDs(PendingRecoveryRecordIDs provider) override;
  std::set<Uuid> failedTransitions() const override;
  void setFailedTransitions(std::set<Uuid> recordIDs) override;
  void withAccessLock(const std::function<void()>& operation) override;
  void removeExports(const std::set<Uuid>& afterDeleting) override;
  void closeAccess(bool connection) override;
  void logUpdateFailure(const std::exception_ptr& error) noexcept override;

  // Asks the installed provider (none installed: the empty set).
  std::set<Uuid> pendingRecoveryRecordIDs() const;
  // "retract", "changed", "lock", "unlock", "removeExports", "closeAccess",
  // "logUpdateFailure", each with its records or flag, in call order.
  std::vector<std::string> calls() const;
  bool holdsLock() const;

protected:
  void record(std::string call);

private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;  // guarded by mutex_
  std::set<Uuid> failedTransitions_;
  PendingRecoveryRecordIDs provider_;
  int lockDepth_ = 0;
};

}  // namespace korvello::testing
