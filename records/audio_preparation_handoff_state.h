// How far a prepared audio file has been handed over to its record: published, then its leftovers removed.
// Stored in a record as its raw value text, read back by exact, case-sensitive
// comparison. Plain values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/raw_value.h"

namespace korvello {

enum class AudioPreparationHandoffState { published, cleanupComplete };

inline constexpr std::array<AudioPreparationHandoffState, 2> allAudioPreparationHandoffStates{AudioPreparationHandoffState::published, AudioPreparationHandoffState::cleanupComplete};

constexpr std::string_view rawValue(AudioPreparationHandoffState value) {
  switch (value) {
    case AudioPreparationHandoffState::published: return "published";
    case AudioPreparationHandoffState::cleanupComplete: return "cleanupComplete";
  }
  return {};
}

// Nothing for any text that is not one of the raw values.
constexpr std::optional<AudioPreparationHandoffState> audioPreparationHandoffStateFromRawValue(std::string_view text) {
  return valueFromRawText(allAudioPreparationHandoffStates, text);
}

}  // namespace korvello
