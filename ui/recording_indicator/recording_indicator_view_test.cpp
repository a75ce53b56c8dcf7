/*
 * Exercises the indicator view through its presentation: pure text helpers first, then a real
 * shown widget whose layout, buttons, redraws and drag reports are checked. The fixture's show()
 * builds a presentation and a view over logging commands, and tests then change the presentation
 * and read the view back at once, with no event loop turn in between, because a change redraws
 * within the call. Clicks come out in the command log and handle input in the drag log. Each
 * show() replaces the view before it, so a reference returned by an earlier call must not be used
 * after a later one.
 */
#include "ui/recording_indicator/recording_indicator_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "ui/qt_text.h"
#include "ui/recording_audio_level_view.h"
#include "ui/recording_indicator/recording_indicator_platform.h"
#include "ui/testing/object_census.h"
#include "ui/testing/qt_test_application.h"
#include "presentation/testing/fake_recording_indicator_commands.h"

namespace korvello {
namespace {

using Phase = RecordingIndicatorSessionSnapshot::Phase;

// Feeds the level meter a constant level without awaiting anything, so no audio capture is needed
// to show a view in the recording phase.
class SteadyIndicatorLevels final : public RecordingAudioLevelSource {
public:
  Task<double> audioLevel(Uuid) override { co_return 0.5; }
};

// Builds a snapshot whose duration sample carries the same record and token as the snapshot
// itself, so both name one run. Without seconds the sample stays absent, which is a different
// input from a sample of 0 even though both read as 00:00:00.
RecordingIndicatorSessionSnapshot indicatorSnapshot(Phase phase, std::optional<double> seconds, Uuid record = {},
                                                    RecordingRuntimeToken token = {}) {
  RecordingIndicatorSessionSnapshot snapshot{record, token, phase, std::nullopt};
  if (seconds) snapshot.durationSample = RecordingSessionDurationSample{record, token, *seconds};
  return snapshot;
}

TEST(RecordingIndicatorTextsTest, ElapsedAndStackedTexts) {
  struct ElapsedCase {
    std::optional<double> seconds;
    const char* elapsed;
    const char* stacked;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The halves show the rounding and its carry: 0.5 gives one second, 59.5 becomes 60 and so a
  // full minute, while 3599.4 rounds down and stays below the hour. 45296 is 12 × 3600 + 34 × 60 +
  // 56. With three hour digits the stacked form pads first: "100" becomes "0100" and splits into
  // "01" and "00", which makes four lines.
  const std::vector<ElapsedCase> cases = {
      {std::nullopt, "00:00:00", "00\n00\n00"},
      {0.5, "00:00:01", "00\n00\n01"},
      {59.5, "00:01:00", "00\n01\n00"},
      {65, "00:01:05", "00\n01\n05"},
      {3599.4, "00:59:59", "00\n59\n59"},
      {3600, "01:00:00", "01\n00\n00"},
      {45296, "12:34:56", "12\n34\n56"},
      {360000, "100:00:00", "01\n00\n00\n00"},
      {123 * 3600 + 45 * 60 + 6, "123:45:06", "01\n23\n45\n06"},
      {-3, "00:00:00", "00\n00\n00"},
      {nan, "00:00:00", "00\n00\n00"},
  };
  for (const ElapsedCase& c : cases) {
    const std::string elapsed = recordingIndicatorElapsedText(indicatorSnapshot(Phase::recording, c.seconds));
    // The -1 only labels the case without a sample in a failure message; it is not an input.
    EXPECT_EQ(elapsed, c.elapsed) << (c.seconds ? *c.seconds : -1);
    EXPECT_EQ(recordingIndicatorStackedElapsedText(elapsed), c.stacked) << elapsed;
  }
  EXPECT_EQ(recordingIndicatorStackedElapsedText("12:34"), "12:34") << "not three parts: unchanged";
  EXPECT_EQ(recordingIndicatorTimeFontPointSize(1), 12);
  // Three lines still get the full 12 points although 38 / 3 would be about 12.7; the division
  // starts at four lines, where 38 / 4 is exactly 9.5 and can be compared without a tolerance.
  EXPECT_EQ(recordingIndicatorTimeFontPointSize(3), 12);
  EXPECT_EQ(recordingIndicatorTimeFontPointSize(4), 9.5);
}

class RecordingIndicatorViewTest : public ::testing::Test {
protected:
  // Widgets need the application object to exist first. The members are initialised before this
  // body runs, which works because view is still null then and the first widget is made in show().
  RecordingIndicatorViewTest() { qtTestApplication(); }

  // A shown view over a new presentation whose commands are logged.
  RecordingIndicatorView& show(Phase phase, std::optional<double> seconds,
                               RecordingIndicatorOrientation orientation = RecordingIndicatorOrientation::horizontal,
                               Qt::LayoutDirection direction = Qt::LeftToRight, bool canStop = true,
                               bool canOpen = true) {
    // The new presentation uses the fixture's record and token, so snapshots a test builds with
    // them later belong to the same run. Pausing and resuming is always allowed here; only stop
    // and open can be switched off. The parameters take canStop before canOpen, the reverse of the
    // constructor's order.
    presentation = std::make_shared<RecordingIndicatorPresentation>(
        Uuid::random(), RecordingIndicatorIdentity{record, token}, commands,
        indicatorSnapshot(phase, seconds, record, token), orientation, AppStrings(AppLanguage::en), direction, canOpen,
        true, canStop);
    RecordingIndicatorDragCallbacks drag;
    drag.onDragBegan = [this](ScreenPoint p) { dragged.push_back({"began", p}); };
    drag.onDragMoved = [this](ScreenPoint p) { dragged.push_back({"moved", p}); };
    drag.onDragEnded = [this] { dragged.push_back({"ended", {}}); };
    drag.onArrow = [this](double dx, double dy) { dragged.push_back({"arrow", {dx, dy}}); };
    // The new view is constructed before the assignment destroys the old one, and the old view
    // keeps its own presentation alive until then through its shared pointer.
    view = std::make_unique<RecordingIndicatorView>(presentation, levels, clock, true, drag);
    view->show();
    return *view;
  }

  // One entry of the drag log. An arrow key stores its dx and dy in point, and "ended" carries a
  // default point, so a single list can check the order across all kinds of report.
  struct DragCall {
    std::string what;
    ScreenPoint point;
    bool operator==(const DragCall&) const = default;
  };

  TestMainLoop loop;
  // The clock and the levels are declared before view because members are destroyed in reverse
  // order and the view requires both to outlive it.
  ManualClock clock;
  SteadyIndicatorLevels levels;
  Uuid record = Uuid::random();
  RecordingRuntimeToken token = RecordingRuntimeToken::random();
  std::shared_ptr<RecordingIndicatorPresentation> presentation;
  std::unique_ptr<RecordingIndicatorView> view;
  // The presentation holds the commands weakly, so this pointer is what keeps them alive; without
  // it the clicks would do nothing and the log would stay empty.
  std::shared_ptr<testing::LoggingRecordingIndicatorCommands> commands =
      std::make_shared<testing::LoggingRecordingIndicatorCommands>();
  // A reference into the log, so it must be declared after commands and commands must not be
  // reassigned.
  std::vector<std::string>& calls = commands->calls;
  std::vector<DragCall> dragged;
};

TEST_F(RecordingIndicatorViewTest, HorizontalAndDockedTimes) {
  RecordingIndicatorView& horizontal = show(Phase::recording, 360000);
  EXPECT_EQ(horizontal.size(), QSize(184, 40));
  EXPECT_EQ(horizontal.timeLines(), std::vector<std::string>{"100:00:00"});
  EXPECT_EQ(horizontal.timeFontPointSize(), 12);
  // How far the text shrinks depends on the font at hand, so only the range is checked: from 12
  // down to a fifth of it, 2.4 points.
  EXPECT_LE(horizontal.fittedTimeFontPointSize(), 12);
  EXPECT_GE(horizontal.fittedTimeFontPointSize(), 12 * 0.2);

  RecordingIndicatorView& docked = show(Phase::recording, 360000, RecordingIndicatorOrientation::dockedLeft);
  EXPECT_EQ(docked.size(), QSize(40, 158));
  EXPECT_EQ(docked.timeLines(), (std::vector<std::string>{"01", "00", "00", "00"}));
  EXPECT_EQ(docked.timeFontPointSize(), 9.5);

  // Going from 100 hours to 12 drops the fourth line, so the type size must return from 9.5 to 12
  // in the same view.
  presentation->update(indicatorSnapshot(Phase::recording, 45296, record, token), true, true, true);
  EXPECT_EQ(docked.timeLines(), (std::vector<std::string>{"12", "34", "56"}));
  EXPECT_EQ(docked.timeFontPointSize(), 12);
  presentation->setOrientation(RecordingIndicatorOrientation::horizontal);
  EXPECT_EQ(docked.size(), QSize(184, 40)) << "the view follows the orientation";
  EXPECT_EQ(docked.timeLines(), std::vector<std::string>{"12:34:56"});
}

TEST_F(RecordingIndicatorViewTest, RightToLeftMirrorsTheRowButNotTheTime) {
  RecordingIndicatorView& ltr = show(Phase::recording, 5);
  EXPECT_LT(ltr.dragHandle()->x(), ltr.openButton()->x());
  EXPECT_LT(ltr.openButton()->x(), ltr.pauseResumeButton()->x());
  EXPECT_LT(ltr.pauseResumeButton()->x(), ltr.stopButton()->x());
  // The padding is 4 points on each side: 40 - 2 × 4 leaves a height of 32, and the stop button
  // ends at 148 + 32 = 180, which is 184 - 4.
  EXPECT_EQ(ltr.dragHandle()->geometry(), QRect(4, 4, 12, 32));
  EXPECT_EQ(ltr.stopButton()->geometry(), QRect(148, 4, 32, 32)) << "the pieces fill the padded frame";

  RecordingIndicatorView& rtl =
      show(Phase::recording, 5, RecordingIndicatorOrientation::horizontal, Qt::RightToLeft);
  // The mirrored x is 184 - 148 - 32 = 4.
  EXPECT_EQ(rtl.stopButton()->geometry(), QRect(4, 4, 32, 32)) << "the stop button comes first from the left";
  EXPECT_GT(rtl.openButton()->x(), rtl.pauseResumeButton()->x());
  EXPECT_GT(rtl.dragHandle()->x(), rtl.openButton()->x());
  EXPECT_EQ(rtl.layoutDirection(), Qt::RightToLeft);
  // The digits keep hours first even when the row around them is mirrored.
  EXPECT_EQ(rtl.timeTextDirection(), Qt::LeftToRight);

  RecordingIndicatorView& docked = show(Phase::recording, 5, RecordingIndicatorOrientation::dockedRight);
  EXPECT_EQ(docked.dragHandle()->geometry(), QRect(4, 4, 32, 12));
  // Docked, the pieces run downwards and the stop button ends at 122 + 32 = 154, which is 158 - 4.
  EXPECT_EQ(docked.stopButton()->geometry(), QRect(4, 122, 32, 32));
}

TEST_F(RecordingIndicatorViewTest, ThePhaseDecidesTheGlyphAndThePauseResumeButton) {
  struct PhaseCase {
    Phase phase;
    const char* symbol;
    const char* label;
    const char* call;
    bool meter;
  };
  const std::vector<PhaseCase> cases = {
      {Phase::starting, "pause.fill", "Pause", "pause", false},
      {Phase::recording, "pause.fill", "Pause", "pause", true},
      {Phase::paused, "play.fill", "Resume", "resume", false},
      {Phase::stopping, "pause.fill", "Pause", "pause", false},
  };
  for (const PhaseCase& c : cases) {
    // The log belongs to the fixture and outlives each view, so the previous case's call has to be
    // removed.
    calls.clear();
    RecordingIndicatorView& shown = show(c.phase, 65);
    EXPECT_EQ(shown.pauseResumeSymbol(), c.symbol);
    EXPECT_EQ(shown.pauseResumeButton()->accessibleName(), c.label);
    EXPECT_EQ(shown.pauseResumeButton()->toolTip(), c.label);
    // A child counts as visible only when its ancestors are shown too, which is why show() really
    // shows the view.
    EXPECT_EQ(shown.levelMeter()->isVisible(), c.meter);
    QTest::mouseClick(shown.pauseResumeButton(), Qt::LeftButton);
    // Starting and stopping still send "pause": the phase picks the action, while the
    // presentation's flag alone decides whether the button works.
    EXPECT_EQ(calls, std::vector<std::string>{c.call});
  }
  RecordingIndicatorView& paused = show(Phase::paused, 65);
  EXPECT_EQ(paused.openButton()->accessibleName(), "Return to Recording, Paused, 00:01:05");
  EXPECT_EQ(paused.openButton()->toolTip(), "Open the recording");
}

TEST_F(RecordingIndicatorViewTest, DisabledCommandsAreFaintAndIgnoreClicks) {
  RecordingIndicatorView& shown =
      show(Phase::recording, 5, RecordingIndicatorOrientation::horizontal, Qt::LeftToRight, false, false);
  EXPECT_EQ(shown.stopGlyphOpacity(), 0.35);
  EXPECT_EQ(shown.timeAreaOpacity(), 0.5);
  EXPECT_EQ(shown.pauseResumeGlyphOpacity(), 1);
  QTest::mouseClick(shown.stopButton(), Qt::LeftButton);
  QTest::mouseClick(shown.openButton(), Qt::LeftButton);
  EXPECT_TRUE(calls.empty());
  // Passing the stored snapshot back changes nothing but the flags, so the same view must become
  // usable through them alone.
  presentation->update(presentation->snapshot(), true, true, true);
  EXPECT_EQ(shown.stopGlyphOpacity(), 1);
  QTest::mouseClick(shown.stopButton(), Qt::LeftButton);
  QTest::mouseClick(shown.openButton(), Qt::LeftButton);
  EXPECT_EQ(calls, (std::vector<std::string>{"stop", "open"}));
  // Each asks for the presentation that showed it.
  EXPECT_EQ(commands->presentationIDs, (std::vector<Uuid>{presentation->id(), presentation->id()}));
}

// The indicator renders every second while it records; pausing, resuming
// and turning it render too. None of it leaves objects behind.
TEST_F(RecordingIndicatorViewTest, RendersLeaveNothingBehind) {
  RecordingIndicatorView& shown = show(Phase::recording, 0);
  auto step = [&](int second) {
    // Seconds ending in 5 are paused, and 10 and 30 are docked, so the run passes through the
    // meter's hiding and both layouts.
    presentation->update(indicatorSnapshot(second % 10 == 5 ? Phase::paused : Phase::recording, second, record, token),
                         true, true, true);
    presentation->setOrientation(second % 20 == 10 ? RecordingIndicatorOrientation::dockedLeft
                                                   : RecordingIndicatorOrientation::horizontal);
    loop.runUntilIdle();
  };
  // One step runs before the census, so objects made by a first update are part of the baseline.
  step(1);
  const int renders = shown.renderCount();
  const ObjectCensus first = objectCensus({&shown});
  // Seconds 2 to 41 are 40 steps, each with a new duration and so at least one render. The last
  // step, 41, is recording and horizontal like step 1, so the two censuses compare the same state.
  for (int second = 2; second < 42; ++second) step(second);
  EXPECT_GT(shown.renderCount(), renders + 39);
  EXPECT_EQ(objectCensus({&shown}), first);
}

TEST_F(RecordingIndicatorViewTest, AnEqualUpdateDrawsNothing) {
  RecordingIndicatorView& shown = show(Phase::recording, 5);
  int notified = 0;
  // Watches the snapshot property alone, so the later strings change adds a render but would not
  // add to this count.
  store::ObservationToken watch =
      presentation->observationRegistrar().observe(RecordingIndicatorPresentation::kSnapshot, [&] { ++notified; });
  const int renders = shown.renderCount();
  presentation->update(presentation->snapshot(), true, true, true);
  presentation->setOrientation(RecordingIndicatorOrientation::horizontal);
  presentation->setLayoutDirection(Qt::LeftToRight);
  EXPECT_EQ(shown.renderCount(), renders);
  EXPECT_EQ(notified, 0);
  presentation->update(indicatorSnapshot(Phase::recording, 6, record, token), true, true, true);
  EXPECT_EQ(shown.renderCount(), renders + 1);
  EXPECT_EQ(notified, 1);
  presentation->setStrings(AppStrings(AppLanguage::en));
  EXPECT_EQ(shown.renderCount(), renders + 2) << "strings always notify";
}

TEST_F(RecordingIndicatorViewTest, TheHandleReportsDragsAndArrowKeysInScreenPoints) {
  RecordingIndicatorView& shown = show(Phase::recording, 5);
  QWidget* handle = shown.dragHandle();
  const QPointF global = handle->mapToGlobal(QPointF(5, 5));
  const QPointF later = global + QPointF(30, 20);
  // Sends the event straight to the handle with matching local and global positions. The buttons
  // argument is the state after the event, hence none for the release.
  auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, handle->mapFromGlobal(at), at, Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &event);
  };
  send(QEvent::MouseButtonPress, global, Qt::LeftButton);
  send(QEvent::MouseMove, later, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, later, Qt::NoButton);
  // Asks the window for its focus widget, which does not depend on the window being active.
  EXPECT_EQ(handle->window()->focusWidget(), handle) << "a press on the handle takes the focus for the arrow keys";
  // The A key has no entry in the expected list below, so a key other than an arrow must report
  // nothing.
  for (int key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Down, Qt::Key_Up, Qt::Key_A}) {
    QTest::keyClick(handle, Qt::Key(key));
  }
  const ScreenPoint start = screenPointFromQt(global);
  const ScreenPoint end = screenPointFromQt(later);
  // Qt's y grows downwards, so moving 20 further down lowers the screen point's y by 20; the Down
  // key likewise reports a dy of -4.
  EXPECT_EQ(end.y, start.y - 20) << "y grows upwards on screen";
  EXPECT_EQ(dragged, (std::vector<DragCall>{{"began", start},
                                            {"moved", end},
                                            {"ended", {}},
                                            {"arrow", {-4, 0}},
                                            {"arrow", {4, 0}},
                                            {"arrow", {0, -4}},
                                            {"arrow", {0, 4}}}));
}

