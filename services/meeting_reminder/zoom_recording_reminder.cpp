/*
 * Turns the stream of activity readings into at most one offer per capture period, and carries an
 * accepted offer to the start of a recording. Polled readings enter `handle`, which advances
 * `interval_`; a confirmed capture creates `reminder_`, which then moves through preparing,
 * offered and starting. The asynchronous steps of an offer carry its id and go on only while
 * `isActiveReminder` matches both id and phase. The two states are separate, so withdrawing an
 * offer leaves its capture spent.
 */
#include "services/meeting_reminder/zoom_recording_reminder.h"

#include <cassert>
#include <utility>

namespace korvello {

// Every step after a completion re-checks the reminder's state: it may have
// been withdrawn, replaced or advanced meanwhile. Completions hold the
// reminder weakly, except the permission request, which the user answers.

ZoomRecordingReminder::ZoomRecordingReminder(Dependencies dependencies) : deps_(std::move(dependencies)) {
  assert(deps_.notifications && deps_.router && deps_.application && deps_.activity);
}

void ZoomRecordingReminder::start() {
  if (running_) return;
  running_ = true;
  // Passing true keeps launch free of a permission prompt; an undetermined permission is asked for
  // at the first offer, or when the setting is turned on later.
  updateMonitoring(true);
}

void ZoomRecordingReminder::stop() {
  running_ = false;
  // `watch_` stays installed. If it fires after a stop, `updateMonitoring` returns at its
  // `running_` check and does not arm another.
  stopMonitoring();
}

void ZoomRecordingReminder::updateMonitoring(bool skipPermissionRequest) {
  if (!running_) return;
  bool settingOn = deps_.application->isEnabled();
  bool mayOffer = deps_.application->canOffer();
  std::weak_ptr<ZoomRecordingReminder> weak = weak_from_this();
  // The watch is one-shot, so each pass arms a new one; otherwise only the first change would be
  // noticed.
  watch_ = deps_.application->watch([weak] {
    if (auto self = weak.lock()) self->updateMonitoring(false);
  });
  if (settingOn && !enabled_) {
    enabled_ = true;
    monitorTask_ = deps_.activity->poll([weak](ZoomAudioInputActivity reading) {
      if (auto self = weak.lock()) self->handle(reading, self->deps_.now());
    });
    if (!skipPermissionRequest) requestPermissionIfUndetermined();
  } else if (!settingOn && enabled_) {
    stopMonitoring();
  }
  if (!mayOffer) withdraw();
}

void ZoomRecordingReminder::stopMonitoring() {
  enabled_ = false;
  monitorTask_.reset();
  // Back to `awaitingBaseline`, so a capture already under way when monitoring resumes is not
  // taken for a new one.
  interval_ = Interval{};
  withdraw();
}

// Advances the interval by one reading, then withdraws or offers once the new state is settled.
// With inactive at 0 s and active from 1 s on, `since` is 1 s and a reading at 3 s meets the
// 2-second threshold. The permission and start paths also pass their fresh readings here when
// these are not active.
void ZoomRecordingReminder::handle(ZoomAudioInputActivity reading, Instant at) {
  if (!running_ || !enabled_ || !deps_.application->isEnabled()) return;
  if (!deps_.application->canOffer()) withdraw();
  using Kind = Interval::Kind;
  bool withdrawAfter = reading != ZoomAudioInputActivity::active;
  bool offerNow = false;
  switch (reading) {
    case ZoomAudioInputActivity::inactive:
      interval_ = Interval{Kind::inactive, std::nullopt};
      break;
    case ZoomAudioInputActivity::unknown:
      // Only the start time is dropped, so the next active reading counts from zero: active at 1
      // s, unknown at 2 s and active at 2.5 s allow an offer from 4.5 s. A spent period stays
      // spent, so an offer withdrawn by an unknown reading does not come back within it.
      if (interval_.kind == Kind::confirming) interval_.since.reset();
      break;
    case ZoomAudioInputActivity::active:
      switch (interval_.kind) {
        case Kind::confirming:
          if (!interval_.since)
            interval_.since = at;
          else if (at - *interval_.since >= kConfirmation)
            offerNow = true;
          break;
        case Kind::awaitingBaseline:
          interval_ = Interval{Kind::spent, std::nullopt};
          break;
        case Kind::inactive:
          interval_ = Interval{Kind::confirming, at};
          break;
        case Kind::spent:
          break;
      }
      break;
  }
  if (withdrawAfter) withdraw();
  if (offerNow) {
    // Spent before `canOffer` is asked, so a capture confirmed while no offer is possible gets no
    // late one. It also precedes `offer`, whose completions may re-enter `handle` and set a newer
    // interval.
    interval_ = Interval{Kind::spent, std::nullopt};
    if (deps_.application->canOffer()) offer();
  }
}

void ZoomRecordingReminder::offer() {
  Uuid id = Uuid::random();
  reminder_ = Reminder{id, Phase::preparing};
  present(id);
}

void ZoomRecordingReminder::present(const Uuid& id) {
  std::weak_ptr<ZoomRecordingReminder> weak = weak_from_this();
  deps_.notifications->authorizationStatus([weak, id](Authorization status) {
    auto self = weak.lock();
    if (!self || !self->isActiveReminder(id, Phase::preparing)) return;
    if (status == Authorization::denied) {
      self->withdraw();
      return;
    }
    if (status == Authorization::authorized) {
      self->presentAuthorized(id);
      return;
    }
    self->requestPermission([weak, id] {
      auto again = weak.lock();
      if (!again || !again->isActiveReminder(id, Phase::preparing)) return;
      // The request reports no answer, so the status has to be read again.
      again->deps_.notifications->authorizationStatus([weak, id](Authorization answered) {
        auto self = weak.lock();
        if (!self) return;
        if (answered != Authorization::authorized) {
          if (self->isActiveReminder(id, Phase::preparing)) self->withdraw();
          return;
        }
        if (!self->isActiveReminder(id, Phase::preparing)) return;
        // The prompt may have stood open for long, so the activity is read afresh. A reading that
        // is not active goes through `handle`, which withdraws the offer and updates the interval.
        self->deps_.activity->read([weak, id](ZoomAudioInputActivity reading) {
          auto self = weak.lock();
          if (!self || !self->isActiveReminder(id, Phase::preparing)) return;
          if (reading != ZoomAudioInputActivity::active) {
            self->handle(reading, self->deps_.now());
            return;
          }
          self->presentAuthorized(id);
        });
      });
    });
  });
}

void ZoomRecordingReminder::presentAuthorized(const Uuid& id) {
  // Set before `deliver`, so that a completion called at once finds the offered phase and a
  // withdrawal during delivery knows to remove the notification.
  reminder_ = Reminder{id, Phase::offered};
  std::weak_ptr<ZoomRecordingReminder> weak = weak_from_this();
  deps_.notifications->deliver(id, deps_.application->strings(), [weak, id](bool accepted) {
    auto self = weak.lock();
    if (!self) return;
    if (self->isActiveReminder(id, Phase::offered)) {
      if (!accepted) self->withdraw();
      return;
    }
    // Withdrawn or replaced while the system took it: take it away again.
    self->deps_.notifications->remove(id);
  });
}

void ZoomRecordingReminder::requestPermissionIfUndetermined() {
  std::weak_ptr<ZoomRecordingReminder> weak = weak_from_this();
  deps_.notifications->authorizationStatus([weak](Authorization status) {
    auto self = weak.lock();
    if (!self) return;
    if (status == Authorization::notDetermined && self->running_ && self->enabled_ &&
        self->deps_.application->isEnabled())
      self->requestPermission([] {});
  });
}

void ZoomRecordingReminder::requestPermission(std::function<void()> done) {
  permissionWaiters_.push_back(std::move(done));
  if (permissionInFlight_) return;
  permissionInFlight_ = true;
  auto self = shared_from_this();
  deps_.notifications->requestAuthorization([self] {
    self->permissionInFlight_ = false;
    // The flag is cleared and the list emptied before any waiter runs, so a waiter that asks again
    // starts a new request without changing the list being walked.
    auto waiters = std::exchange(self->permissionWaiters_, {});
    for (auto& waiter : waiters) waiter();
  });
}

void ZoomRecordingReminder::withdraw() {
  if (!reminder_) return;
  Reminder withdrawn = *reminder_;
  // Cleared before the services are called, so a nested `withdraw` finds nothing left to do. A
  // reminder still preparing has posted nothing and needs no removal.
  reminder_.reset();
  if (withdrawn.phase == Phase::offered || withdrawn.phase == Phase::starting)
    deps_.notifications->remove(withdrawn.id);
  if (withdrawn.phase == Phase::starting) deps_.router->cancel(withdrawn.id);
}

bool ZoomRecordingReminder::isActiveReminder(const Uuid& id, Phase phase) const {
  return running_ && enabled_ && deps_.application->isEnabled() && deps_.application->canOffer() && reminder_ &&
         reminder_->id == id && reminder_->phase == phase;
}

void ZoomRecordingReminder::handleResponse(const Uuid& reminderID, Response response) {
  if (!isActiveReminder(reminderID, Phase::offered)) return;
  switch (response) {
    case Response::open:
      withdraw();
      deps_.router->showMainWindow();
      return;
    case Response::dismiss:
      withdraw();
      return;
    case Response::start:
      break;
  }
  // From here a repeated answer is refused, since it needs the offered phase, and a withdrawal
  // also cancels the route.
  reminder_ = Reminder{reminderID, Phase::starting};
  deps_.notifications->remove(reminderID);
  std::weak_ptr<ZoomRecordingReminder> weak = weak_from_this();
  confirmStart(reminderID, [weak, reminderID](bool confirmed) {
    auto self = weak.lock();
    if (!self || !confirmed) return;
    self->deps_.router->route(reminderID, [weak, reminderID](std::function<void()> start) {
      if (auto self = weak.lock()) self->startWhenReady(reminderID, std::move(start));
    });
  });
}

// Checks the phase, the permission and a fresh reading in turn, and calls `done(false)` at the
// first that fails. It runs once before routing and again when the window is ready, because any of
// them may change in between.
void ZoomRecordingReminder::confirmStart(const Uuid& id, std::function<void(bool)> done) {
  if (!isActiveReminder(id, Phase::starting)) {
    done(false);
    return;
  }
  std::weak_ptr<ZoomRecordingReminder> weak = weak_from_this();
  deps_.notifications->authorizationStatus([weak, id, done](Authorization status) {
    auto self = weak.lock();
    if (!self || !self->isActiveReminder(id, Phase::starting)) return done(false);
    if (status != Authorization::authorized) {
      self->withdraw();
      return done(false);
    }
    self->deps_.activity->read([weak, id, done](ZoomAudioInputActivity reading) {
      auto self = weak.lock();
      if (!self || !self->isActiveReminder(id, Phase::starting)) return done(false);
      if (reading == ZoomAudioInputActivity::active) return done(true);
      self->handle(reading, self->deps_.now());
      done(false);
    });
  });
}

void ZoomRecordingReminder::startWhenReady(const Uuid& id, std::function<void()> start) {
  if (!isActiveReminder(id, Phase::starting)) return;
  std::weak_ptr<ZoomRecordingReminder> weak = weak_from_this();
  confirmStart(id, [weak, start = std::move(start)](bool confirmed) {
    auto self = weak.lock();
    if (!self || !confirmed) return;
    // Withdrawn before `start` runs, so a second call of the ready callback finds no active
    // reminder and starts nothing.
    self->withdraw();
    start();
  });
}

}  // namespace korvello
