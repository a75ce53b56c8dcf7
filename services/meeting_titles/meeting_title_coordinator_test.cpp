/*
 * Runs the coordinator against a fake directory that applies claim and rename rules to records of
 * a real store, a generator the tests script, and a setting they switch. A test offers a record,
 * which at most starts a task, and then turns the test main loop, which carries the task through
 * claim, generation and rename. settle() does this until the coordinator holds no task. The
 * fixture's references alias fields of the shared fakes, so a test can change their behaviour
 * between two steps.
 */
#include "services/meeting_titles/meeting_title_coordinator.h"

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/sleep.h"
#include "core/testing/capturing_log_sink.h"
#include "records/testing/temporary_record_library.h"
#include "services/meeting_titles/testing/fake_meeting_title_ports.h"

namespace korvello {
namespace {

// The record directory's title operations with their rules, over records
// of a real store.
class FakeTitleDirectory final : public MeetingTitleDirectory {
public:
  std::string transcript = "We planned the quarterly budget.";
  int claims = 0;
  std::vector<std::string> renames;

  Task<std::optional<std::string>> claimAutomaticTitle(std::shared_ptr<Record> record,
                                                       std::function<bool()> shouldReadTranscript) override {
    // Counted before the checks, so a test that finds 0 claims knows the coordinator never asked,
    // not merely that the directory refused.
    ++claims;
    // Comes before the marking: a cancellation noticed here leaves the record unmarked.
    checkCancellation();
    if (record->meetingTitleState() != MeetingTitleState::eligible ||
        record->postRecordingStatus() != PostRecordingStatus::completed) {
      co_return std::nullopt;
    }
    // Marked before the predicate is asked, so a refused read still uses up the record's one
    // attempt. With titles off a record therefore ends as "attempted" although the generator was
    // never called.
    record->setMeetingTitleStateRawValue("attempted");
    if (!shouldReadTranscript()) co_return std::nullopt;
    co_return transcript;
  }

  Task<void> renameRecord(std::shared_ptr<Record> record, std::string title, std::function<bool()> shouldApply) override {
    // A refusal returns quietly instead of throwing, and leaves `renames` empty for the tests to
    // see. A record whose state became "manual" during the request fails the second condition and
    // keeps its title.
    if (isTaskCancelled() || record->meetingTitleState() != MeetingTitleState::attempted || !shouldApply()) co_return;
    renames.push_back(title);
    record->setTitle(title);
  }
};

// Answers one title for the expected transcript, or hangs or fails as the
// test sets.
class ScriptedTitleGenerator final : public MeetingTitleGenerator {
public:
  // The transcript is kept by reference, so a test that changes `directory_.transcript` changes
  // what is expected here as well.
  ScriptedTitleGenerator(ManualClock& clock, const std::string& expectedTranscript)
      : clock_(clock), expectedTranscript_(expectedTranscript) {}
  int generated = 0;
  bool hangs = false;
  std::optional<std::string> failure;

  Task<std::string> generateTitle(Uuid, std::string transcript) override {
    ++generated;
    EXPECT_EQ(transcript, expectedTranscript_);
    // An in-flight request: only cancellation ends it.
    if (hangs) co_await sleepFor(clock_, std::chrono::hours(1));
    if (failure) throw std::runtime_error(*failure);
    co_return "Quarterly Budget Review";
  }

private:
  ManualClock& clock_;
  const std::string& expectedTranscript_;
};

class MeetingTitleCoordinatorTest : public ::testing::Test {
protected:
  TestMainLoop loop_;
  testing::TemporaryRecordLibrary library_;
  // The order of these members matters. The references bind into the objects created just above
  // them, and the generator takes `clock_` and the directory's transcript, so moving one up would
  // bind it to something not yet constructed.
  std::shared_ptr<FakeTitleDirectory> directoryOwner_ = std::make_shared<FakeTitleDirectory>();
  FakeTitleDirectory& directory_ = *directoryOwner_;
  ManualClock clock_;
  std::shared_ptr<testing::FakeMeetingTitleSetting> setting_ = std::make_shared<testing::FakeMeetingTitleSetting>();
  bool& enabled_ = setting_->enabled;
  std::shared_ptr<ScriptedTitleGenerator> generatorOwner_ =
      std::make_shared<ScriptedTitleGenerator>(clock_, directory_.transcript);
  int& generated_ = generatorOwner_->generated;
  bool& generatorHangs_ = generatorOwner_->hangs;
  std::optional<std::string>& generatorFailure_ = generatorOwner_->failure;
  std::shared_ptr<MeetingTitleCoordinator> coordinator_ =
      std::make_shared<MeetingTitleCoordinator>(directoryOwner_, setting_, generatorOwner_);

