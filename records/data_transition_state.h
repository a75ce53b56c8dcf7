// `DataTransitionState`: the data root's "data-state-v1.json", which names
// the data format the root was last opened with and the backup of a format
// change in progress. Start-up keeps it; a late material backup copies it
// and checks it against the running build's format. Plain value; decoding
// throws `JsonError`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvello {

struct DataTransitionState {
  static constexpr std::string_view kFileName = "data-state-v1.json";

  std::int64_t schemaVersion = 1;
  std::optional<std::int64_t> appliedFormat;
  std::optional<std::string> pendingBackup;
  std::optional<std::int64_t> targetFormat;
  std::optional<std::string> lastCompleteBackup;

  static DataTransitionState decode(std::string_view bytes);
  static std::string encode(const DataTransitionState& state);

  friend bool operator==(const DataTransitionState&, const DataTransitionState&) = default;
};

}  // namespace korvello
