/*
 * Drives the draft with a manual clock, a test main loop and an in-memory save, so that the 300 ms
 * delay and a slow write are stepped by hand. The fixture's clock times the delayed save, while
 * the fake file's own gate times a held write. The two advance separately, which lets a test edit
 * or flush in the middle of a write. The tests then compare the recorded texts and the number of
 * started writes with what the draft reports about itself.
 */
#include "presentation/record_detail/record_transcript_draft.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "core/concurrency/task_handle.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;

// A save that records its writes; a held save waits until the test lets
// it go, a failing one throws.
struct FakeTranscriptFile {
  ManualClock gate;
  bool holds = false;
  bool fails = false;
  int failure = 0;  // an errno: the write fails as the file system does
  int started = 0;
  std::vector<std::string> written;

  // The function keeps a pointer to this struct, which must outlive its use. The flags are read
  // when a write runs, not when `save()` is called, so a test can change them between two writes.
  RecordTranscriptDraft::Save save() {
    return [this](std::string text, std::string) -> Task<void> {
      // Counted before the hold and the failures: `started` tells the attempts, `written` the
      // successes.
      ++started;
      if (holds) co_await sleepFor(gate, 1s);
      if (fails) throw std::runtime_error("disk full");
      if (failure != 0) throw std::system_error(failure, std::generic_category(), "write");
      written.push_back(std::move(text));
    };
  }
  void release() { gate.advance(1s); }
};

class RecordTranscriptDraftTest : public ::testing::Test {
protected:
  // Nothing here advances the gate, so it suits only saves that are not held. A flush that does
  // not finish fails the expectation and reads as false.
  bool flushNow() {
    std::optional<bool> result;
    (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> { result = co_await draft->flush(); });
    EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }));
    return result.value_or(false);
  }
  // Lets started tasks reach their sleep, then moves the time.
  void advance(std::chrono::milliseconds by) {
    loop.runUntilIdle();
    clock.advance(by);
    loop.runUntilIdle();
  }

  TestMainLoop loop;
  ManualClock clock;
  FakeTranscriptFile file;
  // Declared after the clock and the file, so it is destroyed before them; it refers to both.
  std::shared_ptr<RecordTranscriptDraft> draft = RecordTranscriptDraft::create(clock);
  Uuid recordID = Uuid::random();
};

TEST_F(RecordTranscriptDraftTest, SplitsTheFormatMarkerOffOnlyWhenTwoLineFeedsFollowIt) {
  struct Case {
    std::string text;
    std::string header;
  };
  // The last three keep their whole text as the body: one line feed instead of two, no marker, and
  // a space before the marker.
  const std::vector<Case> cases = {
      {"<!-- Korvello transcript format=plain -->\n\nword", "<!-- Korvello transcript format=plain -->\n\n"},
      {"<!-- Korvello transcript -->\n\nword", "<!-- Korvello transcript -->\n\n"},
      {"<!-- Korvello transcript format=shortUtterances -->\n\n", "<!-- Korvello transcript format=shortUtterances -->\n\n"},
      {"<!-- Korvello transcript format=plain -->\nword", ""},
      {"plain words", ""},
      {" <!-- Korvello transcript -->\n\nword", ""},
  };
  for (const auto& c : cases) {
    auto fresh = RecordTranscriptDraft::create(clock);
    fresh->load(recordID, c.text, file.save());
    EXPECT_EQ(fresh->header(), c.header) << c.text;
    EXPECT_EQ(fresh->body(), c.text.substr(c.header.size())) << c.text;
    EXPECT_EQ(fresh->text(recordID, "fallback"), c.text) << c.text;
    EXPECT_EQ(fresh->text(Uuid::random(), "fallback"), "fallback") << c.text;
    EXPECT_FALSE(fresh->hasUnsavedChanges()) << c.text;
  }
}

TEST_F(RecordTranscriptDraftTest, EditsInQuickSuccessionAreWrittenOnceAfterTheLastOne) {
  draft->load(recordID, "<!-- Korvello transcript -->\n\nold", file.save());
  draft->updateBody("a");
  advance(100ms);
  draft->updateBody("ab");
  advance(100ms);
  draft->updateBody("abc");
  // "abc" came at 200 ms, so this stops at 499 ms. The waits of "a" and "ab" would have ended at
  // 300 and 400 ms had they not been cancelled; the next millisecond completes the last one.
  advance(299ms);
  EXPECT_TRUE(file.written.empty());
  EXPECT_TRUE(draft->hasUnsavedChanges());
  advance(1ms);
  ASSERT_EQ(file.written, (std::vector<std::string>{"<!-- Korvello transcript -->\n\nabc"}));
  EXPECT_FALSE(draft->hasUnsavedChanges());
  EXPECT_EQ(draft->persisted(), "<!-- Korvello transcript -->\n\nabc");
}

