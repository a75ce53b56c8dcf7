/*
 * Runs the reminder against doubles that answer on the calling thread, with the clock set by hand
 * for each reading. A test makes a started reminder, feeds it timed readings through the fake
 * activity source, and then checks what was posted, removed, routed or started. Permission
 * prompts, routed starts and, on request, deliveries are held as callbacks, so that a test can
 * change the world before it answers them.
 */
#include "services/meeting_reminder/zoom_recording_reminder.h"

#include <gtest/gtest.h>

#include <vector>

#include "services/meeting_reminder/testing/fake_zoom_reminder_ports.h"

namespace korvello {
namespace {

using ReminderActivity = ZoomAudioInputActivity;
using ReminderAuth = ZoomReminderNotificationValues::Authorization;
using ReminderResponse = ZoomReminderNotificationValues::Response;

// `authorizationStatus` answers at once, so a whole offer can run inside the reading that confirms
// it. Prompts always wait in `pendingPrompts`; deliveries wait only when `holdDelivery` is set.
class ReminderNotificationsDouble final : public ZoomReminderNotifying {
public:
  ReminderAuth status = ReminderAuth::authorized;
  // Held until the test answers, as the user answers the prompt.
  std::vector<std::function<void()>> pendingPrompts;
  int prompts = 0;
  bool acceptDelivery = true;
  // When set, deliveries wait for the test.
  bool holdDelivery = false;
  std::vector<std::function<void(bool)>> heldDeliveries;
  std::vector<Uuid> delivered;
  std::vector<Uuid> removed;

  void authorizationStatus(std::function<void(ReminderAuth)> done) override { done(status); }
  void requestAuthorization(std::function<void()> done) override {
    ++prompts;
    pendingPrompts.push_back(std::move(done));
  }
  void deliver(const Uuid& id, const AppStrings&, std::function<void(bool)> done) override {
    delivered.push_back(id);
    if (holdDelivery)
      heldDeliveries.push_back(std::move(done));
    else
      done(acceptDelivery);
  }
  void remove(const Uuid& id) override { removed.push_back(id); }
};

// Keeps each ready callback in `routed` instead of calling it, so a test decides when the window
// is ready and can call it twice.
class ReminderRouterDouble final : public ZoomReminderRouting {
public:
  int shown = 0;
  std::vector<Uuid> cancelled;
  std::vector<std::pair<Uuid, std::function<void(std::function<void()>)>>> routed;
  void showMainWindow() override { ++shown; }
  void route(const Uuid& id, std::function<void(std::function<void()>)> whenReady) override {
    routed.emplace_back(id, std::move(whenReady));
  }
  void cancel(const Uuid& id) override { cancelled.push_back(id); }
};

class ZoomRecordingReminderTest : public ::testing::Test {
protected:
  // A prompt still open holds its reminder; it goes before the doubles do.
  ~ZoomRecordingReminderTest() override {
    notifications_.pendingPrompts.clear();
    notifications_.heldDeliveries.clear();
  }
  // Returns a reminder that is already started. The caller has to keep the pointer: the polling
  // and watch callbacks hold the reminder weakly, so without an owner the readings reach nothing.
  std::shared_ptr<ZoomRecordingReminder> make() {
    ZoomRecordingReminder::Dependencies d;
    d.notifications = &notifications_;
    d.router = &router_;
    d.application = application_;
    d.activity = &activity_;
    d.now = [this] { return now_; };
    auto reminder = std::make_shared<ZoomRecordingReminder>(std::move(d));
    reminder->start();
    return reminder;
  }
  // A reading at `seconds` after the test's start.
  void read(double seconds, ReminderActivity activity) {
    // The instant is set before delivery because the reminder asks for it while handling the
    // reading; 1.5 becomes 1500 ms.
    now_ = ZoomRecordingReminder::Instant{} + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    ASSERT_TRUE(activity_.isPolled());
    activity_.deliver(activity);
  }
  // The value changes before the watch fires, since the handler reads the setting and `canOffer`
  // again. The reminder arms a new watch each time, so this can be called repeatedly.
  void change(bool& value, bool to) {
    value = to;
    application_->fireWatch();
  }
  // Runs inactive, then active readings every half second up to 2 seconds.
  std::shared_ptr<ZoomRecordingReminder> offered() {
    auto reminder = make();
    read(0, ReminderActivity::inactive);
    // Active readings at 1, 1.5, 2, 2.5 and 3 s: the last falls exactly 2 seconds after the first,
    // which is enough.
    for (int i = 0; i <= 4; ++i) read(1 + i * 0.5, ReminderActivity::active);
    EXPECT_EQ(reminder->phase(), ZoomRecordingReminder::Phase::offered);
    return reminder;
  }

