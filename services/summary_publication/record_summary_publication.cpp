/*
 * Publishes a summary's text for a record and marks the record as having one, as a single
 * transaction. publish starts run on the main actor, and run holds a lease for the record while
 * writeArtifacts works. The files are published first, then the flag is set and the model saved;
 * success commits the publication, and a failure rolls it back. failure() later turns the
 * exception that came out into a reason and the text that goes with it.
 */
#include "services/summary_publication/record_summary_publication.h"

#include <fmt/format.h>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "records/files/record_markdown_metadata.h"
#include "core/text/text_trimming.h"

namespace korvello {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a case added
// later. The last return covers values outside the enum.
const char* caseName(RecordSummaryPersistenceError::Case c) {
  switch (c) {
    case RecordSummaryPersistenceError::Case::artifactRollbackFailed: return "artifactRollbackFailed";
    case RecordSummaryPersistenceError::Case::recordNotAttached: return "recordNotAttached";
    case RecordSummaryPersistenceError::Case::modelSaveFailed: return "modelSaveFailed";
  }
  return "unknown";
}

// A path that is unset, blank or not absolute is reported as a record that is not attached.
std::string requireLocation(const std::optional<std::string>& storedPath) {
  std::optional<std::string> location = summaryFileLocation(storedPath);
  if (!location) throw RecordSummaryPersistenceError::recordNotAttached();
  return *location;
}

// The backups of a failed rollback, as the persistence error reports them.
RecordSummaryPersistenceError rollbackFailure(std::exception_ptr error) {
  // Rethrowing is the way to learn the type behind an exception_ptr, which must not be null here.
  // An error of another type carries no backup list, so the result has an empty one.
  try {
    std::rethrow_exception(error);
  } catch (const SummaryArtifactPublisherError& e) {
    return RecordSummaryPersistenceError::artifactRollbackFailed(e.recoverableBackupURLs());
  } catch (...) {
    return RecordSummaryPersistenceError::artifactRollbackFailed({});
  }
}

}  // namespace

// The base class is initialized first, so the message is built from urls before the list is moved
// into urls_. Two backups "/a" and "/b" give "artifactRollbackFailed: /a, /b"; an empty list gives
// the bare case name.
RecordSummaryPersistenceError::RecordSummaryPersistenceError(Case c, std::vector<std::string> urls)
    : Error("RecordSummaryPersistenceError", static_cast<int>(c),
            urls.empty() ? std::string(caseName(c)) : fmt::format("{}: {}", caseName(c), fmt::join(urls, ", "))),
      case_(c),
      urls_(std::move(urls)) {}

RecordSummaryPersistenceError RecordSummaryPersistenceError::artifactRollbackFailed(std::vector<std::string> urls) {
  return RecordSummaryPersistenceError(Case::artifactRollbackFailed, std::move(urls));
}
RecordSummaryPersistenceError RecordSummaryPersistenceError::recordNotAttached() {
  return RecordSummaryPersistenceError(Case::recordNotAttached, {});
}
RecordSummaryPersistenceError RecordSummaryPersistenceError::modelSaveFailed() {
  return RecordSummaryPersistenceError(Case::modelSaveFailed, {});
}

std::optional<std::string> summaryFileLocation(const std::optional<std::string>& storedPath) {
  // The blank test has to come before front(), which is undefined on an empty string. Nothing is
  // trimmed, so a path with a leading space is refused by the next test.
  if (!storedPath || isBlankText(*storedPath)) return std::nullopt;
  // Only "/" is absolute here: a "~" path would be taken literally by every
  // file call and write below a directory named "~".
  if (storedPath->front() != '/') return std::nullopt;
  return *storedPath;
}

RecordSummaryPublication::RecordSummaryPublication(
    std::shared_ptr<SummaryArtifactPublishing> artifactPublisher,
    std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator,
    std::shared_ptr<RecordOperationCoordinating> recordDirectoryCoordinator, ModelSaver modelSaver)
    : artifactPublisher_(std::move(artifactPublisher)),
      transactionCoordinator_(std::move(transactionCoordinator)),
      recordDirectoryCoordinator_(std::move(recordDirectoryCoordinator)),
      modelSaver_(std::move(modelSaver)) {}

Task<void> RecordSummaryPublication::publish(std::string text, std::shared_ptr<Record> record) const {
  // The task works on its own copies of this object, the text and the record, so it does not
  // depend on the publication living on. run takes them by value for the same reason: a coroutine
  // would otherwise keep references into the lambda.
  RecordSummaryPublication copy = *this;
  TaskHandle<void> handle = spawn(TaskPriority::medium, MainActor::executor(),
                                  [copy, text, record] { return run(copy, text, record); });
  Task<void> ending = handle.value();
  co_await std::move(ending);
}

