// `WindowUpdateChecks`: the update state as the window's header and the
// settings' automatic-update choice use it. `UpdateCoordinator` implements it.
//
// Main actor only.
#pragma once

namespace korvello {

class WindowUpdateChecks {
public:
  virtual ~WindowUpdateChecks() = default;
  // Whether an update waits to be offered; observed.
  virtual bool isUpdateReadyToOffer() const = 0;
  virtual void setAutomaticChecksEnabled(bool on) = 0;
};

}  // namespace korvello
