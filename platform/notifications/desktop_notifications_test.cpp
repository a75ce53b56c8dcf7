/*
 * Drives DesktopNotifications over D-Bus against a TestNotificationServer, so requests and signals
 * cross a bus in both directions. The first test posts a notification, has the server send back a
 * chosen action and a dismissal, then closes the notification and reads the server's records. The
 * second covers a server without the actions capability and an address where no bus listens. A
 * machine that cannot provide the bus skips the tests rather than failing them.
 */
#include "platform/notifications/desktop_notifications.h"
#include "platform/notifications/testing/test_notification_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace korvello {
namespace {

using testing::TestNotificationServer;

TEST(DesktopNotifications, PostsWithActionsAndHearsTheAnswers) {
  TestNotificationServer server(true);
  if (!server.refusal().empty()) GTEST_SKIP() << server.refusal();
  ASSERT_TRUE(server.ready());
  // Everything the handlers capture by reference is declared before `notifications`, so it is
  // destroyed after it. The server comes earlier still, so its bus outlasts the client.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::uint32_t, std::string>> invoked;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> closed;
  DesktopNotifications notifications(server.address(),
                                     {.actionInvoked =
                                          [&](std::uint32_t id, const std::string& action) {
                                            std::lock_guard lock(mutex);
                                            invoked.emplace_back(id, action);
                                            changed.notify_all();
                                          },
                                      .closed =
                                          [&](std::uint32_t id, std::uint32_t reason) {
                                            std::lock_guard lock(mutex);
                                            closed.emplace_back(id, reason);
                                            changed.notify_all();
                                          }});
  EXPECT_TRUE(notifications.offersActions());
  auto id = notifications.notify({.applicationName = "Korvello",
                                  .summary = "Record this meeting?",
                                  .body = "The meeting app uses the microphone.",
                                  .actions = {{"default", "Open"}, {"start", "Start"}},
                                  .desktopEntry = "korvello"});
  // The server answers 100 plus the number of notifications it has recorded, so the first one gets
  // 101.
  ASSERT_EQ(id, 101u);
  auto posted = server.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].summary, "Record this meeting?");
  EXPECT_EQ(posted[0].actions, (std::vector<std::string>{"default", "Open", "start", "Start"}));
  EXPECT_EQ(posted[0].desktopEntry, "korvello");

  server.invoke(*id, "start");
  server.closeByUser(*id);
  std::unique_lock lock(mutex);
  // Both signals arrive asynchronously; the predicate also covers those that came before the wait
  // began.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !invoked.empty() && !closed.empty(); }));
  EXPECT_EQ(invoked[0], (std::pair<std::uint32_t, std::string>{101u, "start"}));
  EXPECT_EQ(closed[0], (std::pair<std::uint32_t, std::uint32_t>{101u, DesktopNotifications::kDismissedByUser}));
  lock.unlock();

  notifications.close(*id);
  // closeByUser emits a signal and records nothing, so the single 101 here comes from `close`. The
  // record is read at once, which needs CloseNotification to have been handled by the time `close`
  // returns.
  EXPECT_EQ(server.closed(), std::vector<std::uint32_t>{101u});
}

TEST(DesktopNotifications, ServersWithoutActionsOrNoBus) {
  TestNotificationServer plain(false);
  if (!plain.refusal().empty()) GTEST_SKIP() << plain.refusal();
  ASSERT_TRUE(plain.ready());
  DesktopNotifications withoutActions(plain.address(), {});
  EXPECT_FALSE(withoutActions.offersActions());

  DesktopNotifications nowhere(std::string("unix:path=/nonexistent/bus"), {});
  EXPECT_FALSE(nowhere.offersActions());
  EXPECT_FALSE(nowhere.notify({.summary = "x"}));
}

}  // namespace
}  // namespace korvello