Task<void> RecordSummaryPublication::run(RecordSummaryPublication publication, std::string text,
                                         std::shared_ptr<Record> record) {
  using Lease = RecordArtifactTransactionCoordinator::Lease;
  Lease lease;
  std::shared_ptr<RecordArtifactTransactionCoordinator> coordinator = publication.transactionCoordinator_;
  if (publication.recordDirectoryCoordinator_) {
    Task<Lease> beginning = publication.recordDirectoryCoordinator_->beginRecordOperation(record);
    // If beginning fails, the exception leaves run at once, as there is no lease to finish yet.
    lease = co_await std::move(beginning);
    // The lease must be finished by the coordinator that belongs to it, so the one passed to the
    // constructor is replaced here.
    coordinator = publication.recordDirectoryCoordinator_->transactionCoordinator();
  } else {
    Task<Lease> beginning = coordinator->beginRecordTransaction(record->id());
    lease = co_await std::move(beginning);
  }
  // The exception is held because co_await is not allowed inside a catch handler. The lease is
  // thus finished after success and failure alike, before the error goes on.
  std::exception_ptr failure;
  try {
    Task<void> writing = publication.writeArtifacts(std::move(text), record);
    co_await std::move(writing);
  } catch (...) {
    failure = std::current_exception();
  }
  Task<void> finishing = coordinator->finishRecordTransaction(lease);
  co_await std::move(finishing);
  if (failure) std::rethrow_exception(failure);
}

Task<void> RecordSummaryPublication::writeArtifacts(std::string text, std::shared_ptr<Record> record) const {
  co_await hopTo(MainActor::executor());
  RecordSummaryArtifactSnapshot snapshot;
  // The paths are checked before anything is published, so a bad one leaves the files untouched.
  snapshot.summaryURL = FileURL::file(requireLocation(fileSystemPathOf(record->summaryFilePath())));
  snapshot.recordURL = FileURL::file(requireLocation(fileSystemPathOf(record->recordFilePath())));
  snapshot.transcriptURL = FileURL::file(requireLocation(fileSystemPathOf(record->transcriptFilePath())));
  // A record may have no notes path, but one that is present must be absolute like the others.
  if (std::optional<std::string> notes = fileSystemPathOf(record->notesFilePath())) snapshot.notesURL = FileURL::file(requireLocation(notes));
  snapshot.title = record->title();
  snapshot.metadata = RecordMarkdownMetadata(*record, record->hasSummary());

  Task<std::shared_ptr<SummaryArtifactPublication>> publishing =
      artifactPublisher_->publishSummary(std::move(text), std::move(snapshot));
  std::shared_ptr<SummaryArtifactPublication> publication = co_await std::move(publishing);

  std::exception_ptr rollbackError;
  bool rolledBack = false;
  std::optional<RecordSummaryPersistenceError> error;
  store::ModelContext* context = record->modelContext();
  // Taken before the flag changes: if saving a second summary fails, the flag goes back to true,
  // not to false.
  bool previousHasSummary = record->hasSummary();
  // Checked after the wait, since the record can be deleted or detached while the publisher is
  // working.
  if (context == nullptr || record->isDeleted()) {
    error = RecordSummaryPersistenceError::recordNotAttached();
  } else {
    // The flag has to be set before the save in order to be part of it. When the save throws, the
    // record in memory gets its earlier value back.
    record->setHasSummary(true);
    try {
      modelSaver_(*context);
    } catch (...) {
      record->setHasSummary(previousHasSummary);
      error = RecordSummaryPersistenceError::modelSaveFailed();
    }
  }
  if (error) {
    // Runs outside the handler above, where waiting for the rollback would not compile.
    try {
      Task<void> rollingBack = publication->rollback();
      co_await std::move(rollingBack);
      rolledBack = true;
    } catch (...) {
      rollbackError = std::current_exception();
    }
    // A failed rollback takes the place of the first error, because its backup paths are what is
    // needed to recover the files.
    if (!rolledBack) throw rollbackFailure(rollbackError);
    throw *error;
  }
  // Reached only once the model is saved; until then the publication can still be rolled back.
  Task<void> committing = publication->commit();
  co_await std::move(committing);
}

// The new text is returned when a rollback failed, and the existing summary in the other cases.
// The error must not be null, as it is rethrown to find its type.
RecordSummaryPublication::Failure RecordSummaryPublication::failure(std::exception_ptr error, std::string text,
                                                                    std::string existingSummary) {
  try {
    std::rethrow_exception(error);
  } catch (const RecordSummaryPersistenceError& e) {
    // Other persistence errors, such as modelSaveFailed, leave the handler and get the general
    // reason at the end.
    if (e.errorCase() == RecordSummaryPersistenceError::Case::artifactRollbackFailed) {
      return Failure{SummaryFailureReason::persistenceRollback(e.backupURLs()), std::move(text)};
    }
  } catch (const SummaryArtifactPublisherError& e) {
    // An error thrown by the publisher itself also arrives here, since writeArtifacts does not
    // catch what publishSummary throws.
    return Failure{SummaryFailureReason::persistenceRollback(e.recoverableBackupURLs()), std::move(text)};
  } catch (...) {
  }
  return Failure{SummaryFailureReason::of(SummaryFailureReason::Case::persistence), std::move(existingSummary)};
}

}  // namespace korvello
