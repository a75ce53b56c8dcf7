/*
 * Decides at the end of a record's job whether an automatic summary is due, and freezes what it
 * would be made from. `capture` goes from the cheap checks to the file reads and returns at the
 * first answer: a prompt without texts when no summary is due, a reason when a read failed, or the
 * full request. The readers turn failures into values, and the generator uses them and
 * `isEligible` again when it starts, since the record may have changed by then.
 */
#include "services/summaries/record_summary_auto_trigger_capture.h"

#include "core/durable_write.h"
#include "core/text/text.h"
#include "core/text/text_trimming.h"
#include "domain/settings/app_settings.h"
#include "domain/settings/app_strings.h"
#include "records/record.h"
#include "services/summary_publication/record_summary_publication.h"

namespace korvello {

namespace {

using CaptureInvalidReason = RecordSummaryAutoTriggerSnapshot::InvalidReason;

// A path without a usable location and a read that throws both give `unavailable`; `invalidUTF8`
// means that the bytes were read but are not text. An empty file is a success with empty text.
std::expected<std::string, RecordSummaryAutoTriggerCapture::CaptureError> readStoredText(
    DurableFileSystem& fileSystem, const std::string& storedPath, CaptureInvalidReason unavailable,
    CaptureInvalidReason invalidUTF8) {
  // The publication's rule, so that what is read here is what a summary
  // would be written to.
  std::optional<std::string> location = summaryFileLocation(storedPath);
  if (!location) return std::unexpected(RecordSummaryAutoTriggerCapture::CaptureError{unavailable});
  std::string bytes;
  try {
    bytes = readFileContents(fileSystem, FileURL::file(*location));
  } catch (...) {
    return std::unexpected(RecordSummaryAutoTriggerCapture::CaptureError{unavailable});
  }
  if (!text::isValidUtf8(bytes)) return std::unexpected(RecordSummaryAutoTriggerCapture::CaptureError{invalidUTF8});
  return bytes;
}

}  // namespace

// A confirmed incomplete job takes precedence over `requiresCompletedPostProcessing`: the record
// must then have failed, and with that very job, so a record whose job was since replaced by
// another is refused.
bool RecordSummaryAutoTriggerCapture::isEligible(const Record& record, bool requiresCompletedPostProcessing,
                                                 const std::optional<Uuid>& confirmedIncompleteJobID) {
  const bool local = record.transcriptionMode() != RecordTranscriptionMode::cloud;
  if (confirmedIncompleteJobID) {
    return local && record.postRecordingStatus() == PostRecordingStatus::failed &&
           record.postRecordingJobIdentity() == confirmedIncompleteJobID;
  }
  // Without the requirement a cloud record is eligible too; with it, only a local record whose job
  // completed.
  if (!requiresCompletedPostProcessing) return true;
  return local && record.postRecordingStatus() == PostRecordingStatus::completed;
}

std::expected<std::string, RecordSummaryAutoTriggerCapture::CaptureError>
RecordSummaryAutoTriggerCapture::readOptionalText(const std::optional<std::string>& storedPath,
                                                  InvalidReason unavailable, InvalidReason invalidUTF8,
                                                  DurableFileSystem& fileSystem) {
  // Only an absent path reads as empty. A path that is present but blank or relative goes on to
  // the reader and fails as unavailable.
  if (!storedPath) return std::string();
  return readStoredText(fileSystem, *storedPath, unavailable, invalidUTF8);
}

std::expected<std::string, RecordSummaryAutoTriggerCapture::CaptureError>
RecordSummaryAutoTriggerCapture::readRequiredText(const std::optional<std::string>& storedPath,
                                                  InvalidReason unavailable, InvalidReason invalidUTF8,
                                                  DurableFileSystem& fileSystem) {
  if (!storedPath) return std::unexpected(CaptureError{unavailable});
  return readStoredText(fileSystem, *storedPath, unavailable, invalidUTF8);
}

// The texts are copied into the snapshot, so later edits of the files do not reach the request
// made here.
RecordSummaryAutoTriggerSnapshot RecordSummaryAutoTriggerCapture::capture(const Record& record,
                                                                          const AppSettings& settings,
                                                                          bool requiresCompletedPostProcessing,
                                                                          std::optional<Uuid> confirmedIncompleteJobID,
                                                                          DurableFileSystem& fileSystem) {
  RecordSummaryAutoTriggerSnapshot snapshot;
  // The identity of the event, not of the record: two captures of one record count as two events
  // when the generator looks for those already handled.
  snapshot.id = Uuid::random();
  snapshot.recordID = record.id();
  snapshot.requiresCompletedPostProcessing = requiresCompletedPostProcessing;
  snapshot.confirmedIncompleteJobID = confirmedIncompleteJobID;
  snapshot.isAutogenerationEnabled = settings.isSummaryAutogenerationEnabled();
  snapshot.isConfigured = true;
  // Resolved now, so a later change of the interface language leaves this event's prompt as it is.
  const std::string systemPrompt =
      AppStrings(settings.interfaceLanguage()).text(StringKey::defaultMeetingSummaryPrompt);
  // The generator does not start on a blank transcript, so this request cannot lead to a summary.
  const SummaryStreamingRequest promptOnly{"", "", systemPrompt};

  // No file is read when the record's own state already rules the summary out, so an unreadable
  // file cannot turn a skip into a failure.
  if (!snapshot.isAutogenerationEnabled || record.hasSummary() ||
      !isEligible(record, requiresCompletedPostProcessing, confirmedIncompleteJobID)) {
    snapshot.providerRequest = promptOnly;
    return snapshot;
  }
  auto summary =
      readOptionalText(fileSystemPathOf(record.summaryFilePath()), InvalidReason::summaryUnavailable,
                       InvalidReason::summaryInvalidUTF8, fileSystem);
  if (!summary) {
    snapshot.invalidReason = summary.error().reason;
    return snapshot;
  }
  // Kept before the blank test, so that a later transcript or notes failure still carries the text
  // found, even if it is only whitespace.
  snapshot.existingSummary = *summary;
  if (!isBlankText(*summary)) {
    snapshot.providerRequest = promptOnly;
    return snapshot;
  }
  auto transcript = readRequiredText(fileSystemPathOf(record.transcriptFilePath()),
                                     InvalidReason::transcriptUnavailable,
                                     InvalidReason::transcriptInvalidUTF8, fileSystem);
  if (!transcript) {
    snapshot.invalidReason = transcript.error().reason;
    return snapshot;
  }
  std::string notes;
  // With a blank transcript the notes are not read: nothing will be summarized, and an unreadable
  // notes file must not be reported as the reason.
  if (!isBlankText(*transcript)) {
    auto read =
        readOptionalText(fileSystemPathOf(record.notesFilePath()), InvalidReason::notesUnavailable,
                         InvalidReason::notesInvalidUTF8, fileSystem);
    if (!read) {
      snapshot.invalidReason = read.error().reason;
      return snapshot;
    }
    notes = std::move(*read);
  }
  // Has to come before the next line, which moves the transcript away.
  snapshot.isEligibleAtCompletion = !isBlankText(*transcript);
  snapshot.providerRequest = SummaryStreamingRequest{std::move(*transcript), std::move(notes), systemPrompt};
  return snapshot;
}

}  // namespace korvello
