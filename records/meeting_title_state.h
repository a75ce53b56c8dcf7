// Automatic meeting titles: still allowed, requested, or replaced by the user's own title.
// Stored in a record as its raw value text, read back by exact, case-sensitive
// comparison. Plain values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/raw_value.h"

namespace korvello {

enum class MeetingTitleState { eligible, attempted, manual };

inline constexpr std::array<MeetingTitleState, 3> allMeetingTitleStates{MeetingTitleState::eligible, MeetingTitleState::attempted, MeetingTitleState::manual};

constexpr std::string_view rawValue(MeetingTitleState value) {
  switch (value) {
    case MeetingTitleState::eligible: return "eligible";
    case MeetingTitleState::attempted: return "attempted";
    case MeetingTitleState::manual: return "manual";
  }
  return {};
}

// Nothing for any text that is not one of the raw values.
constexpr std::optional<MeetingTitleState> meetingTitleStateFromRawValue(std::string_view text) {
  return valueFromRawText(allMeetingTitleStates, text);
}

}  // namespace korvello
