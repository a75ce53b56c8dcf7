// `ZoomRecordingReminder`: offers to record when the meeting client begins
// to capture audio input. After 2 seconds of capture it posts one
// notification per capture period; its start action brings a main window
// forward and starts the recording there. A capture already under way when
// monitoring begins gets no offer; an offer is withdrawn as soon as it no
// longer applies (capture ended, setting off, recording impossible).
//
// Thread rule: main actor only; every completion the services call runs
// there. Ownership rule: made with `std::make_shared`; the services outlive
// it; completions that arrive after it is gone do nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "services/meeting_reminder/zoom_audio_input_activity_source.h"
#include "services/meeting_reminder/zoom_reminder_application.h"
#include "services/meeting_reminder/zoom_reminder_routing.h"

namespace korvello {

struct ZoomReminderNotificationValues {
  enum class Authorization { notDetermined, denied, authorized };
  enum class Response { open, dismiss, start };
};

// The notification service; each completion is called once, on the main actor.
class ZoomReminderNotifying {
public:
  using Authorization = ZoomReminderNotificationValues::Authorization;
  virtual ~ZoomReminderNotifying() = default;
  virtual void authorizationStatus(std::function<void(Authorization)> done) = 0;
  virtual void requestAuthorization(std::function<void()> done) = 0;
  virtual void deliver(const Uuid& reminderID, const AppStrings& strings, std::function<void(bool accepted)> done) = 0;
  virtual void remove(const Uuid& reminderID) = 0;
};

// Where the notifications' answers go: the reminder itself.
class ZoomReminderResponding {
public:
  virtual ~ZoomReminderResponding() = default;
  virtual void handleResponse(const Uuid& reminderID, ZoomReminderNotificationValues::Response response) = 0;
};

class ZoomRecordingReminder : public ZoomReminderResponding, public std::enable_shared_from_this<ZoomRecordingReminder> {
public:
  using Instant = std::chrono::steady_clock::time_point;
  using Authorization = ZoomReminderNotificationValues::Authorization;
  using Response = ZoomReminderNotificationValues::Response;
  static constexpr std::chrono::seconds kConfirmation{2};

  enum class Phase { preparing, offered, starting };
  struct Interval {
    enum class Kind { confirming, awaitingBaseline, inactive, spent };
    Kind kind = Kind::awaitingBaseline;
    std::optional<Instant> since;  // for `confirming`
    friend bool operator==(const Interval&, const Interval&) = default;
  };

  // All required.
  struct Dependencies {
    ZoomReminderNotifying* notifications = nullptr;
    ZoomReminderRouting* router = nullptr;
    std::shared_ptr<ZoomReminderApplication> application;
    ZoomAudioInputActivitySource* activity = nullptr;
    // A clock rather than a one-function interface: tests set the instant
    // of each reading.
    std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
  };

  explicit ZoomRecordingReminder(Dependencies dependencies);
  ZoomRecordingReminder(const ZoomRecordingReminder&) = delete;
  ZoomRecordingReminder& operator=(const ZoomRecordingReminder&) = delete;

  void start();
  void stop();
  void stopMonitoring();
  bool isActiveReminder(const Uuid& id, Phase phase) const;
  void handleResponse(const Uuid& reminderID, Response response) override;

  bool running() const { return running_; }
  bool enabled() const { return enabled_; }
  const Interval& interval() const { return interval_; }
  std::optional<Uuid> reminderID() const { return reminder_ ? std::optional<Uuid>(reminder_->id) : std::nullopt; }
  std::optional<Phase> phase() const { return reminder_ ? std::optional<Phase>(reminder_->phase) : std::nullopt; }

private:
  struct Reminder {
    Uuid id;
    Phase phase;
  };
  void updateMonitoring(bool skipPermissionRequest);
  void handle(ZoomAudioInputActivity reading, Instant at);
  void offer();
  void present(const Uuid& id);
  void presentAuthorized(const Uuid& id);
  void requestPermissionIfUndetermined();
  void requestPermission(std::function<void()> done);
  void withdraw();
  void confirmStart(const Uuid& id, std::function<void(bool)> done);
  void startWhenReady(const Uuid& id, std::function<void()> start);

  Dependencies deps_;
  bool running_ = false;
  bool enabled_ = false;
  Interval interval_;
  std::shared_ptr<void> monitorTask_;
  std::shared_ptr<void> watch_;
  bool permissionInFlight_ = false;
  std::vector<std::function<void()>> permissionWaiters_;
  std::optional<Reminder> reminder_;
};

}  // namespace korvello
