// `ZoomReminderNotifications`: the reminder's notifications on the desktop's
// notification server. A notification carries the click ("default", read
// as `open`) and the start action; the server's dismissal reads as
// `dismiss`. The reminder's UUID is mapped to the server's id. Permission is
// `authorized` when the server offers actions, else `denied`: without them
// the offer cannot be answered.
//
// Thread rule: main actor only; bus calls run on a queue of their own and
// answers arrive on the main actor. Ownership rule: made with
// `std::make_shared`; the bus outlives it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/serial_queue.h"
#include "platform/notifications/desktop_notifications.h"
#include "services/meeting_reminder/zoom_recording_reminder.h"

namespace korvello {

class ZoomReminderNotifications final : public ZoomReminderNotifying,
                                        public std::enable_shared_from_this<ZoomReminderNotifications> {
public:
  static constexpr const char* kCategory = "korvello.zoomRecordingReminder";
  static constexpr const char* kStartAction = "korvello.zoomRecordingReminder.start";
  static constexpr const char* kDesktopEntry = "korvello";

  // A bus action key as a response: "default" opens, the start action starts.
  static std::optional<ZoomReminderNotificationValues::Response> response(const std::string& actionIdentifier);

  // `address` none: the session bus.
  explicit ZoomReminderNotifications(std::optional<std::string> address);
  // Connects the bus's answers to `responder`, on the main actor; call once
  // after construction. Answers that arrive once it is gone are dropped.
  void attach(std::weak_ptr<ZoomReminderResponding> responder);

  void authorizationStatus(std::function<void(Authorization)> done) override;
  void requestAuthorization(std::function<void()> done) override;
  void deliver(const Uuid& reminderID, const AppStrings& strings, std::function<void(bool)> done) override;
  void remove(const Uuid& reminderID) override;

private:
  void answered(std::uint32_t serverID, ZoomReminderNotificationValues::Response response);

  std::optional<std::string> address_;
  std::weak_ptr<ZoomReminderResponding> responder_;
  std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>("reminder-notifications");
  std::shared_ptr<DesktopNotifications> bus_;
  std::map<Uuid, std::uint32_t> serverIDs_;
};

}  // namespace korvello
