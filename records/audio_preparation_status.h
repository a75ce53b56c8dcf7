// The state of the preparation of a record's audio file.
// Stored in a record as its raw value text, read back by exact, case-sensitive
// comparison. Plain values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/raw_value.h"

namespace korvello {

enum class AudioPreparationStatus { ready, preparing, failed, notCaptured };

inline constexpr std::array<AudioPreparationStatus, 4> allAudioPreparationStatuses{AudioPreparationStatus::ready, AudioPreparationStatus::preparing, AudioPreparationStatus::failed, AudioPreparationStatus::notCaptured};

constexpr std::string_view rawValue(AudioPreparationStatus value) {
  switch (value) {
    case AudioPreparationStatus::ready: return "ready";
    case AudioPreparationStatus::preparing: return "preparing";
    case AudioPreparationStatus::failed: return "failed";
    case AudioPreparationStatus::notCaptured: return "notCaptured";
  }
  return {};
}

// Nothing for any text that is not one of the raw values.
constexpr std::optional<AudioPreparationStatus> audioPreparationStatusFromRawValue(std::string_view text) {
  return valueFromRawText(allAudioPreparationStatuses, text);
}

}  // namespace korvello
