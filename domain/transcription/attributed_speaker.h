// One speaker that the transcript names: its label and how long its blocks
// last. The label that names no speaker ("Неизвестный спикер", a block that
// none or several speakers overlap) is never one. Plain value.
#pragma once

#include <string>
#include <string_view>

namespace korvello {

inline constexpr std::string_view kUnknownSpeakerLabel = "Неизвестный спикер";

struct AttributedSpeaker {
  std::string label;
  double speechDuration = 0;  // seconds: the sum of its blocks' lengths

  friend bool operator==(const AttributedSpeaker&, const AttributedSpeaker&) = default;
};

}  // namespace korvello
