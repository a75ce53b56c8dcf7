/*
 * Keeps a stack of record leases for each record and shows the latest one when audio is published.
 * A begin pushes its lease after the directory coordinator has granted it, a publish reads the top
 * without taking it, and a finish pops it and hands it back. The stacks are shared by copies of
 * the dependencies and touched on the main actor, so they need no lock.
 */
#include "recording/session/recording_session_dependencies.h"

#include <map>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_operation_coordinating.h"

namespace korvello {

namespace {

class SystemDefaultMicrophoneSelection final : public MicrophoneSelectionReading {
public:
  MicrophoneSelection microphoneSelection() const override { return MicrophoneSelection::systemDefault(); }
};

}  // namespace

std::shared_ptr<MicrophoneSelectionReading> MicrophoneSelectionReading::systemDefault() {
  static const auto reading = std::make_shared<SystemDefaultMicrophoneSelection>();
  return reading;
}

// The leases a finish gives back, by record, the latest last: a record's
// transactions nest, so the last begun is the first finished.
struct RecordingSessionDependencies::HeldTransactions {
  struct Held {
    std::shared_ptr<RecordArtifactTransactionCoordinator> coordinator;
    RecordArtifactTransactionCoordinator::Lease lease;
  };
  std::map<Uuid, std::vector<Held>> byRecord;
};

std::shared_ptr<RecordingSessionDependencies::HeldTransactions> RecordingSessionDependencies::makeHeldTransactions() {
  return std::make_shared<HeldTransactions>();
}

Task<void> RecordingSessionDependencies::beginRecordTransaction(std::shared_ptr<Record> record) const {
  co_await hopTo(MainActor::executor());
  // The local share keeps the stacks alive across the waits below, after which no member of this
  // object is read.
  std::shared_ptr<HeldTransactions> held = held_;
  HeldTransactions::Held entry;
  if (!recordDirectoryCoordinator) co_return;
  std::shared_ptr<RecordOperationCoordinating> directory = recordDirectoryCoordinator;
  entry.coordinator = directory->transactionCoordinator();
  entry.lease = co_await directory->beginRecordOperation(record);
  co_await hopTo(MainActor::executor());
  // Reached only once the operation has begun, so an error from the call above leaves no entry
  // behind.
  held->byRecord[record->id()].push_back(std::move(entry));
}

Task<void> RecordingSessionDependencies::finishRecordTransaction(Uuid recordID) const {
  co_await hopTo(MainActor::executor());
  std::shared_ptr<HeldTransactions> held = held_;
  auto it = held->byRecord.find(recordID);
  if (it == held->byRecord.end() || it->second.empty()) co_return;
  // The entry leaves the stack before the wait below, so another finish that runs meanwhile cannot
  // give back the same lease. It is moved out before the erase, which would destroy it.
  HeldTransactions::Held entry = std::move(it->second.back());
  it->second.pop_back();
  if (it->second.empty()) held->byRecord.erase(it);
  if (entry.coordinator) co_await entry.coordinator->finishRecordTransaction(entry.lease);
  co_await hopTo(MainActor::executor());
}

PublishedRecordFile RecordingSessionDependencies::publishAudio(const Record& record, const std::string& staged,
                                                               const std::string& destination,
                                                               const RecordFilePublication& publication) const {
  // A plain lookup adds no empty stack for a record without a transaction; such a record is
  // published without a lease.
  auto it = held_->byRecord.find(record.id());
  if (it == held_->byRecord.end() || it->second.empty() || !it->second.back().coordinator) {
    return audioPublisher.publish(staged, destination, publication);
  }
  const HeldTransactions::Held& entry = it->second.back();
  return audioPublisher.publish(staged, destination, RecordFolderLease{record, entry.lease, entry.coordinator},
                                publication);
}

}  // namespace korvello
