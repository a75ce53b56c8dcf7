#include "services/meeting_reminder/zoom_reminder_notifications.h"

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "platform/notifications/testing/test_notification_server.h"
#include "services/meeting_reminder/testing/fake_zoom_reminder_ports.h"

namespace korvello {
namespace {

using NotificationResponse = ZoomReminderNotificationValues::Response;

TEST(ZoomReminderNotifications, PostsAnswersAndRemovesOverTheBus) {
  TestMainLoop loop;
  testing::TestNotificationServer server(true);
  if (!server.refusal().empty()) GTEST_SKIP() << server.refusal();
  ASSERT_TRUE(server.ready());
  auto responder = std::make_shared<testing::RecordedZoomReminderResponses>();
  std::vector<std::pair<Uuid, NotificationResponse>>& answers = responder->answers;
  auto notifications = std::make_shared<ZoomReminderNotifications>(server.address());
  notifications->attach(responder);

  std::optional<ZoomReminderNotificationValues::Authorization> status;
  notifications->authorizationStatus([&](auto value) { status = value; });
  ASSERT_TRUE(loop.runUntil([&] { return status.has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(*status, ZoomReminderNotificationValues::Authorization::authorized);

  Uuid reminder = Uuid::random();
  std::optional<bool> accepted;
  notifications->deliver(reminder, AppStrings(AppLanguage::en), [&](bool value) { accepted = value; });
  ASSERT_TRUE(loop.runUntil([&] { return accepted.has_value(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(*accepted);
  auto posted = server.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].desktopEntry, "korvello");
  ASSERT_EQ(posted[0].actions.size(), 4u);
  EXPECT_EQ(posted[0].actions[0], "default");
  EXPECT_EQ(posted[0].actions[2], "korvello.zoomRecordingReminder.start");

  server.invoke(999, "korvello.zoomRecordingReminder.start");  // not ours
  server.invoke(101, "korvello.zoomRecordingReminder.start");
  server.closeByUser(101);
  ASSERT_TRUE(loop.runUntil([&] { return answers.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(answers[0], (std::pair<Uuid, NotificationResponse>{reminder, NotificationResponse::start}));
  EXPECT_EQ(answers[1], (std::pair<Uuid, NotificationResponse>{reminder, NotificationResponse::dismiss}));

  notifications->remove(Uuid::random());  // never posted: nothing happens
  notifications->remove(reminder);
  ASSERT_TRUE(loop.runUntil([&] { return !server.closed().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(server.closed(), std::vector<std::uint32_t>{101u});
  // The close's task lets the bus go on the notifications' queue, after the
  // server has seen it; one more trip through that queue waits for it, so the
  // bus and its signal thread end before the test does.
  std::optional<ZoomReminderNotificationValues::Authorization> drained;
  notifications->authorizationStatus([&](auto value) { drained = value; });
  ASSERT_TRUE(loop.runUntil([&] { return drained.has_value(); }, std::chrono::seconds(10)));
  notifications.reset();

  EXPECT_EQ(ZoomReminderNotifications::response("default"), NotificationResponse::open);
  EXPECT_EQ(ZoomReminderNotifications::response("korvello.zoomRecordingReminder"), std::nullopt);
  EXPECT_EQ(ZoomReminderNotifications::response(""), std::nullopt);
}

TEST(ZoomReminderNotifications, ServerWithoutActionsIsDenied) {
  TestMainLoop loop;
  testing::TestNotificationServer server(false);
  if (!server.refusal().empty()) GTEST_SKIP() << server.refusal();
  ASSERT_TRUE(server.ready());
  auto notifications = std::make_shared<ZoomReminderNotifications>(server.address());
  notifications->attach({});
  std::optional<ZoomReminderNotificationValues::Authorization> status;
  notifications->authorizationStatus([&](auto value) { status = value; });
  ASSERT_TRUE(loop.runUntil([&] { return status.has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(*status, ZoomReminderNotificationValues::Authorization::denied);
}

}  // namespace
}  // namespace korvello
