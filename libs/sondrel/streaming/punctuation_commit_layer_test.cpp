/*
 * Checks the layer on a hand-driven clock: how partials, ends of utterance and manual commits
 * split the text, what the callback receives, and when the quiet-period timer fires, is cancelled
 * or does not start. The test thread drives the layer through blocking waits, while timers sleep
 * on the ManualClock until advance() moves it. A timer is a task of its own, so tests that advance
 * the clock first wait until it counts a sleeper; otherwise the sleep could begin after the
 * advance and end too late. A recorder collects the callback's updates for comparison.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "core/concurrency/testing/event.h"
#include "core/testing/starting_values.h"
#include "libs/sondrel/streaming/punctuation_commit_layer.h"

namespace sondrel {
namespace {

using korvello::Task;
using korvello::testing::blockingWait;
using std::chrono::milliseconds;

const std::set<std::string> kCommitLayerMarks{".", "?", "!"};

// Polls, for conditions such as the sleeper count that have no event to wait on. After 20 s it
// gives false, so a timer that never arrives fails the test instead of hanging it.
template <typename F>
bool commitLayerEventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Every update the callback received, for the test thread to read.
class CommitLayerRecorder {
public:
  // The callback keeps a pointer to this recorder, so the recorder must live until the layer's
  // last callback.
  void attach(PunctuationCommitLayer& layer) {
    blockingWait([&]() -> Task<void> {
      co_await layer.setUpdateCallback([this](const CommitLayerUpdate& update) {
        // The callback runs on the layer's executor while updates() is called from the test
        // thread.
        std::lock_guard lock(mutex_);
        updates_.push_back(update);
        // Set after the push, so a test woken by timedOut() finds the timeout commit among the
        // updates.
        if (update.lastCommitReason == CommitReason::debounceTimeout()) timedOut_.set();
      });
    });
  }
  // Returns a copy, since the callback may add to the vector as soon as the lock is released.
  std::vector<CommitLayerUpdate> updates() const {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  korvello::testing::Event& timedOut() { return timedOut_; }

private:
  mutable std::mutex mutex_;
  std::vector<CommitLayerUpdate> updates_;  // guarded by mutex_
  korvello::testing::Event timedOut_;
};

struct CommitLayerStep {
  enum class Op { partial, eou, manual };
  Op op;
  std::string text;
};

// The lambda may capture by reference because blockingWait returns only once it has the result.
CommitLayerUpdate commitLayerRun(PunctuationCommitLayer& layer, const CommitLayerStep& step) {
  return blockingWait([&]() -> Task<CommitLayerUpdate> {
    switch (step.op) {
      case CommitLayerStep::Op::partial: co_return co_await layer.processPartialText(step.text);
      case CommitLayerStep::Op::eou: co_return co_await layer.processEOU();
      case CommitLayerStep::Op::manual: co_return co_await layer.manualCommit();
    }
    // None of the three operations gets here. The line gives the coroutine a result on every path,
    // as running off its end would be undefined.
    co_return co_await layer.manualCommit();
  });
}

TEST(PunctuationCommitLayerTest, SplitsCommittedAndGhostTextByTheLastMark) {
  using Op = CommitLayerStep::Op;
  struct LayerRow {
    const char* name;
    std::vector<CommitLayerStep> steps;  // the last one is checked
    std::string committed, ghost, total;
    std::optional<CommitReason> reason;
    // Whether a timer is held after the last step. In this table that is so exactly when the last
    // step is a partial without a mark, even an empty one.
    bool timer;
    // Rows that leave this out use the three usual marks; the last row passes an empty set.
    std::set<std::string> marks = kCommitLayerMarks;
  };
  // In "end of utterance adds a space" the manual commit leaves "Hello world" committed without a
  // trailing space. The later commit of "bye" finds "d" at the end and puts a space between. In
  // "no space after white space" the committed text is "Hi. ", so "there" follows directly.
  const std::vector<LayerRow> rows = {
      {"cut at the mark", {{Op::partial, "Hello world. How are"}}, "Hello world. ", "How are",
       "Hello world. How are", CommitReason::punctuation("."), false},
      {"no mark replaces the ghost",
       {{Op::partial, "Hello world. How are"}, {Op::partial, "you doing"}}, "Hello world. ", "you doing",
       "Hello world. you doing", std::nullopt, true},
      {"empty run becomes a space", {{Op::partial, "Done."}}, "Done. ", "", "Done. ", CommitReason::punctuation("."),
       false},
      {"white space after the mark kept", {{Op::partial, "A.  B"}}, "A.  ", "B", "A.  B",
       CommitReason::punctuation("."), false},
      {"line break and tab kept", {{Op::partial, "A!\n\tB"}}, "A!\n\t", "B", "A!\n\tB",
       CommitReason::punctuation("!"), false},
      {"last mark wins", {{Op::partial, "x?y."}}, "x?y. ", "", "x?y. ", CommitReason::punctuation("."), false},
      {"an accented stop is no mark", {{Op::partial, "a.\u0301 b"}}, "", "a.\u0301 b", "a.\u0301 b", std::nullopt,
       true},
      {"empty text", {{Op::partial, ""}}, "", "", "", std::nullopt, true},
      {"end of utterance adds a space",
       {{Op::partial, "Hello world"}, {Op::manual, ""}, {Op::partial, "bye"}, {Op::eou, ""}}, "Hello world bye", "",
       "Hello world bye", CommitReason::endOfUtterance(), false},
      {"no space after white space", {{Op::partial, "Hi."}, {Op::partial, "there"}, {Op::manual, ""}}, "Hi. there",
       "", "Hi. there", CommitReason::manualCommit(), false},
      {"end of utterance with no ghost", {{Op::partial, "Hi. "}, {Op::eou, ""}}, "Hi. ", "", "Hi. ",
       CommitReason::endOfUtterance(), false},
      {"no marks: all ghost", {{Op::partial, "A. B"}}, "", "A. B", "A. B", std::nullopt, true, {}},
  };
  // Never advanced, so no timer commit can add an update to the counts below. Declared first, so
  // it outlives the layers that refer to it.
  korvello::ManualClock clock;
  for (const auto& row : rows) {
    auto layer = PunctuationCommitLayer::create(10, row.marks, true, clock);
    CommitLayerRecorder recorder;
    recorder.attach(*layer);
    CommitLayerUpdate update;
    // Each result overwrites the one before, which leaves the last step's update for the checks.
    for (const auto& step : row.steps) update = commitLayerRun(*layer, step);
    EXPECT_EQ(update.committedText, row.committed) << row.name;
    EXPECT_EQ(update.ghostText, row.ghost) << row.name;
    EXPECT_EQ(update.totalText, row.total) << row.name;
    EXPECT_EQ(update.lastCommitReason, row.reason) << row.name;
    EXPECT_EQ(blockingWait([&] { return layer->hasDebounceTask(); }), row.timer) << row.name;
    EXPECT_EQ(blockingWait([&] { return layer->committedText(); }), row.committed) << row.name;
    const auto updates = recorder.updates();
    // An ASSERT, because back() on an empty vector below would be undefined.
    ASSERT_EQ(updates.size(), row.steps.size()) << row.name << ": one callback per operation";
    EXPECT_EQ(updates.back().totalText, row.total) << row.name;
    EXPECT_EQ(updates.back().lastCommitReason, row.reason) << row.name;
  }
}

TEST(PunctuationCommitLayerTest, ResetClearsBothTextsAndTellsOnlyTheCallback) {
  korvello::ManualClock clock;
  auto layer = PunctuationCommitLayer::create(10, kCommitLayerMarks, true, clock);
  CommitLayerRecorder recorder;
  recorder.attach(*layer);
  commitLayerRun(*layer, {CommitLayerStep::Op::partial, "One. two"});
  blockingWait([&] { return layer->reset(); });
  const auto updates = recorder.updates();
  // One update comes from the partial and one from the reset. The reset returns no update itself,
  // so the recorder is where its three empty texts can be seen.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates.back().committedText, "");
  EXPECT_EQ(updates.back().ghostText, "");
  EXPECT_EQ(updates.back().totalText, "");
  EXPECT_EQ(updates.back().lastCommitReason, std::nullopt);
  EXPECT_EQ(blockingWait([&] { return layer->ghostText(); }), "");
}

// The second partial moves the deadline. "one" arrives at 0 ms and would commit at 500; "one two"
// arrives at 200 and moves that to 700. The clock then stops at 699, where nothing may have fired,
// and at 700, where the commit must come.
TEST(PunctuationCommitLayerTest, QuietPeriodCommitsOnceAfterTheLastPartial) {
  korvello::ManualClock clock;
  auto layer = PunctuationCommitLayer::create(0.5, kCommitLayerMarks, true, clock);
  CommitLayerRecorder recorder;
  recorder.attach(*layer);
  commitLayerRun(*layer, {CommitLayerStep::Op::partial, "one"});
  ASSERT_TRUE(commitLayerEventually([&] { return clock.sleeperCount() == 1; }));
  clock.advance(milliseconds(200));
  commitLayerRun(*layer, {CommitLayerStep::Op::partial, "one two"});
  ASSERT_TRUE(commitLayerEventually([&] { return clock.sleeperCount() == 1; }));
  clock.advance(milliseconds(499));  // 0.5 s after the first partial, not yet after the second
  EXPECT_EQ(clock.sleeperCount(), 1u);
  clock.advance(milliseconds(1));
  ASSERT_TRUE(recorder.timedOut().wait());
  const auto updates = recorder.updates();
  // Two partials and a single timeout commit: the cancelled first timer must not add a fourth.
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates.back().committedText, "one two");
  EXPECT_EQ(updates.back().ghostText, "");
  EXPECT_EQ(blockingWait([&] { return layer->committedText(); }), "one two");
}

TEST(PunctuationCommitLayerTest, NoTimerWithoutTimeoutCommitsAfterACutOrForAnUnsleepablePeriod) {
  korvello::ManualClock clock;
  for (const double timeout : {0.5, -1.0, std::numeric_limits<double>::infinity(), 1e10}) {
    // True for 0.5 and passed on negated, so the one period that can be slept runs with timeout
    // commits off and the others with them on. Each round thus has a single cause for the missing
    // timer. 1e10 s is 1e19 ns, above the limit of 2^63, about 9.22e18.
    const bool commits = timeout == 0.5;
    auto layer = PunctuationCommitLayer::create(timeout, kCommitLayerMarks, !commits, clock);
    commitLayerRun(*layer, {CommitLayerStep::Op::partial, "quiet"});
    EXPECT_FALSE(blockingWait([&] { return layer->hasDebounceTask(); })) << timeout;
    EXPECT_EQ(clock.sleeperCount(), 0u) << timeout;
  }
  auto layer = PunctuationCommitLayer::create(0.5, kCommitLayerMarks, true, clock);
  commitLayerRun(*layer, {CommitLayerStep::Op::partial, "quiet"});
  // "quiet" started a timer; the mark in this partial cancels it and starts no other, although
  // "rest" remains as ghost.
  commitLayerRun(*layer, {CommitLayerStep::Op::partial, "cut. rest"});
  EXPECT_FALSE(blockingWait([&] { return layer->hasDebounceTask(); }));
  // The cancelled sleep belongs to another task and may leave the clock a little later, so its end
  // is polled for.
  EXPECT_TRUE(commitLayerEventually([&] { return clock.sleeperCount() == 0; }));
  // A zero period commits at once.
  auto immediate = PunctuationCommitLayer::create(0, kCommitLayerMarks, true, clock);
  CommitLayerRecorder recorder;
  recorder.attach(*immediate);
  commitLayerRun(*immediate, {CommitLayerStep::Op::partial, "now"});
  // The clock is not advanced here: a sleep of zero has to end by itself.
  ASSERT_TRUE(recorder.timedOut().wait());
  EXPECT_EQ(recorder.updates().back().committedText, "now");
}

// Forces one order of events. The executor is held, "two" is queued on it, and only then does the
// clock fire the timer of "one", which passes its checks and has to queue behind "two". On release
// the partial runs first and raises the generation, so the timer's commit finds an old number and
// does nothing.
TEST(PunctuationCommitLayerTest, APartialQueuedBeforeAFiringTimerCancelsItsCommit) {
  korvello::ManualClock clock;
  // Clock and recorder stand outside the block because the timer's task may hold the layer, and
  // use both, after the block has ended.
  CommitLayerRecorder recorder;
  std::weak_ptr<PunctuationCommitLayer> weak;
  {
    auto layer = PunctuationCommitLayer::create(0.5, kCommitLayerMarks, true, clock);
    weak = layer;
    recorder.attach(*layer);
    korvello::testing::Event passed;
    layer->TEST_setTimerPassedChecksHook([&passed] { passed.set(); });
    commitLayerRun(*layer, {CommitLayerStep::Op::partial, "one"});
    ASSERT_TRUE(commitLayerEventually([&] { return clock.sleeperCount() == 1; }));

    korvello::testing::Event held;
    korvello::testing::Event release;
    layer->executor().enqueue(
        [&] {
          held.set();
          release.wait();
        },
        korvello::TaskPriority::medium);
    // Goes on only when the blocking job is running, so nothing queued from here on can start
    // before the release.
    ASSERT_TRUE(held.wait());
    // Started on the layer's executor, the partial is queued now, ahead of the timer.
    auto partial = korvello::spawn(korvello::TaskPriority::medium, layer->executor(),
                                   [layer]() -> Task<CommitLayerUpdate> { co_return co_await layer->processPartialText("two"); });
    clock.advance(milliseconds(500));
    // The result is kept and checked after the release. A failed ASSERT leaves the test at once
    // and would otherwise leave the executor blocked.
    const bool timerPassed = passed.wait();
    release.set();
    ASSERT_TRUE(timerPassed);
    EXPECT_EQ(blockingWait([&] { return partial.value(); }).ghostText, "two");
    EXPECT_EQ(blockingWait([&] { return layer->ghostText(); }), "two");
    // The hook refers to an event that is destroyed at the end of this block, perhaps before the
    // layer, so it is taken out first.
    layer->TEST_setTimerPassedChecksHook({});
  }
  // The timer's commit may reach the layer after the reads above, and it
  // holds the layer until then: wait until the layer and its new timer
  // ("two" started one) are gone, which also keeps the clock alive for them.
  ASSERT_TRUE(commitLayerEventually([&] { return weak.expired() && clock.sleeperCount() == 0; }));
  // Neither partial holds a mark, so committed text in any update could only come from the stale
  // timer.
  for (const auto& update : recorder.updates()) {
    EXPECT_NE(update.lastCommitReason, CommitReason::debounceTimeout()) << update.committedText;
    EXPECT_EQ(update.committedText, "");
  }
}

TEST(PunctuationCommitLayerTest, GenerationWrapsOnTheNextCancellation) {
  korvello::ManualClock clock;
  auto layer = PunctuationCommitLayer::create(1, kCommitLayerMarks, true, clock);
  EXPECT_EQ(blockingWait([&] { return layer->debounceGeneration(); }), 0u);
  blockingWait([&] { return layer->TEST_setDebounceGeneration(std::numeric_limits<std::uint64_t>::max()); });
  // An end of utterance cancels exactly once, which takes the largest value to 0. A partial
  // without a mark would cancel twice and end at 1.
  commitLayerRun(*layer, {CommitLayerStep::Op::eou, ""});
  EXPECT_EQ(blockingWait([&] { return layer->debounceGeneration(); }), 0u);
}

TEST(PunctuationCommitLayerTest, APendingTimerOfAReleasedLayerEndsWithoutEffect) {
  korvello::ManualClock clock;
  auto layer = PunctuationCommitLayer::create(0.5, kCommitLayerMarks, true, clock);
  korvello::testing::Event passed;
  layer->TEST_setTimerPassedChecksHook([&passed] { passed.set(); });
  commitLayerRun(*layer, {CommitLayerStep::Op::partial, "one"});
  ASSERT_TRUE(commitLayerEventually([&] { return clock.sleeperCount() == 1; }));
  std::weak_ptr<PunctuationCommitLayer> weak = layer;
  // Drops the last strong reference. The sleeping timer has only a weak one, so the destructor
  // runs here.
  layer.reset();
  EXPECT_TRUE(weak.expired()) << "the timer holds the layer weakly";
  // The clock is never advanced, so the sleep can end only through the destructor's cancel.
  EXPECT_TRUE(commitLayerEventually([&] { return clock.sleeperCount() == 0; })) << "its sleep ends with it";
}

// Reads a layer that has had no event and no callback set, so the answers are the members'
// starting values.
KORVELLO_STARTING_VALUE_PROBE("sondrel", "PunctuationCommitLayer", answers) {
  korvello::ManualClock clock;
  auto layer = PunctuationCommitLayer::create(1, kCommitLayerMarks, true, clock);
  answers.state("debounceTask", korvello::testing::absence(blockingWait([&] { return layer->hasDebounceTask(); })));
  answers.state("updateCallback",
                korvello::testing::absence(blockingWait([&] { return layer->TEST_hasUpdateCallback(); })));
  answers.state("debounceGeneration",
                korvello::testing::zeroness(blockingWait([&] { return layer->debounceGeneration(); })));
}

}  // namespace
}  // namespace sondrel