  ReminderNotificationsDouble notifications_;
  ReminderRouterDouble router_;
  std::shared_ptr<testing::FakeZoomReminderApplication> application_ =
      std::make_shared<testing::FakeZoomReminderApplication>();
  testing::FakeZoomAudioInputActivitySource activity_;
  ZoomRecordingReminder::Instant now_{};
};

// Each row is a list of readings with the number of notifications it should post, and together
// they cover the transitions of the interval.
TEST_F(ZoomRecordingReminderTest, ReadingSeriesTable) {
  struct SeriesRow {
    const char* name;
    std::vector<std::pair<double, ReminderActivity>> readings;
    std::size_t offers;
  };
  using A = ReminderActivity;
  // In "unknown restarts the count" the start moves to 2.5 s, so the reading at 4 s is only 1.5
  // seconds in. The row after it reads at 4.5 s, a full 2 seconds in, and gets its offer.
  const SeriesRow rows[] = {
      {"capture under way at start", {{0, A::active}, {0.5, A::active}, {1, A::active}, {2.5, A::active}}, 0},
      {"then a new capture", {{0, A::active}, {1, A::inactive}, {2, A::active}, {3, A::active}, {4, A::active}}, 1},
      {"short capture", {{0, A::inactive}, {1, A::active}, {1.5, A::active}, {2, A::active}, {2.5, A::active},
                         {3, A::inactive}}, 0},
      {"one offer per period", {{0, A::inactive}, {1, A::active}, {3, A::active}, {4, A::active}, {9, A::active}}, 1},
      {"unknown restarts the count", {{0, A::inactive}, {1, A::active}, {1.5, A::active}, {2, A::unknown},
                                      {2.5, A::active}, {4, A::active}}, 0},
      {"unknown then two full seconds", {{0, A::inactive}, {1, A::active}, {2, A::unknown}, {2.5, A::active},
                                         {4.5, A::active}}, 1},
      {"two periods", {{0, A::inactive}, {1, A::active}, {3, A::active}, {4, A::inactive}, {5, A::active},
                       {7, A::active}}, 2},
  };
  for (const auto& row : rows) {
    // Assigned in place, because the reminder keeps a pointer to this member. Each row thus starts
    // with empty lists, and its new reminder starts without a baseline.
    notifications_ = ReminderNotificationsDouble{};
    auto reminder = make();
    for (const auto& [at, activity] : row.readings) read(at, activity);
    EXPECT_EQ(notifications_.delivered.size(), row.offers) << row.name;
  }
}

TEST_F(ZoomRecordingReminderTest, NoOfferWhileRecordingAndTheCaptureStaysSpent) {
  auto reminder = make();
  read(0, ReminderActivity::inactive);
  read(1, ReminderActivity::active);
  // Set without firing the watch, so `handle` itself has to notice that no offer is possible.
  application_->offerable = false;
  read(3, ReminderActivity::active);
  EXPECT_EQ(reminder->interval().kind, ZoomRecordingReminder::Interval::Kind::spent);
  change(application_->offerable, true);
  read(3.5, ReminderActivity::active);
  // Five seconds into the same capture with offers allowed again, and still nothing: only an
  // inactive reading opens a new period.
  read(6, ReminderActivity::active);
  EXPECT_TRUE(notifications_.delivered.empty());
}

TEST_F(ZoomRecordingReminderTest, SettingOffRemovesTheNotificationAndStopsPolling) {
  auto reminder = offered();
  change(application_->enabled, false);
  // One notification was posted, and the same id was taken back.
  EXPECT_EQ(notifications_.removed, notifications_.delivered);
  EXPECT_FALSE(activity_.isPolled());
  EXPECT_FALSE(reminder->enabled());
  EXPECT_EQ(reminder->interval().kind, ZoomRecordingReminder::Interval::Kind::awaitingBaseline);
  EXPECT_EQ(notifications_.prompts, 0);

  // Turned on again while running, an undetermined permission is asked once.
  notifications_.status = ReminderAuth::notDetermined;
  // The prompt comes from the watch path, without any reading; `start` skips it. The second poll
  // is a new one, as turning the setting off released the first.
  change(application_->enabled, true);
  EXPECT_EQ(activity_.polls, 2);
  EXPECT_EQ(notifications_.prompts, 1);
}

TEST_F(ZoomRecordingReminderTest, UndeterminedPermissionPromptsOnceAtTheOffer) {
  notifications_.status = ReminderAuth::notDetermined;
  auto reminder = make();
  EXPECT_EQ(notifications_.prompts, 0);  // never at launch
  read(0, ReminderActivity::inactive);
  read(1, ReminderActivity::active);
  read(3, ReminderActivity::active);
  ASSERT_EQ(notifications_.prompts, 1);
  // The first offer is still preparing behind its prompt, and the spent interval keeps this
  // reading from making another.
  read(3.5, ReminderActivity::active);  // the same period: no second prompt
  EXPECT_EQ(notifications_.prompts, 1);
  notifications_.status = ReminderAuth::authorized;
  // Answers the prompt after the status has changed, as the reminder reads the status again once
  // the request completes.
  std::exchange(notifications_.pendingPrompts, {}).at(0)();
  EXPECT_EQ(notifications_.delivered.size(), 1u);

  // Granted, but the client stopped meanwhile: nothing is posted.
  notifications_ = ReminderNotificationsDouble{};
  notifications_.status = ReminderAuth::notDetermined;
  read(4, ReminderActivity::inactive);
  read(5, ReminderActivity::active);
  read(7, ReminderActivity::active);
  notifications_.status = ReminderAuth::authorized;
  // `fresh` is what a single `read` returns, apart from the polled readings. The last polled one
  // was active, so only the reading taken after the prompt can show that the capture ended.
  activity_.fresh = ReminderActivity::inactive;
  std::exchange(notifications_.pendingPrompts, {}).at(0)();
  EXPECT_TRUE(notifications_.delivered.empty());
  EXPECT_FALSE(reminder->phase());
}

TEST_F(ZoomRecordingReminderTest, DeniedFailedAndLateDeliveries) {
  notifications_.status = ReminderAuth::denied;
  auto reminder = make();
  read(0, ReminderActivity::inactive);
  read(1, ReminderActivity::active);
  read(3, ReminderActivity::active);
  EXPECT_TRUE(notifications_.delivered.empty());
  EXPECT_FALSE(reminder->phase());

  notifications_.status = ReminderAuth::authorized;
  notifications_.acceptDelivery = false;
  // The inactive reading opens a new period; without it the denied capture would stay spent and no
  // delivery would be tried.
  read(4, ReminderActivity::inactive);
  read(5, ReminderActivity::active);
  read(7, ReminderActivity::active);
  EXPECT_EQ(notifications_.delivered.size(), 1u);
  EXPECT_FALSE(reminder->phase());  // a refused delivery withdraws the offer

  // The capture ends while the system still takes the notification: it is
  // removed once delivered.
  notifications_.holdDelivery = true;
  read(8, ReminderActivity::inactive);
  read(9, ReminderActivity::active);
  read(11, ReminderActivity::active);
  ASSERT_EQ(notifications_.heldDeliveries.size(), 1u);
  // Withdraws the offer and removes its id at once, while the delivery is still held. The late
  // completion then removes it a second time, which is the one extra removal counted below.
  read(11.5, ReminderActivity::inactive);
  std::size_t removedBefore = notifications_.removed.size();
  notifications_.heldDeliveries[0](true);
  EXPECT_EQ(notifications_.removed.size(), removedBefore + 1);
  EXPECT_EQ(notifications_.removed.back(), notifications_.delivered.back());
}

TEST_F(ZoomRecordingReminderTest, OpenDismissAndRepeatedAnswers) {
  auto reminder = offered();
  Uuid id = *reminder->reminderID();
  reminder->handleResponse(id, ReminderResponse::open);
  EXPECT_EQ(router_.shown, 1);
  EXPECT_FALSE(reminder->phase());
  reminder->handleResponse(id, ReminderResponse::start);  // the second answer is stale
  EXPECT_TRUE(router_.routed.empty());
  EXPECT_EQ(router_.shown, 1);
}

TEST_F(ZoomRecordingReminderTest, StartRoutesAndStartsOnceWhileCapturing) {
  auto reminder = offered();
  Uuid id = *reminder->reminderID();
  reminder->handleResponse(id, ReminderResponse::start);
  EXPECT_EQ(reminder->phase(), ZoomRecordingReminder::Phase::starting);
  // Checked before the window is ready, because the withdrawal that precedes the start removes the
  // id again.
  EXPECT_EQ(notifications_.removed, std::vector<Uuid>{id});
  ASSERT_EQ(router_.routed.size(), 1u);
  int started = 0;
  // Plays the window becoming ready. The reminder confirms permission and activity once more,
  // withdraws itself, and only then calls the function given here.
  router_.routed[0].second([&] { ++started; });
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(reminder->phase());
  router_.routed[0].second([&] { ++started; });  // a second delivery starts nothing
  EXPECT_EQ(started, 1);
}

TEST_F(ZoomRecordingReminderTest, StartAfterTheCaptureEndedStartsNothing) {
  auto reminder = offered();
  // Polling last reported an active capture, so it is the fresh reading after the answer that
  // stops the start, before anything is routed.
  activity_.fresh = ReminderActivity::inactive;
  reminder->handleResponse(*reminder->reminderID(), ReminderResponse::start);
  EXPECT_TRUE(router_.routed.empty());
  EXPECT_FALSE(reminder->phase());
  // The failed check went through `handle`, so the next capture counts as a new period and can be
  // offered.
  EXPECT_EQ(reminder->interval().kind, ZoomRecordingReminder::Interval::Kind::inactive);
}

}  // namespace
}  // namespace korvello