TEST_F(RecordTranscriptDraftTest, AnEditDuringAWriteIsWrittenByTheSameFlush) {
  draft->load(recordID, "old", file.save());
  file.holds = true;
  draft->updateBody("first");
  advance(300ms);
  ASSERT_TRUE(draft->isWriting());
  // The write of "first" sleeps at the gate, and this edit starts a new delayed save on the
  // fixture's clock.
  draft->updateBody("second");

  std::optional<bool> result;
  (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> { result = co_await draft->flush(); });
  loop.runUntilIdle();
  EXPECT_FALSE(result.has_value());
  // Concerns only the second write: the first already sleeps and still needs `release()`.
  file.holds = false;
  file.release();
  ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  EXPECT_EQ(file.written, (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(draft->hasUnsavedChanges());
  // The flush took the pending delayed save with it.
  advance(1s);
  EXPECT_EQ(file.written.size(), 2u);
}

TEST_F(RecordTranscriptDraftTest, ARevertedBodyAndANeverLoadedDraftWriteNothing) {
  draft->load(recordID, "<!-- Korvello transcript -->\n\nsame", file.save());
  draft->updateBody("changed");
  // Equal to the saved body again. The delay still runs out, but its flush finds nothing to write.
  draft->updateBody("same");
  EXPECT_FALSE(draft->hasUnsavedChanges());
  advance(300ms);
  EXPECT_EQ(file.started, 0);

  auto unloaded = RecordTranscriptDraft::create(clock);
  unloaded->updateBody("typed before any load");
  // Nothing was loaded, so the saved text is empty and a typed body counts as unsaved; the flush
  // below is still true because there is no save function to call.
  EXPECT_TRUE(unloaded->hasUnsavedChanges());
  advance(300ms);
  std::optional<bool> result;
  (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> { result = co_await unloaded->flush(); });
  ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  EXPECT_EQ(file.started, 0);
}

TEST_F(RecordTranscriptDraftTest, AFailingWriteMakesTheFlushFalseOnceAndKeepsTheText) {
  draft->load(recordID, "old", file.save());
  file.fails = true;
  file.holds = true;
  draft->updateBody("new");
  advance(300ms);
  ASSERT_TRUE(draft->isWriting());
  // A flush that finds the write running awaits it and starts no second one.
  std::optional<bool> result;
  (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> { result = co_await draft->flush(); });
  loop.runUntilIdle();
  file.release();
  ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result);
  EXPECT_EQ(file.started, 1);
  // The exception's words "disk full" do not matter: a plain `runtime_error` is expected to give
  // the unexpected cause.
  EXPECT_EQ(draft->failure(), AppStrings(AppLanguage::en).recordFailureCause({RecordFailureCause::Kind::unexpected, {}}));
  EXPECT_EQ(draft->body(), "new");
  EXPECT_TRUE(draft->hasUnsavedChanges());

  // The next flush tries again and, succeeding, clears the failure.
  file.fails = false;
  file.holds = false;
  EXPECT_TRUE(flushNow());
  EXPECT_EQ(file.started, 2);
  EXPECT_FALSE(draft->failure().has_value());
}

// What the window shows of a failed write: the cause after the save failure,
// and a full disk as on every other road that meets one.
TEST_F(RecordTranscriptDraftTest, AFailedWriteOnAFullDiskSaysSo) {
  const AppStrings strings(AppLanguage::en);
  const std::string changesNotSaved = strings.text(StringKey::draftSaveFailure) + " ";
  struct Case {
    int errnoValue;
    bool diskFull;
  };
  // A used-up quota (EDQUOT) counts as a full disk just like ENOSPC; EACCES is the counterexample
  // that keeps its own cause.
  for (const Case& c : {Case{ENOSPC, true}, Case{EDQUOT, true}, Case{EACCES, false}}) {
    draft = RecordTranscriptDraft::create(clock);
    draft->load(recordID, "old", file.save());
    EXPECT_FALSE(draft->failureMessage(strings));
    file.failure = c.errnoValue;
    draft->updateBody("new");
    // The clock is not advanced: the flush writes at once and takes the place of the delayed save.
    EXPECT_FALSE(flushNow());
    const std::optional<std::string> message = draft->failureMessage(strings);
    ASSERT_TRUE(message) << c.errnoValue;
    if (c.diskFull) {
      EXPECT_EQ(*message, strings.diskFull(DiskFullOutcome::changesNotSaved));
    } else {
      // The cause in the user's words: the folder cannot be written.
      EXPECT_EQ(*message, changesNotSaved + strings.recordFailureCause({RecordFailureCause::Kind::folderNotWritable, {}}));
    }
    file.failure = 0;
    // The failed text is still unsaved, so this flush really writes, and its success removes the
    // message.
    EXPECT_TRUE(flushNow());
    EXPECT_FALSE(draft->failureMessage(strings));
  }
}

TEST_F(RecordTranscriptDraftTest, ALoadIsRefusedWhileTheDraftHoldsUnsavedText) {
  draft->load(recordID, "mine", file.save());
  draft->updateBody("edited");
  const Uuid other = Uuid::random();
  // The refusal is silent: record, body and save function stay, so the other record's text is
  // answered with the fallback.
  draft->load(other, "theirs", file.save());
  EXPECT_EQ(draft->recordID(), std::optional<Uuid>(recordID));
  EXPECT_EQ(draft->body(), "edited");
  EXPECT_EQ(draft->text(other, "fallback"), "fallback");
}

}  // namespace
}  // namespace korvello
