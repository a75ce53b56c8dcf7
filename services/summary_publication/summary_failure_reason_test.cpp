/*
 * Checks the two mappings of a failure reason, to a message and to a feedback cause, through one
 * table that holds each case. The loop takes a row's reason, compares message and cause, and
 * derives the expected feedback issue from the row's cause. Checks after the loop look at the
 * wording itself, which the table cannot do because its expected texts come from the same string
 * table as the results.
 */
#include "services/summary_publication/summary_failure_reason.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

using Case = SummaryFailureReason::Case;

TEST(SummaryFailureReasonTableTest, EachCaseHasItsMessageAndFeedbackCause) {
  AppStrings english(AppLanguage::en);
  // `cause` is empty for reasons that are not reported; the loop then expects no issue either.
  struct Row {
    SummaryFailureReason reason;
    std::string message;
    std::optional<FeedbackCause> cause;
  };
  // `persistenceRollback` has two rows, without and with paths, because the empty list has a text
  // of its own. Nothing checks that the table is complete: a new enumerator needs a row added by
  // hand.
  const Row rows[] = {
      {SummaryFailureReason::http(503), english.summaryHTTPError(503), std::nullopt},
      {SummaryFailureReason::persistenceRollback({}), english.text(StringKey::summaryPersistenceRollbackError),
       FeedbackCause::storageFailed},
      {SummaryFailureReason::persistenceRollback({"/a/.x.backup", "/b/.y.backup"}),
       english.summaryPersistenceRollbackPaths({"/a/.x.backup", "/b/.y.backup"}), FeedbackCause::storageFailed},
      {SummaryFailureReason::of(Case::invalidConfiguration), english.text(StringKey::summaryInvalidConfiguration), std::nullopt},
      {SummaryFailureReason::of(Case::storage), english.text(StringKey::summaryStorageError), FeedbackCause::storageFailed},
      {SummaryFailureReason::of(Case::sessionUnavailable), english.text(StringKey::summarySessionUnavailable), std::nullopt},
      {SummaryFailureReason::of(Case::network), english.text(StringKey::summaryNetworkError), std::nullopt},
      {SummaryFailureReason::of(Case::invalidResponse), english.text(StringKey::summaryNetworkError),
       FeedbackCause::invalidResponse},
      {SummaryFailureReason::of(Case::unknown), english.text(StringKey::summaryUnknownError), FeedbackCause::unexpected},
      {SummaryFailureReason::of(Case::apiNotConfigured), english.text(StringKey::summaryAPINotConfigured), std::nullopt},
      {SummaryFailureReason::of(Case::emptyTranscript), english.text(StringKey::summaryEmptyTranscript), std::nullopt},
      {SummaryFailureReason::of(Case::busy), english.text(StringKey::summaryBusy), std::nullopt},
      {SummaryFailureReason::of(Case::blockedByPostProcessing), english.text(StringKey::summaryBlockedByPostProcessing),
       std::nullopt},
      {SummaryFailureReason::of(Case::persistence), english.text(StringKey::summaryPersistenceError),
       FeedbackCause::storageFailed},
      {SummaryFailureReason::of(Case::emptyResponse), english.text(StringKey::summaryEmptyResponse),
       FeedbackCause::invalidResponse},
      {SummaryFailureReason::of(Case::automaticTranscriptRead), english.text(StringKey::summaryAutoTranscriptReadError),
       FeedbackCause::storageFailed},
      {SummaryFailureReason::of(Case::automaticNotesRead), english.text(StringKey::summaryAutoNotesReadError),
       FeedbackCause::storageFailed},
      {SummaryFailureReason::of(Case::automaticExistingSummaryRead),
       english.text(StringKey::summaryAutoExistingSummaryReadError), FeedbackCause::storageFailed},
  };
  for (const Row& row : rows) {
    // Prints the enumerator's position, so a failure marked 5 belongs to `network`. Both rollback
    // rows print 1.
    SCOPED_TRACE(static_cast<int>(row.reason.reasonCase));
    EXPECT_EQ(row.reason.localizedMessage(english), row.message);
    // Two missing texts would compare equal above, so an empty message has to be ruled out
    // separately.
    EXPECT_FALSE(row.message.empty());
    EXPECT_EQ(row.reason.feedbackCause(), row.cause);
    if (row.cause) {
      EXPECT_EQ(row.reason.feedbackIssue(), (FeedbackIssue{FeedbackStage::summary, *row.cause}));
    } else {
      EXPECT_EQ(row.reason.feedbackIssue(), std::nullopt);
    }
  }
  // The rollback's paths are joined with a comma and a space after the base text.
  const std::string joined = SummaryFailureReason::persistenceRollback({"/a", "/b"}).localizedMessage(english);
  EXPECT_NE(joined.find("/a, /b"), std::string::npos) << joined;
  // The base text must survive beside the paths, not be replaced by them.
  EXPECT_NE(joined.find(english.text(StringKey::summaryPersistenceRollbackError)), std::string::npos) << joined;
  // The first row would also pass if the message left out the status code, so the digits are
  // looked for here.
  EXPECT_NE(english.summaryHTTPError(503).find("503"), std::string::npos);
  // Case and status code are equal here, so the difference can come only from the paths.
  EXPECT_NE(SummaryFailureReason::persistenceRollback({"/a"}), SummaryFailureReason::persistenceRollback({"/b"}));
}

}  // namespace
}  // namespace korvello
