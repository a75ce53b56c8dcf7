// Test support: a session bus of the test's own (a dbus-daemon it starts
// and stops by its pid) with a notification server written here, which
// records what is posted and closed and sends the answers a user gives.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/private_bus_daemon.h"

namespace korvello::testing {

// A worker thread processes the bus while the test's thread calls the public methods. `mutex_` is
// held while messages are processed, while signals are emitted and while the records are copied
// out. The method callbacks run inside sd_bus_process, so they already hold it and must not lock
// it again.
class TestNotificationServer {
public:
  struct Posted {
    std::string summary;
    std::vector<std::string> actions;
    std::string desktopEntry;
  };

  // The bus name is requested only after the object is registered, so a client that finds the name
  // also finds the methods. On failure `bus_` ends up null and no thread is started.
  explicit TestNotificationServer(bool offersActions) : offersActions_(offersActions) {
    if (daemon_.address().empty() || sd_bus_new(&bus_) < 0) return;
    sd_bus_set_address(bus_, daemon_.address().c_str());
    sd_bus_set_bus_client(bus_, 1);
    if (sd_bus_start(bus_) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                 kVtable, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) < 0) {
      // The call returns null, so `ready()` gives false and the destructor has no connection left
      // to release.
      bus_ = sd_bus_flush_close_unref(bus_);
      return;
    }
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] {
      for (;;) {
        {
          std::lock_guard lock(mutex_);
          // Goes on until nothing is left: messages already in the library's queue would not make
          // the descriptor readable, so poll would not wake for them.
          while (sd_bus_process(bus_, nullptr) > 0) {
          }
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {stop_, POLLIN, 0}};
        // The lock is not held here, so the test's calls get their turn between rounds. The 100 ms
        // limit brings the loop back to sd_bus_process even when the descriptor stays quiet.
        if (::poll(fds, 2, 100) < 0 || (fds[1].revents & POLLIN)) return;
      }
    });
  }
  ~TestNotificationServer() {
    // The worker uses `bus_` until it returns, so it is stopped and joined before the connection
    // is closed.
    if (thread_.joinable()) {
      std::uint64_t one = 1;
      (void)!::write(stop_, &one, sizeof one);
      thread_.join();
      ::close(stop_);
    }
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  bool ready() const { return bus_ != nullptr; }
  // Why the machine gave the server no bus (the test skips), else empty.
  const std::string& refusal() const { return daemon_.refusal(); }
  const std::string& address() const { return daemon_.address(); }

  void invoke(std::uint32_t id, const char* action) {
    std::lock_guard lock(mutex_);
    sd_bus_emit_signal(bus_, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                       "us", id, action);
    sd_bus_flush(bus_);
  }
  // The test expects the reason 2 to arrive as DesktopNotifications::kDismissedByUser. `closed_`
  // is left alone, since it records the client's CloseNotification calls.
  void closeByUser(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    sd_bus_emit_signal(bus_, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                       "NotificationClosed", "uu", id, 2u);
    sd_bus_flush(bus_);
  }
  std::vector<Posted> posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  std::vector<std::uint32_t> closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

private:
  static int getCapabilities(sd_bus_message* call, void* self, sd_bus_error*) {
    auto* server = static_cast<TestNotificationServer*>(self);
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(call, &reply);
    const char* withActions[] = {"body", "actions", nullptr};
    const char* without[] = {"body", nullptr};
    sd_bus_message_append_strv(reply, const_cast<char**>(server->offersActions_ ? withActions : without));
    int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  static int notify(sd_bus_message* call, void* self, sd_bus_error*) {
    auto* server = static_cast<TestNotificationServer*>(self);
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    std::uint32_t replaces = 0;
    sd_bus_message_read(call, "susss", &app, &replaces, &icon, &summary, &body);
    Posted posted{summary ? summary : "", {}, {}};
    char** actions = nullptr;
    // This call allocates the array and its strings, so both are freed here, whereas the strings
    // from sd_bus_message_read belong to the message. The list is flat: identifier, label,
    // identifier, label.
    sd_bus_message_read_strv(call, &actions);
    for (char** a = actions; a && *a; ++a) {
      posted.actions.push_back(*a);
      std::free(*a);
    }
    std::free(actions);
    sd_bus_message_enter_container(call, 'a', "{sv}");
    // Entering returns 0 at the end of the array, which ends the loop. An entry must be read to
    // its end before it can be left, hence the skip for the values of other hints.
    while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(call, "s", &key);
      std::string name = key ? key : "";
      if (name == "desktop-entry") {
        const char* value = nullptr;
        sd_bus_message_read(call, "v", "s", &value);
        posted.desktopEntry = value ? value : "";
      } else {
        sd_bus_message_skip(call, "v");
      }
      sd_bus_message_exit_container(call);
    }
    server->posted_.push_back(posted);
    // The record is stored first, so the size includes it: the first reply is 100 + 1 = 101, the
    // second 102.
    return sd_bus_reply_method_return(call, "u", static_cast<std::uint32_t>(100 + server->posted_.size()));
  }
  static int closeNotification(sd_bus_message* call, void* self, sd_bus_error*) {
    auto* server = static_cast<TestNotificationServer*>(self);
    std::uint32_t id = 0;
    sd_bus_message_read(call, "u", &id);
    server->closed_.push_back(id);
    return sd_bus_reply_method_return(call, "");
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetCapabilities", "", "as", getCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("CloseNotification", "u", "", closeNotification, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  PrivateBusDaemon daemon_;  // first in, last out: the bus outlives everything on it
  bool offersActions_;
  sd_bus* bus_ = nullptr;
  int stop_ = -1;
  std::mutex mutex_;
  std::thread thread_;
  std::vector<Posted> posted_;
  std::vector<std::uint32_t> closed_;
};

}  // namespace korvello::testing
