// Keeps the opening ID of every main window the reminder's router asked for.
#pragma once

#include <optional>
#include <vector>

#include "core/uuid.h"
#include "ui/zoom_reminder_window_router.h"

namespace korvello::testing {

class RecordingWindowOpening final : public ReminderWindowOpening {
public:
  void openWindow(std::optional<Uuid> openingID) override { opened.push_back(openingID); }

  std::vector<std::optional<Uuid>> opened;
};

}  // namespace korvello::testing