  // The defaults satisfy both conditions of a claim; a test overrides one of them to see the
  // record refused. `std::nullopt` leaves the record without a title state.
  std::shared_ptr<Record> completedRecord(std::optional<std::string> state = "eligible",
                                          std::string status = "completed") {
    std::shared_ptr<Record> record = library_.makeRecord("Meeting");
    record->setMeetingTitleStateRawValue(state);
    record->setPostRecordingStatusRawValue(status);
    return record;
  }
  void settle() {
    loop_.runUntil([&] { return coordinator_->tasks().empty(); });
    // The task map may empty while work is still queued, so the loop is drained before a test
    // looks at the results.
    loop_.runUntilIdle();
  }
  // Looks at the task map without turning the loop, so it tells whether the preceding call itself
  // started a task.
  bool running(const Record& record) { return coordinator_->tasks().contains(record.id()); }
};

TEST_F(MeetingTitleCoordinatorTest, ACompletedRecordIsTitledOnce) {
  auto record = completedRecord();
  coordinator_->handleCompletedRecord(record);
  // The second offer arrives while the first task is still held. The single generation and single
  // claim asserted below show that it adds no work.
  coordinator_->handleCompletedRecord(record);
  EXPECT_TRUE(running(*record));
  settle();
  EXPECT_EQ(record->title(), "Quarterly Budget Review");
  EXPECT_EQ(record->meetingTitleStateRawValue(), "attempted");
  EXPECT_EQ(generated_, 1);
  EXPECT_TRUE(coordinator_->completions().empty());
  coordinator_->handleCompletedRecord(record);  // no longer eligible
  settle();
  EXPECT_EQ(directory_.claims, 1);
}

TEST_F(MeetingTitleCoordinatorTest, RecordsThatAreNotOffered) {
  struct Case {
    const char* name;
    std::optional<std::string> state;
    std::string status;
  };
  // The first three cases break the title state, the last two the transcription status. The fake
  // directory would refuse them too, so the count of 0 claims at the end is what shows that the
  // coordinator turned them away itself.
  for (const Case& c : {Case{"attempted", "attempted", "completed"}, Case{"manual", "manual", "completed"},
                        Case{"no state", std::nullopt, "completed"}, Case{"pending", "eligible", "pending"},
                        Case{"failed", "eligible", "failed"}}) {
    SCOPED_TRACE(c.name);
    auto record = completedRecord(c.state, c.status);
    coordinator_->handleCompletedRecord(record);
    EXPECT_TRUE(coordinator_->completions().empty());
  }
  auto deleting = completedRecord();
  // This record would pass both conditions; the deletion mark alone keeps it out, so it has to be
  // set before the offer.
  coordinator_->prepareForDeletion(deleting->id());
  coordinator_->handleCompletedRecord(deleting);
  EXPECT_TRUE(coordinator_->completions().empty());
  settle();
  EXPECT_EQ(directory_.claims, 0);
}

TEST_F(MeetingTitleCoordinatorTest, TitlesOffMarksTheRecordAndKeepsItsTitle) {
  enabled_ = false;
  auto record = completedRecord();
  coordinator_->handleCompletedRecord(record);
  settle();
  EXPECT_EQ(record->meetingTitleStateRawValue(), "attempted");
  EXPECT_EQ(record->title(), "Meeting");
  EXPECT_EQ(generated_, 0);
  // Switching titles on again gives no second chance, because the first offer already left the
  // record "attempted".
  enabled_ = true;
  coordinator_->handleCompletedRecord(record);
  settle();
  EXPECT_EQ(record->title(), "Meeting");
}

TEST_F(MeetingTitleCoordinatorTest, EditorsHoldTheRecordBack) {
  auto record = completedRecord();
  Uuid first = Uuid::random(), second = Uuid::random();
  coordinator_->updateManualDraft(record->id(), first, true);
  coordinator_->updateManualDraft(record->id(), second, true);
  coordinator_->handleCompletedRecord(record);
  EXPECT_FALSE(running(*record));
  // Editors are told apart by ID. Ending one that was never registered must not release the
  // record, nor may the first of two real editors do so.
  coordinator_->updateManualDraft(record->id(), Uuid::random(), false);  // never registered
  coordinator_->updateManualDraft(record->id(), first, false);
  EXPECT_FALSE(running(*record));
  // The last editor's end starts the waiting task within this call, which is why `running` holds
  // before the loop turns.
  coordinator_->updateManualDraft(record->id(), second, false);
  EXPECT_TRUE(running(*record));
  settle();
  EXPECT_EQ(record->title(), "Quarterly Budget Review");
}

TEST_F(MeetingTitleCoordinatorTest, ATitleSavedByHandMeanwhileDropsTheOffer) {
  auto record = completedRecord();
  Uuid editor = Uuid::random();
  coordinator_->updateManualDraft(record->id(), editor, true);
  coordinator_->handleCompletedRecord(record);
  // Title and state change while the offer is held back. When the editor leaves, the state is
  // looked at again, and "manual" drops the offer before any claim.
  record->setTitle("My own title");
  record->setMeetingTitleStateRawValue("manual");
  coordinator_->updateManualDraft(record->id(), editor, false);
  EXPECT_TRUE(coordinator_->completions().empty());
  settle();
  EXPECT_EQ(record->title(), "My own title");
  EXPECT_EQ(directory_.claims, 0);
}

TEST_F(MeetingTitleCoordinatorTest, EditingDuringTheRequestCancelsItSilently) {
  testing::CapturingLogSink log;
  // The failure message is logged at debug level, so without this its absence below would prove
  // nothing.
  setMinimumLogLevel(LogLevel::debug);
  generatorHangs_ = true;
  auto record = completedRecord();
  coordinator_->handleCompletedRecord(record);
  // Waits until the request is in flight; the claim has then already marked the record. Nothing in
  // this test advances the manual clock, so only cancellation lets `settle()` finish.
  ASSERT_TRUE(loop_.runUntil([&] { return generated_ == 1; }));
  coordinator_->updateManualDraft(record->id(), Uuid::random(), true);
  settle();
  EXPECT_EQ(record->title(), "Meeting");
  EXPECT_EQ(record->meetingTitleStateRawValue(), "attempted");
  EXPECT_TRUE(directory_.renames.empty());
  EXPECT_TRUE(coordinator_->completions().empty());
  EXPECT_FALSE(log.contains("meeting title"));
  setMinimumLogLevel(LogLevel::info);
}

TEST_F(MeetingTitleCoordinatorTest, DeletionCancelsARunningTaskSilently) {
  testing::CapturingLogSink log;
  setMinimumLogLevel(LogLevel::debug);
  generatorHangs_ = true;
  auto record = completedRecord();
  coordinator_->handleCompletedRecord(record);
  ASSERT_TRUE(loop_.runUntil([&] { return generated_ == 1; }));
  coordinator_->prepareForDeletion(record->id());
  settle();
  EXPECT_TRUE(directory_.renames.empty());
  EXPECT_FALSE(log.contains("meeting title"));
  // The mark outlives the cancelled task and is lifted by this separate call.
  coordinator_->deletionDidFinish(record->id());
  EXPECT_TRUE(coordinator_->deletions().empty());
  setMinimumLogLevel(LogLevel::info);
}

TEST_F(MeetingTitleCoordinatorTest, SwitchingTitlesOffMarksUnmarkedRecordsWithoutATitle) {
  generatorHangs_ = true;
  auto inFlight = completedRecord();
  coordinator_->handleCompletedRecord(inFlight);
  ASSERT_TRUE(loop_.runUntil([&] { return generated_ == 1; }));
  auto waiting = completedRecord();
  // The two records stand at different stages: the first is claimed and inside the generator, this
  // one is still eligible. Both must end as "attempted", and `generated_` staying at 1 shows that
  // this one never reached the generator.
  coordinator_->handleCompletedRecord(waiting);  // its task has not run yet
  enabled_ = false;
  coordinator_->refreshCompletions();
  settle();
  for (const auto& record : {inFlight, waiting}) {
    EXPECT_EQ(record->meetingTitleStateRawValue(), "attempted");
    EXPECT_EQ(record->title(), "Meeting");
  }
  EXPECT_EQ(generated_, 1);
  EXPECT_TRUE(coordinator_->completions().empty());
}

TEST_F(MeetingTitleCoordinatorTest, AFailedRequestLogsOnceAndKeepsTheTitle) {
  testing::CapturingLogSink log;
  setMinimumLogLevel(LogLevel::debug);
  // The marker word in the error text lets the loop below check that no log line, whatever its
  // source, repeats the error.
  generatorFailure_ = "HTTP 500 for secret-credential";
  auto record = completedRecord();
  coordinator_->handleCompletedRecord(record);
  settle();
  setMinimumLogLevel(LogLevel::info);
  EXPECT_EQ(record->title(), "Meeting");
  EXPECT_EQ(record->meetingTitleStateRawValue(), "attempted");
  int lines = 0;
  for (const auto& line : log.lines()) {
    if (line.message == "Automatic meeting title was unavailable") {
      ++lines;
      EXPECT_EQ(line.level, LogLevel::debug);
      EXPECT_EQ(line.subsystem, "tech.korvello.Korvello");
      EXPECT_EQ(line.category, "meeting-title");
    }
    EXPECT_EQ(line.message.find("secret"), std::string::npos);
  }
  EXPECT_EQ(lines, 1);
  // The failure left the record "attempted", so this offer is turned away and the count stays at
  // 1.
  coordinator_->handleCompletedRecord(record);
  settle();
  EXPECT_EQ(generated_, 1);
}

TEST_F(MeetingTitleCoordinatorTest, ABlankTranscriptAsksForNothing) {
  // Only white space: the claim succeeds and marks the record, but the title task stops before
  // calling the generator.
  directory_.transcript = " \n ";
  auto record = completedRecord();
  coordinator_->handleCompletedRecord(record);
  settle();
  EXPECT_EQ(generated_, 0);
  EXPECT_EQ(record->meetingTitleStateRawValue(), "attempted");
}

}  // namespace
}  // namespace korvello
