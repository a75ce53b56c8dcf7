/*
 * Drives the summary generator from a start to a settled text, with a scripted stream in place of
 * the service and real record files on disk to read back. A test starts a record, sends stream
 * events, moves a manual clock to release the scheduled flush, ends the stream and then compares
 * the observable state with the files. Tasks make progress just while the test runs the loop, so
 * the helpers that start, send and flush run it until idle before a test looks at anything.
 * Further tests cover the stream accumulator alone, and the capture and bridge that turn pending
 * completion events into automatic starts; those build on the same fixture.
 */
#include "services/summaries/record_summary_generator.h"

#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "core/file_system.h"
#include "core/testing/main_loop_run.h"
#include "core/text/text_trimming.h"
#include "feedback/testing/recorded_feedback_issues.h"
#include "records/artifacts/artifact_hidden_siblings.h"
#include "records/artifacts/artifact_original_snapshot.h"
#include "records/testing/fake_application_termination.h"
#include "records/testing/fake_record_directory_coordinator.h"
#include "records/testing/record_files_fixture.h"
#include "domain/settings/app_settings.h"
#include "platform/defaults/testing/fake_user_defaults.h"
#include "services/summaries/record_summary_auto_trigger_bridge.h"
#include "services/summaries/record_summary_auto_trigger_capture.h"
#include "services/summaries/summary_server_error.h"
#include "services/summaries/testing/counted_summary_saved_reporting.h"
#include "transcription/queue/record_job_outcomes.h"

namespace korvello {
namespace {

using testing::RecordFilesFixture;
using GeneratorTestReason = SummaryFailureReason::Case;
using Result = RecordSummaryStartResult;

// A summary source the test speaks for, one request at a time.
class ScriptedSummaryStreaming final : public SummaryStreaming {
public:
  // Grows by one entry per request that reaches the service, so an empty list shows that a start
  // was turned down before streaming.
  std::vector<std::pair<SummaryStreamingRequest, Uuid>> calls;
  // Compared by its growth over one ending, since the streaming object is shared by all the rows
  // of a table test.
  std::vector<Uuid> cancels;

  // Keeps the sending end of the new stream and hands the receiving end to the generator. A
  // further request replaces the kept end, so the helpers below speak to the latest request.
  SummaryEventStream stream(SummaryStreamingRequest request, Uuid requestID) override {
    auto made = AsyncStream<SummaryEventStream::Item>::makeStream();
    calls.emplace_back(std::move(request), requestID);
    producer_.emplace(made.continuation);
    return SummaryEventStream(std::move(made.stream));
  }
  // Just notes the request and leaves the stream open: a cancelled generation has to come to its
  // end without an ending sent from here.
  Task<void> cancel(Uuid requestID) override {
    cancels.push_back(requestID);
    co_return;
  }

  // Needs a request that has already been streamed, as the producer is empty until then; a test
  // therefore checks that its start returned `started` first.
  void send(SummaryStreamEvent event) { producer_->yield(SummaryEventStream::Item(std::move(event))); }
  // The error travels as an item of the stream, behind the events already sent, and the stream is
  // finished after it. Text sent earlier is thus still delivered before the failure.
  void fail(std::exception_ptr error) {
    producer_->yield(SummaryEventStream::Item(std::move(error)));
    producer_->finish();
  }
  // Ends the stream with no completed event, which the generator tells apart from a proper
  // completion when a summary already exists.
  void end() { producer_->finish(); }

private:
  std::optional<SummaryEventStream::Producer> producer_;
};

// One generator with its collaborators, kept for a whole test. Table tests run all their rows
// against this one fixture, so they make a new record per row and compare counters with their
// values from before the row.
class RecordSummaryGeneratorTest : public ::testing::Test {
protected:
  // The in-class initializers of the members have run by the time this body does, so the fakes can
  // be handed over here and the generator made last.
  RecordSummaryGeneratorTest() {
    RecordSummaryGenerator::Dependencies d;
    d.feedbackIssues = issues_;
    d.streamingService = streaming_;
    // The real publisher, working on the production file system, so that the tests can read the
    // summary and record files back from disk.
    d.artifactPublisher = std::make_shared<SummaryArtifactPublisher>(
        DurableFileSystem::production(), hiddenSiblings_);
    d.transactionCoordinator = directory_->coordinator;
    d.recordDirectoryCoordinator = directory_;
    // This overload borrows the clock, which must outlive the generator; the clock is a member
    // declared before `generator_` and so is destroyed after it.
    d.flushDelay = RecordSummaryGenerator::flushDelayOn(flushClock_);
    // Keeps a reference to the fixture, through which the tests steer `terminating_` and look into
    // `cleanups_` and `held_`.
    d.terminationCleanupRegistration = std::make_shared<FixtureRegistration>(*this);
    d.savedSummaries = savedSummaries_;
    generator_ = RecordSummaryGenerator::make(std::move(d));
  }

  // Lets tasks that are ready to go on do so while the members they refer to still exist.
  void TearDown() override { loop_.runUntilIdle(); }

  // Makes a record whose files and status would let a summary start, so that a test has to change
  // just the one thing it is about. The counter gives each record its own name: the first is
  // "meeting-1", the second "meeting-2".
  std::shared_ptr<Record> makeRecord(std::string_view summary = "", std::string_view transcript = "transcript") {
    auto record = files_.makeRecord("meeting-" + std::to_string(++recordCount_), "notes", summary, transcript);
    // The record file begins as the rendering of the record, so a later difference on disk comes
    // from what the generator did.
    RecordFilesFixture::writeFile(record->recordFilePath()->fileSystemPath(),
                                  RecordFilesFixture::renderedRecordFile(*record));
    // An automatic trigger counts a record as eligible once its processing is completed; with a
    // pending status the capture would refuse it.
    record->setPostRecordingStatus(PostRecordingStatus::completed);
    files_.container().mainContext().save();
    return record;
  }

  // Inputs of a manual start that passes the checks. Eligibility and autogeneration stay at their
  // defaults, since they bear on automatic starts.
  static RecordSummaryGenerator::StartInputs manual(std::string existing = "", std::string transcript = "transcript") {
    return {.trigger = RecordSummaryTrigger::manual(),
            .existingSummary = std::move(existing),
            .isConfigured = true,
            .providerRequest = {std::move(transcript), "notes", "prompt"}};
  }
  // Inputs of an automatic start with its conditions met, so that a row can break a single one.
  // The event ID is what the generator remembers to refuse the same event a second time.
  static RecordSummaryGenerator::StartInputs automatic(Uuid eventID, std::string transcript = "transcript") {
    return {.trigger = RecordSummaryTrigger::automatic(eventID, true),
            .isAutogenerationEnabled = true,
            .isConfigured = true,
            .isEligibleAtCompletion = true,
            .providerRequest = {std::move(transcript), "notes", "prompt"}};
  }

