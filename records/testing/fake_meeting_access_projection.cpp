/*
 * Logs calls as strings and enforces the rules of the access lock. `withAccessLock` raises
 * `lockDepth_` around the operation it runs, and the two catalog steps, `removeExports` and
 * `closeAccess`, throw a `logic_error` when the depth is zero. Only the log is behind the mutex;
 * the depth, the failed transitions and the provider are not.
 */
#include "records/testing/fake_meeting_access_projection.h"

#include <stdexcept>

namespace korvello::testing {

namespace {

// Puts a space before each id, so two records give "retract A B" and an empty collection leaves
// the bare call name. Ids from a `std::set` appear in the set's order.
std::string withIDs(std::string call, const auto& recordIDs) {
  for (const Uuid& id : recordIDs) call += " " + id.uuidString();
  return call;
}

}  // namespace

void FakeMeetingAccessProjection::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void FakeMeetingAccessProjection::retractRecordsForTransaction(const std::vector<Uuid>& recordIDs) {
  record(withIDs("retract", recordIDs));
}

void FakeMeetingAccessProjection::recordsDidChange(const std::vector<Uuid>& recordIDs) noexcept {
  record(withIDs("changed", recordIDs));
}

void FakeMeetingAccessProjection::setPendingRecoveryRecordIDs(PendingRecoveryRecordIDs provider) {
  provider_ = std::move(provider);
}

std::set<Uuid> FakeMeetingAccessProjection::failedTransitions() const { return failedTransitions_; }

void FakeMeetingAccessProjection::setFailedTransitions(std::set<Uuid> recordIDs) {
  failedTransitions_ = std::move(recordIDs);
}

void FakeMeetingAccessProjection::withAccessLock(const std::function<void()>& operation) {
  // The real lock is not reentrant either.
  if (lockDepth_ > 0) throw std::logic_error("access lock taken twice");
  // Logged only after the check, so a refused second taking leaves both the log and the depth as
  // they were.
  record("lock");
  ++lockDepth_;
  try {
    operation();
  } catch (...) {
    // The depth must drop before the rethrow, or each later taking would be refused as nested. The
    // log also keeps an "unlock" for each "lock" when the operation fails.
    --lockDepth_;
    record("unlock");
    throw;
  }
  --lockDepth_;
  record("unlock");
}

void FakeMeetingAccessProjection::removeExports(const std::set<Uuid>& afterDeleting) {
  if (lockDepth_ == 0) throw std::logic_error("exports removed outside the access lock");
  record(withIDs("removeExports", afterDeleting));
  // The call is already in the log when the failure is thrown, so a test can see the failed
  // attempt too. `closeAccess` keeps the same order.
  if (removeExportsFailure) std::rethrow_exception(removeExportsFailure);
}

void FakeMeetingAccessProjection::closeAccess(bool connection) {
  if (lockDepth_ == 0) throw std::logic_error("access closed outside the access lock");
  record(std::string("closeAccess ") + (connection ? "true" : "false"));
  if (closeAccessFailure) std::rethrow_exception(closeAccessFailure);
}

void FakeMeetingAccessProjection::logUpdateFailure(const std::exception_ptr& error) noexcept {
  record("logUpdateFailure");
  // The qualified name runs the interface's own implementation; a plain call would come back to
  // this override.
  MeetingAccessProjecting::logUpdateFailure(error);
}

std::set<Uuid> FakeMeetingAccessProjection::pendingRecoveryRecordIDs() const {
  return provider_ ? provider_() : std::set<Uuid>{};
}

std::vector<std::string> FakeMeetingAccessProjection::calls() const {
  // The copy is made under the lock, so the caller can walk it while another thread adds calls.
  std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeMeetingAccessProjection::holdsLock() const { return lockDepth_ > 0; }

}  // namespace korvello::testing
