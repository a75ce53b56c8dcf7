/*
 * Works out from power-supply attributes whether the machine runs on battery, and turns kernel
 * uevents and logind signals into handler calls. Readings are taken anew on each call and share no
 * state with the observations. A started observation owns one worker thread, which waits in
 * `waitFor` on its source and on a stop event; destroying the returned object fires that event and
 * joins the thread. Handlers are given no reading, so the state has to be asked for separately.
 */
#include "platform/power/power_source.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/log.h"
#include "core/posix_file.h"

namespace korvello {
namespace {

const Logger& logger() {
  static const Logger log("com.korvello.Platform", "PowerSource");
  return log;
}

// The first line of an attribute; empty when it cannot be read (a driver may
// fail a read it otherwise answers).
std::string readAttribute(DurableFileSystem& fileSystem, const FileURL& directory, const char* name) {
  std::string value;
  try {
    value = readFileContents(fileSystem, directory.appending(name, false));
  } catch (const FileError&) {
    // An empty value equals none of the strings it is compared with, so a supply whose type cannot
    // be read is left out of the decision.
    return {};
  }
  // Without a newline `find` gives npos; `min` turns that into size(), where erase does nothing,
  // while erase(npos) would throw. "Mains\n" has its newline at 5 and keeps "Mains".
  value.erase(std::min(value.find('\n'), value.size()));
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ' || value.back() == '\r')) value.pop_back();
  return value;
}

bool isLineSupplyType(std::string_view type) { return type == "Mains" || type == "USB" || type.starts_with("USB_"); }

// Ends a worker thread: the destructor signals the event descriptor that the
// worker polls beside its source, then joins it, so no delivery runs after
// the observation is gone.
class ThreadObservation final : public PowerObservation {
public:
  ThreadObservation(UniqueFd stop, std::thread thread) : stop_(std::move(stop)), thread_(std::move(thread)) {}
  ~ThreadObservation() override {
    // The worker never reads the counter, so the event stays readable after this write and is
    // still seen at the next poll if a handler is running now. `stop_` is closed only after the
    // join.
    std::uint64_t one = 1;
    (void)::write(stop_.get(), &one, sizeof(one));
    if (thread_.joinable()) thread_.join();
  }

private:
  UniqueFd stop_;
  std::thread thread_;
};

class InertObservation final : public PowerObservation {};

UniqueFd makeStopEvent() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throwFileError("eventfd", "power observation", errno);
  return UniqueFd(fd);
}

// Waits until `fd` has `events` or the stop event fires; false on stop.
bool waitFor(int fd, short events, int stopFd, int timeoutMs) {
  pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
  while (true) {
    int n = ::poll(fds, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Stop wins over pending data. A timeout or an error state on `fd` also gives true, so callers
    // must cope with finding nothing to read.
    return (fds[1].revents & POLLIN) == 0;
  }
}

void runUeventLoop(UniqueFd socket, int stopFd, const std::function<void()>& handler) {
  std::vector<char> buffer(16384);
  while (waitFor(socket.get(), POLLIN, stopFd, -1)) {
    while (true) {
      // Each call takes one message without blocking. The inner loop empties the socket, then
      // breaks back to the wait, where the stop event is looked at.
      ssize_t n = ::recv(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == ENOBUFS) {
        // Events were dropped; one of them may have been ours.
        handler();
        continue;
      }
      if (n <= 0) break;
      if (isPowerSupplyUevent(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) handler();
    }
  }
}

// PrepareForSleep(true) is sent before the system sleeps, (false) after it
// has woken up.
struct SleepSignalWatch {
  bool wantStart;
  const std::function<void()>* handler;
};

int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
  // sd-bus stores a "b" as an int, so a bool would be too small for it.
  int start = 0;
  if (sd_bus_message_read(message, "b", &start) < 0) return 0;
  auto* watch = static_cast<const SleepSignalWatch*>(userdata);
  if ((start != 0) == watch->wantStart) (*watch->handler)();
  return 0;
}

void runSleepSignalLoop(int stopFd, bool wantStart, const std::function<void()>& handler) {
  // The match keeps a pointer to `watch`, so this frame must last until the bus is closed, as it
  // does on every path below.
  SleepSignalWatch watch{wantStart, &handler};
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) {
    logger().notice("No system bus, wake-ups are not observed: {}", errnoText(-r));
    return;
  }
  // Asynchronous, so that stopping never waits for a slow bus.
  r = sd_bus_match_signal_async(bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep", onPrepareForSleep, nullptr,
                                &watch);
  if (r < 0) {
    logger().notice("Cannot watch logind for wake-ups: {}", errnoText(-r));
    sd_bus_flush_close_unref(bus);
    return;
  }
  while (true) {
    while ((r = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (r < 0) {
      logger().notice("The system bus connection ended: {}", errnoText(-r));
      break;
    }
    int events = sd_bus_get_events(bus);
    std::uint64_t timeoutUs = UINT64_MAX;
    (void)sd_bus_get_timeout(bus, &timeoutUs);
    int timeoutMs = -1;
    if (timeoutUs != UINT64_MAX) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
      // sd_bus_get_timeout gives an absolute monotonic time in microseconds, while poll wants
      // milliseconds from now. The division rounds up: with 500 µs left, (500 + 999) / 1000 gives
      // 1 ms, where rounding down would give 0 and spin until the time is reached.
      timeoutMs = timeoutUs <= nowUs ? 0 : static_cast<int>((timeoutUs - nowUs + 999) / 1000);
    }
    if (events < 0 || !waitFor(sd_bus_get_fd(bus), static_cast<short>(events), stopFd, timeoutMs)) break;
  }
  sd_bus_flush_close_unref(bus);
}

}  // namespace

bool readIsOnBatteryPower(const std::string& powerSupplyRoot) {
  return readIsOnBatteryPower(*DurableFileSystem::production(), powerSupplyRoot);
}

bool readIsOnBatteryPower(DurableFileSystem& fileSystem, const std::string& powerSupplyRoot) {
  const FileURL root = FileURL::directory(powerSupplyRoot);
  std::vector<std::string> names;
  try {
    names = fileSystem.directoryEntries(root);
  } catch (const FileError& error) {
    // A system without power-supply information (a container, a virtual
    // machine) runs on line power as far as anyone can tell.
    if (error.kind() != FileError::Kind::notFound) {
      logger().notice("Cannot read power supplies: {}", error.message());
    }
    return false;
  }

  // The flags are only ever set, so the order in which the directory lists the supplies does not
  // matter.
  bool hasLineSupply = false;
  bool lineOnline = false;
  bool hasSystemBattery = false;
  bool batteryDischarging = false;
  for (const auto& name : names) {
    const FileURL supply = root.appending(name, true);
    const auto attribute = [&](const char* attributeName) { return readAttribute(fileSystem, supply, attributeName); };
    std::string type = attribute("type");
    if (isLineSupplyType(type)) {
      hasLineSupply = true;
      if (attribute("online") == "1") lineOnline = true;
    } else if (type == "Battery") {
      // Batteries of mice and keyboards report the scope "Device".
      if (attribute("scope") == "Device") continue;
      hasSystemBattery = true;
      if (attribute("status") == "Discharging") batteryDischarging = true;
    }
  }
  // An online USB supply gives false even while the battery discharges. With the mains offline and
  // a "Full" battery the result is true, because nothing else can be feeding the machine. A "Full"
  // battery with no line supply listed gives false, as neither condition of the last line holds.
  if (lineOnline || !hasSystemBattery) return false;
  return batteryDischarging || hasLineSupply;
}

bool isPowerSupplyUevent(std::string_view message) {
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\0', start);
    if (end == std::string_view::npos) end = message.size();
    // Whole fields are compared, so "SUBSYSTEM=power_supply_extra" does not match. A last field
    // without a closing NUL is compared too, because `end` then falls back to the message size.
    if (message.substr(start, end - start) == "SUBSYSTEM=power_supply") return true;
    start = end + 1;
  }
  return false;
}