  // The result is decided within the call itself; the loop is run afterwards so that the spawned
  // generation gets as far as asking for its stream. After a `started` result the scripted source
  // can therefore be sent to.
  Result start(const std::shared_ptr<Record>& record, RecordSummaryGenerator::StartInputs inputs) {
    Result result = generator_->startGeneration(record, std::move(inputs));
    loop_.runUntilIdle();
    return result;
  }
  // On return the event has been taken in, but a delta's text is still waiting for its flush,
  // because the manual clock has not moved.
  void send(SummaryStreamEvent event) {
    streaming_->send(std::move(event));
    loop_.runUntilIdle();
  }
  // Moves the clock by exactly the flush delay, 80 ms, which wakes a flush scheduled before the
  // call. With none pending the state is left as it was.
  void flushNow() {
    flushClock_.advance(RecordSummaryGenerator::kFlushDelay);
    loop_.runUntilIdle();
  }
  // The generator drops its task when a generation finishes, after the text has been settled, so
  // the files can be read once this returns true.
  bool waitUntilIdle() {
    return loop_.runUntil([&] { return !generator_->hasGenerationTask(); });
  }
  static std::string read(const std::string& path) { return RecordFilesFixture::readFile(path); }

  // Declared first and therefore destroyed last, after the objects whose tasks run on it.
  TestMainLoop loop_;
  RecordFilesFixture files_;
  ArtifactHiddenSiblings hiddenSiblings_;
  // Stands still until a test advances it, which makes the number of flushes, and with it the
  // state's revision, exact.
  ManualClock flushClock_;
  std::shared_ptr<ScriptedSummaryStreaming> streaming_ = std::make_shared<ScriptedSummaryStreaming>();
  std::shared_ptr<testing::FakeRecordDirectoryCoordinator> directory_ =
      std::make_shared<testing::FakeRecordDirectoryCoordinator>();
  std::shared_ptr<korvello::testing::RecordedFeedbackIssues> issues_ =
      std::make_shared<korvello::testing::RecordedFeedbackIssues>();
  // The termination bookkeeping over the fields below: refuses once
  // terminating, keeps what it accepts.
  class FixtureRegistration final : public AppTerminationCleanupRegistration {
  public:
    // Holds the fixture by reference and must not be used beyond it.
    explicit FixtureRegistration(RecordSummaryGeneratorTest& test) : t_(test) {}
    // A refused attempt stores nothing. An accepted one leaves the cleanup for a test to run, as
    // termination would, and holds a token until the generation gives it back.
    Attempt registerCleanup(Cleanup cleanup) override {
      if (t_.terminating_) return Attempt::rejected();
      t_.cleanups_.push_back(std::move(cleanup));
      CleanupToken token{Uuid::random(), CleanupToken::Kind::summary};
      t_.held_.push_back(token);
      return Attempt::accepted(token);
    }
    // Removes the token but leaves the cleanup in `cleanups_`, so that list keeps growing over a
    // test while `held_` shows what is still open.
    void completeCleanup(const CleanupToken& token) override { std::erase(t_.held_, token); }
    bool allowsStart() const override { return !t_.terminating_; }

