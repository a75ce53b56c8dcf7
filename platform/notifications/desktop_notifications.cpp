/*
 * Talks to the notification server over two separate bus connections. `calls` carries method
 * calls, which wait for their reply while holding `callMutex`; `signals` is read by one thread,
 * which passes the server's signals to the handlers. An sd-bus connection must not be used by two
 * threads at once, so the split lets a slow call go on without delaying deliveries. The
 * constructor subscribes before it starts the thread, and the destructor stops the thread before
 * closing either connection.
 */
#include "platform/notifications/desktop_notifications.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <thread>

namespace korvello {

namespace {

constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

// Returns null on failure. For an explicit address, `sd_bus_set_bus_client` makes the connection
// introduce itself to a message bus, as `sd_bus_open_user` arranges by itself.
// `sd_bus_flush_close_unref` returns null, so the failure path both releases the bus and gives the
// result.
sd_bus* openNotificationBus(const std::optional<std::string>& address) {
  sd_bus* bus = nullptr;
  if (!address) return sd_bus_open_user(&bus) < 0 ? nullptr : bus;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address->c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
    return sd_bus_flush_close_unref(bus);
  return bus;
}

// Runs inside `sd_bus_process` on the signal thread. The text behind `action` belongs to the
// message, so the handler gets a temporary string and must copy it to keep it. Returning 0 even
// for an unreadable message lets the loop go on.
int onNotificationActionInvoked(sd_bus_message* message, void* userdata, sd_bus_error*) {
  std::uint32_t id = 0;
  const char* action = nullptr;
  if (sd_bus_message_read(message, "us", &id, &action) < 0 || !action) return 0;
  auto* handlers = static_cast<DesktopNotifications::Handlers*>(userdata);
  if (handlers->actionInvoked) handlers->actionInvoked(id, action);
  return 0;
}

int onNotificationClosed(sd_bus_message* message, void* userdata, sd_bus_error*) {
  std::uint32_t id = 0;
  std::uint32_t reason = 0;
  if (sd_bus_message_read(message, "uu", &id, &reason) < 0) return 0;
  auto* handlers = static_cast<DesktopNotifications::Handlers*>(userdata);
  if (handlers->closed) handlers->closed(id, reason);
  return 0;
}

}  // namespace

struct DesktopNotifications::Impl {
  Handlers handlers;
  std::mutex callMutex;
  sd_bus* calls = nullptr;    // callMutex
  sd_bus* signals = nullptr;  // the signal thread only, after start
  int stopFd = -1;
  std::thread thread;

  void runSignals() {
    for (;;) {
      int r;
      // Each call handles at most one step, so it is repeated until 0 says nothing is left;
      // polling earlier could sleep on messages already read into the connection's own queue.
      while ((r = sd_bus_process(signals, nullptr)) > 0) {
      }
      if (r < 0) return;
      int events = sd_bus_get_events(signals);
      if (events < 0) return;
      std::uint64_t timeoutUs = UINT64_MAX;
      (void)sd_bus_get_timeout(signals, &timeoutUs);
      // -1 lets poll wait without a limit when sd-bus has no deadline.
      int timeoutMs = -1;
      if (timeoutUs != UINT64_MAX) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t nowUs =
            static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
        // The deadline is an absolute monotonic time in microseconds, while poll wants a span in
        // milliseconds. Rounding up avoids waking too early and spinning: 1500 µs left gives (1500
        // + 999) / 1000 = 2 ms. A deadline already past gives 0, so poll returns at once.
        timeoutMs = timeoutUs <= nowUs ? 0 : static_cast<int>((timeoutUs - nowUs + 999) / 1000);
      }
      pollfd fds[2] = {{sd_bus_get_fd(signals), static_cast<short>(events), 0}, {stopFd, POLLIN, 0}};
      if (::poll(fds, 2, timeoutMs) < 0 || (fds[1].revents & POLLIN)) return;
    }
  }
};

