// The three material tabs of the record detail, in their order. Plain value.
#pragma once

#include <optional>
#include <string_view>

namespace korvello {

enum class RecordTab { notes, transcript, summary };

inline constexpr RecordTab kAllRecordTabs[] = {RecordTab::notes, RecordTab::transcript, RecordTab::summary};

constexpr std::string_view rawValue(RecordTab tab) {
  switch (tab) {
    case RecordTab::notes: return "notes";
    case RecordTab::transcript: return "transcript";
    case RecordTab::summary: return "summary";
  }
  return "notes";
}

// Exact match of a raw value; anything else is no tab.
constexpr std::optional<RecordTab> recordTabFromRawValue(std::string_view text) {
  for (RecordTab tab : kAllRecordTabs) {
    if (rawValue(tab) == text) return tab;
  }
  return std::nullopt;
}

}  // namespace korvello
