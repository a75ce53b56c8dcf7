// The user's job commands answer their refusals as the reason a record view
// shows, and do what the queue's own commands do otherwise.
#include "transcription/queue/internal/job_queue.h"

#include "transcription/queue/testing/queue_test_fixture.h"

namespace korvello {
namespace {

using testing::QueueTest;

class JobCommandsTest : public QueueTest {
protected:
  RecordJobCommands::Outcome command(std::function<Task<RecordJobCommands::Outcome>()> body) {
    std::optional<RecordJobCommands::Outcome> outcome;
    EXPECT_FALSE(run([&]() -> Task<void> { outcome = co_await body(); }));
    settle();
    return *outcome;
  }
};

TEST_F(JobCommandsTest, EachCommandAnswersItsRefusalAsTheReasonAndDoesItsWorkOtherwise) {
  // A failed record whose audio is still being prepared: the retry is
  // refused with the reason the view shows.
  std::shared_ptr<Record> preparing = pendingRecord("Preparing");
  queue->saveStatus(PostRecordingStatus::failed, preparing->postRecordingJobIdentity(), *preparing);
  preparing->setAudioPreparationStatusRawValue("preparing");
  const RecordJobCommands::Outcome retried = command([&] { return queue->retryJob(preparing); });
  ASSERT_FALSE(retried.has_value());
  EXPECT_EQ(retried.error().reasonCase(), ReasonCase::audioNotReady);

  // A record without an intent: "now" has nothing to process, and its
  // reason is the one the queue's own refusal maps to.
  std::shared_ptr<Record> bare = library.makeRecord("Bare");
  library.context().save();
  const RecordJobCommands::Outcome now = command([&] { return queue->processJobNow(bare); });
  ASSERT_FALSE(now.has_value());
  const std::exception_ptr refusal = run([&] { return queue->processNowOverridingPowerSaving(bare); });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(now.error(), PostRecordingFailureReason::fromError(refusal, std::nullopt));

  // A queued record: "now" keeps it queued, cancel ends it as failed.
  std::shared_ptr<Record> queued = queuedRecord("Queued");
  EXPECT_TRUE(command([&] { return queue->processJobNow(queued); }).has_value());
  EXPECT_TRUE(queue->hasActivity(queued->id()));
  EXPECT_TRUE(command([&] { return queue->cancelJob(queued->id()); }).has_value());
  EXPECT_FALSE(queue->hasActivity(queued->id()));
  EXPECT_EQ(queued->postRecordingStatus(), PostRecordingStatus::failed);
  // Retried, it is queued again.
  EXPECT_TRUE(command([&] { return queue->retryJob(queued); }).has_value());
  EXPECT_TRUE(queue->hasActivity(queued->id()));
}

}  // namespace
}  // namespace korvello
