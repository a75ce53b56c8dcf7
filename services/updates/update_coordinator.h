// `UpdateCoordinator`: the single owner of application updates. It starts the
// updater, is its delegate, decides every answer its user driver gives, keeps
// the observed update state the views show, plans automatic checks through
// the calendar scheduler and holds installation back while the application
// records or processes. A version the user skips after it was downloaded is
// withdrawn by one more check cycle that answers skip; `prepareForQuit`
// waits for it.
//
// Thread rule: main actor only (the updater, its driver, the scheduler and
// the busy-reason watch all deliver there). Ownership rule: made with
// `std::make_shared`; the settings and the store outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/date.h"
#include "core/uuid.h"
#include "platform/updates/updater.h"
#include "services/updates/update_busy_reason_source.h"
#include "services/updates/update_calendar_scheduler.h"
#include "services/updates/update_channel_source.h"
#include "services/updates/update_installation_gate.h"
#include "services/updates/update_machinery.h"
#include "services/updates/update_metrics_sending.h"
#include "services/updates/update_offering.h"
#include "services/updates/update_schedule_clock.h"
#include "services/updates/window_update_checks.h"

namespace korvello {

class AppSettings;
class ProductMetricsStateStore;
class UpdateCheckUserDriver;

class UpdateCoordinator final : public UpdaterDelegate,
                                public UpdateOffering,
                                public WindowUpdateChecks,
                                public std::enable_shared_from_this<UpdateCoordinator> {
public:
  using Status = UpdateOffering::Status;
  using BusyReason = UpdateBusyReason;
  using InstallationToken = UpdateInstallationToken;

  // The beta channel carries the Authorization value of its feed requests.
  struct Channel {
    std::optional<std::string> betaAuthorization;
    bool isBeta = false;
    friend bool operator==(const Channel&, const Channel&) = default;
  };
  class ChannelError : public std::runtime_error {
  public:
    ChannelError() : std::runtime_error("invalidConfiguration") {}
  };

  // Whether a Basic credential names the update feed's user with a password.
  static bool isValidFeedAuthorization(const std::string& value);
  // Decodes the "UpdateChannel" resource. A credential in the resource is
  // refused: the build ships none. Throws `ChannelError` or `JsonError`.
  static Channel decodeChannel(const std::string& json);

  // Every port is required: what a build does not offer, `app/` fills with
  // an object that offers nothing.
  struct Dependencies {
    AppSettings* settings = nullptr;
    std::shared_ptr<ProductMetricsStateStore> store;
    std::shared_ptr<UpdateMetricsSending> metrics;
    std::string version = "0.0.0";
    std::int64_t build = 0;
    bool automaticChecksEnabled = true;
    std::shared_ptr<UpdateInstallationGate> installation;
    std::shared_ptr<UpdateBusyReasonSource> busy;
    std::shared_ptr<UpdateChannelSource> channel;
    std::shared_ptr<UpdateMachinery> machinery;
    // The calendar scheduler the machinery makes plans on the same two.
    std::shared_ptr<UpdateWallClock> clock;
    std::shared_ptr<UpdateScheduleTimer> timer;
    // The longest an installation may hold the token before it is freed.
    std::chrono::seconds installationBound = std::chrono::minutes(10);
  };

  explicit UpdateCoordinator(Dependencies dependencies);
  ~UpdateCoordinator() override;
  UpdateCoordinator(const UpdateCoordinator&) = delete;
  UpdateCoordinator& operator=(const UpdateCoordinator&) = delete;

  ObserverRegistration addObserver(std::function<void()> observer) override {
    return observers_.add(std::move(observer));
  }

  // Observed state.
  Status status() const override { return status_; }
  bool isAvailable() const override { return isAvailable_; }
  const std::optional<std::string>& versionString() const { return versionString_; }
  const std::optional<std::string>& displayVersionString() const { return displayVersionString_; }
  bool isReady() const override { return isReady_; }
  std::int64_t cycleGeneration() const { return cycleGeneration_; }
  bool checkRequested() const { return checkRequested_; }
  std::int64_t reservationRevision() const override { return reservationRevision_; }
  bool hasPendingSkipCancellation() const override { return hasPendingSkipCancellation_; }
  bool skippedVersionUnavailable() const override { return skippedVersionUnavailable_; }
  bool hasStarted() const { return hasStarted_; }
  bool automaticChecksEnabled() const { return automaticChecksEnabled_; }
  bool installationRequested() const { return installationRequested_; }
  UpdateCalendarScheduler* calendarScheduler() const { return calendarScheduler_.get(); }

  // Composition root and application delegate.
  void start(bool automaticChecksEnabled);
  void setAutomaticChecksEnabled(bool enabled) override;
  void noteApplicationOpened();
  // At termination: no more automatic checks or openings; the user's
  // preference stays as it is.
  void stopChecks();
  void reservationDidChange(bool recordingActive);
  // Calls `done` once: true when no skip cancellation is left to run.
  void prepareForQuit(std::function<void(bool)> done);
  void offerPendingUpdateIfNeeded();

  // Views.
  std::optional<BusyReason> busyReason() const override;
  // A one-shot watch of what the busy reason reads (as the busy-reason
  // source's).
  std::shared_ptr<void> watchBusyReason(std::function<void()> handler) const override;
  const std::optional<std::string>& lastManualTarget() const override { return lastManualTarget_; }
  bool isUpdateReadyToOffer() const override;
  std::optional<std::string> skippedVersionToShow() const override;
  bool isUpdateActivityInProgress() const override;
  void checkForUpdatesManually() override;
  bool restartToUpdate() override;
  void installReadyUpdate() override;
  void skipReadyVersion() override;
  bool requestInstallation(const std::string& version) override;

  // The user driver.
  bool handleUpdateFound(const UpdateItem& item, UpdateStage stage, const UpdateReply& reply);
  UpdateChoice filterUserChoice(UpdateChoice choice, const UpdateItem& item, UpdateStage stage, std::int64_t cycle);
  void handleReadyToInstall(const UpdateReply& reply);

  // UpdaterDelegate.
  bool mayPerformUpdateCheck() override;
  void didFindValidUpdate(const UpdateItem& item) override;
  void willDownloadUpdate(const UpdateItem& item) override;
  void didDownloadUpdate(const UpdateItem& item) override;
  void failedToDownloadUpdate(const UpdateItem& item, const UpdaterError& error) override;
  void userDidCancelDownload() override;
  bool willInstallUpdateOnQuit(const UpdateItem& item) override;
  bool shouldRelaunchApplication() override;
  void didAbortWithError(const UpdaterError& error) override;
  void didFinishUpdateCycle(const std::optional<UpdaterError>& error) override;

private:
  struct InstallIntent {
    Uuid id;
    std::string target;
  };

  template <typename T>
  void assign(T& field, T value);
  void notifyObservers();
  bool isSkipped(const std::string& version) const;
  void takeVersions(const UpdateItem& item);
  void activate(bool enabled);
  bool beginCheck(bool inBackground);
  void finishCycle(const std::optional<UpdaterError>& error);
  void markReady(const UpdateItem& item);
  bool admitInstallation(const std::string& version);
  void releaseAdmission();
  void clearIntent();
  void dropIntent(const Uuid& id);
  void newIntent(const std::string& version);
  void beginSkipCancellation(const std::string& version);
  void continueSkipCancellation();
  void failSkipCancellation();
  void resumeQuitWaiters(bool result);
  void admissionBoundPassed(const InstallationToken& token);

  Dependencies deps_;
  Status status_ = Status::idle;
  bool isAvailable_ = false;
  std::optional<std::string> versionString_;
  std::optional<std::string> displayVersionString_;
  bool isReady_ = false;
  std::int64_t cycleGeneration_ = 0;
  bool checkRequested_ = false;
  std::int64_t reservationRevision_ = 0;
  bool hasPendingSkipCancellation_ = false;
  bool skippedVersionUnavailable_ = false;

  std::unique_ptr<UpdateCheckUserDriver> driver_;
  std::unique_ptr<Updater> updater_;
  std::optional<std::int64_t> activeCycle_;
  std::optional<std::string> cancellationTarget_;
  std::optional<std::int64_t> cancellationReplyCycle_;
  bool cancellationFailed_ = false;
  std::vector<std::function<void(bool)>> quitWaiters_;
  std::optional<InstallIntent> intent_;
  std::shared_ptr<void> intentWatch_;
  std::optional<std::string> lastManualTarget_;
  std::optional<InstallationToken> admission_;
  UpdateScheduleTimer::Cancel cancelAdmissionBound_;
  bool installationRequested_ = false;
  bool hasStarted_ = false;
  bool automaticChecksEnabled_ = true;
  bool pendingOpening_ = true;
  std::unique_ptr<UpdateCalendarScheduler> calendarScheduler_;
  ObserverList<> observers_;
};

// The user driver handed to the updater: routes the found-update and
// install-and-relaunch decisions to the coordinator, silences the progress
// window of the user's own checks and the "none found" alert (the controls
// show both), and leaves everything else to the standard prompts.
class UpdateCheckUserDriver final : public UpdateUserDriver {
public:
  explicit UpdateCheckUserDriver(std::unique_ptr<UpdateUserDriver> standard);

  std::weak_ptr<UpdateCoordinator> coordinator;

  void showUpdateFound(const UpdateItem& item, UpdateStage stage, UpdateReply reply) override;
  void showReadyToInstallAndRelaunch(UpdateReply reply) override;
  void showUserInitiatedUpdateCheck(std::function<void()> cancellation) override;
  void showUpdateNotFound(const UpdaterError& error, std::function<void()> acknowledgement) override;

private:
  std::unique_ptr<UpdateUserDriver> standard_;
};

}  // namespace korvello