TEST_F(RecordingIndicatorViewTest, EveryControlHasANameAndItsIdentifier) {
  RecordingIndicatorView& shown = show(Phase::recording, 5);
  struct Control {
    QWidget* widget;
    const char* id;
  };
  for (const Control& control : {Control{shown.dragHandle(), "recording-indicator.move"},
                                 Control{shown.openButton(), "recording-indicator.open"},
                                 Control{shown.pauseResumeButton(), "recording-indicator.pause-resume"},
                                 Control{shown.stopButton(), "recording-indicator.stop"}}) {
    EXPECT_EQ(control.widget->objectName(), control.id);
    EXPECT_FALSE(control.widget->accessibleName().isEmpty()) << control.id;
    EXPECT_FALSE(control.widget->toolTip().isEmpty()) << control.id;
  }
  EXPECT_EQ(shown.dragHandle()->accessibleName(), "Move");
  EXPECT_EQ(shown.stopButton()->toolTip(), "Stop the recording");
  for (QWidget* button : {static_cast<QWidget*>(shown.openButton()), static_cast<QWidget*>(shown.stopButton())}) {
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << "a click never makes the panel key";
  }
  EXPECT_EQ(shown.levelMeter()->accessibleName(), "Recording");
}

}  // namespace
}  // namespace korvello
