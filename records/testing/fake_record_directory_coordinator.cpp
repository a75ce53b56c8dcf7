/*
 * Folder commands append a `Call` and then pass through `failIfAsked`, so a command that fails is
 * in the log as well. Record operations are only counted, and then either refused with
 * `beginFailure` or given a lease from `coordinator`. The two failures last differently: `failure`
 * is used up by one command, while `beginFailure` stays until the test clears it.
 */
#include "records/testing/fake_record_directory_coordinator.h"

namespace korvello::testing {

void FakeRecordDirectoryCoordinator::failIfAsked() {
  // The exchange empties `failure` before throwing, so the command after the failed one succeeds
  // unless the test sets it again.
  if (auto f = std::exchange(failure, nullptr)) std::rethrow_exception(f);
}

Task<std::shared_ptr<RecordFolder>> FakeRecordDirectoryCoordinator::createFolder(std::string name,
                                                                                  std::optional<Uuid> parentID,
                                                                                  std::shared_ptr<Record> moving,
                                                                                  store::ModelContext& context) {
  // The folder is made before the failure check, so the logged call holds the same object the
  // caller receives, and holds it even when the command then throws. `name` is copied here because
  // the next statement moves it into the log.
  auto folder = std::make_shared<RecordFolder>(
      RecordFolder::InitialValues{.id = Uuid::random(), .name = name, .parentID = parentID, .isExpanded = true});
  // `Call` is filled by position, so its field order matters here. The context is kept as a bare
  // pointer, valid only while the caller's context lives.
  calls.push_back({"createFolder", std::move(name), parentID, std::move(moving), folder, false, &context});
  failIfAsked();
  co_return folder;
}

Task<void> FakeRecordDirectoryCoordinator::renameFolder(std::shared_ptr<RecordFolder> folder, std::string name) {
  calls.push_back({"renameFolder", std::move(name), std::nullopt, nullptr, std::move(folder), false, nullptr});
  failIfAsked();
  co_return;
}

Task<void> FakeRecordDirectoryCoordinator::moveItem(std::shared_ptr<Record> record,
                                                    std::shared_ptr<RecordFolder> folder, bool expandsDestination) {
  calls.push_back({"moveItem", {}, std::nullopt, std::move(record), std::move(folder), expandsDestination, nullptr});
  failIfAsked();
  co_return;
}

Task<RecordArtifactTransactionCoordinator::Lease> FakeRecordDirectoryCoordinator::beginRecordOperation(
    std::shared_ptr<Record> record) {
  // Counted before the refusal, so refused starts are included in the count.
  ++beginRecordOperationCount;
  if (beginFailure) std::rethrow_exception(beginFailure);
  Uuid id = record->id();
  // The lease is handed on from `coordinator`, so callers that reach it through
  // `transactionCoordinator()` deal with the same keys. The pointer must not be null here.
  RecordArtifactTransactionCoordinator::Lease lease = co_await coordinator->beginRecordTransaction(id);
  co_return lease;
}

Task<void> FakeRecordDirectoryCoordinator::clearFailure(std::shared_ptr<Record>) {
  ++clearFailureCount;
  if (beginFailure) std::rethrow_exception(beginFailure);
  co_return;
}

}  // namespace korvello::testing
