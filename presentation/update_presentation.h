// What the window's update views show of the update state, and the retry
// button's choice: `presentUpdateControls` for the settings' update section,
// `presentUpdateReadyButton` for the header's round button shown while an
// update is ready to install. With `UpdateOffering::none()`, or a build
// without an update feed (which says so itself), neither view shows: no
// state of checks or installations that cannot happen.
//
// Every read of the busy reason goes with a read of the reservation's
// revision, so a reservation that begins or ends re-renders the views.
//
// Main actor only (they read the offering). Plain values otherwise.
#pragma once

#include <optional>

#include "domain/settings/string_key.h"
#include "services/updates/update_offering.h"

namespace korvello {

struct UpdateControlsPresentation {
  bool shown = false;
  // The skipped version's section, else the ready version's while ready.
  bool skippedSectionShown = false;
  bool readySectionShown = false;
  // Install-skipped and Restart.
  bool installEnabled = false;
  // Why an installation waits; none while nothing holds it back.
  std::optional<StringKey> busyKey;
  // A check or a download under way.
  std::optional<StringKey> progressKey;
  // No update found, or a failure.
  std::optional<StringKey> statusKey;
  bool statusIsFailure = false;
  bool retryShown = false;
  bool checkShown = false;
  bool checkEnabled = false;
};

struct UpdateReadyButtonPresentation {
  bool shown = false;
  bool enabled = false;
  // The tooltip and accessible description.
  StringKey hintKey = StringKey::updateReadyInstallHint;
  // While processing holds the update back, a click explains why in a
  // popover; nothing else keeps one shown.
  bool explainsWait = false;
};

UpdateControlsPresentation presentUpdateControls(const UpdateOffering& offering);
UpdateReadyButtonPresentation presentUpdateReadyButton(const UpdateOffering& offering);

// The retry button's action: installs the skipped version again when that
// attempt failed, else checks again (which also retries a failed skip).
void performUpdatePrimaryAction(UpdateOffering& offering);

}  // namespace korvello
