/*
 * Tests the bar curve directly, and the polling through a manual clock and a fake level source
 * supplied by the fixture. The polling tests show a view, run the loop until the task sleeps on
 * the clock, and then move the clock by hand. One sleeper therefore means that an answer has been
 * received and applied. The number of recorded queries shows whether polling went on or stopped.
 */
#include "ui/recording_audio_level_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "ui/app_palette.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

void expectHeights(double level, std::array<double, 5> want) {
  auto got = levelMeterBarHeights(level);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << "level " << level << " bar " << i;
}

TEST(RecordingAudioLevelViewTest, BarHeights) {
  const std::array<double, 5> flat{2, 2, 2, 2, 2};
  expectHeights(1.0, {10.8, 14.48, 18, 12.56, 10.8});
  expectHeights(7.0, {10.8, 14.48, 18, 12.56, 10.8});
  // 0.001 is -60 decibels, the point where growth begins, and 0.0001 is -80, below it; both draw
  // flat bars.
  expectHeights(0.001, flat);
  expectHeights(0.0001, flat);
  double m = 16 * 40.0 / 60;
  expectHeights(0.1, {2 + 0.55 * m, 2 + 0.78 * m, 2 + m, 2 + 0.66 * m, 2 + 0.55 * m});
  EXPECT_NEAR(levelMeterBarHeights(0.1)[2], 12.6666667, 1e-6);
  // Infinity is treated as invalid and not as full scale, so it draws flat like the others.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -0.5, 0.0}) {
    expectHeights(bad, flat);
  }
}

// Answers the queued levels in turn, then the last one again.
class FakeLevelSource final : public RecordingAudioLevelSource {
public:
  // Logs the record before answering, so the size of `asked` counts the polls. Levels of 1.0 and
  // 0.1 are answered as 1.0, 0.1, 0.1 and so on.
  Task<double> audioLevel(Uuid recordID) override {
    asked.push_back(recordID);
    double level = levels.empty() ? last : levels.front();
    if (!levels.empty()) levels.erase(levels.begin());
    last = level;
    co_return level;
  }
  std::vector<double> levels;
  double last = 0;
  std::vector<Uuid> asked;
};

class LevelViewFixture : public ::testing::Test {
protected:
  // Runs before each test body, because Qt needs the application object before the first widget is
  // built.
  LevelViewFixture() { qtTestApplication(); }
  TestMainLoop loop;
  ManualClock clock;
  FakeLevelSource source;
  AppPalette palette{AppAppearance::light};
  Uuid record = Uuid::random();
};

TEST_F(LevelViewFixture, PollsTenTimesASecondOnTheClock) {
  source.levels = {1.0, 0.1};
  // Reduced motion sets the bars at once, so their height can be checked without waiting for a
  // fade.
  RecordingAudioLevelView view(source, clock, palette, record, false, "Recording now", /*reduceMotion=*/true);
  view.show();
  ASSERT_TRUE(loop.runUntil([&] { return clock.sleeperCount() == 1; }));
  EXPECT_EQ(source.asked, std::vector<Uuid>{record});
  EXPECT_EQ(view.level(), 1.0);
  EXPECT_EQ(view.barHeights()[2], 18);
  EXPECT_EQ(view.barColor(), palette.recording());
  EXPECT_EQ(view.accessibleName(), "Recording now");

  clock.advance(std::chrono::milliseconds(99));
  loop.runUntilIdle();
  EXPECT_EQ(source.asked.size(), 1u) << "no query before 0.1 s";
  clock.advance(std::chrono::milliseconds(1));
  // The query is logged before the level is set, so the count alone would be too early; the new
  // sleeper shows that setLevel has run.
  ASSERT_TRUE(loop.runUntil([&] { return source.asked.size() == 2 && clock.sleeperCount() == 1; }));
  EXPECT_EQ(view.level(), 0.1);
}

TEST_F(LevelViewFixture, PauseStopsPollingAndResumeStartsAfresh) {
  // With no levels queued, the source answers 0.5 to every query.
  source.last = 0.5;
  RecordingAudioLevelView view(source, clock, palette, record, false, "Recording now", true);
  view.show();
  ASSERT_TRUE(loop.runUntil([&] { return clock.sleeperCount() == 1; }));
  EXPECT_GT(view.level(), 0);

  view.setRecord(record, /*isPaused=*/true);
  // The reset happens inside setRecord, so it is visible before the loop runs again.
  EXPECT_EQ(view.level(), 0);
  EXPECT_EQ(view.barColor(), palette.warning());
  EXPECT_EQ(view.barHeights(), (std::array<double, 5>{2, 2, 2, 2, 2}));
  // Lets the cancelled task finish before the clock moves; a task still polling would ask again
  // during the second that follows.
  loop.runUntilIdle();
  clock.advance(std::chrono::seconds(1));
  loop.runUntilIdle();
  EXPECT_EQ(source.asked.size(), 1u) << "a paused meter is not polled";

  view.setRecord(record, false);
  // Resuming queries at once, so the clock need not be advanced here.
  ASSERT_TRUE(loop.runUntil([&] { return source.asked.size() == 2; }));
  EXPECT_EQ(view.barColor(), palette.recording());
}

TEST_F(LevelViewFixture, HidingCancelsAndLevelsFadeUnlessReducedMotion) {
  source.last = 1.0;
  RecordingAudioLevelView view(source, clock, palette, record, false, "Recording now", /*reduceMotion=*/false);
  view.show();
  ASSERT_TRUE(loop.runUntil([&] { return clock.sleeperCount() == 1; }));
  EXPECT_EQ(view.level(), 1.0);
  // level() already holds the raw answer while the bars are still fading up from 0.
  EXPECT_LT(view.barHeights()[2], 18) << "the bars move toward the new level";
  view.hide();
  // Cancelling ends the pending sleep by itself; the clock has not moved yet.
  ASSERT_TRUE(loop.runUntil([&] { return clock.sleeperCount() == 0; }));
  clock.advance(std::chrono::seconds(1));
  loop.runUntilIdle();
  EXPECT_EQ(source.asked.size(), 1u);
}

}  // namespace
}  // namespace korvello
