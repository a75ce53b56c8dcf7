// `DesktopNotifications`: the desktop's notification server (the
// freedesktop Notifications interface on the session bus): whether it
// offers actions, posting with actions and a desktop-entry hint, closing,
// and its answers (an action invoked, a notification closed).
//
// Thread rule: calls from any thread, one at a time; the handlers run on a
// thread of the object, one delivery at a time. Ownership rule: destroying
// the object stops its deliveries (after one in progress has returned).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvello {

class DesktopNotifications {
public:
  static constexpr const char* kDefaultAction = "default";
  // The server's reason for a notification the user dismissed.
  static constexpr std::uint32_t kDismissedByUser = 2;

  struct Content {
    std::string applicationName{};
    std::string summary{};
    std::string body{};
    // (key, title) pairs; the key "default" is a click on the notification.
    std::vector<std::pair<std::string, std::string>> actions{};
    // The desktop entry's id, so the desktop shows it as the application's.
    std::string desktopEntry{};
  };
  struct Handlers {
    std::function<void(std::uint32_t id, const std::string& action)> actionInvoked{};
    std::function<void(std::uint32_t id, std::uint32_t reason)> closed{};
  };

  // `address` none: the user's session bus. Without a bus every call fails.
  DesktopNotifications(std::optional<std::string> address, Handlers handlers);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Whether a server answers and offers the "actions" capability.
  bool offersActions();
  // The server's id of the posted notification; none when it refused.
  std::optional<std::uint32_t> notify(const Content& content);
  void close(std::uint32_t id);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello
