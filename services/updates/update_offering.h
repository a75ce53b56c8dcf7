// `UpdateOffering`: the update state the window's update views show and the
// choices they offer. `UpdateCoordinator` implements it; `none()` stands in
// where the build has no updater, and the views then show nothing.
//
// Main actor only: every member, every observer call and busy watch.
// Ownership rule: views share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/observer_list.h"
#include "services/updates/update_busy_reason_source.h"

namespace korvello {

class UpdateOffering {
public:
  enum class Status { idle, checking, downloading, ready, noUpdate, error };

  virtual ~UpdateOffering() = default;

  static std::shared_ptr<UpdateOffering> none();
  // False only for `none()`.
  virtual bool isOffered() const { return true; }

  // `observer` is called after the observed state changed, until the
  // registration goes.
  [[nodiscard]] virtual ObserverRegistration addObserver(std::function<void()> observer) = 0;

  // Observed state.
  virtual Status status() const = 0;
  // Whether the build can check for updates at all.
  virtual bool isAvailable() const = 0;
  virtual bool isReady() const = 0;
  virtual bool skippedVersionUnavailable() const = 0;
  virtual bool hasPendingSkipCancellation() const = 0;
  // Changes whenever a recording's reservation begins or ends.
  virtual std::int64_t reservationRevision() const = 0;
  // The skipped version the user last asked to install, while that attempt
  // is the one shown.
  virtual const std::optional<std::string>& lastManualTarget() const = 0;
  virtual bool isUpdateReadyToOffer() const = 0;
  virtual std::optional<std::string> skippedVersionToShow() const = 0;
  virtual bool isUpdateActivityInProgress() const = 0;
  // What holds an installation back now; not observed: see `watchBusyReason`.
  virtual std::optional<UpdateBusyReason> busyReason() const = 0;
  // A one-shot watch of what the busy reason reads; destroying the handle
  // stops it.
  virtual std::shared_ptr<void> watchBusyReason(std::function<void()> handler) const = 0;

  // The choices.
  virtual void checkForUpdatesManually() = 0;
  virtual bool restartToUpdate() = 0;
  virtual void installReadyUpdate() = 0;
  virtual void skipReadyVersion() = 0;
  virtual bool requestInstallation(const std::string& version) = 0;
};

inline std::shared_ptr<UpdateOffering> UpdateOffering::none() {
  class NoUpdates final : public UpdateOffering {
  public:
    bool isOffered() const override { return false; }
    ObserverRegistration addObserver(std::function<void()>) override { return {}; }
    Status status() const override { return Status::idle; }
    bool isAvailable() const override { return false; }
    bool isReady() const override { return false; }
    bool skippedVersionUnavailable() const override { return false; }
    bool hasPendingSkipCancellation() const override { return false; }
    std::int64_t reservationRevision() const override { return 0; }
    const std::optional<std::string>& lastManualTarget() const override { return noTarget_; }
    bool isUpdateReadyToOffer() const override { return false; }
    std::optional<std::string> skippedVersionToShow() const override { return std::nullopt; }
    bool isUpdateActivityInProgress() const override { return false; }
    std::optional<UpdateBusyReason> busyReason() const override { return std::nullopt; }
    std::shared_ptr<void> watchBusyReason(std::function<void()>) const override { return nullptr; }
    void checkForUpdatesManually() override {}
    bool restartToUpdate() override { return false; }
    void installReadyUpdate() override {}
    void skipReadyVersion() override {}
    bool requestInstallation(const std::string&) override { return false; }

  private:
    std::optional<std::string> noTarget_;
  };
  static const std::shared_ptr<UpdateOffering> offering = std::make_shared<NoUpdates>();
  return offering;
}

}  // namespace korvello
