// The capture of a record's `RecordSummaryAutoTriggerSnapshot` when its
// post-recording job ends, the eligibility test of a record for an automatic
// summary, and the two readers of a record's text files, which the
// generator's automatic starts use again.
//
//   auto snapshot = RecordSummaryAutoTriggerCapture::capture(record, settings, true, std::nullopt);
//   auto text = RecordSummaryAutoTriggerCapture::readOptionalText(path, Reason::summaryUnavailable,
//                                                                Reason::summaryInvalidUTF8);
//
// A stored path is read only when it is present, not blank and begins with
// "/"; a "~" path is never expanded, so it reads as unavailable.
//
// Main actor: the capture runs there, and the reads are synchronous.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/durable_file_system.h"
#include "core/uuid.h"
#include "transcription/queue/record_summary_auto_trigger_snapshot.h"

namespace korvello {

class AppSettings;
class Record;

struct RecordSummaryAutoTriggerCapture {
  using InvalidReason = RecordSummaryAutoTriggerSnapshot::InvalidReason;

  // Why a reader failed.
  struct CaptureError {
    InvalidReason reason;
    friend bool operator==(const CaptureError&, const CaptureError&) = default;
  };

  // Never fails: a failed read becomes the snapshot's `invalidReason`. The
  // texts are read through `fileSystem`, as the readers below read them.
  static RecordSummaryAutoTriggerSnapshot capture(
      const Record& record, const AppSettings& settings, bool requiresCompletedPostProcessing,
      std::optional<Uuid> confirmedIncompleteJobID,
      DurableFileSystem& fileSystem = *DurableFileSystem::production());

  static bool isEligible(const Record& record, bool requiresCompletedPostProcessing,
                         const std::optional<Uuid>& confirmedIncompleteJobID);

  // No stored path reads as the empty text.
  [[nodiscard]] static std::expected<std::string, CaptureError> readOptionalText(
      const std::optional<std::string>& storedPath, InvalidReason unavailable, InvalidReason invalidUTF8,
      DurableFileSystem& fileSystem = *DurableFileSystem::production());
  // No stored path is `unavailable`.
  [[nodiscard]] static std::expected<std::string, CaptureError> readRequiredText(
      const std::optional<std::string>& storedPath, InvalidReason unavailable, InvalidReason invalidUTF8,
      DurableFileSystem& fileSystem = *DurableFileSystem::production());
};

}  // namespace korvello
