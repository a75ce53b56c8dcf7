/*
 * Drives a real `RecordingIndicatorController` with a fake session, fake notices and a fake window
 * system, and checks which window owns the panel, where it stands and which commands get through.
 * The tests share a pattern: make a window, publish a run with `startRun`, tie the two with
 * `bind`, then `settle` so that deferred refreshes run before the result is read. Claims, drags,
 * screen changes and termination act at once, so some checks deliberately come without `settle`.
 * The later tests turn to the marker's own life (binding, moving, closing) and to a real
 * `ContentView`. Frames are in screen points with y growing upwards.
 */
#include "ui/recording_indicator/recording_indicator_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "domain/settings/app_settings.h"
#include "platform/defaults/testing/fake_user_defaults.h"
#include "platform/store/observation.h"
#include "presentation/testing/fake_recording_indicator_actions.h"
#include "ui/content_view.h"
#include "ui/recording_audio_level_view.h"
#include "ui/recording_banners.h"
#include "ui/recording_indicator/recording_indicator_platform.h"
#include "ui/recording_indicator/recording_indicator_view.h"
#include "ui/recording_indicator/recording_indicator_window_binding.h"
#include "ui/testing/fake_recording_indicator_window_system.h"
#include "ui/testing/fake_window_environment.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

using Phase = RecordingIndicatorSessionSnapshot::Phase;
using Identity = RecordingIndicatorIdentity;
using NoticeName = RecordingIndicatorNotificationCenter::Name;

// The session's two observed reads, written the way the real controller
// writes them: each change notifies its readers.
class FakeIndicatorSession final : public RecordingIndicatorSession {
public:
  std::optional<RecordingIndicatorSessionSnapshot> indicatorSessionSnapshot() const override {
    // Key 0 stands for the snapshot and key 1 for the input states, so a change to one does not
    // notify readers of the other.
    registrar_.access(0);
    return snapshot_;
  }
  std::optional<RecordingInputControlState> inputControlState(const Uuid& recordID) const override {
    // The read is recorded before the lookup, so a reader that got no state is still told when one
    // is set later. All records share this one key.
    registrar_.access(1);
    auto found = states_.find(recordID);
    if (found == states_.end()) return std::nullopt;
    return found->second;
  }
  Task<double> audioLevel(Uuid) override { co_return 0.5; }

  void setSnapshot(std::optional<RecordingIndicatorSessionSnapshot> snapshot) {
    // The value is replaced inside `withMutation`, which ties the change to the notification; a
    // plain assignment would leave the controller with its old view.
    registrar_.withMutation(0, [&] { snapshot_ = std::move(snapshot); });
  }
  void setInputControlState(const Uuid& recordID, std::optional<RecordingInputControlState> state) {
    registrar_.withMutation(1, [&] {
      if (state) {
        states_[recordID] = *state;
      } else {
        // Without a state the entry is erased, so the next read answers `nullopt` rather than a
        // default state.
        states_.erase(recordID);
      }
    });
  }

private:
  // Mutable because the two const reads have to record themselves here.
  mutable store::ObservationRegistrar registrar_;
  std::optional<RecordingIndicatorSessionSnapshot> snapshot_;
  std::map<Uuid, RecordingInputControlState> states_;
};

// Keeps one observer list per notice name, so a test can both post a notice and count who follows
// it.
class FakeIndicatorNotices final : public RecordingIndicatorNotificationCenter {
public:
  ObserverRegistration addObserver(Name name, std::function<void()> handler) override {
    // The first observer of a name creates its list. A `std::map` leaves existing lists at their
    // address when another name is added.
    return observers_[name].add(std::move(handler));
  }
  // Handlers run before `post` returns; what they schedule still waits for `settle`.
  void post(Name name) { observers_[name].notify(); }
  // Looks the name up first because `operator[]` would insert and cannot be used in a const
  // method; a name nobody has observed counts as 0.
  std::size_t observing(Name name) const { return observers_.contains(name) ? observers_.at(name).size() : 0; }

private:
  std::map<Name, ObserverList<>> observers_;
};

// A main window: a top-level widget with its binding's marker and a log of
// what the indicator's commands asked of it.
struct IndicatorTestWindow {
  // The order of the members matters: the marker needs the widget as its parent, and the
  // references below bind into `actions`, so both have to be initialised earlier.
  std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
  // A raw pointer because the widget owns its child. A test that takes the marker out of the
  // widget has to take over the ownership as well.
  RecordingIndicatorMarker* marker = new RecordingIndicatorMarker(widget.get());
  std::shared_ptr<testing::FakeRecordingIndicatorActions> actions =
      std::make_shared<testing::FakeRecordingIndicatorActions>();
  std::vector<std::string>& calls = actions->calls;
  std::vector<std::function<bool()>>& openValidity = actions->openValidity;
  bool& holdsRecord = actions->holdsRecord;
  // Counts calls of `onRegistered`, which also follow repeated updates of a window that is already
  // registered; it is not the number of registrations held.
  int registrations = 0;
};

