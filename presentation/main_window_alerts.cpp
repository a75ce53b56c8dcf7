/*
 * Builds alert texts by choosing string keys from the failure's case and joining the parts with
 * blank lines. Folder and deletion errors end in the hint of `withHint`, except a refused folder
 * name; import failures get it for two reasons only, and a failed recording start does not get it.
 * Nothing is stored here.
 */
#include "presentation/main_window_alerts.h"

namespace korvello {

namespace {

constexpr const char* kParagraph = "\n\n";

// Unexpected failures ask the user to tell us.
std::string withHint(const AppStrings& strings, std::string message) {
  return message + kParagraph + strings.text(StringKey::feedbackUnexpectedErrorHint);
}

}  // namespace

std::string recordFolderErrorMessage(const AppStrings& strings,
                                     const std::optional<RecordFolderErrorPresentation>& error) {
  if (!error) return {};
  using Case = RecordFolderErrorPresentation::Case;
  StringKey key = StringKey::recordFolderPersistenceFailure;
  bool isMove = true;
  switch (error->errorCase) {
    case Case::invalidName: return strings.text(StringKey::invalidRecordFolderName);
    // A failed save is not a move, so `didCreateDestination` is ignored for it.
    case Case::persistence: isMove = false; break;
    case Case::movePartialFailure: key = StringKey::recordFolderMovePartialFailure; break;
    case Case::moveCommittedNeedsRecovery: key = StringKey::recordFolderMoveCommittedRecovery; break;
    case Case::moveRollbackFailure: key = StringKey::recordFolderMoveRollbackFailure; break;
  }
  std::string message = strings.text(key);
  // A move may have created its destination before it failed. That part comes first, as its own
  // paragraph: a partial failure with the flag set reads "created", then "partial failure", then
  // the hint.
  if (isMove && error->didCreateDestination) {
    message = strings.text(StringKey::recordFolderCreated) + kParagraph + message;
  }
  return withHint(strings, std::move(message));
}

std::string recordDeletionErrorTitle(const AppStrings& strings, const RecordDeletionErrorPresentation& error) {
  return strings.text(error.isAfterCommit() ? StringKey::recordDeletionCleanupFailureTitle
                                            : StringKey::recordDeletionFailureTitle);
}

std::string recordDeletionErrorMessage(const AppStrings& strings, const RecordDeletionErrorPresentation& error) {
  StringKey key = StringKey::recordDeletionCleanupFailureMessage;
  if (const auto* before = std::get_if<RecordDeletionErrorPresentation::BeforeCommit>(&error.value)) {
    // With the files already in the Trash, the plain "could not be deleted" text would mislead, so
    // this state has its own message although the title stays the same.
    key = before->filesConfirmedInTrash ? StringKey::recordFolderDeletionMetadataAfterTrash
                                        : StringKey::recordDeletionFailureMessage;
  }
  return withHint(strings, strings.text(key));
}

std::string recordingImportErrorMessage(const AppStrings& strings, const RecordingImportFailure& failure) {
  std::string message = strings.recordingImportFailure(failure);
  // The other reasons return their text without the hint.
  if (failure.reason == RecordingImportFailureReason::persistence ||
      failure.reason == RecordingImportFailureReason::generic) {
    return withHint(strings, std::move(message));
  }
  return message;
}

std::string recordingStartErrorMessage(const AppStrings& strings, const RecordingStartFailure& failure) {
  return strings.text(StringKey::recordingStartFailure) + kParagraph + strings.recordFailureCause(failure.cause);
}

std::optional<FeedbackIssue> recordFolderErrorIssue(const std::optional<RecordFolderErrorPresentation>& error) {
  // A report carries the same stage and cause for every remaining case; which move step failed is
  // not part of it.
  if (!error || error->errorCase == RecordFolderErrorPresentation::Case::invalidName) return std::nullopt;
  return FeedbackIssue{FeedbackStage::folder, FeedbackCause::storageFailed};
}

}  // namespace korvello
