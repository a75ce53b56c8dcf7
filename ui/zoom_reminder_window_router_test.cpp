/*
 * Exercises the router against real Qt widgets, with fakes for the recording actions, the
 * indicator's window system and the opening of windows. A test makes a window, binds its marker
 * through a real indicator controller, and the registration hook passes that marker to the router.
 * Routing a reminder either reaches a bound window or records an opening request, and the start
 * action handed over is kept in the fixture so the test can run it later. The counts of deliveries
 * and starts then show whether a handover happened and which window it acted on.
 */
#include "ui/zoom_reminder_window_router.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <map>
#include <memory>
#include <vector>

#include "core/concurrency/monotonic_clock.h"
#include "domain/settings/app_settings.h"
#include "platform/defaults/testing/fake_user_defaults.h"
#include "presentation/testing/fake_recording_indicator_actions.h"
#include "ui/recording_indicator/recording_indicator_controller.h"
#include "recording/session/recording_indicator_session.h"
#include "ui/testing/fake_recording_indicator_window_system.h"
#include "ui/testing/qt_test_application.h"
#include "ui/testing/recording_window_opening.h"

namespace korvello {
namespace {

// Reports no session and no input state, and a level of 0, so the controller can be built without
// a recording.
class RouterIdleSession final : public RecordingIndicatorSession {
public:
  std::optional<RecordingIndicatorSessionSnapshot> indicatorSessionSnapshot() const override { return std::nullopt; }
  std::optional<RecordingInputControlState> inputControlState(const Uuid&) const override { return std::nullopt; }
  Task<double> audioLevel(Uuid) override { co_return 0; }
};

class RouterSilentNotices final : public RecordingIndicatorNotificationCenter {
public:
  ObserverRegistration addObserver(Name, std::function<void()>) override { return {}; }
};

// A main window whose content's marker registers with the indicator and
// offers itself to the router, as a content view does.
struct RouterTestWindow {
  std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
  // The widget is the marker's Qt parent and deletes it, so this raw pointer is valid only while
  // the marker's current parent lives.
  RecordingIndicatorMarker* marker = new RecordingIndicatorMarker(widget.get());
  std::optional<Uuid> openingID;
  std::shared_ptr<testing::FakeRecordingIndicatorActions> actions =
      std::make_shared<testing::FakeRecordingIndicatorActions>();
  // Refers into `actions`, which must therefore be declared first; the count stays readable after
  // the widget is gone.
  int& starts = actions->starts;
};

class ZoomReminderWindowRouterTest : public ::testing::Test {
protected:
  ZoomReminderWindowRouterTest() {
    qtTestApplication();
    settings_ = std::make_unique<AppSettings>(defaults_,
                                              std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"}));
    controller_ = RecordingIndicatorController::make(session_, *settings_, std::make_shared<RouterSilentNotices>(),
                                                     std::make_shared<testing::FakeRecordingIndicatorWindowSystem>(),
                                                     clock_);
    router_.setWindowOpening(opening_);
  }
  ~ZoomReminderWindowRouterTest() override {
    // Windows go first, because their markers were configured with bindings that share the
    // controller; the controller then goes before the settings, session and clock it was made
    // from.
    windows_.clear();
    controller_.reset();
  }

  RouterTestWindow& makeWindow(std::optional<Uuid> openingID = std::nullopt) {
    // Each window is allocated separately, so references returned earlier, and the one captured in
    // `bind`, survive growth of the vector.
    windows_.push_back(std::make_unique<RouterTestWindow>());
    RouterTestWindow& window = *windows_.back();
    window.openingID = openingID;
    window.widget->show();
    return window;
  }

  // The content's binding; without `ready` the window cannot start yet.
  void bind(RouterTestWindow& window, bool ready = true) {
    RecordingIndicatorWindowBinding binding;
    binding.controller = controller_;
    // Set before `configure`, because registration can deliver a pending request within that call.
    // Binding the same window again with another `ready` value is how a test changes its
    // readiness.
    window.actions->canStart = ready;
    binding.actions = window.actions;
    binding.onRegistered = [this, &window](RecordingIndicatorMarker& marker) {
      router_.markerRegistered(marker, window.openingID);
    };
    window.marker->configure(binding);
  }

  // Routes a reminder; the start action is kept when handed over.
  Uuid route() {
    const Uuid id = Uuid::random();
    router_.route(id, [this](std::function<void()> start) {
      ++deliveries_;
      start_ = std::move(start);
    });
    return id;
  }

  ManualClock clock_;
  FakeUserDefaults defaults_;
  std::unique_ptr<AppSettings> settings_;
  RouterIdleSession session_;
  std::shared_ptr<RecordingIndicatorController> controller_;
  ZoomReminderWindowRouter router_;
  std::vector<std::unique_ptr<RouterTestWindow>> windows_;
  std::shared_ptr<testing::RecordingWindowOpening> opening_ = std::make_shared<testing::RecordingWindowOpening>();
  // Bound to the fake's own list, so `opening_` has to be declared above it.
  std::vector<std::optional<Uuid>>& opened_ = opening_->opened;
  int deliveries_ = 0;
  std::function<void()> start_;
};

TEST_F(ZoomReminderWindowRouterTest, WithoutAWindowOpensOneAndDeliversToItOnce) {
  router_.showMainWindow();
  // One entry holding no ID: showing a main window creates no request to match later.
  EXPECT_EQ(opened_, std::vector<std::optional<Uuid>>{std::nullopt});

  const Uuid id = route();
  ASSERT_EQ(opened_.size(), 2u);
  // The reminder's own ID serves as the opening ID, which is how the new window is recognised when
  // its marker registers.
  EXPECT_EQ(opened_.back(), id);
  EXPECT_EQ(deliveries_, 0);

  // A window the user opened does not take the request.
  RouterTestWindow& own = makeWindow();
  // Bound without an opening ID, so it does not match the pending destination and the request
  // stays.
  bind(own);
  EXPECT_EQ(deliveries_, 0);
  ASSERT_TRUE(router_.pending());

  RouterTestWindow& opened = makeWindow(id);
  bind(opened);
  EXPECT_EQ(deliveries_, 1);
  EXPECT_FALSE(router_.pending());
  bind(opened);  // registering again delivers nothing more
  EXPECT_EQ(deliveries_, 1);
  start_();
  EXPECT_EQ(opened.starts, 1);
  EXPECT_EQ(own.starts, 0);
}

TEST_F(ZoomReminderWindowRouterTest, PrefersTheActiveWindowThenAMinimizedOne) {
  RouterTestWindow& first = makeWindow();
  RouterTestWindow& second = makeWindow();
  bind(first);
  bind(second);
  second.widget->activateWindow();
  // Activation is granted by the window system asynchronously, so routing before it arrives would
  // test an arbitrary order.
  ASSERT_TRUE(QTest::qWaitForWindowActive(second.widget.get()));
  route();
  EXPECT_EQ(deliveries_, 1);
  start_();
  EXPECT_EQ(second.starts, 1) << "the active window, whatever the markers' order";
  EXPECT_EQ(first.starts, 0);

  // Only a minimized window is left: it comes back rather than a new one.
  second.widget->hide();
  first.widget->showMinimized();
  route();
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(first.widget->isMinimized());
  start_();
  EXPECT_EQ(first.starts, 1);
}

TEST_F(ZoomReminderWindowRouterTest, WaitsForTheStartActionAndIsCancelledOnlyByItsOwnID) {
  RouterTestWindow& window = makeWindow();
  bind(window, false);
  route();
  EXPECT_EQ(deliveries_, 0) << "the content is not ready to start";
  // A foreign ID must leave the request in place, so the next ready binding raises the count from
  // 0 to 1.
  router_.cancel(Uuid::random());
  ASSERT_TRUE(router_.pending());
  bind(window);
  EXPECT_EQ(deliveries_, 1);

  bind(window, false);
  const Uuid withdrawn = route();
  router_.cancel(withdrawn);
  EXPECT_FALSE(router_.pending());
  // The window is ready again, but the request was withdrawn, so the count stays at 1.
  bind(window);
  EXPECT_EQ(deliveries_, 1);
}

TEST_F(ZoomReminderWindowRouterTest, StartDoesNothingOnceItsWindowIsGone) {
  RouterTestWindow& window = makeWindow();
  bind(window);
  route();
  ASSERT_EQ(deliveries_, 1);
  // The marker moves to another window: the old action is stale.
  auto other = std::make_unique<QWidget>();
  other->show();
  window.marker->setParent(other.get());
  // Registers the marker under its new window; the action kept from the first delivery belongs to
  // the old one and must start nothing.
  window.marker->registerIfNeeded();
  start_();
  EXPECT_EQ(window.starts, 0);

  route();
  ASSERT_EQ(deliveries_, 2);
  // Deletes the marker too, as a child of this widget, so `window.marker` must not be used after
  // this.
  other.reset();  // closes the window with its marker
  start_();
  EXPECT_EQ(window.starts, 0);
}

}  // namespace
}  // namespace korvello