// No reason means that the recording is not paused; `transitioning` means that an input is just
// changing, which blocks pause and resume.
RecordingInputControlState indicatorInputState(std::optional<RecordingPauseReason> reason, bool transitioning) {
  RecordingInputControlState state;
  state.pauseReason = reason;
  state.isTransitioning = transitioning;
  return state;
}

// Holds the fakes and one controller per test. Member order carries the lifetimes: the controller
// refers to the session, settings and clock, so it is declared after them and goes before them.
class RecordingIndicatorControllerTest : public ::testing::Test {
protected:
  RecordingIndicatorControllerTest() {
    // Comes first in the body because Qt allows widgets only once a `QApplication` exists.
    qtTestApplication();
    settings = std::make_unique<AppSettings>(defaults,
                                             std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"}));
    controller = makeController();
  }
  ~RecordingIndicatorControllerTest() override {
    // The windows go first, so that their markers are destroyed while the controller is still
    // there to be told.
    windows.clear();
    controller.reset();
    // Qt holds back `deleteLater` objects until an event loop runs or this event type is sent
    // explicitly; sending it here keeps them from reaching the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Each call gives a separate controller on the same session, settings and fakes, which lets a
  // test move a marker from one to another. It does not start observing.
  std::shared_ptr<RecordingIndicatorController> makeController() {
    return RecordingIndicatorController::make(session, *settings, notices, windowSystem, clock);
  }

  // Static because it runs as a member initialiser, before the members declared after
  // `windowSystem` exist.
  static std::shared_ptr<testing::FakeRecordingIndicatorWindowSystem> makeWindowSystem() {
    auto made = std::make_shared<testing::FakeRecordingIndicatorWindowSystem>();
    // Screen 1, 1440 by 875 with its origin at 0, 0, is the basis of the expected frames. The 184
    // by 40 panel starts at x = 1440 - 16 - 184 = 1240 and y = 875 - 16 - 40 = 819.
    made->screens = {{1, {0, 0, 1440, 875}}};
    return made;
  }

  IndicatorTestWindow& makeWindow(std::optional<std::uint32_t> screen = 1) {
    // Kept behind a pointer so that references to earlier windows, including the one captured in
    // `binding`, stay valid when the vector grows.
    windows.push_back(std::make_unique<IndicatorTestWindow>());
    IndicatorTestWindow& window = *windows.back();
    // Passing `nullopt` leaves the window without a screen, as for a window that is off screen.
    if (screen) windowScreens[window.widget.get()] = *screen;
    return window;
  }

  RecordingIndicatorWindowBinding binding(IndicatorTestWindow& window, std::optional<Identity> identity,
                                          std::shared_ptr<RecordingIndicatorController> to = nullptr) {
    RecordingIndicatorWindowBinding made;
    // Without `to` the binding goes to the fixture's controller; a null `identity` describes a
    // window that has started no recording run.
    made.controller = to ? to : controller;
    made.identity = identity;
    made.actions = window.actions;
    // Captures the window by reference, so the window has to outlive the binding its marker keeps.
    made.onRegistered = [&window](RecordingIndicatorMarker&) { ++window.registrations; };
    return made;
  }
  void bind(IndicatorTestWindow& window, std::optional<Identity> identity) {
    window.marker->configure(binding(window, identity));
  }

  // A recording run of `record` in `phase`, as the session publishes it.
  Identity startRun(Phase phase = Phase::recording, double seconds = 5) {
    // The record stays the same within a test while the token is new on each call. Two calls
    // therefore give two runs that differ only in their token, which is what tells a stale command
    // from a current one.
    Identity identity{record, RecordingRuntimeToken::random()};
    setRun(identity, phase, seconds);
    return identity;
  }
  void setRun(const Identity& identity, Phase phase, double seconds = 5) {
    // The identity is repeated in the duration sample, so the sample belongs to the same run as
    // the snapshot. Calling this again with the same identity advances the run instead of starting
    // another.
    session.setSnapshot(RecordingIndicatorSessionSnapshot{
        identity.recordID, identity.runtimeToken, phase,
        RecordingSessionDurationSample{identity.recordID, identity.runtimeToken, seconds}});
  }

  void settle() {
    // Tasks run first, then the deferred deletions, so that objects released by a refresh are gone
    // as well when the test goes on.
    loop.runUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  bool panelShown() const {
    // A presentation alone is not enough: the panel has to exist and be visible too. The order of
    // the checks also guards `isVisible` against a null panel, as after termination.
    return controller->presentation() != nullptr && controller->panelWindow() != nullptr &&
           controller->panelWindow()->isVisible();
  }
  // Converts Qt's geometry, where y grows downwards, so that the result can be compared with
  // `placement()->frame`. The panel has to exist.
  ScreenRect panelFrame() const { return screenRectFromQt(QRectF(controller->panelWindow()->geometry())); }

  // Declared first, so it is built before and destroyed after everything in the fixture that may
  // schedule work on it.
  TestMainLoop loop;
  ManualClock clock;
  FakeUserDefaults defaults;
  std::unique_ptr<AppSettings> settings;
  FakeIndicatorSession session;
  std::shared_ptr<FakeIndicatorNotices> notices = std::make_shared<FakeIndicatorNotices>();
  std::shared_ptr<testing::FakeRecordingIndicatorWindowSystem> windowSystem = makeWindowSystem();
  // This and the next references reach into the fake window system, so they have to stand below
  // it. Writing through them changes what the controller reads next, but notifies nobody.
  std::vector<RecordingIndicatorScreen>& screens = windowSystem->screens;
  RecordingIndicatorFocus& focus = windowSystem->focus;
  std::map<const QWidget*, std::uint32_t>& windowScreens = windowSystem->windowScreens;
  int& presented = windowSystem->presented;
  std::vector<QWidget*>& raised = windowSystem->raised;
  Uuid record = Uuid::random();
  std::vector<std::unique_ptr<IndicatorTestWindow>> windows;
  std::shared_ptr<RecordingIndicatorController> controller;
};

TEST_F(RecordingIndicatorControllerTest, NothingShowsBeforeObservingOrWithoutARecording) {
  IndicatorTestWindow& window = makeWindow();
  // A run, a matching window and an inactive application are all the panel needs, so the missing
  // start of observation is what keeps it hidden here.
  const Identity run = startRun();
  bind(window, run);
  settle();
  EXPECT_EQ(controller->registrationCount(), 1u) << "markers register before observation starts";
  EXPECT_FALSE(controller->presentation()) << "no refresh before startObserving()";

  // Taken away before observation starts, so the first refresh finds no run although the window
  // still carries an identity.
  session.setSnapshot(std::nullopt);
  controller->startObserving();
  settle();
  EXPECT_FALSE(controller->presentation());
  EXPECT_EQ(presented, 0);
  EXPECT_EQ(notices->observing(NoticeName::applicationWillTerminate), 1u);
  EXPECT_EQ(notices->observing(NoticeName::windowDidBecomeKey), 1u);
  EXPECT_EQ(notices->observing(NoticeName::applicationDidChangeScreenParameters), 0u)
      << "the screens are watched only while the panel is shown";
  controller->startObserving();
  EXPECT_EQ(notices->observing(NoticeName::applicationWillTerminate), 1u) << "observing starts once";
}

TEST_F(RecordingIndicatorControllerTest, NoSnapshotHidesThePanelAndKeepsThePlacementForTheSameWindow) {
  controller->startObserving();
  IndicatorTestWindow& window = makeWindow();
  const Identity first = startRun();
  bind(window, first);
  settle();
  ASSERT_TRUE(panelShown()) << "the application is not active: the panel shows";
  EXPECT_EQ(controller->ownerMarker(), window.marker);
  EXPECT_EQ(controller->placement()->frame, (ScreenRect{1240, 819, 184, 40})) << "16 points from top and right";
  EXPECT_EQ(panelFrame(), (ScreenRect{1240, 819, 184, 40}));
  EXPECT_EQ(notices->observing(NoticeName::applicationDidChangeScreenParameters), 1u);

  controller->dragBegan({1300, 830});
  // The pointer moves by -100 and -30, so the frame goes from 1240, 819 to 1140, 789; only the
  // difference counts, not where the panel was gripped.
  controller->dragMoved({1200, 800});
  controller->dragEnded();
  const ScreenRect moved{1140, 789, 184, 40};
  EXPECT_EQ(controller->placement()->frame, moved);
  EXPECT_EQ(panelFrame(), moved);
  // `dragEnded` has dropped the last point, so there is nothing to measure this move from.
  controller->dragMoved({0, 0});
  EXPECT_EQ(controller->placement()->frame, moved) << "a move without a begun drag is ignored";

  session.setSnapshot(std::nullopt);
  // A second window without a run registers while the panel is hidden; this must not cost the
  // first window its remembered place.
  IndicatorTestWindow& other = makeWindow();
  bind(other, std::nullopt);
  settle();
  EXPECT_FALSE(controller->presentation());
  EXPECT_FALSE(controller->panelWindow()->isVisible());
  EXPECT_EQ(controller->ownerMarker(), nullptr);
  EXPECT_EQ(notices->observing(NoticeName::applicationDidChangeScreenParameters), 0u);
  ASSERT_TRUE(controller->placement());
  EXPECT_EQ(controller->placement()->frame, moved) << "the placement waits for the next recording";

  // A new token makes this another run and so another owner identity, yet the placement is tied to
  // the window and survives.
  const Identity second = startRun();
  bind(window, second);
  settle();
  ASSERT_TRUE(panelShown());
  EXPECT_EQ(controller->ownerIdentity(), second);
  EXPECT_EQ(controller->placement()->frame, moved) << "the same window keeps its placement";
}

TEST_F(RecordingIndicatorControllerTest, AKeyRegisteredWindowOrASheetOnItHidesThePanel) {
  controller->startObserving();
  IndicatorTestWindow& window = makeWindow();
  IndicatorTestWindow& bystander = makeWindow();
  bind(window, startRun());
  bind(bystander, std::nullopt);
  QWidget settingsWindow;
  // The dialog is a child of the window but lives on the stack. It is destroyed at the end of the
  // test body, before the fixture deletes the window, and so leaves its parent in time not to be
  // deleted twice.
  QDialog sheet(window.widget.get());
  struct FocusCase {
    const char* name;
    RecordingIndicatorFocus focus;
    bool shown;
  };
  // The first row keeps the recording window as key window, which shows that an inactive
  // application alone is enough for the panel. The bystander row shows that a registered window
  // hides the panel even if it did not start the run.
  const std::vector<FocusCase> cases = {
      {"another application is active", {false, window.widget.get(), nullptr}, true},
      {"the recording window is key", {true, window.widget.get(), nullptr}, false},
      {"a sheet on it is key", {true, &sheet, window.widget.get()}, false},
      {"another window of the application is key", {true, &settingsWindow, nullptr}, true},
      {"a registered window without a recording is key", {true, bystander.widget.get(), nullptr}, false},
      {"the application is active without a key window", {true, nullptr, nullptr}, true},
  };
  for (const FocusCase& c : cases) {
    focus = c.focus;
    // The controller reads the focus during a refresh, so setting the field needs a notice to have
    // an effect. The same notice serves for each row.
    notices->post(NoticeName::windowDidBecomeKey);
    settle();
    EXPECT_EQ(panelShown(), c.shown) << c.name;
  }
}

TEST_F(RecordingIndicatorControllerTest, BurstsOfChangesCauseOneRefresh) {
  controller->startObserving();
  IndicatorTestWindow& window = makeWindow();
  const Identity run = startRun();
  bind(window, run);
  settle();
  const int before = controller->refreshCount();
  for (int i = 0; i < 10; ++i) {
    // Two names alternate, so the single refresh covers different notices and not just repeats of
    // one.
    notices->post(i % 2 ? NoticeName::applicationDidResignActive : NoticeName::windowDidBecomeKey);
  }
  EXPECT_EQ(controller->refreshCount(), before) << "the refresh is deferred";
  settle();
  EXPECT_EQ(controller->refreshCount(), before + 1);

  // The durations run from 6 to 10 seconds; the one refresh that follows has to see the last, 10.
  for (int i = 1; i <= 5; ++i) setRun(run, Phase::recording, 5 + i);
  settings->setShowsFloatingRecordingIndicator(false);
  // Back on before the refresh runs, so the panel is not hidden in between and the presentation
  // can be read below.
  settings->setShowsFloatingRecordingIndicator(true);
  settle();
  EXPECT_EQ(controller->refreshCount(), before + 2) << "snapshot and setting changes collapse too";
  EXPECT_EQ(controller->presentation()->snapshot().durationSample->duration, 10);
  // An observation reports one change and is then spent. This second change arrives only if the
  // first refresh observed the snapshot again.
  setRun(run, Phase::recording, 11);
  settle();
  EXPECT_EQ(controller->presentation()->snapshot().durationSample->duration, 11) << "the observation is re-armed";
}

TEST_F(RecordingIndicatorControllerTest, TheSettingHidesAndShowsThePanelInPlace) {
  controller->startObserving();
  IndicatorTestWindow& window = makeWindow();
  bind(window, startRun());
  settle();
  // An arrow step is added to the frame: 1240 - 4 = 1236 and 819 + 4 = 823, still inside the
  // screen.
  controller->moveWithArrow(-4, 4);
  const ScreenRect placed = controller->placement()->frame;
  EXPECT_EQ(placed, (ScreenRect{1236, 823, 184, 40}));
  settings->setShowsFloatingRecordingIndicator(false);
  settle();
  EXPECT_FALSE(panelShown());
  settings->setShowsFloatingRecordingIndicator(true);
  settle();
  ASSERT_TRUE(panelShown());
  EXPECT_EQ(panelFrame(), placed);
}

TEST_F(RecordingIndicatorControllerTest, AClosedRecordingWindowLeavesThePanelWithoutCommandsUntilAMatchingWindow) {
  controller->startObserving();
  IndicatorTestWindow& first = makeWindow();
  first.widget->show();
  const Identity run = startRun();
  bind(first, run);
  settle();
  ASSERT_TRUE(panelShown());
  const std::shared_ptr<RecordingIndicatorPresentation> shown = controller->presentation();
  // Pause is off because the session has no input state for this record; the other two commands do
  // not depend on one.
  EXPECT_TRUE(shown->canOpen() && shown->canPauseResume() == false && shown->canStop());
  controller->dragBegan({1300, 830});
  // Moves the panel by -500 and -330 to 740, 489, a place that does not fit on the smaller screen
  // used below.
  controller->dragMoved({800, 500});

  first.widget->close();
  settle();
  ASSERT_TRUE(panelShown()) << "the recording goes on";
  // Losing the window does not rebuild the presentation; the same object has its commands switched
  // off.
  EXPECT_EQ(controller->presentation(), shown);
  EXPECT_FALSE(shown->canOpen());
  EXPECT_FALSE(shown->canPauseResume());
  EXPECT_FALSE(shown->canStop());
  EXPECT_EQ(first.marker->registeredWindow(), nullptr);
  EXPECT_EQ(first.marker->closingWindow(), first.widget.get());

  // The screen goes: the panel is re-homed on what is left.
  screens = {{2, {0, 0, 700, 500}}};
  // Handled at once, without `settle`. The frame 740, 489 is pulled back to the nearest place that
  // fits in 700 by 500: x = 700 - 184 = 516 and y = 500 - 40 = 460.
  notices->post(NoticeName::applicationDidChangeScreenParameters);
  EXPECT_EQ(controller->placement()->screenID, 2u);
  EXPECT_EQ(panelFrame(), (ScreenRect{516, 460, 184, 40}));

  bind(first, run);
  EXPECT_EQ(first.marker->registeredWindow(), nullptr) << "a closing window is not registered again";

  // Placed on screen 2, the one that is left. The default place there is 700 - 16 - 184 = 500 and
  // 500 - 16 - 40 = 444.
  IndicatorTestWindow& second = makeWindow(2);
  bind(second, run);
  settle();
  ASSERT_TRUE(panelShown());
  EXPECT_NE(controller->presentation(), shown) << "a new owner gets a presentation of its own";
  EXPECT_TRUE(controller->presentation()->canOpen());
  EXPECT_TRUE(controller->presentation()->canStop());
  EXPECT_EQ(panelFrame(), (ScreenRect{500, 444, 184, 40})) << "the window that takes over starts at the default place";
}

TEST_F(RecordingIndicatorControllerTest, CommandsOfAnEarlierRunAreRefused) {
  controller->startObserving();
  IndicatorTestWindow& window = makeWindow();
  bind(window, startRun());
  settle();
  // The shared pointer keeps the old presentation alive after it is replaced, so its buttons can
  // still be pressed.
  const std::shared_ptr<RecordingIndicatorPresentation> old = controller->presentation();
  const Uuid oldID = controller->presentation()->id();

  const Identity next = startRun();
  bind(window, next);
  settle();
  ASSERT_TRUE(panelShown());
  EXPECT_NE(controller->presentation()->id(), oldID);
  EXPECT_EQ(controller->presentation()->identity(), next);
  // Window and record are unchanged, so the refusal rests on the presentation's id and the run's
  // token.
  old->stop();
  old->open();
  old->pauseResume(RecordingIndicatorPauseResumeAction::pause);
  EXPECT_TRUE(window.calls.empty());
  EXPECT_TRUE(raised.empty());

  // The current presentation reaches the same log, which proves that the empty log above came from
  // the refusal.
  controller->presentation()->stop();
  EXPECT_EQ(window.calls, std::vector<std::string>{"stop"});
}

TEST_F(RecordingIndicatorControllerTest, CommandFlagsAndStaleTaps) {
  controller->startObserving();
  IndicatorTestWindow& window = makeWindow();
  const Identity run = startRun();
  bind(window, run);
  settle();
  struct FlagCase {
    const char* name;
    Phase phase;
    std::optional<RecordingInputControlState> state;
    bool canPauseResume;
    bool canStop;
  };
  // Pause or resume needs a settled input state and a phase that fits it, and a pause for lack of
  // inputs cannot be resumed. Stop is refused in the stopping phase alone, open in none of these.
  const std::vector<FlagCase> cases = {
      {"recording without an input state", Phase::recording, std::nullopt, false, true},
      {"recording", Phase::recording, indicatorInputState(std::nullopt, false), true, true},
      {"recording while an input changes", Phase::recording, indicatorInputState(std::nullopt, true), false, true},
      {"paused by the user", Phase::paused, indicatorInputState(RecordingPauseReason::manual, false), true, true},
      {"resuming", Phase::paused, indicatorInputState(RecordingPauseReason::manual, true), false, true},
      {"paused without inputs", Phase::paused, indicatorInputState(RecordingPauseReason::noActiveInputs, false), false,
       true},
      {"starting", Phase::starting, indicatorInputState(std::nullopt, false), false, true},
      {"stopping", Phase::stopping, indicatorInputState(std::nullopt, false), false, false},
  };
  for (const FlagCase& c : cases) {
    session.setInputControlState(record, c.state);
    setRun(run, c.phase);
    settle();
    ASSERT_TRUE(panelShown()) << c.name << ": every phase shows the panel";
    EXPECT_EQ(controller->presentation()->canPauseResume(), c.canPauseResume) << c.name;
    EXPECT_EQ(controller->presentation()->canStop(), c.canStop) << c.name;
    EXPECT_TRUE(controller->presentation()->canOpen()) << c.name;
  }

  // The presentation outlives changes of phase within a run, so this one object serves all the
  // calls below.
  const std::shared_ptr<RecordingIndicatorPresentation> commands = controller->presentation();
  // The last row has left the session in the stopping phase.
  commands->stop();
  EXPECT_TRUE(window.calls.empty()) << "a stop while stopping does nothing";

  session.setInputControlState(record, indicatorInputState(RecordingPauseReason::manual, false));
  setRun(run, Phase::paused);
  settle();
  commands->pauseResume(RecordingIndicatorPauseResumeAction::pause);
  EXPECT_TRUE(window.calls.empty()) << "pause while resume is on offer does nothing";
  commands->pauseResume(RecordingIndicatorPauseResumeAction::resume);
  EXPECT_EQ(window.calls, std::vector<std::string>{"resume"});

  // Open raises the window at once and hands its actions a function to ask later whether the
  // request still holds.
  commands->open();
  EXPECT_EQ(raised, std::vector<QWidget*>{window.widget.get()});
  ASSERT_EQ(window.openValidity.size(), 1u);
  EXPECT_TRUE(window.openValidity[0]());
  window.holdsRecord = false;
  EXPECT_FALSE(window.openValidity[0]()) << "asked again after the wait";

  // Restored so that the focus set next is the one reason left for a refusal.
  window.holdsRecord = true;
  window.calls.clear();
  // No notice follows, so the panel has not been refreshed. The command has to read the focus
  // itself when it is pressed.
  focus = {true, window.widget.get(), nullptr};
  commands->stop();
  EXPECT_TRUE(window.calls.empty()) << "while the recording window is key the panel's commands are off";
}

TEST_F(RecordingIndicatorControllerTest, TheLatestClaimWinsAndAnInvalidOwnerIsReplaced) {
  controller->startObserving();
  IndicatorTestWindow& first = makeWindow();
  IndicatorTestWindow& second = makeWindow();
  const Identity run = startRun();
  bind(first, run);
  bind(second, run);
  settle();
  EXPECT_EQ(controller->ownerMarker(), second.marker);
  // The second window gives up its claim. The next refresh then finds the first window, whose
  // identity still matches the running session.
  bind(second, std::nullopt);
  settle();
  EXPECT_EQ(controller->ownerMarker(), first.marker) << "a matching registration takes over";
  ASSERT_TRUE(panelShown());
  EXPECT_TRUE(controller->presentation()->canStop());
}

TEST_F(RecordingIndicatorControllerTest, WithoutScreensThePanelStaysHidden) {
  controller->startObserving();
  // The window still names screen 1, but that screen is no longer in the list, so there is nowhere
  // to place the panel.
  screens.clear();
  IndicatorTestWindow& window = makeWindow();
  bind(window, startRun());
  settle();
  EXPECT_FALSE(controller->presentation());
  // With no placement there is nothing to move, and the call must not create one.
  controller->moveWithArrow(4, 0);
  EXPECT_FALSE(controller->placement());
}

TEST_F(RecordingIndicatorControllerTest, TerminationStopsForGood) {
  controller->startObserving();
  IndicatorTestWindow& window = makeWindow();
  bind(window, startRun());
  settle();
  ASSERT_TRUE(panelShown());
  // Takes effect before `post` returns; nothing below waits for a refresh.
  notices->post(NoticeName::applicationWillTerminate);
  EXPECT_TRUE(controller->isStopped());
  EXPECT_FALSE(controller->presentation());
  EXPECT_EQ(controller->panelWindow(), nullptr);
  EXPECT_EQ(controller->registrationCount(), 0u);
  EXPECT_FALSE(controller->placement());
  EXPECT_EQ(window.marker->registeredWindow(), nullptr);
  EXPECT_EQ(window.marker->controller(), nullptr);
  EXPECT_FALSE(window.marker->identity());
  EXPECT_FALSE(window.marker->observesWindowClose());
  EXPECT_EQ(notices->observing(NoticeName::windowDidBecomeKey), 0u);

  IndicatorTestWindow& late = makeWindow();
  EXPECT_FALSE(controller->registerMarker(*late.marker));
  // The binding still names the stopped controller, so the marker asks to register and is refused.
  // It must then not stay tied to its window.
  bind(late, startRun());
  settle();
  EXPECT_EQ(late.marker->registeredWindow(), nullptr) << "the refused registration leaves the window unregistered";
  EXPECT_FALSE(late.marker->observesWindowClose());
  EXPECT_EQ(late.registrations, 0);
  EXPECT_FALSE(controller->presentation());
}

// ---- The window binding -----------------------------------------------------------------

TEST_F(RecordingIndicatorControllerTest, TheMarkerTakesNoClicks) {
  IndicatorTestWindow& window = makeWindow();
  auto* button = new QPushButton("Below", window.widget.get());
  button->setGeometry(0, 0, 100, 30);
  window.marker->setFixedSize(100, 30);
  // The marker now covers the button exactly. `childAt` skips widgets that are transparent to the
  // mouse, so it finds the button below.
  window.marker->raise();
  EXPECT_EQ(window.widget->childAt(10, 10), button);
}

TEST_F(RecordingIndicatorControllerTest, AWindowWithoutIdentityRegistersButNeverClaims) {
  controller->startObserving();
  IndicatorTestWindow& window = makeWindow();
  const Identity run = startRun();
  bind(window, std::nullopt);
  settle();
  EXPECT_TRUE(controller->isRegistered(*window.marker, *window.widget));
  EXPECT_EQ(controller->ownerMarker(), nullptr);
  EXPECT_FALSE(controller->presentation());
  EXPECT_EQ(window.registrations, 1);

  // No `settle` before the check: the claim is made while the binding is being applied.
  bind(window, run);
  EXPECT_EQ(controller->ownerMarker(), window.marker) << "the update that sets the identity claims";
  EXPECT_EQ(window.registrations, 2) << "onRegistered follows every update while registered";

  const Identity next = startRun();
  bind(window, next);
  EXPECT_EQ(controller->ownerIdentity(), next) << "the old run is released, the new one claimed";
  bind(window, std::nullopt);
  EXPECT_EQ(controller->ownerMarker(), nullptr);
}

TEST_F(RecordingIndicatorControllerTest, ReplacingTheControllerMovesTheRegistration) {
  controller->startObserving();
  IndicatorTestWindow& window = makeWindow();
  bind(window, std::nullopt);
  // Not observing yet, which does not matter here: registering works without it.
  std::shared_ptr<RecordingIndicatorController> replacement = makeController();
  window.marker->configure(binding(window, std::nullopt, replacement));
  EXPECT_EQ(controller->registrationCount(), 0u);
  EXPECT_TRUE(replacement->isRegistered(*window.marker, *window.widget));
  // Ends the registration while the marker and its window go on living, and before the local
  // controller is released.
  window.marker->tearDown();
  EXPECT_EQ(replacement->registrationCount(), 0u);
}

TEST_F(RecordingIndicatorControllerTest, MovingTheMarkerMovesTheRegistration) {
  controller->startObserving();
  IndicatorTestWindow& first = makeWindow();
  IndicatorTestWindow& second = makeWindow();
  bind(first, std::nullopt);
  ASSERT_TRUE(controller->isRegistered(*first.marker, *first.widget));
  // The controller files registrations by marker, so the new window replaces the old one in the
  // same entry and the count stays at 1.
  first.marker->setParent(second.widget.get());
  EXPECT_TRUE(controller->isRegistered(*first.marker, *second.widget));
  EXPECT_EQ(controller->registrationCount(), 1u);
  first.marker->setParent(nullptr);
  // Without a parent nobody owns the marker, so the test does from here on. The pointer in `first`
  // must not be used after this scope.
  std::unique_ptr<RecordingIndicatorMarker> loose(first.marker);
  EXPECT_EQ(controller->registrationCount(), 0u) << "out of every window: unregistered";
  EXPECT_EQ(loose->registeredWindow(), nullptr);
}

TEST_F(RecordingIndicatorControllerTest, AClosingWindowStaysUnregisteredUntilShownAgain) {
  controller->startObserving();
  IndicatorTestWindow& window = makeWindow();
  window.widget->show();
  bind(window, std::nullopt);
  EXPECT_TRUE(window.marker->observesWindowClose());
  window.widget->showMinimized();
  EXPECT_TRUE(controller->isRegistered(*window.marker, *window.widget)) << "minimising is no close";
  window.widget->close();
  EXPECT_EQ(controller->registrationCount(), 0u);
  // An update alone does not reopen a closed window; `onRegistered` is not called either, hence
  // the count of 1 below.
  bind(window, std::nullopt);
  EXPECT_EQ(controller->registrationCount(), 0u);
  EXPECT_EQ(window.registrations, 1);
  window.widget->show();
  EXPECT_TRUE(controller->isRegistered(*window.marker, *window.widget)) << "shown again, it is opened anew";
}


// ---- The main window's side ---------------------------------------------------------------

TEST_F(RecordingIndicatorControllerTest, TheMainWindowRegistersWithoutIdentityAndShowsTheNoticesMeter) {
  controller->startObserving();
  const Identity run = startRun();
  FakeWindowEnvironment fakes;
  // Makes `record` known to the window, which is why its actions contain it and refuse a random
  // one.
  fakes.records.ids = {record};
  ContentViewEnvironment environment = fakes.environment(
      {.recordingAudioLevels = &session, .levelMeterClock = &clock});
  const std::vector<RecordingIndicatorMarker*>& routed = fakes.markers.routed;
  // Declared before the window because the view refers to it; the window and its view then go
  // first.
  ContentViewState state(std::move(environment));
  QWidget window;
  auto* view = new ContentView(state, fakes.desktop, &window, fakes.indicator(controller));
  RecordingIndicatorMarker* marker = &view->recordingIndicatorMarker();
  EXPECT_TRUE(controller->isRegistered(*marker, window));
  EXPECT_FALSE(marker->identity()) << "the window starts no recording of its own yet";
  ASSERT_TRUE(marker->actions());
  EXPECT_TRUE(marker->actions()->containsRecord(record));
  EXPECT_FALSE(marker->actions()->containsRecord(Uuid::random()));
  ASSERT_FALSE(routed.empty());
  EXPECT_EQ(routed.back(), marker) << "offered to the reminder's router";
  settle();
  // The session is running, but this window has no identity and so cannot own the indicator.
  EXPECT_EQ(controller->ownerMarker(), nullptr);
  EXPECT_FALSE(controller->presentation());

  // A marker of the window that started the run claims it; the window's own
  // binding counts for the focus rule.
  IndicatorTestWindow& starter = makeWindow();
  bind(starter, run);
  settle();
  EXPECT_TRUE(panelShown());
  // The key window is not the one that started the run. Its registration is enough to hide the
  // panel.
  focus = {true, &window, nullptr};
  notices->post(NoticeName::windowDidBecomeKey);
  settle();
  EXPECT_FALSE(panelShown());

  // Another place than the recorded record is selected, so the window offers the way back in its
  // title bar.
  state.recording().setActiveRecording(ActiveRecording{record, {}});
  RecordingTitlebarNotice* notice = view->recordingTitlebarNotice();
  EXPECT_FALSE(notice->isHidden());
  ASSERT_NE(notice->levelMeter(), nullptr) << "the notice shows the recorded record's level";
  EXPECT_EQ(notice->levelMeter()->accessibleName(), "Recording");
  QTest::mouseClick(notice->returnButton(), Qt::LeftButton);
  EXPECT_EQ(state.selection().current(), SidebarDestination{record});
  EXPECT_TRUE(notice->isHidden()) << "the recording's record is shown now";

  // Qt takes a deleted child out of its parent, so the window will not delete the view again. The
  // registration that remains is the starter's.
  delete view;
  EXPECT_EQ(controller->registrationCount(), 1u) << "the window's binding is gone with its view";
}

}  // namespace
}  // namespace korvello
