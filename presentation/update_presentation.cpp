/*
 * Turns the current update state into plain values for two views and picks what a retry does. Both
 * presenters first check that updates are offered and available, returning the hidden defaults
 * otherwise, then derive their values from fresh reads of the offering and keep nothing between
 * calls. Recording and processing are told apart because they hold back the two views differently.
 */
#include "presentation/update_presentation.h"

#include <string>

namespace korvello {
namespace {

// The revision is read for the sake of the read; its value plays no part in the answer.
std::optional<UpdateBusyReason> observedBusyReason(const UpdateOffering& offering) {
  (void)offering.reservationRevision();
  return offering.busyReason();
}

}  // namespace

UpdateControlsPresentation presentUpdateControls(const UpdateOffering& o) {
  UpdateControlsPresentation p;
  if (!o.isOffered() || !o.isAvailable()) return p;
  p.shown = true;
  const std::optional<UpdateBusyReason> busy = observedBusyReason(o);
  const bool activity = o.isUpdateActivityInProgress();
  p.skippedSectionShown = o.skippedVersionToShow().has_value();
  p.readySectionShown = !p.skippedSectionShown && o.isReady();
  // Either busy reason blocks installing here, while the header's button stays enabled during
  // processing.
  p.installEnabled = !busy && !activity;
  if (busy) {
    p.busyKey = *busy == UpdateBusyReason::recording ? StringKey::updateBusyRecording : StringKey::updateBusyProcessing;
  }
  using Status = UpdateOffering::Status;
  const Status status = o.status();
  if (status == Status::checking) p.progressKey = StringKey::updateChecking;
  if (status == Status::downloading) p.progressKey = StringKey::updateDownloading;
  if (status == Status::noUpdate) p.statusKey = StringKey::updateCurrent;
  if (status == Status::error) {
    p.statusKey = o.skippedVersionUnavailable() ? StringKey::updateSkippedUnavailable : StringKey::updateFailure;
    p.statusIsFailure = true;
  }
  p.retryShown = status == Status::error;
  // At an error the retry button takes this one's place, so the two don't show together.
  p.checkShown = !o.isReady() && status != Status::error;
  p.checkEnabled = o.isAvailable() && !activity;
  return p;
}

UpdateReadyButtonPresentation presentUpdateReadyButton(const UpdateOffering& offering) {
  UpdateReadyButtonPresentation p;
  if (!offering.isOffered() || !offering.isAvailable()) return p;
  p.shown = offering.isUpdateReadyToOffer();
  const std::optional<UpdateBusyReason> busy = observedBusyReason(offering);
  // An empty optional also differs from `recording`, so the button is enabled when nothing is
  // busy.
  p.enabled = busy != UpdateBusyReason::recording;
  if (busy) {
    p.hintKey = *busy == UpdateBusyReason::recording ? StringKey::updateReadyRecordingHint
                                                     : StringKey::updateReadyProcessingHint;
  }
  p.explainsWait = busy == UpdateBusyReason::processing;
  return p;
}

void performUpdatePrimaryAction(UpdateOffering& offering) {
  // With a skip cancellation pending the retry goes on to a check, even when a manual target is
  // set.
  if (!offering.hasPendingSkipCancellation() && offering.lastManualTarget()) {
    if (std::optional<std::string> version = offering.skippedVersionToShow()) {
      (void)offering.requestInstallation(*version);
    }
    return;
  }
  offering.checkForUpdatesManually();
}

}  // namespace korvello
