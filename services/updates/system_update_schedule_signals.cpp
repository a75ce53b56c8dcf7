/*
 * Turns sleep, wake, clock and time-zone events into handler calls on the main actor. Power events
 * come from the power source; the other two each get a descriptor and a worker thread that polls
 * it, drains it and decides whether the event counts. A flag shared by a registration and its
 * queued deliveries is checked just before the handler runs. Destroying the registration clears
 * that flag first and then ends the source, so a delivery still in the queue does nothing.
 */
#include "services/updates/system_update_schedule_signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <thread>

#include "core/concurrency/main_actor.h"
#include "core/log.h"
#include "core/unique_fd.h"

namespace korvello {

namespace {

const Logger& scheduleSignalsLog() {
  static const Logger instance("com.korvello.Korvello", "UpdateScheduleSignals");
  return instance;
}

// Hands each delivery to the main actor while the registration lives.
std::function<void()> onMainWhileAlive(std::shared_ptr<std::atomic<bool>> alive, std::function<void()> handler) {
  // The closure shares ownership of the flag, so a delivery that runs after the registration is
  // gone can still read it. The check belongs inside the queued work: made at posting time, it
  // would miss a registration destroyed in between.
  return [alive, handler = std::move(handler)] {
    MainActor::executor().enqueue(
        [alive, handler] {
          if (alive->load()) handler();
        },
        TaskPriority::medium);
  };
}

class PowerRegistration final : public UpdateScheduleSignals::Registration {
public:
  PowerRegistration(std::shared_ptr<std::atomic<bool>> alive, std::unique_ptr<PowerObservation> observation)
      : alive_(std::move(alive)), observation_(std::move(observation)) {}
  ~PowerRegistration() override {
    // Cleared before the observation ends, so that an event arriving during the teardown is
    // dropped as well.
    alive_->store(false);
    observation_.reset();
  }

private:
  std::shared_ptr<std::atomic<bool>> alive_;
  std::unique_ptr<PowerObservation> observation_;
};

// A worker that polls one descriptor beside a stop event.
class DescriptorRegistration final : public UpdateScheduleSignals::Registration {
public:
  // `rearm` runs after each wake-up of the descriptor and returns whether
  // it is to be delivered.
  DescriptorRegistration(std::shared_ptr<std::atomic<bool>> alive, UniqueFd watched,
                         std::function<bool(int)> drain, std::function<void()> deliver)
      : alive_(std::move(alive)), watched_(std::move(watched)), stop_(::eventfd(0, EFD_CLOEXEC)) {
    // The thread gets plain descriptor numbers while the members keep ownership. They stay open
    // for the thread's whole life, because the destructor joins it before the members are
    // destroyed.
    int watchedFd = watched_.get();
    int stopFd = stop_.get();
    thread_ = std::thread([watchedFd, stopFd, drain = std::move(drain), deliver = std::move(deliver)] {
      for (;;) {
        pollfd fds[2] = {{watchedFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // The stop event is looked at first, so when both descriptors are ready the thread ends
        // without draining or delivering.
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        if (fds[0].revents & POLLIN) {
          if (drain(watchedFd)) deliver();
        } else if (fds[0].revents) {
          // An error or hang-up without data would make every later poll return at once, so the
          // worker ends instead of spinning.
          return;
        }
      }
    });
  }
  ~DescriptorRegistration() override {
    alive_->store(false);
    // An eventfd takes an eight-byte number. Nobody reads it back, so the descriptor stays
    // readable and the worker sees the stop even if it was busy draining.
    std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    // The worker only posts deliveries and never waits for a handler, so joining from the main
    // actor does not block on work queued there.
    if (thread_.joinable()) thread_.join();
  }

private:
  std::shared_ptr<std::atomic<bool>> alive_;
  UniqueFd watched_;
  UniqueFd stop_;
  std::thread thread_;
};

// Cancelling on a clock change works only for an absolute timer on the realtime clock, hence both
// flags. The expiry, INT_MAX seconds after the epoch, lies in January 2038.
bool armClockWatch(int fd) {
  itimerspec far{};
  far.it_value.tv_sec = INT_MAX;
  return ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) == 0;
}

}  // namespace

SystemUpdateScheduleSignals::SystemUpdateScheduleSignals(PowerSource& power, FileURL zoneFile)
    : power_(power), zoneFile_(std::move(zoneFile)) {}

// Returns null, after a log notice, when the clock or zone descriptor cannot be set up; callers
// must expect that.
std::unique_ptr<UpdateScheduleSignals::Registration> SystemUpdateScheduleSignals::observe(
    Signal signal, std::function<void()> handler) {
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto deliver = onMainWhileAlive(alive, std::move(handler));
  switch (signal) {
    case Signal::willSleep:
      return std::make_unique<PowerRegistration>(alive, power_.observeWillSleep(deliver));
    case Signal::didWake:
      return std::make_unique<PowerRegistration>(alive, power_.observeWake(deliver));
    case Signal::clockChanged: {
      UniqueFd fd(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK));
      if (!fd.valid() || !armClockWatch(fd.get())) {
        scheduleSignalsLog().notice("clock changes are not observed");
        return nullptr;
      }
      // A set clock cancels the timer: the read fails with ECANCELED; arm
      // it again for the next change.
      auto drain = [](int descriptor) {
        std::uint64_t expirations = 0;
        // `errno` is tested right after the read, before arming again can overwrite it. An
        // ordinary expiry reads eight bytes and so is not a change.
        bool changed = ::read(descriptor, &expirations, sizeof expirations) < 0 && errno == ECANCELED;
        armClockWatch(descriptor);
        return changed;
      };
      return std::make_unique<DescriptorRegistration>(alive, std::move(fd), drain, deliver);
    }
    case Signal::timeZoneChanged: {
      UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
      // The zone file is usually a link that tools replace: watch its
      // directory for the name's creation, move and change.
      if (!fd.valid() || ::inotify_add_watch(fd.get(), zoneFile_.deletingLastPathComponent().fileSystemPath().c_str(),
                                             IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE) < 0) {
        scheduleSignalsLog().notice("time-zone changes are not observed");
        return nullptr;
      }
      // Copied into the closure, so the worker does not touch this object.
      std::string name = zoneFile_.lastPathComponent();
      auto drain = [name](int descriptor) {
        alignas(inotify_event) char buffer[4096];
        bool concerned = false;
        // Reads until the non-blocking descriptor has nothing left, so a burst of events gives one
        // delivery at most.
        for (;;) {
          ssize_t n = ::read(descriptor, buffer, sizeof buffer);
          if (n <= 0) break;
          for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            if (event->len > 0 && name == event->name) concerned = true;
            // Records vary in length: a 16-byte header plus `len` bytes of padded name. With `len`
            // 16 the next record starts 32 bytes further on.
            p += sizeof(inotify_event) + event->len;
          }
        }
        return concerned;
      };
      return std::make_unique<DescriptorRegistration>(alive, std::move(fd), drain, deliver);
    }
  }
  return nullptr;
}

}  // namespace korvello
