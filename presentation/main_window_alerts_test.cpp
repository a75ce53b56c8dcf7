/*
 * Pins the alert texts to their exact English wording, so a changed string, a changed paragraph
 * order or a missing hint fails here. The folder and deletion tests walk tables of presentation
 * values with the expected text; the import test mixes exact texts with checks on the ending
 * alone.
 */
#include "presentation/main_window_alerts.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

const AppStrings kEnglish(AppLanguage::en);
// Starts with the paragraph break, so an expected text is simply the message plus this constant.
const std::string kHint = "\n\nIf this keeps happening, try again later.";

TEST(MainWindowAlertsTest, FolderErrorMessages) {
  using Case = RecordFolderErrorPresentation::Case;
  struct Row {
    std::optional<RecordFolderErrorPresentation> error;
    std::string message;
    // Kept apart from the message, because a refused name has a text to show but must not produce
    // a diagnostic.
    bool reportsIssue;
  };
  // The partial failure appears with and without a created destination, which shows that the flag
  // alone adds the leading paragraph.
  const Row rows[] = {
      {std::nullopt, "", false},
      {RecordFolderErrorPresentation{Case::invalidName}, "Enter a name on a single line.", false},
      {RecordFolderErrorPresentation{Case::persistence}, "The folder could not be saved." + kHint, true},
      {RecordFolderErrorPresentation{Case::movePartialFailure, false}, "Some recordings could not be moved." + kHint,
       true},
      {RecordFolderErrorPresentation{Case::movePartialFailure, true},
       "Folder created.\n\nSome recordings could not be moved." + kHint, true},
      {RecordFolderErrorPresentation{Case::moveCommittedNeedsRecovery, true},
       "Folder created.\n\nThe move was completed after a restart." + kHint, true},
      {RecordFolderErrorPresentation{Case::moveRollbackFailure, false},
       "The move could not be undone. Your files are kept as they are." + kHint, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(recordFolderErrorMessage(kEnglish, row.error), row.message);
    std::optional<FeedbackIssue> expected;
    if (row.reportsIssue) expected = FeedbackIssue{FeedbackStage::folder, FeedbackCause::storageFailed};
    EXPECT_EQ(recordFolderErrorIssue(row.error), expected) << row.message;
  }
}

TEST(MainWindowAlertsTest, DeletionErrorTitlesAndMessages) {
  using P = RecordDeletionErrorPresentation;
  struct Row {
    P error;
    std::string title;
    std::string message;
  };
  // The flag in `BeforeCommit` changes the message only; the title depends on whether the commit
  // had happened.
  const Row rows[] = {
      {P{P::BeforeCommit{false}}, "Deletion Failed", "The recording could not be deleted." + kHint},
      {P{P::BeforeCommit{true}}, "Deletion Failed",
       "The recordings were moved to the Trash, but the library could not be updated." + kHint},
      {P{P::AfterCommit{}}, "Cleanup Incomplete",
       "The recording was deleted, but some of its files could not be removed." + kHint},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(recordDeletionErrorTitle(kEnglish, row.error), row.title);
    EXPECT_EQ(recordDeletionErrorMessage(kEnglish, row.error), row.message);
  }
}

TEST(MainWindowAlertsTest, ImportFailuresAddTheHintOnlyWhenUnexpected) {
  using R = RecordingImportFailureReason;
  EXPECT_EQ(recordingImportErrorMessage(kEnglish, R::alreadyActive), "Another import is already running.");
  EXPECT_EQ(recordingImportErrorMessage(kEnglish, R::generic), "The recording could not be imported." + kHint);
  for (R reason : {R::persistence, R::generic}) {
    EXPECT_TRUE(recordingImportErrorMessage(kEnglish, reason).ends_with(kHint));
  }
  // The room the import's audio may take, as the model installer says it.
  EXPECT_EQ(recordingImportErrorMessage(kEnglish, {R::insufficientSpace, 19'300'000'000, 1'500'000'000}),
            "Not enough disk space: 19.3 GB (19300000000 bytes) needed, 1.5 GB (1500000000 bytes) free.");
  for (R reason :
       {R::alreadyActive, R::noAudio, R::sourceChanged, R::runtimeUnavailable, R::unreadableFile, R::undecodableAudio}) {
    std::string message = recordingImportErrorMessage(kEnglish, reason);
    // An empty text would also pass the check for a missing hint, so it is ruled out first.
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(message.ends_with(kHint)) << message;
  }
}

}  // namespace
}  // namespace korvello
