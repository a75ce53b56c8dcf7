/*
 * Gives post-recording jobs their record from the store and leads their edits through the record
 * operations coordinator. An edit starts with beginEdit, may write through saveStatus, and ends in
 * finishEdit or is parked by holdForJobEnd. A parked lease waits in a map until takeHeldForJobEnd
 * removes it, and whoever takes it must then finish it. The maps of attempts and held leases have
 * no lock, so calls have to stay on the main actor.
 */
#include "records/post_recording_job_records.h"

#include <cassert>
#include <map>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "domain/transcription/local_post_recording_processor_error.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "platform/store/predicate.h"
#include "records/record.h"
#include "records/record_operation_coordinating.h"

namespace korvello {

void savePostRecordingFields(Record& record, PostRecordingStatus status, const std::optional<Uuid>& jobIdentity) {
  // The write goes through the record's own context, so the record must be attached to one.
  store::ModelContext* context = record.modelContext();
  assert(context != nullptr);
  store::Value identity = jobIdentity ? store::Value(jobIdentity->lowercaseString()) : store::Value();
  // Both attributes go in one call so that status and identity change together; completed with no
  // identity stores "completed" and an empty value.
  context->saveAttributes(record, {{Record::kPostRecordingStatusRawValue, std::string(rawValue(status))},
                                   {Record::kPostRecordingJobIdentityRawValue, identity}});
}

namespace {

[[noreturn]] void recordMissing() { throw LocalPostRecordingProcessorError::currentRecordMissing(); }

class StoredPostRecordingJobRecords final : public PostRecordingJobRecords {
public:
  StoredPostRecordingJobRecords(store::ModelContainer& container, std::shared_ptr<store::ModelContainer> shared,
                                std::shared_ptr<RecordOperationCoordinating> operations)
      : container_(container), sharedContainer_(std::move(shared)), operations_(std::move(operations)) {
    assert(operations_ && "the record directory coordinator is given");
  }

  std::shared_ptr<Record> jobRecord(const PostRecordingJobContext& context) const override {
    // Comes before the lookup so that a cancelled task reports cancellation, not a missing record.
    checkCancellation();
    store::FetchDescriptor descriptor;
    descriptor.predicate = store::Predicate::equal("id", store::Value(context.recordID));
    descriptor.fetchLimit = 1;
    auto records = container_.mainContext().fetch<Record>(descriptor);
    if (records.empty()) recordMissing();
    std::shared_ptr<Record> record = records.front();
    if (record->modelContext() == nullptr) recordMissing();
    if (record->postRecordingStatus() != PostRecordingStatus::pending) recordMissing();
    // Pending alone is not enough: a record since given to another job is pending too, and only
    // the identity tells them apart.
    if (record->postRecordingJobIdentity() != context.jobIdentity) recordMissing();
    if (context.recordingAttemptID) {
      // A recording's job acts only while its attempt is the registered one.
      auto registered = attempts_.find(context.recordID);
      // The whole context is compared, so after a second attempt registers for the same record,
      // the first attempt's job is turned away here.
      if (registered == attempts_.end() || registered->second != context) recordMissing();
    }
    return record;
  }

  void registerAttempt(const PostRecordingJobContext& context) override {
    attempts_.insert_or_assign(context.recordID, context);
  }
  void forgetAttempt(const Uuid& recordID) override { attempts_.erase(recordID); }

  Task<Lease> beginEdit(std::shared_ptr<Record> record) override {
    Lease lease = co_await operations_->beginRecordOperation(std::move(record));
    // The awaited call may resume elsewhere; the caller goes on to touch the record and the maps,
    // so it must continue on the main actor.
    co_await hopTo(MainActor::executor());
    co_return lease;
  }

  Task<void> finishEdit(Lease lease) override {
    co_await operations_->transactionCoordinator()->finishRecordTransaction(lease);
    co_await hopTo(MainActor::executor());
  }

  void saveStatus(Record& record, PostRecordingStatus status, const std::optional<Uuid>& jobIdentity) override {
    savePostRecordingFields(record, status, jobIdentity);
  }

  Task<void> holdForJobEnd(Uuid jobIdentity, Lease lease) override {
    // try_emplace leaves an existing entry alone: with lease A held for a job, handing in B keeps
    // A and falls through to finish B.
    if (held_.try_emplace(jobIdentity, lease).second) co_return;
    co_await finishEdit(lease);
  }

  std::optional<Lease> takeHeldForJobEnd(const Uuid& jobIdentity) override {
    auto held = held_.find(jobIdentity);
    if (held == held_.end()) return std::nullopt;
    // Copied out first, because erasing the entry destroys the lease it holds.
    Lease lease = held->second;
    held_.erase(held);
    return lease;
  }

  RecordFolderLease folderLease(const Record& record, Lease lease) const override {
    return RecordFolderLease{record, lease, operations_->transactionCoordinator()};
  }

private:
  store::ModelContainer& container_;
  const std::shared_ptr<store::ModelContainer> sharedContainer_;  // keeps `container_` alive when given shared
  const std::shared_ptr<RecordOperationCoordinating> operations_;
  // Main actor only.
  std::map<Uuid, PostRecordingJobContext> attempts_;
  std::map<Uuid, Lease> held_;
};

}  // namespace

std::shared_ptr<PostRecordingJobRecords> makePostRecordingJobRecords(
    store::ModelContainer& container, std::shared_ptr<RecordOperationCoordinating> operations) {
  return std::make_shared<StoredPostRecordingJobRecords>(container, nullptr, std::move(operations));
}

std::shared_ptr<PostRecordingJobRecords> makePostRecordingJobRecords(
    std::shared_ptr<store::ModelContainer> container, std::shared_ptr<RecordOperationCoordinating> operations) {
  // Moving the pointer does not move the container, so this reference stays valid while the new
  // object shares ownership; the pointer must not be null.
  store::ModelContainer& shared = *container;
  return std::make_shared<StoredPostRecordingJobRecords>(shared, std::move(container), std::move(operations));
}

}  // namespace korvello
