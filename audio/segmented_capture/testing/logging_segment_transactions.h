// Test support: segment directory changes made straight on a store, each
// logged first ("hook commit <file>", "hook open", "hook status <status>");
// a status update can be made to fail after it was logged.
//
// Main actor only, like the runtime's calls. Ownership rule: shares the
// store and the log.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "audio/runtime/segmented_capture_segment_transactions.h"
#include "audio/runtime/testing/fake_recording_parts.h"
#include "audio/segmented_capture/segmented_capture_segment_store.h"
#include "core/uuid.h"

namespace korvello::testing {

class LoggingSegmentTransactions final : public SegmentedCaptureSegmentTransactions {
public:
  // `directory`: the record's segment directory inside `store`.
  LoggingSegmentTransactions(std::shared_ptr<SegmentedCaptureSegmentStore> store, Uuid recordID, Uuid attemptID,
                             std::string directory, std::shared_ptr<CallLog> log);

  Task<SegmentedCaptureSegmentManifest> commitSegment(SegmentedCaptureSegmentStore& store,
                                                      const FileURL& segmentFile,
                                                      const SegmentedCaptureManifestSegment& segment) override;
  Task<OpenedSources> openPreparationSources() override;
  Task<SegmentedCaptureSegmentManifest> updateManifestStatus(SegmentedCaptureManifestStatus status,
                                                             const std::optional<std::string>& message) override;

  // Every later status update throws it.
  void failStatusUpdatesWith(std::exception_ptr error) { statusFailure_ = std::move(error); }

private:
  const std::shared_ptr<SegmentedCaptureSegmentStore> store_;
  const Uuid recordID_;
  const Uuid attemptID_;
  const std::string directory_;
  const std::shared_ptr<CallLog> log_;
  std::exception_ptr statusFailure_;
};

}  // namespace korvello::testing
