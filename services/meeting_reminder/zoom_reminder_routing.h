// `ZoomReminderRouting`: what the meeting-app reminder asks of the window
// side when its start action is taken. The reminder declares it; the
// interface's window router implements it.
//
// Main actor only: every call and every `whenReady`. Ownership rule: the
// router must outlive the reminder that holds it.
#pragma once

#include <functional>

#include "core/uuid.h"

namespace korvello {

class ZoomReminderRouting {
public:
  virtual ~ZoomReminderRouting() = default;
  virtual void showMainWindow() = 0;
  // Brings forward or opens the window to record in; once it is ready,
  // calls `whenReady` with the action that starts the recording there.
  virtual void route(const Uuid& reminderID, std::function<void(std::function<void()> start)> whenReady) = 0;
  virtual void cancel(const Uuid& reminderID) = 0;
};

}  // namespace korvello
