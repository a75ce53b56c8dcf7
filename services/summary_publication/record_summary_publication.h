// The publication of a generated summary (complete, or partial after a
// cancellation or a service error) as the record's summary: inside the
// record's transaction it replaces the summary file and the record file
// through the artifact publisher, sets the record's summary flag, saves the
// model and then commits the replaced files or restores them.
//
// Stored paths give a file location only when present, not blank, and
// absolute: beginning with "/" (a "~" path is refused, never expanded).
//
// Main actor: record and model access run there; the publisher call runs on
// the publisher's actor. `publish` runs its work in an unstructured task
// that it awaits, so cancelling the caller does not cut a publication short.
// Ownership: the collaborators are shared; the directory coordinator may be
// null (then the transaction coordinator is used directly).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/error.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_operation_coordinating.h"
#include "records/artifacts/summary_artifact_publisher.h"
#include "services/summary_publication/summary_failure_reason.h"

namespace korvello {

class RecordSummaryPersistenceError : public Error {
public:
  enum class Case { artifactRollbackFailed = 0, recordNotAttached = 1, modelSaveFailed = 2 };

  static RecordSummaryPersistenceError artifactRollbackFailed(std::vector<std::string> backupURLs);
  static RecordSummaryPersistenceError recordNotAttached();
  static RecordSummaryPersistenceError modelSaveFailed();

  Case errorCase() const { return case_; }
  // The backups still holding former contents (`artifactRollbackFailed`).
  const std::vector<std::string>& backupURLs() const { return urls_; }

private:
  RecordSummaryPersistenceError(Case c, std::vector<std::string> urls);
  Case case_;
  std::vector<std::string> urls_;
};

// The file location of a stored path, or none (see the rule above).
std::optional<std::string> summaryFileLocation(const std::optional<std::string>& storedPath);

class RecordSummaryPublication {
public:
  // Saves the model context; may throw.
  using ModelSaver = std::function<void(store::ModelContext& context)>;

  // The reason and the text that a failed publication leaves in the state.
  struct Failure {
    SummaryFailureReason reason;
    std::string text;
    friend bool operator==(const Failure&, const Failure&) = default;
  };

  RecordSummaryPublication(std::shared_ptr<SummaryArtifactPublishing> artifactPublisher,
                           std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator,
                           std::shared_ptr<RecordOperationCoordinating> recordDirectoryCoordinator,
                           ModelSaver modelSaver);

  // Publishes `text` as the record's summary; throws the publication's error.
  Task<void> publish(std::string text, std::shared_ptr<Record> record) const;

  // The failure for an error of `publish`: a failed restore keeps the text
  // that was being published, any other error the caller's existing summary.
  static Failure failure(std::exception_ptr error, std::string text, std::string existingSummary);

private:
  static Task<void> run(RecordSummaryPublication publication, std::string text, std::shared_ptr<Record> record);
  Task<void> writeArtifacts(std::string text, std::shared_ptr<Record> record) const;

  std::shared_ptr<SummaryArtifactPublishing> artifactPublisher_;
  std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator_;
  std::shared_ptr<RecordOperationCoordinating> recordDirectoryCoordinator_;
  ModelSaver modelSaver_;
};

}  // namespace korvello