ProductionPowerSource::ProductionPowerSource(std::string powerSupplyRoot, std::shared_ptr<DurableFileSystem> fileSystem)
    : powerSupplyRoot_(std::move(powerSupplyRoot)), fileSystem_(std::move(fileSystem)) {}

// Both the directory and its attributes are read on each call. The file system is dereferenced
// here, so the constructor must not be given a null pointer.
bool ProductionPowerSource::isOnBatteryPower() const { return readIsOnBatteryPower(*fileSystem_, powerSupplyRoot_); }

std::unique_ptr<PowerObservation> ProductionPowerSource::observePowerSourceChanges(std::function<void()> handler) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) {
    logger().notice("No uevent socket, power-source changes are not observed: {}", errnoText(errno));
    return std::make_unique<InertObservation>();
  }
  UniqueFd socket(fd);
  // The port id stays zero, which lets the kernel assign a unique one, so several observations can
  // be bound in one process.
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = 1;  // the kernel's own events
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    logger().notice("Cannot listen to uevents, power-source changes are not observed: {}", errnoText(errno));
    return std::make_unique<InertObservation>();
  }
  UniqueFd stop = makeStopEvent();
  // The number is taken before `stop` moves into the observation, which keeps the descriptor open
  // until the worker has been joined.
  int stopFd = stop.get();
  std::thread thread([socket = std::move(socket), stopFd, handler = std::move(handler)]() mutable {
    runUeventLoop(std::move(socket), stopFd, handler);
  });
  return std::make_unique<ThreadObservation>(std::move(stop), std::move(thread));
}

// The bus is opened on the worker, so a missing bus does not show here: the caller gets the same
// kind of observation, whose worker has simply ended. Passing false selects the signal sent after
// waking.
std::unique_ptr<PowerObservation> ProductionPowerSource::observeWake(std::function<void()> handler) {
  UniqueFd stop = makeStopEvent();
  int stopFd = stop.get();
  std::thread thread([stopFd, handler = std::move(handler)] { runSleepSignalLoop(stopFd, false, handler); });
  return std::make_unique<ThreadObservation>(std::move(stop), std::move(thread));
}

std::unique_ptr<PowerObservation> ProductionPowerSource::observeWillSleep(std::function<void()> handler) {
  UniqueFd stop = makeStopEvent();
  int stopFd = stop.get();
  std::thread thread([stopFd, handler = std::move(handler)] { runSleepSignalLoop(stopFd, true, handler); });
  return std::make_unique<ThreadObservation>(std::move(stop), std::move(thread));
}

}  // namespace korvello
