// A record directory coordinator for tests: records every folder command it
// receives and fails with a given error on request; record operations take
// the record's key on its own transaction coordinator.
// Main actor only, like the real one.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/directory/record_directory_coordinating.h"

namespace korvello::testing {

class FakeRecordDirectoryCoordinator final : public RecordDirectoryCoordinating {
public:
  struct Call {
    std::string operation;  // "createFolder", "renameFolder" or "moveItem"
    std::string name;
    std::optional<Uuid> parentID;
    std::shared_ptr<Record> record;
    std::shared_ptr<RecordFolder> folder;
    bool expandsDestination = false;
    store::ModelContext* context = nullptr;
  };

  // One whose record operations take their keys on `transactions`.
  static std::shared_ptr<FakeRecordDirectoryCoordinator> over(
      std::shared_ptr<RecordArtifactTransactionCoordinator> transactions) {
    auto directory = std::make_shared<FakeRecordDirectoryCoordinator>();
    directory->coordinator = std::move(transactions);
    return directory;
  }

  std::vector<Call> calls;
  // Thrown by the next command, after it was recorded.
  std::exception_ptr failure;
  // Record operations begin their transaction here.
  std::shared_ptr<RecordArtifactTransactionCoordinator> coordinator =
      std::make_shared<RecordArtifactTransactionCoordinator>();
  // Thrown by every `beginRecordOperation` while set (a refused start).
  std::exception_ptr beginFailure;
  int beginRecordOperationCount = 0;
  // Clearings of a failure; refused like a start while `beginFailure` is set.
  int clearFailureCount = 0;

  // Returns a folder made of the call's values, not stored anywhere.
  Task<std::shared_ptr<RecordFolder>> createFolder(std::string name, std::optional<Uuid> parentID, std::shared_ptr<Record> moving,
                          store::ModelContext& context) override;
  Task<void> renameFolder(std::shared_ptr<RecordFolder> folder, std::string name) override;
  Task<void> moveItem(std::shared_ptr<Record> record, std::shared_ptr<RecordFolder> folder,
                      bool expandsDestination) override;
  Task<RecordArtifactTransactionCoordinator::Lease> beginRecordOperation(std::shared_ptr<Record> record) override;
  Task<void> clearFailure(std::shared_ptr<Record> record) override;
  std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator() const override {
    return coordinator;
  }

private:
  void failIfAsked();
};

}  // namespace korvello::testing
