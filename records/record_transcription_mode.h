// Where and when a record is recognized. The stored text of realtimeLocal is "local".
// Stored in a record as its raw value text, read back by exact, case-sensitive
// comparison. Plain values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/raw_value.h"

namespace korvello {

enum class RecordTranscriptionMode { realtimeLocal, postRecordingLocal, cloud };

inline constexpr std::array<RecordTranscriptionMode, 3> allRecordTranscriptionModes{RecordTranscriptionMode::realtimeLocal, RecordTranscriptionMode::postRecordingLocal, RecordTranscriptionMode::cloud};

constexpr std::string_view rawValue(RecordTranscriptionMode value) {
  switch (value) {
    case RecordTranscriptionMode::realtimeLocal: return "local";
    case RecordTranscriptionMode::postRecordingLocal: return "postRecordingLocal";
    case RecordTranscriptionMode::cloud: return "cloud";
  }
  return {};
}

// Nothing for any text that is not one of the raw values.
constexpr std::optional<RecordTranscriptionMode> recordTranscriptionModeFromRawValue(std::string_view text) {
  return valueFromRawText(allRecordTranscriptionModes, text);
}

}  // namespace korvello
