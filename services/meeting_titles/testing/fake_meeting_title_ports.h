// Test support for the title coordinator: a setting the test switches.
#pragma once

#include "services/meeting_titles/meeting_title_ports.h"

namespace korvello::testing {

class FakeMeetingTitleSetting final : public MeetingTitleSetting {
public:
  bool enabled = true;
  bool isEnabled() const override { return enabled; }
};

}  // namespace korvello::testing
