// The queue's intake: the intent, the caller's ready-audio step and the job
// in one admission, the step each failure names, and what stays saved.
#include "transcription/queue/internal/job_queue.h"

#include <stdexcept>

#include "platform/store/model_context.h"
#include "transcription/queue/testing/queue_test_fixture.h"

namespace korvello {
namespace {

using testing::QueueTest;

class IntakeTest : public QueueTest {
protected:
  // A stopped recording's record: saved, without an intent.
  std::shared_ptr<Record> stoppedRecord() {
    auto record = library.makeRecord("Weekly");
    record->setSpeakerDataFilePath(FileURL::file(testing::TemporaryRecordLibrary::recordDirectory(*record) + "/speaker-data.json"));
    library.context().save();
    return record;
  }
  // Runs one admission to its end. A refusal has to come back inside the expected: an exception
  // out of admit fails the check on run. The settle lets work the admission set off finish before
  // the caller looks at the queue.
  std::expected<PostRecordingAdmission, PostRecordingIntakeFailure> admit(PostRecordingIntakeRequest request) {
    std::optional<std::expected<PostRecordingAdmission, PostRecordingIntakeFailure>> result;
    EXPECT_FALSE(run([&]() -> Task<void> { result = co_await queue->admit(std::move(request)); }));
    settle();
    return *result;
  }
};

TEST_F(IntakeTest, OneAdmissionSavesTheIntentMarksTheAudioReadyAndQueuesOrStopsAtTheFirstRefusal) {
  using Step = PostRecordingIntakeFailure::Step;
  // One of admission and failure is set per row, and the test branches on admission. intentKept
  // and queued differ where the intent outlives an admission that queued nothing.
  struct Row {
    const char* name;
    bool persistsIntent, offersProgressiveJob, wanted, readyFails;
    std::optional<PostRecordingAdmission> admission;
    std::optional<Step> failure;
    bool intentKept, queued;
  };
  const std::vector<Row> rows = {
      {"a new job", true, false, true, false, PostRecordingAdmission::queued, {}, true, true},
      {"no progressive job to take it: a new job", true, true, true, false, PostRecordingAdmission::queued, {}, true,
       true},
      {"no longer wanted", true, false, false, false, PostRecordingAdmission::withdrawn, {}, true, false},
      {"the ready mark fails", true, false, true, true, {}, Step::audioReady, true, false},
      {"no intent to queue", false, false, true, false, {}, Step::enqueue, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::shared_ptr<Record> record = stoppedRecord();
    std::optional<bool> intentAtReady;
    const auto result = admit({
        .record = record,
        .snapshot = snapshotOf(*record),
        .persistsIntent = row.persistsIntent,
        .offersProgressiveJob = row.offersProgressiveJob,
        .markAudioReady =
            [&](Record& ready) {
              // Stays empty if the mark never runs, so the later comparison proves both that it
              // ran and whether the intent was already stored. In the row without an intent it
              // must be false, not empty.
              intentAtReady = hasDurableIntent(ready);
              if (row.readyFails) throw std::runtime_error("the audio is gone");
            },
        .stillWanted = [&] { return row.wanted; },
    });
    // The withdrawn row counts as an admission, not a failure: its audio is still marked ready,
    // but no job follows.
    if (row.admission) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *row.admission);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().step, *row.failure);
      EXPECT_TRUE(result.error().error);
    }
    EXPECT_EQ(intentAtReady, std::optional(row.persistsIntent)) << "the ready mark runs after the intent";
    // A failed ready mark does not roll the intent back: that row ends with the intent kept and no
    // activity. The queue's own answer must agree with what the record holds.
    EXPECT_EQ(hasDurableIntent(*record), row.intentKept);
    EXPECT_EQ(queue->hasActivity(record->id()), row.queued);
    EXPECT_EQ(queue->holdsDurableIntent(*record), row.intentKept);
  }
}

}  // namespace
}  // namespace korvello
