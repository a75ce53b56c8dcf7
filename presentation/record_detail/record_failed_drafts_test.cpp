/*
 * Exercises the draft map and the exit-save chains. The draft tests are synchronous: they change
 * the store and read it back at once. The chain test runs coroutines on a test main loop with a
 * hand-moved clock, so the order in which saves end is fixed by their delays and not by real time.
 */
#include "presentation/record_detail/record_failed_drafts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/sleep.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;
using Field = RecordFailedDrafts::Field;
using Detail = RecordFailedDrafts::FailureDetail;

// The failure detail is the same for each draft, since the tests using it look only at the text,
// the field and the revision.
RecordFailedDrafts::Draft draftOf(std::string text, std::optional<std::int64_t> revision = std::nullopt) {
  return {std::move(text), Detail::external("disk full"), revision};
}

TEST(RecordFailedDraftsTest, DraftsAreReplacedPerFieldAndARecordWithoutDraftsHasNoEntry) {
  auto drafts = std::make_shared<RecordFailedDrafts>();
  const Uuid record = Uuid::random();
  drafts->setDraft(record, Field::notes, draftOf("first"));
  drafts->setDraft(record, Field::notes, draftOf("second"));
  drafts->setDraft(record, Field::title, draftOf("title"));
  EXPECT_EQ(drafts->draft(record, Field::notes)->text, "second");

  drafts->removeDraft(record, Field::notes);
  EXPECT_FALSE(drafts->draft(record, Field::notes));
  EXPECT_EQ(drafts->draft(record, Field::title)->text, "title");
  // Removing the last field must take the record's own entry with it, not leave an empty one.
  drafts->removeDraft(record, Field::title);
  EXPECT_FALSE(drafts->records().contains(record));

  drafts->setDraft(record, Field::summary, draftOf("s"));
  drafts->discardDrafts(record);
  EXPECT_TRUE(drafts->records().empty());
}

TEST(RecordFailedDraftsTest, AStaleSummaryDraftIsOneFromAnotherGenerationRevision) {
  struct Case {
    std::optional<std::int64_t> stored;
    std::int64_t current;
    bool kept;
  };
  // The third case has no stored revision and is dropped even though the current one is 0: missing
  // isn't the same as zero.
  for (const Case& c : std::vector<Case>{{3, 3, true}, {3, 4, false}, {std::nullopt, 0, false}}) {
    auto drafts = std::make_shared<RecordFailedDrafts>();
    const Uuid record = Uuid::random();
    drafts->setDraft(record, Field::summary, draftOf("summary", c.stored));
    drafts->setDraft(record, Field::notes, draftOf("notes"));
    drafts->removeStaleSummaryDraft(record, c.current);
    EXPECT_EQ(drafts->draft(record, Field::summary).has_value(), c.kept) << c.current;
    EXPECT_TRUE(drafts->draft(record, Field::notes).has_value());
  }
}

TEST(RecordFailedDraftsTest, TheMessageJoinsTheFailureTextAndTheDetail) {
  const AppStrings strings(AppLanguage::en);
  EXPECT_EQ(RecordFailedDrafts::failureMessage(Detail::recordDirectory(RecordDirectoryFailureReason::save), strings),
            strings.text(StringKey::draftSaveFailure) + " " + strings.text(StringKey::recordDirectorySaveFailure));
  EXPECT_EQ(RecordFailedDrafts::failureMessage(Detail::external("No space left"), strings),
            strings.text(StringKey::draftSaveFailure) + " No space left");
}

TEST(RecordFailedDraftsTest, ExitSaveChainsOfOneRecordAreAwaitedInRegistrationOrder) {
  TestMainLoop loop;
  ManualClock clock;
  auto drafts = std::make_shared<RecordFailedDrafts>();
  const Uuid record = Uuid::random();
  std::vector<std::string> finished;
  // The task starts when `save` is called, before registration, as `registerExitSaves` expects; it
  // records its name once its delay has passed.
  auto save = [&](std::string name, std::chrono::milliseconds delay) {
    return spawn(TaskPriority::medium, MainActor::executor(), [&finished, &clock, name, delay]() -> Task<void> {
      co_await sleepFor(clock, delay);
      finished.push_back(name);
    });
  };

  // With no chain registered, the wait must end without the clock moving.
  bool returnedAtOnce = false;
  (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await drafts->waitForExitSaves(record);
    returnedAtOnce = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return returnedAtOnce; }));

  drafts->registerExitSaves(record, {save("first-notes", 200ms)});
  // The second chain's own task ends before the first chain's.
  drafts->registerExitSaves(record, {save("second-title", 50ms), save("second-notes", 100ms)});
  bool waited = false;
  (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await drafts->waitForExitSaves(record);
    waited = true;
  });
  // Lets the saves enter their sleeps and the waiter reach its chain before time moves, so the
  // delays count from the same start.
  loop.runUntilIdle();
  clock.advance(100ms);
  loop.runUntilIdle();
  // At 100 ms both tasks of the second chain are done, but it also waits for the first chain,
  // whose save needs 200 ms.
  EXPECT_FALSE(waited);
  EXPECT_TRUE(drafts->hasExitSaves(record));
  clock.advance(100ms);
  ASSERT_TRUE(loop.runUntil([&] { return waited; }));
  // The saves end by delay (50, 100, 200 ms), not by registration: chaining orders the waiting and
  // doesn't hold back the saves themselves.
  EXPECT_EQ(finished, (std::vector<std::string>{"second-title", "second-notes", "first-notes"}));
  EXPECT_FALSE(drafts->hasExitSaves(record));
}

}  // namespace
}  // namespace korvello