  private:
    RecordSummaryGeneratorTest& t_;
  };
  // Never shortened: the last entry belongs to the latest generation, and that is the one a test
  // runs to play termination.
  std::vector<AppTerminationCleanupRegistration::Cleanup> cleanups_;
  // Empty means that the generations so far have completed their cleanups; a token left behind
  // would keep termination waiting.
  std::vector<AppTerminationCleanupRegistration::CleanupToken> held_;
  bool terminating_ = false;
  std::shared_ptr<korvello::testing::CountedSummarySavedReporting> savedSummaries_ =
      std::make_shared<korvello::testing::CountedSummarySavedReporting>();
  int recordCount_ = 0;
  // Declared last so that the fixture's reference to the generator goes first, before the clock
  // and the fakes it works with.
  std::shared_ptr<RecordSummaryGenerator> generator_;
};

// The application root owns the flush clock, but a running generation may
// outlive the root: a delay made sharing the clock keeps it while it lives.
TEST_F(RecordSummaryGeneratorTest, ASharedFlushClockLastsAsLongAsTheDelay) {
  auto owned = std::make_shared<ManualClock>();
  std::weak_ptr<ManualClock> clock = owned;
  std::function<Task<void>()> delay = RecordSummaryGenerator::flushDelayOn(owned);
  // From here on the delay function holds the only strong reference, so the weak pointer tells
  // whether that alone keeps the clock.
  owned.reset();
  ASSERT_FALSE(clock.expired()) << "the delay shares the clock";
  bool slept = false;
  (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    // Reads the test's locals by reference; that holds because the test runs the loop until
    // `slept` is set before it goes on.
    co_await delay();
    slept = true;
  });
  // The sleeper has to be registered before the clock moves: a sleep begun after the advance would
  // count its 80 ms from the new time and not wake.
  ASSERT_TRUE(loop_.runUntil([&] { return clock.lock()->sleeperCount() == 1; }));
  clock.lock()->advance(RecordSummaryGenerator::kFlushDelay);
  ASSERT_TRUE(loop_.runUntil([&] { return slept; }));
  // The finished sleep must not hold a clock of its own, or the pointer would still be alive after
  // this.
  delay = nullptr;
  EXPECT_TRUE(clock.expired()) << "the clock goes with the last delay";
}

TEST_F(RecordSummaryGeneratorTest, DeltasReachTheStateOncePerFlushAResetStartsAfreshAndTheTextIsPublished) {
  auto record = makeRecord();
  // Starting writes the first state, which is why the revision is already 1 before a single delta
  // has come.
  ASSERT_EQ(start(record, manual()), Result::started);
  EXPECT_TRUE(generator_->isGenerating(record->id()));
  ASSERT_EQ(streaming_->calls.size(), 1u);
  EXPECT_EQ(streaming_->calls[0].first, (SummaryStreamingRequest{"transcript", "notes", "prompt"}));
  EXPECT_EQ(generator_->state(record->id())->revision, 1);
  EXPECT_EQ(held_.size(), 1u);

  send(SummaryStreamEvent::delta("Hel"));
  send(SummaryStreamEvent::delta("lo\xCC\x81"));  // "o" and a combining accent: one character
  // Both deltas join one scheduled flush: the first one schedules it and the second finds it
  // pending.
  EXPECT_EQ(generator_->state(record->id())->revision, 1) << "no write before the flush";
  flushNow();
  RecordSummaryGenerationState flushed = *generator_->state(record->id());
  EXPECT_EQ(flushed.text, "Hello\xCC\x81");
  // Two chunks and five characters: "Hel" gives 3, "l" one more, and the "o" with its accent
  // counts as one, although the whole text takes seven bytes.
  EXPECT_EQ(flushed.progress, (RecordSummaryGenerationState::Progress{2, 5}));
  // One write for the start and one for the flush, however many deltas the flush gathered.
  EXPECT_EQ(flushed.revision, 2);
  EXPECT_TRUE(flushed.isGenerating);

  // Leaves a flush pending on purpose, so that the reset has both shown text and waiting text to
  // discard.
  send(SummaryStreamEvent::delta("dropped"));
  send(SummaryStreamEvent::reset());
  RecordSummaryGenerationState reset = *generator_->state(record->id());
  EXPECT_EQ(reset.text, "");
  EXPECT_TRUE(reset.isRetrying);
  EXPECT_EQ(reset.progress, RecordSummaryGenerationState::Progress{});
  // The reset is written at once, without waiting for the clock, so a reader does not go on seeing
  // text the service has given up.
  EXPECT_EQ(reset.revision, 3);
  flushNow();
  EXPECT_EQ(generator_->state(record->id())->revision, 3) << "the reset dropped the pending flush";

  send(SummaryStreamEvent::delta("New "));
  // An empty delta adds no characters but still counts as a chunk, as the progress below shows.
  send(SummaryStreamEvent::delta(""));
  send(SummaryStreamEvent::delta("summary"));
  flushNow();
  // Counted from zero after the reset: three chunks, with 4 + 0 + 7 = 11 characters.
  EXPECT_EQ(generator_->state(record->id())->progress, (RecordSummaryGenerationState::Progress{3, 11}));
  // The completed event is enough to end the generation; the producer is not finished here.
  send(SummaryStreamEvent::completed());
  ASSERT_TRUE(waitUntilIdle());

  RecordSummaryGenerationState done = *generator_->state(record->id());
  EXPECT_EQ(done.text, "New summary");
  EXPECT_FALSE(done.isGenerating);
  EXPECT_FALSE(done.isRetrying);
  EXPECT_EQ(done.failureReason, std::nullopt);
  EXPECT_EQ(done.progress, (RecordSummaryGenerationState::Progress{3, 11}));
  EXPECT_EQ(read(record->summaryFilePath()->fileSystemPath()), "New summary");
  // Compared with a rendering made now, when the record already has its summary, so a record file
  // left as it was before the publication would differ.
  EXPECT_EQ(read(record->recordFilePath()->fileSystemPath()), RecordFilesFixture::renderedRecordFile(*record));
  EXPECT_TRUE(record->hasSummary());
  EXPECT_EQ(savedSummaries_->saved, 1);
  EXPECT_TRUE(held_.empty()) << "the termination cleanup was completed";
  EXPECT_TRUE(issues_->issues.empty());
  EXPECT_FALSE(generator_->isGenerating(record->id()));
}

// Crosses the ways a generation can end with whether a summary was there at the start, and checks
// state, files, record flag and counters for each row.
TEST_F(RecordSummaryGeneratorTest, EachEndingSettlesThePartialTextAndNeverReplacesACompleteSummaryWithIt) {
  enum class Ending { completed, endWithoutCompleted, serviceError, userCancel, termination };
  // `published` tells whether the streamed text must be found in the summary file, and `reason`
  // what the finished state must show.
  struct Row {
    const char* name;
    std::string previous;
    std::string streamed;
    Ending ending;
    bool published;
    std::optional<SummaryFailureReason> reason;
  };
  const auto http500 = SummaryFailureReason::http(500);
  const auto none = std::optional<SummaryFailureReason>();
  // With no earlier summary a partial text is published for all five endings, while blank text is
  // not and fails as `emptyResponse`. Over an old summary just the completed ending publishes. An
  // early end is no failure for a first summary but `invalidResponse` over an old one. A service
  // error keeps its own reason even when no text came.
  const std::vector<Row> rows = {
      {"first summary, completed", "", "Partial text", Ending::completed, true, none},
      {"first summary, ended early", "", "Partial text", Ending::endWithoutCompleted, true, none},
      {"first summary, service error", "", "Partial text", Ending::serviceError, true, http500},
      {"first summary, cancelled", "", "Partial text", Ending::userCancel, true, none},
      {"first summary, termination", "", "Partial text", Ending::termination, true, none},
      {"first summary, no text", "", " \n", Ending::completed, false,
       SummaryFailureReason::of(GeneratorTestReason::emptyResponse)},
      {"over a summary, completed", "old summary", "Partial text", Ending::completed, true, none},
      {"over a summary, service error", "old summary", "Partial text", Ending::serviceError, false, http500},
      {"over a summary, cancelled", "old summary", "Partial text", Ending::userCancel, false, none},
      {"over a summary, termination", "old summary", "Partial text", Ending::termination, false, none},
      {"over a summary, ended early", "old summary", "Partial text", Ending::endWithoutCompleted, false,
       SummaryFailureReason::of(GeneratorTestReason::invalidResponse)},
      {"over a summary, no text", "old summary", "", Ending::serviceError, false, http500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto record = makeRecord(row.previous);
    // Both files are kept as they stood so that an unpublished ending can be shown to have left
    // them unchanged, byte for byte.
    const std::string summaryBefore = read(record->summaryFilePath()->fileSystemPath());
    const std::string recordBefore = read(record->recordFilePath()->fileSystemPath());
    const bool flagBefore = record->hasSummary();
    const int savedBefore = savedSummaries_->saved;
    const std::size_t cancelsBefore = streaming_->cancels.size();
    // The previous summary is also passed as the one shown, since that text is what the state
    // falls back to when nothing usable was streamed.
    ASSERT_EQ(start(record, manual(row.previous)), Result::started);
    send(SummaryStreamEvent::delta(row.streamed));
    // Brings the partial text into the state before the ending, so that the ending is met with
    // text already shown.
    flushNow();
    switch (row.ending) {
      case Ending::completed: send(SummaryStreamEvent::completed()); break;
      case Ending::endWithoutCompleted: streaming_->end(); break;
      case Ending::serviceError: streaming_->fail(std::make_exception_ptr(SummaryServerError::http(500))); break;
      case Ending::userCancel:
        ::korvello::testing::runOnTestMainLoop(loop_, [&] { return generator_->cancelGeneration(record->id()); });
        EXPECT_FALSE(generator_->hasGenerationTask()) << "the cancel returns once the text is settled";
        break;
      case Ending::termination:
        ::korvello::testing::runOnTestMainLoop(loop_, cleanups_.back());
        // The cleanup itself has to last until the text is settled; had it just asked for the
        // cancel, the task could still be there at this point.
        EXPECT_FALSE(generator_->hasGenerationTask()) << "termination waits for the generation";
        break;
    }
    ASSERT_TRUE(waitUntilIdle());
    const bool cancelled = row.ending == Ending::userCancel || row.ending == Ending::termination;
    // Both a user's cancel and a termination pass one cancel on to the service. A stream that
    // completed, failed or ended by itself needs none.
    EXPECT_EQ(streaming_->cancels.size(), cancelsBefore + (cancelled ? 1 : 0));

    RecordSummaryGenerationState state = *generator_->state(record->id());
    EXPECT_EQ(state.failureReason, row.reason);
    EXPECT_FALSE(state.isGenerating);
    // Text that was streamed but not saved stays visible. With "Partial text" over "old summary"
    // the state shows "Partial text" while the file keeps the old one; with an empty stream the
    // state goes back to "old summary".
    const bool keepsPartial = !row.published && !isBlankText(row.streamed);
    EXPECT_EQ(state.text, row.published || keepsPartial ? row.streamed : row.previous);
    if (row.published) {
      EXPECT_EQ(read(record->summaryFilePath()->fileSystemPath()), row.streamed);
      EXPECT_TRUE(record->hasSummary());
    } else {
      EXPECT_EQ(read(record->summaryFilePath()->fileSystemPath()), summaryBefore);
      EXPECT_EQ(read(record->recordFilePath()->fileSystemPath()), recordBefore);
      EXPECT_EQ(record->hasSummary(), flagBefore);
    }
    // Being published is not enough: a first summary saved from a cancelled or failed stream is
    // not reported, just a completed one.
    EXPECT_EQ(savedSummaries_->saved, savedBefore + (row.published && row.ending == Ending::completed ? 1 : 0));
    EXPECT_TRUE(held_.empty());
  }
}

// Takes a start that would succeed, spoils one condition per row, and checks the result, the state
// written, the feedback issues and whether the event counts as handled.
TEST_F(RecordSummaryGeneratorTest, StartChecksDecideInTheirOrder) {
  using Inputs = RecordSummaryGenerator::StartInputs;
  struct Row {
    const char* name;
    std::function<void(Record&, Inputs&)> setUp;
    Result result;
    std::optional<SummaryFailureReason::Case> reason;  // none: no state written
    // True when the same event, offered a second time, must get `alreadyHandled` instead of going
    // through the checks again.
    bool marksAutomaticEvent;
  };
  // Replaces the inputs by automatic ones with a fresh event ID first and applies the row's change
  // after that; in the other order the change would be overwritten.
  auto automaticRow = [](std::function<void(Record&, Inputs&)> more) {
    return [more](Record& record, Inputs& inputs) {
      inputs = automatic(Uuid::random());
      if (more) more(record, inputs);
    };
  };
  // The same obstacle ends differently by trigger: a missing configuration or a blank transcript
  // skips an automatic start silently but fails a manual one with a reason. An unreadable summary
  // file counts as a failure, not as no summary. The automatic starts refused with `persistence`
  // leave their event unhandled, so it can be offered again.
  const std::vector<Row> rows = {
      {"not eligible at completion", automaticRow([](Record&, Inputs& i) { i.isEligibleAtCompletion = false; }),
       Result::skipped, std::nullopt, true},
      {"blocked by post-processing", [](Record&, Inputs& i) { i.isBlockedByPostProcessing = true; },
       Result::deferred, GeneratorTestReason::blockedByPostProcessing, false},
      {"automatic summaries off", automaticRow([](Record&, Inputs& i) { i.isAutogenerationEnabled = false; }),
       Result::skipped, std::nullopt, true},
      {"transcribed in the cloud",
       automaticRow([](Record& r, Inputs&) { r.setRealtimeTranscriptionModeRawValue("cloud"); }), Result::skipped,
       std::nullopt, true},
      {"summary flag set", automaticRow([](Record& r, Inputs&) { r.setHasSummary(true); }), Result::skipped,
       std::nullopt, true},
      {"summary shown", automaticRow([](Record&, Inputs& i) { i.existingSummary = "shown"; }), Result::skipped,
       std::nullopt, true},
      {"summary file with text",
       automaticRow([](Record& r, Inputs&) { RecordFilesFixture::writeFile(r.summaryFilePath()->fileSystemPath(),
                                                                           "on disk"); }),
       Result::skipped, std::nullopt, true},
      {"summary file under a literal ~",
       automaticRow([](Record& r, Inputs&) { r.setSummaryFilePath(FileURL::file("~/meeting-summary.md")); }), Result::failed,
       GeneratorTestReason::automaticExistingSummaryRead, true},
      {"summary file not UTF-8",
       automaticRow([](Record& r, Inputs&) { RecordFilesFixture::writeFile(r.summaryFilePath()->fileSystemPath(),
                                                                           "\xFF"); }),
       Result::failed, GeneratorTestReason::automaticExistingSummaryRead, true},
      {"automatic, not configured", automaticRow([](Record&, Inputs& i) { i.isConfigured = false; }),
       Result::skipped, std::nullopt, true},
      {"manual, not configured", [](Record&, Inputs& i) { i.isConfigured = false; }, Result::failed,
       GeneratorTestReason::apiNotConfigured, false},
      {"automatic, blank transcript", automaticRow([](Record&, Inputs& i) { i.providerRequest.transcript = " \n\t"; }),
       Result::skipped, std::nullopt, true},
      {"manual, blank transcript", [](Record&, Inputs& i) { i.providerRequest.transcript = " \n"; }, Result::failed,
       GeneratorTestReason::emptyTranscript, false},
      {"manual, record file under a literal ~", [](Record& r, Inputs&) { r.setRecordFilePath(FileURL::file("~/meeting-record.md")); },
       Result::failed, GeneratorTestReason::persistence, false},
      {"automatic, transcript path relative",
       automaticRow([](Record& r, Inputs&) { r.setTranscriptFilePath(FileURL::file("meeting/transcript.md")); }), Result::failed,
       GeneratorTestReason::persistence, false},
      {"automatic, notes under a literal ~", automaticRow([](Record& r, Inputs&) { r.setNotesFilePath(FileURL::file("~/n.md")); }),
       Result::failed, GeneratorTestReason::persistence, false},
      {"termination has begun", [this](Record&, Inputs&) { terminating_ = true; }, Result::deferred, std::nullopt,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The termination row leaves this set, and the rows share the fixture.
    terminating_ = false;
    auto record = makeRecord();
    Inputs inputs = manual();
    row.setUp(*record, inputs);
    const std::size_t issuesBefore = issues_->issues.size();
    EXPECT_EQ(start(record, inputs), row.result);
    EXPECT_FALSE(generator_->hasGenerationTask());
    // Holds over all rows together: none of these starts may get as far as the service.
    EXPECT_TRUE(streaming_->calls.empty());
    std::optional<RecordSummaryGenerationState> state = generator_->state(record->id());
    if (row.reason) {
      ASSERT_TRUE(state);
      EXPECT_EQ(state->failureReason, SummaryFailureReason::of(*row.reason));
      EXPECT_EQ(state->text, inputs.existingSummary);
      // At most one issue per refused start, and none for a reason that has no feedback issue,
      // such as one that just asks the user to wait.
      EXPECT_EQ(issues_->issues.size() - issuesBefore, SummaryFailureReason::of(*row.reason).feedbackIssue() ? 1u : 0u);
    } else {
      EXPECT_FALSE(state);
    }
    if (inputs.trigger.isAutomatic()) {
      // Offers the identical trigger again. An unhandled event goes through the checks once more
      // and gets its own result.
      Result again = start(record, inputs);
      EXPECT_EQ(again == Result::alreadyHandled, row.marksAutomaticEvent);
    }
  }
}

TEST_F(RecordSummaryGeneratorTest, OneGenerationAtATimeAndAHandledEventIsNotStartedTwice) {
  auto first = makeRecord();
  auto second = makeRecord();
  const Uuid event = Uuid::random();
  ASSERT_EQ(start(first, automatic(event)), Result::started);
  // Kept to show that a refused second start for the same record writes nothing over the running
  // one.
  const std::int64_t revision = generator_->state(first->id())->revision;
  EXPECT_EQ(start(first, manual()), Result::busy);
  EXPECT_EQ(generator_->state(first->id())->revision, revision) << "the generating record is left alone";
  EXPECT_EQ(start(second, manual("shown")), Result::busy);
  // Another record does get a failure state, together with the text its caller was showing, so
  // that its view has something to explain the refusal.
  EXPECT_EQ(generator_->state(second->id())->failureReason, SummaryFailureReason::of(GeneratorTestReason::busy));
  EXPECT_EQ(generator_->state(second->id())->text, "shown");
  // Ignored while the record is generating, because the running generation still writes to this
  // state.
  generator_->discardState(first->id());
  EXPECT_TRUE(generator_->state(first->id())) << "a generating record keeps its state";

  send(SummaryStreamEvent::delta("text"));
  send(SummaryStreamEvent::completed());
  ASSERT_TRUE(waitUntilIdle());
  // The event was marked when its generation started. This check comes before those for an
  // existing summary, which would have given `skipped`.
  EXPECT_EQ(start(first, automatic(event)), Result::alreadyHandled);
  // The busy failure left on this record does not stand in the way of a new start.
  EXPECT_EQ(start(second, manual()), Result::started);
  generator_->discardState(first->id());
  EXPECT_FALSE(generator_->state(first->id()));
  // Ends the second generation so that none is still running when the fixture is taken down.
  streaming_->end();
  ASSERT_TRUE(waitUntilIdle());
}

// Writes nine failures to one record and compares the issues recorded, which depend on the reason
// that stood before each write.
TEST_F(RecordSummaryGeneratorTest, OnlyANewlyAppearingReasonRecordsAFeedbackIssue) {
  // No record is needed: a failure is written by ID alone, and the first one creates the state.
  const Uuid id = Uuid::random();
  using C = GeneratorTestReason;
  // The repeated `persistence` records nothing, but it counts as new again after `busy`. `busy`
  // and `network` have no issue of their own, so these seven writes give four issues.
  for (C c : {C::persistence, C::persistence, C::busy, C::persistence, C::automaticTranscriptRead, C::emptyResponse,
              C::network}) {
    generator_->recordFailure(SummaryFailureReason::of(c), id, "text");
  }
  generator_->recordFailure(SummaryFailureReason::persistenceRollback({"/a"}), id, "text");
  // The same case with a different path is a different reason, so it records a second issue.
  generator_->recordFailure(SummaryFailureReason::persistenceRollback({"/b"}), id, "text");
  EXPECT_EQ(issues_->issues, (std::vector<FeedbackIssue>{{FeedbackStage::summary, FeedbackCause::storageFailed},
                                                 {FeedbackStage::summary, FeedbackCause::storageFailed},
                                                 {FeedbackStage::summary, FeedbackCause::storageFailed},
                                                 {FeedbackStage::summary, FeedbackCause::invalidResponse},
                                                 {FeedbackStage::summary, FeedbackCause::storageFailed},
                                                 {FeedbackStage::summary, FeedbackCause::storageFailed}}));
  // Every write raises the revision, also those that recorded no issue: seven from the loop and
  // two rollbacks.
  EXPECT_EQ(generator_->state(id)->revision, 9);
}

TEST(RecordSummaryStreamAccumulatorTest, CountsGraphemesAndChunksAndCollectsOnlyWhatIsPending) {
  RecordSummaryStreamAccumulator accumulator(Uuid::random());
  accumulator.append("cafe\xCC\x81!");  // five characters, seven bytes
  accumulator.append("");
  // Progress is counted while appending, before any text is collected; the empty chunk raises the
  // first number to 2 and leaves the characters at 5.
  EXPECT_EQ(accumulator.progress(), (RecordSummaryGenerationState::Progress{2, 5}));
  // Appended text stays in the buffer until it is collected, which is what lets several deltas
  // share one flush.
  EXPECT_EQ(accumulator.generatedText(), "");
  accumulator.collectPendingText();
  // A second collection finds nothing pending and must not add the text twice.
  accumulator.collectPendingText();
  EXPECT_EQ(accumulator.generatedText(), "cafe\xCC\x81!");
  EXPECT_EQ(accumulator.buffer().pendingText(), "");
  accumulator.append("x");
  // Clears the collected text, the pending "x" and the counts together; a rest left in the buffer
  // would turn up in the retried text.
  accumulator.reset();
  EXPECT_EQ(accumulator.generatedText(), "");
  EXPECT_EQ(accumulator.buffer().pendingText(), "");
  EXPECT_EQ(accumulator.progress(), RecordSummaryGenerationState::Progress{});
  // Two code points in eight bytes, yet one character, since the skin tone joins the thumb before
  // it.
  accumulator.append("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");  // a thumb with its skin tone
  EXPECT_EQ(accumulator.progress(), (RecordSummaryGenerationState::Progress{1, 1}));
}

using CaptureReason = RecordSummaryAutoTriggerSnapshot::InvalidReason;

// Checks the rule for stored paths against files that could in fact be read, so that a refusal can
// come from nothing but the form of the path.
TEST(RecordSummaryAutoTriggerReadersTest, OnlyAbsoluteStoredPathsAreReadAndATildeIsNeverExpanded) {
  RecordFilesFixture files;
  auto record = files.makeRecord("readers", "notes", "", "transcript");
  // The byte C3 opens a two-byte sequence and 28 cannot continue one, so the file can be read but
  // is not valid UTF-8.
  RecordFilesFixture::writeFile(record->notesFilePath()->fileSystemPath(), "bad \xC3\x28 bytes");
  using Capture = RecordSummaryAutoTriggerCapture;
  const auto unavailable = std::unexpected(Capture::CaptureError{CaptureReason::notesUnavailable});
  // Readable files behind every relative form, so that only the rule refuses them.
  const std::string workingDirectory = files.root() + "/cwd";
  // Directories literally named "~" and "~user", which the tilde paths would reach if they were
  // taken as relative ones.
  createDirectories(workingDirectory + "/~", 0700);
  createDirectories(workingDirectory + "/~user", 0700);
  for (const char* name : {"/~/notes.md", "/~user/notes.md", "/notes.md"}) {
    RecordFilesFixture::writeFile(workingDirectory + name, "readable");
  }
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  // Changes the directory of the whole process. The checks up to the way back are EXPECTs, which
  // do not leave the test, so a failed one cannot strand later tests here.
  ASSERT_EQ(::chdir(workingDirectory.c_str()), 0);
  // The path with a leading space is not absolute either. An empty or blank path is refused even
  // by the optional reader: a stored path that says nothing is not the same as no stored path.
  for (const char* path : {"~/notes.md", "~", "~user/notes.md", "notes.md", "./notes.md", " /notes.md", "", " \n"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Capture::readOptionalText(path, CaptureReason::notesUnavailable, CaptureReason::notesInvalidUTF8),
              unavailable);
    EXPECT_EQ(Capture::readRequiredText(path, CaptureReason::notesUnavailable, CaptureReason::notesInvalidUTF8),
              unavailable);
  }
  ASSERT_EQ(::chdir(previous), 0);
  // No stored path at all is where the two readers differ: optional text is then empty, required
  // text is unavailable.
  EXPECT_EQ(Capture::readOptionalText(std::nullopt, CaptureReason::notesUnavailable, CaptureReason::notesInvalidUTF8),
            std::string());
  EXPECT_EQ(Capture::readRequiredText(std::nullopt, CaptureReason::notesUnavailable, CaptureReason::notesInvalidUTF8),
            unavailable);
  EXPECT_EQ(Capture::readRequiredText(record->notesFilePath()->fileSystemPath(), CaptureReason::notesUnavailable,
                                      CaptureReason::notesInvalidUTF8),
            std::unexpected(Capture::CaptureError{CaptureReason::notesInvalidUTF8}));
  // A stored path whose file is missing is an error for the optional reader too; reading it as
  // empty would hide the loss of the notes.
  EXPECT_EQ(Capture::readOptionalText(record->transcriptFilePath()->fileSystemPath() + ".missing",
                                      CaptureReason::notesUnavailable,
                                      CaptureReason::notesInvalidUTF8),
            unavailable);
  EXPECT_EQ(Capture::readRequiredText(record->transcriptFilePath()->fileSystemPath(),
                                      CaptureReason::transcriptUnavailable,
                                      CaptureReason::transcriptInvalidUTF8),
            std::string("transcript"));
}

// Adds the event queue, settings and bridge to the generator fixture, so an event can be followed
// from its capture to the running generation.
class RecordSummaryAutoTriggerTest : public RecordSummaryGeneratorTest {
protected:
  // The queue's pending events as the bridge sees them.
  class ScriptedCompletionEvents final : public RecordJobOutcomes {
  public:
    std::vector<RecordSummaryAutoTriggerSnapshot> events;
    std::set<Uuid> active;
    const std::vector<RecordSummaryAutoTriggerSnapshot>& pendingCompletionEvents() const override { return events; }
    // Matches by event ID and not by record, so a second event of the same record stays pending.
    void consumeCompletionEvent(const Uuid& eventID) override {
      std::erase_if(events, [&](const auto& event) { return event.id == eventID; });
    }
    // Reports a failure when called, which holds the bridge to reading and consuming events.
    void clearFailureState(const Uuid&) override { ADD_FAILURE() << "the summary trigger clears no failed job"; }
    store::ObservationToken observePendingCompletionEvents(std::function<void()>) override {
      ADD_FAILURE() << "the summary trigger reads the events when asked, it does not follow them";
      return {};
    }
    // Reads from `active`, so a row can make a record look busy in the queue without any job.
    bool hasActivity(const Uuid& recordID) const override { return active.contains(recordID); }
  };

  // `job` is the job confirmed as incomplete. Without one, a record whose processing failed is not
  // eligible.
  RecordSummaryAutoTriggerSnapshot capture(const Record& record, std::optional<Uuid> job = std::nullopt) {
    return RecordSummaryAutoTriggerCapture::capture(record, settings_, true, job);
  }
  // One pass of the bridge over the pending events, with the loop run afterwards so that a
  // generation started by it is already streaming.
  Result handle() {
    Result result = bridge_.handlePendingCompletions(records_, events_, *generator_);
    loop_.runUntilIdle();
    return result;
  }
  // The bridge looks an event's record up in `records_`; a record from `makeRecord` alone would
  // count as gone.
  std::shared_ptr<Record> makeListedRecord(std::string_view summary = "", std::string_view transcript = "transcript") {
    auto record = makeRecord(summary, transcript);
    records_.push_back(record);
    return record;
  }

  FakeUserDefaults defaults_;
  // The language is fixed to English because the default prompt depends on it and is compared with
  // `prompt_` below.
  AppSettings settings_{defaults_, std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"})};
  const std::string prompt_ = AppStrings(AppLanguage::en).text(StringKey::defaultMeetingSummaryPrompt);
  testing::FakeApplicationTermination termination_;
  // The flag the bridge asks. It is separate from `terminating_`, which the generator sees through
  // its cleanup registration.
  bool& terminatingApp_ = termination_.terminating;
  RecordSummaryAutoTriggerBridge bridge_{termination_};
  ScriptedCompletionEvents events_;
  std::vector<std::shared_ptr<Record>> records_;
};

TEST_F(RecordSummaryAutoTriggerTest, CaptureReadsWhatAnAutomaticSummaryWouldBeMadeFrom) {
  struct Row {
    const char* name;
    std::function<void(Record&)> setUp;
    bool eligible;
    std::string existingSummary;
    std::optional<SummaryStreamingRequest> request;
    std::optional<CaptureReason> reason;
  };
  // The request of a capture that stopped before reading the transcript: its text and the notes
  // are empty, but the prompt is there.
  const SummaryStreamingRequest promptOnly{"", "", prompt_};
  // The capture looks at eligibility, then the summary file, the transcript and the notes, and
  // stops at the first that decides. A file that cannot be used leaves no request and gives a
  // reason; a mere ineligibility keeps a request and has none.
  const std::vector<Row> rows = {
      {"eligible", [](Record&) {}, true, "", SummaryStreamingRequest{"transcript", "notes", prompt_}, std::nullopt},
      {"automatic summaries off", [this](Record&) { settings_.setIsSummaryAutogenerationEnabled(false); }, false, "",
       promptOnly, std::nullopt},
      {"summary flag", [](Record& r) { r.setHasSummary(true); }, false, "", promptOnly, std::nullopt},
      {"transcribed in the cloud", [](Record& r) { r.setRealtimeTranscriptionModeRawValue("cloud"); }, false, "",
       promptOnly, std::nullopt},
      {"processing not completed", [](Record& r) { r.setPostRecordingStatus(PostRecordingStatus::pending); }, false, "",
       promptOnly, std::nullopt},
      {"summary file with text (the transcript is not read)",
       [](Record& r) {
         RecordFilesFixture::writeFile(r.summaryFilePath()->fileSystemPath(), "already");
         // A path that would be refused if it were read; the row expects no reason, which proves
         // that the existing summary ended the capture first.
         r.setTranscriptFilePath(FileURL::file("~/transcript.md"));
       },
       false, "already", promptOnly, std::nullopt},
      {"summary under a literal ~", [](Record& r) { r.setSummaryFilePath(FileURL::file("~/summary.md")); }, false, "", std::nullopt,
       CaptureReason::summaryUnavailable},
      {"transcript not UTF-8", [](Record& r) { RecordFilesFixture::writeFile(r.transcriptFilePath()->fileSystemPath(),
                                                                             "\xFF\xFE"); },
       false, "", std::nullopt, CaptureReason::transcriptInvalidUTF8},
      {"no transcript path", [](Record& r) { r.setTranscriptFilePath(std::nullopt); }, false, "", std::nullopt,
       CaptureReason::transcriptUnavailable},
      {"blank transcript (the notes are not read)",
       [](Record& r) {
         RecordFilesFixture::writeFile(r.transcriptFilePath()->fileSystemPath(), " \n ");
         // Likewise a path that would give `notesUnavailable`; the blank transcript has to decide
         // before it is reached.
         r.setNotesFilePath(FileURL::file("~/notes.md"));
       },
       false, "", SummaryStreamingRequest{" \n ", "", prompt_}, std::nullopt},
      {"notes path empty", [](Record& r) { r.setNotesFilePath(FileURL::file("")); }, false, "", std::nullopt,
       CaptureReason::notesUnavailable},
      {"notes path relative", [](Record& r) { r.setNotesFilePath(FileURL::file("meeting/notes.md")); }, false, "", std::nullopt,
       CaptureReason::notesUnavailable},
      {"no notes path", [](Record& r) { r.setNotesFilePath(std::nullopt); }, true, "",
       SummaryStreamingRequest{"transcript", "", prompt_}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The settings outlive a row, and one row turns this off.
    settings_.setIsSummaryAutogenerationEnabled(true);
    auto record = makeRecord();
    row.setUp(*record);
    RecordSummaryAutoTriggerSnapshot snapshot = capture(*record);
    EXPECT_EQ(snapshot.recordID, record->id());
    EXPECT_TRUE(snapshot.requiresCompletedPostProcessing);
    EXPECT_TRUE(snapshot.isConfigured);
    EXPECT_EQ(snapshot.isEligibleAtCompletion, row.eligible);
    EXPECT_EQ(snapshot.existingSummary, row.existingSummary);
    EXPECT_EQ(snapshot.providerRequest, row.request);
    EXPECT_EQ(snapshot.invalidReason, row.reason);
  }
  auto record = makeRecord();
  EXPECT_NE(capture(*record).id, capture(*record).id) << "every capture is an event of its own";
  const Uuid job = Uuid::random();
  record->setPostRecordingStatus(PostRecordingStatus::failed);
  // Ties the failure to one job. The capture accepts a failed record just when the confirmed job
  // is this very one, not another and not none.
  record->setPostRecordingJobIdentity(job);
  EXPECT_TRUE(capture(*record, job).isEligibleAtCompletion) << "failed by exactly the confirmed job";
  EXPECT_FALSE(capture(*record, Uuid::random()).isEligibleAtCompletion);
  EXPECT_FALSE(capture(*record).isEligibleAtCompletion);
}

// Captures an eligible event, changes the record or the event afterwards, and checks what the
// bridge makes of it. The letters in the names give the order of the rules.
TEST_F(RecordSummaryAutoTriggerTest, EachPendingEventIsDecidedByTheFirstRuleThatApplies) {
  struct Row {
    const char* name;
    std::function<void(Record&, RecordSummaryAutoTriggerSnapshot&)> setUp;
    Result result;
    std::optional<SummaryFailureReason::Case> reason;
    // Skipped and failed events are taken from the queue; a deferred one, or one met while
    // terminating, stays for a later pass.
    bool consumed;
  };
  // Unreadable files found at capture become visible failures here, while a lost eligibility ends
  // silently. A missing request is reported as failed but writes no state. The first row takes the
  // record just listed off the end of the list.
  const std::vector<Row> rows = {
      {"a: record gone", [this](Record&, auto&) { records_.pop_back(); }, Result::skipped, std::nullopt, true},
      {"b: no longer eligible", [](Record& r, auto&) { r.setPostRecordingStatus(PostRecordingStatus::pending); },
       Result::skipped, std::nullopt, true},
      {"c: transcript unreadable at capture",
       [](Record&, auto& e) { e.invalidReason = CaptureReason::transcriptInvalidUTF8; }, Result::failed,
       GeneratorTestReason::automaticTranscriptRead, true},
      {"c: notes unreadable at capture", [](Record&, auto& e) { e.invalidReason = CaptureReason::notesUnavailable; },
       Result::failed, GeneratorTestReason::automaticNotesRead, true},
      {"c: summary unreadable at capture",
       [](Record&, auto& e) { e.invalidReason = CaptureReason::summaryInvalidUTF8; }, Result::failed,
       GeneratorTestReason::automaticExistingSummaryRead, true},
      {"d: not eligible at completion", [](Record&, auto& e) { e.isEligibleAtCompletion = false; }, Result::skipped,
       std::nullopt, true},
      {"d: summary flag since", [](Record& r, auto&) { r.setHasSummary(true); }, Result::skipped, std::nullopt, true},
      {"e: a summary at capture", [](Record&, auto& e) { e.existingSummary = "text"; }, Result::skipped, std::nullopt,
       true},
      {"f: no request", [](Record&, auto& e) { e.providerRequest.reset(); }, Result::failed, std::nullopt, true},
      {"g: still processing", [this](Record& r, auto&) { events_.active.insert(r.id()); }, Result::deferred,
       GeneratorTestReason::blockedByPostProcessing, false},
      {"g: automatic summaries switched off at capture", [](Record&, auto& e) { e.isAutogenerationEnabled = false; },
       Result::skipped, std::nullopt, true},
      {"terminating", [this](Record&, auto&) { terminatingApp_ = true; }, Result::idle, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    terminatingApp_ = false;
    // Events that a row left pending would otherwise be handled first in the next one.
    events_.events.clear();
    auto record = makeListedRecord();
    RecordSummaryAutoTriggerSnapshot event = capture(*record);
    // Makes sure the row's own change is what decides; an event that was ineligible from the start
    // would be skipped under rule d.
    ASSERT_TRUE(event.isEligibleAtCompletion);
    // Applied after the capture, as if things had changed between the end of processing and the
    // bridge's turn.
    row.setUp(*record, event);
    events_.events.push_back(event);
    EXPECT_EQ(handle(), row.result);
    EXPECT_EQ(events_.events.empty(), row.consumed);
    std::optional<RecordSummaryGenerationState> state = generator_->state(record->id());
    // No state and a state without a reason both compare as empty, so rows without a reason accept
    // either.
    EXPECT_EQ(state ? state->failureReason : std::nullopt,
              row.reason ? std::optional(SummaryFailureReason::of(*row.reason)) : std::nullopt);
    EXPECT_FALSE(generator_->hasGenerationTask());
  }
  events_.events.clear();
  EXPECT_EQ(handle(), Result::idle);
}

TEST_F(RecordSummaryAutoTriggerTest, BusyEventsWaitForTheGeneratorAndTwoEventsStartOneGeneration) {
  auto first = makeListedRecord();
  auto second = makeListedRecord();
  // Two separate captures of one record, so they differ in ID and the first cannot mark the second
  // as handled.
  events_.events = {capture(*first), capture(*first), capture(*second)};

  EXPECT_EQ(handle(), Result::started);
  EXPECT_TRUE(generator_->isGenerating(first->id()));
  // The event that started the generation is consumed at the start, not at its end.
  EXPECT_EQ(events_.events.size(), 2u);
  EXPECT_EQ(handle(), Result::busy) << "the record's second event waits";
  EXPECT_EQ(events_.events.size(), 2u);

  send(SummaryStreamEvent::delta("First summary"));
  send(SummaryStreamEvent::completed());
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(read(first->summaryFilePath()->fileSystemPath()), "First summary");

  // By now the first record has its summary, so its second event is skipped and consumed, and the
  // same pass goes on to the next record. The result is that of the start.
  EXPECT_EQ(handle(), Result::started) << "the duplicate is skipped, the next record starts";
  EXPECT_TRUE(generator_->isGenerating(second->id()));
  EXPECT_TRUE(events_.events.empty());
  // One request per record: the duplicate event did not reach the service.
  EXPECT_EQ(streaming_->calls.size(), 2u);
  streaming_->end();
  ASSERT_TRUE(waitUntilIdle());
}

TEST_F(RecordSummaryAutoTriggerTest, AnotherRecordsGenerationKeepsTheEventPendingAndShowsBusy) {
  auto other = makeListedRecord();
  // The stored transcript is not valid UTF-8, which the capture records on the event instead of
  // throwing.
  auto waiting = makeListedRecord("", "\xC3\x28 not text");
  auto later = makeListedRecord();
  ASSERT_EQ(start(other, manual()), Result::started);
  events_.events = {capture(*waiting), capture(*later)};
  EXPECT_EQ(events_.events[0].invalidReason, CaptureReason::transcriptInvalidUTF8);

  // The unreadable event fails and is consumed even though the generator is taken. The pass then
  // goes on to the later record, which is refused, and that gives the result.
  EXPECT_EQ(handle(), Result::busy);
  EXPECT_EQ(generator_->state(waiting->id())->failureReason,
            SummaryFailureReason::of(GeneratorTestReason::automaticTranscriptRead));
  EXPECT_EQ(generator_->state(later->id())->failureReason, SummaryFailureReason::of(GeneratorTestReason::busy));
  // A busy event has to stay pending, or the record would get no automatic summary once the
  // generator is free.
  ASSERT_EQ(events_.events.size(), 1u);
  EXPECT_EQ(events_.events[0].recordID, later->id());

  streaming_->end();
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(handle(), Result::started);
  EXPECT_TRUE(generator_->isGenerating(later->id()));
  // The start replaces the busy state, so the old reason does not linger beside a running
  // generation.
  EXPECT_EQ(generator_->state(later->id())->failureReason, std::nullopt);
  streaming_->end();
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(read(waiting->summaryFilePath()->fileSystemPath()),
            "") << "an unreadable transcript leaves the summary alone";
}

}  // namespace
}  // namespace korvello
