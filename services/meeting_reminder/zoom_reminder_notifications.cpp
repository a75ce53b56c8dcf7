#include "services/meeting_reminder/zoom_reminder_notifications.h"

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/log.h"

namespace korvello {

namespace {

const Logger& reminderNotificationsLog() {
  static const Logger instance("com.korvello.Zoom", "ReminderNotifications");
  return instance;
}

}  // namespace

std::optional<ZoomReminderNotificationValues::Response> ZoomReminderNotifications::response(
    const std::string& actionIdentifier) {
  using Response = ZoomReminderNotificationValues::Response;
  if (actionIdentifier == DesktopNotifications::kDefaultAction) return Response::open;
  if (actionIdentifier == kStartAction) return Response::start;
  return std::nullopt;
}

ZoomReminderNotifications::ZoomReminderNotifications(std::optional<std::string> address)
    : address_(std::move(address)) {}

void ZoomReminderNotifications::attach(std::weak_ptr<ZoomReminderResponding> responder) {
  responder_ = std::move(responder);
  std::weak_ptr<ZoomReminderNotifications> weak = weak_from_this();
  auto onMain = [weak](std::uint32_t id, ZoomReminderNotificationValues::Response response) {
    MainActor::executor().enqueue(
        [weak, id, response] {
          if (auto self = weak.lock()) self->answered(id, response);
        },
        TaskPriority::medium);
  };
  DesktopNotifications::Handlers handlers;
  handlers.actionInvoked = [onMain](std::uint32_t id, const std::string& action) {
    if (auto answer = response(action)) onMain(id, *answer);
  };
  handlers.closed = [onMain](std::uint32_t id, std::uint32_t reason) {
    if (reason == DesktopNotifications::kDismissedByUser) onMain(id, ZoomReminderNotificationValues::Response::dismiss);
  };
  bus_ = std::make_shared<DesktopNotifications>(address_, std::move(handlers));
}

void ZoomReminderNotifications::answered(std::uint32_t serverID, ZoomReminderNotificationValues::Response response) {
  for (const auto& [reminderID, id] : serverIDs_) {
    if (id != serverID) continue;
    Uuid reminder = reminderID;
    if (auto responder = responder_.lock()) responder->handleResponse(reminder, response);
    return;
  }
}

void ZoomReminderNotifications::authorizationStatus(std::function<void(Authorization)> done) {
  auto bus = bus_;
  spawn(TaskPriority::medium, MainActor::executor(), [queue = queue_, bus, done = std::move(done)]() -> Task<void> {
    co_await hopTo(*queue);
    bool offers = bus && bus->offersActions();
    co_await hopTo(MainActor::executor());
    done(offers ? Authorization::authorized : Authorization::denied);
  });
}

void ZoomReminderNotifications::requestAuthorization(std::function<void()> done) {
  // The desktop asks nobody: its server's capabilities are the answer.
  done();
}

void ZoomReminderNotifications::deliver(const Uuid& reminderID, const AppStrings& strings,
                                        std::function<void(bool)> done) {
  DesktopNotifications::Content content;
  content.applicationName = "Korvello";
  content.summary = strings.text(StringKey::zoomReminderTitle);
  content.body = strings.text(StringKey::zoomReminderBody);
  content.actions = {{DesktopNotifications::kDefaultAction, content.summary},
                     {kStartAction, strings.text(StringKey::zoomReminderStart)}};
  content.desktopEntry = kDesktopEntry;
  auto bus = bus_;
  std::weak_ptr<ZoomReminderNotifications> weak = weak_from_this();
  spawn(TaskPriority::medium, MainActor::executor(),
        [queue = queue_, weak, bus, reminderID, content = std::move(content), done = std::move(done)]() -> Task<void> {
          co_await hopTo(*queue);
          std::optional<std::uint32_t> id = bus ? bus->notify(content) : std::nullopt;
          co_await hopTo(MainActor::executor());
          auto self = weak.lock();
          if (!id) {
            reminderNotificationsLog().error("Unable to deliver the Zoom recording reminder");
            done(false);
            co_return;
          }
          if (self) self->serverIDs_[reminderID] = *id;
          done(true);
        });
}

void ZoomReminderNotifications::remove(const Uuid& reminderID) {
  auto found = serverIDs_.find(reminderID);
  if (found == serverIDs_.end()) return;
  std::uint32_t id = found->second;
  serverIDs_.erase(found);
  auto bus = bus_;
  spawn(TaskPriority::medium, MainActor::executor(), [queue = queue_, bus, id]() -> Task<void> {
    co_await hopTo(*queue);
    if (bus) bus->close(id);
  });
}

}  // namespace korvello
