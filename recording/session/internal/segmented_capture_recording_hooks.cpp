/*
 * Runs a segmented capture's work on its segment store inside the record's transaction. Each
 * transaction method wraps its work in a body and passes it to one shared function, which takes
 * the record's lease, reads the artifact path, runs the body and finishes the lease. Because the
 * path is read under the lease, each call works where the record is at that moment. The segments
 * root is looked up separately, without a lease. The objects handed out hold the record weakly, so
 * they do not keep it alive.
 */
#include "recording/session/internal/segmented_capture_recording_hooks.h"

#include <exception>
#include <optional>
#include <utility>

#include "audio/segmented_capture/segmented_capture_segment_store.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/reserved_names.h"
#include "records/directory/record_directory_coordinator_error.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_operation_coordinating.h"
#include "recording/session/internal/audio_preparation_failure_message.h"

namespace korvello {
namespace {

using Manifest = SegmentedCaptureSegmentManifest;
using OpenedSources =
    std::pair<std::shared_ptr<SegmentedCaptureSegmentStore>, std::shared_ptr<SegmentedCaptureOpenPreparation>>;

// Passed by value into each coroutine, so a running hook does not depend on the object that
// started it.
struct SegmentHookTarget {
  std::weak_ptr<Record> record;
  std::weak_ptr<RecordOperationCoordinating> directory;
  // The directory coordinator's own, for the hooks that run once it is gone
  // (the application shutting down): they still take the record's key.
  std::shared_ptr<RecordArtifactTransactionCoordinator> transactions;
};

// Runs `body` with the record and its current artifact path while the
// record's transaction is held; the transaction is finished whatever the
// body does.
template <class T, class Body>
Task<T> inSegmentHookTransaction(SegmentHookTarget target, Body body) {
  co_await hopTo(MainActor::executor());
  // From here `record` keeps the record alive until the transaction has been finished.
  std::shared_ptr<Record> record = target.record.lock();
  if (!record) throw RecordDirectoryCoordinatorError(RecordDirectoryCoordinatorError::Case::recordNotAttached);
  // Without a coordinator nothing here could finish a lease, so the call ends as cancelled before
  // taking one.
  if (!target.transactions) throw CancellationError();
  const std::shared_ptr<RecordArtifactTransactionCoordinator> finisher = target.transactions;
  RecordArtifactTransactionCoordinator::Lease lease;
  // While the directory lives, the lease comes from it; afterwards it comes straight from the
  // coordinator under the record's identifier. Both kinds are finished by `finisher`.
  if (std::shared_ptr<RecordOperationCoordinating> directory = target.directory.lock()) {
    lease = co_await directory->beginRecordOperation(record);
  } else {
    lease = co_await finisher->beginRecordTransaction(record->id());
  }
  co_await hopTo(MainActor::executor());
  std::optional<T> result;
  // The failure is kept and not handled in place, because finishing the lease needs `co_await`,
  // which C++ does not allow inside a catch block.
  std::exception_ptr failure;
  try {
    // Read only now, since a path read before waiting for the lease could be out of date. A
    // missing or empty path throws inside the try, so the lease is still finished.
    const std::optional<std::string> artifactPath = fileSystemPathOf(record->audioPreparationArtifactPath());
    if (!artifactPath || artifactPath->empty()) throw segmentedCaptureArtifactsUnavailable();
    result = co_await body(record, *artifactPath);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await hopTo(MainActor::executor());
  co_await finisher->finishRecordTransaction(lease);
  co_await hopTo(MainActor::executor());
  // Rethrown only after the lease is finished. Past this line the body has returned, so `result`
  // holds a value.
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

// Coroutine rule: named await, for the bodies.
Task<Manifest> commitLiveSegment(SegmentHookTarget target, SegmentedCaptureSegmentStore* store, FileURL liveFile,
                             SegmentedCaptureManifestSegment segment, RecordingRuntimeToken token) {
  // A coroutine lambda reaches its captures through the lambda object. The shared function holds
  // that object as its own parameter until the body is done, so the captures outlast each
  // suspension. `store` is a bare pointer: its owner must keep it alive until the task ends.
  auto body = [store, liveFile = std::move(liveFile), segment = std::move(segment), token](
                  std::shared_ptr<Record> record, std::string artifactPath) -> Task<Manifest> {
    const Uuid recordID = record->id();
    co_return co_await store->commitLiveSegment(segment, liveFile, recordID, token.value, artifactPath);
  };
  co_return co_await inSegmentHookTransaction<Manifest>(std::move(target), std::move(body));
}

Task<OpenedSources> openSources(SegmentHookTarget target, FileURL stagingRoot) {
  auto body = [stagingRoot = std::move(stagingRoot)](std::shared_ptr<Record> record,
                                                     std::string artifactPath) -> Task<OpenedSources> {
    SegmentedCaptureSegmentStore::Options options;
    options.stagingRoot = stagingRoot;
    // The store is rooted in the folder that holds the artifact, so a new one is made for each
    // call from the path just read.
    auto store =
        std::make_shared<SegmentedCaptureSegmentStore>(FileURL::directory(parentPath(artifactPath)), std::move(options));
    const Uuid recordID = record->id();
    // The manifest is marked as preparing before the sources are opened, under the same lease. If
    // that update throws, nothing is opened.
    const std::optional<std::string> noDiagnostic;
    (void)co_await store->updateManifest(SegmentedCaptureManifestStatus::preparing, noDiagnostic, recordID,
                                         artifactPath);
    SegmentedCaptureOpenPreparation opened =
        co_await store->openPreparation(artifactPath, recordID, AudioRecordingEngineID::segmentedCapture);
    co_return OpenedSources{store, std::make_shared<SegmentedCaptureOpenPreparation>(opened)};
  };
  co_return co_await inSegmentHookTransaction<OpenedSources>(std::move(target), std::move(body));
}

Task<Manifest> updateStatus(SegmentHookTarget target, SegmentedCaptureManifestStatus status,
                            std::optional<std::string> diagnostic) {
  auto body = [status, diagnostic = std::move(diagnostic)](std::shared_ptr<Record> record,
                                                           std::string artifactPath) -> Task<Manifest> {
    // Made without a staging root, unlike the store in `openSources`.
    auto store = std::make_shared<SegmentedCaptureSegmentStore>(FileURL::directory(parentPath(artifactPath)));
    const Uuid recordID = record->id();
    co_return co_await store->updateManifest(status, diagnostic, recordID, artifactPath);
  };
  co_return co_await inSegmentHookTransaction<Manifest>(std::move(target), std::move(body));
}

// The record's current segments root; holds the record weakly.
class RecordSegmentsRoot final : public SegmentedCaptureSegmentsRootProviding {
public:
  RecordSegmentsRoot(const std::shared_ptr<Record>& record, FileURL capturedRoot)
      : record_(record), capturedRoot_(std::move(capturedRoot)) {}

  // Worked out anew on each call, so it follows a record whose file has moved: a record file
  // /r/a/x gives the segments folder inside /r/a. The captured root is the answer once the record
  // is gone or has no file path.
  FileURL currentSegmentsRoot() const override {
    if (std::shared_ptr<Record> current = record_.lock()) {
      const std::optional<std::string> recordFile = fileSystemPathOf(current->recordFilePath());
      if (recordFile && !recordFile->empty()) {
        const FileURL folder = FileURL::file(*recordFile).deletingLastPathComponent();
        return folder.appending(reserved_names::segmentedCaptureSegments, true);
      }
    }
    return capturedRoot_;
  }

private:
  const std::weak_ptr<Record> record_;
  const FileURL capturedRoot_;
};

// The record's segment directory changed inside its transaction.
class RecordSegmentTransactions final : public SegmentedCaptureSegmentTransactions {
public:
  RecordSegmentTransactions(SegmentHookTarget target, RecordingRuntimeToken runtimeToken, FileURL stagingRoot)
      : target_(std::move(target)), runtimeToken_(runtimeToken), stagingRoot_(std::move(stagingRoot)) {}

  Task<Manifest> commitSegment(SegmentedCaptureSegmentStore& store, const FileURL& segmentFile,
                               const SegmentedCaptureManifestSegment& segment) override {
    // The references are copied into the coroutine's by-value parameters during this call, so the
    // caller's file and segment need not outlive it; the store must.
    return commitLiveSegment(target_, &store, segmentFile, segment, runtimeToken_);
  }
  Task<OpenedSources> openPreparationSources() override { return openSources(target_, stagingRoot_); }
  Task<Manifest> updateManifestStatus(SegmentedCaptureManifestStatus status,
                                      const std::optional<std::string>& message) override {
    return updateStatus(target_, status, message);
  }

private:
  const SegmentHookTarget target_;
  const RecordingRuntimeToken runtimeToken_;
  const FileURL stagingRoot_;
};

}  // namespace

std::shared_ptr<SegmentedCaptureSegmentsRootProviding> segmentedCaptureSegmentsRootProvider(
    const std::shared_ptr<Record>& record, FileURL capturedRoot) {
  return std::make_shared<RecordSegmentsRoot>(record, std::move(capturedRoot));
}

std::shared_ptr<SegmentedCaptureSegmentTransactions> segmentedCaptureSegmentTransactions(
    const std::shared_ptr<Record>& record, const std::shared_ptr<RecordOperationCoordinating>& directory,
    RecordingRuntimeToken runtimeToken, FileURL recordingStagingRoot) {
  // Fetched while the directory is at hand, because the target holds the directory only weakly.
  // With no directory this is null, and each transaction on a living record then ends in
  // `CancellationError`.
  std::shared_ptr<RecordArtifactTransactionCoordinator> transactions =
      directory ? directory->transactionCoordinator() : nullptr;
  return std::make_shared<RecordSegmentTransactions>(SegmentHookTarget{record, directory, std::move(transactions)},
                                                     runtimeToken, std::move(recordingStagingRoot));
}

}  // namespace korvello