DesktopNotifications::DesktopNotifications(std::optional<std::string> address, Handlers handlers)
    : impl_(std::make_unique<Impl>()) {
  impl_->handlers = std::move(handlers);
  impl_->calls = openNotificationBus(address);
  impl_->signals = openNotificationBus(address);
  impl_->stopFd = ::eventfd(0, EFD_CLOEXEC);
  // Without a signal connection or stop descriptor no thread starts, but calls still work if
  // `calls` was opened.
  if (!impl_->signals || impl_->stopFd < 0) return;
  // Synchronous, so that a notification posted after construction has its
  // answers heard.
  sd_bus_match_signal(impl_->signals, nullptr, nullptr, kNotificationsPath, kNotificationsInterface,
                      "ActionInvoked", onNotificationActionInvoked, &impl_->handlers);
  sd_bus_match_signal(impl_->signals, nullptr, nullptr, kNotificationsPath, kNotificationsInterface,
                      "NotificationClosed", onNotificationClosed, &impl_->handlers);
  // Started last, because from here on `signals` belongs to the thread.
  impl_->thread = std::thread([impl = impl_.get()] { impl->runSignals(); });
}

DesktopNotifications::~DesktopNotifications() {
  if (impl_->thread.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(impl_->stopFd, &one, sizeof one);
    // The thread uses `signals`, `stopFd` and the handlers, so it must end before they are
    // released.
    impl_->thread.join();
  }
  if (impl_->stopFd >= 0) ::close(impl_->stopFd);
  if (impl_->signals) sd_bus_flush_close_unref(impl_->signals);
  if (impl_->calls) sd_bus_flush_close_unref(impl_->calls);
}

bool DesktopNotifications::offersActions() {
  std::lock_guard lock(impl_->callMutex);
  if (!impl_->calls) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  bool offers = false;
  if (sd_bus_call_method(impl_->calls, kNotificationsService, kNotificationsPath, kNotificationsInterface,
                         "GetCapabilities", &error, &reply, "") >= 0) {
    char** capabilities = nullptr;
    if (sd_bus_message_read_strv(reply, &capabilities) >= 0 && capabilities) {
      // The caller owns each string as well as the array, so the loop runs on after a match to
      // free the rest.
      for (char** c = capabilities; *c; ++c) {
        if (std::string_view(*c) == "actions") offers = true;
        std::free(*c);
      }
      std::free(capabilities);
    }
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return offers;
}

// Builds the arguments in the order the Notify method fixes, then waits for the id in the reply.
// Once a step fails, `built` skips the later ones and the call is not sent; the message is
// released either way.
std::optional<std::uint32_t> DesktopNotifications::notify(const Content& content) {
  std::lock_guard lock(impl_->callMutex);
  if (!impl_->calls) return std::nullopt;
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(impl_->calls, &call, kNotificationsService, kNotificationsPath,
                                     kNotificationsInterface, "Notify") < 0)
    return std::nullopt;
  bool built = sd_bus_message_append(call, "susss", content.applicationName.c_str(), 0u, "",
                                     content.summary.c_str(), content.body.c_str()) >= 0 &&
               sd_bus_message_open_container(call, 'a', "s") >= 0;
  // Keys and titles alternate in one flat array: a single pair ("default", "Open") adds two
  // strings.
  for (const auto& [key, title] : content.actions)
    built = built && sd_bus_message_append(call, "ss", key.c_str(), title.c_str()) >= 0;
  built = built && sd_bus_message_close_container(call) >= 0 && sd_bus_message_open_container(call, 'a', "{sv}") >= 0;
  if (!content.desktopEntry.empty())
    built = built && sd_bus_message_append(call, "{sv}", "desktop-entry", "s", content.desktopEntry.c_str()) >= 0;
  // An expiry of -1 leaves the display time to the server.
  built = built && sd_bus_message_close_container(call) >= 0 && sd_bus_message_append(call, "i", -1) >= 0;
  std::optional<std::uint32_t> id;
  if (built) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::uint32_t value = 0;
    // A timeout of 0 selects sd-bus's default, so a silent server delays this call, and others
    // waiting for `callMutex`, only for that long.
    if (sd_bus_call(impl_->calls, call, 0, &error, &reply) >= 0 && sd_bus_message_read(reply, "u", &value) >= 0)
      id = value;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
  sd_bus_message_unref(call);
  return id;
}

// Waits for the reply but drops any error, so the caller does not learn whether the server knew
// the id.
void DesktopNotifications::close(std::uint32_t id) {
  std::lock_guard lock(impl_->callMutex);
  if (!impl_->calls) return;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  (void)sd_bus_call_method(impl_->calls, kNotificationsService, kNotificationsPath, kNotificationsInterface,
                           "CloseNotification", &error, &reply, "u", id);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
}

}  // namespace korvello
