/*
 * Forwards segment commits, preparation opening and manifest status changes to a segment store,
 * putting a line in a shared call log before each one. Because the line comes first, an operation
 * that then fails still shows in the log, in its order among the other logged calls.
 */
#include "audio/segmented_capture/testing/logging_segment_transactions.h"

#include <utility>

#include "audio/segmented_capture/segmented_capture_segment_manifest.h"
#include "domain/languages/audio_recording_engine_id.h"

namespace korvello::testing {

LoggingSegmentTransactions::LoggingSegmentTransactions(std::shared_ptr<SegmentedCaptureSegmentStore> store,
                                                       Uuid recordID, Uuid attemptID, std::string directory,
                                                       std::shared_ptr<CallLog> log)
    : store_(std::move(store)), recordID_(recordID), attemptID_(attemptID), directory_(std::move(directory)),
      log_(std::move(log)) {}

Task<SegmentedCaptureSegmentManifest> LoggingSegmentTransactions::commitSegment(
    SegmentedCaptureSegmentStore& store, const FileURL& segmentFile,
    const SegmentedCaptureManifestSegment& segment) {
  log_->add("hook commit " + segment.relativeFileName);
  // Commits to the store passed in, while the other two operations use `store_`. The reference
  // parameters are not copied into the coroutine, so the caller keeps them alive until the task
  // ends.
  co_return co_await store.commitLiveSegment(segment, segmentFile, recordID_, attemptID_, directory_);
}

Task<SegmentedCaptureSegmentTransactions::OpenedSources> LoggingSegmentTransactions::openPreparationSources() {
  log_->add("hook open");
  SegmentedCaptureOpenPreparation opened =
      co_await store_->openPreparation(directory_, recordID_, AudioRecordingEngineID::segmentedCapture);
  co_return OpenedSources{store_, std::make_shared<SegmentedCaptureOpenPreparation>(opened)};
}

Task<SegmentedCaptureSegmentManifest> LoggingSegmentTransactions::updateManifestStatus(
    SegmentedCaptureManifestStatus status, const std::optional<std::string>& message) {
  log_->add("hook status " + std::string(rawValue(status)));
  // Throws before the store is reached, so a scripted failure leaves the manifest unchanged by
  // this call.
  if (statusFailure_) std::rethrow_exception(statusFailure_);
  co_return co_await store_->updateManifest(status, message, recordID_, directory_);
}

}  // namespace korvello::testing
