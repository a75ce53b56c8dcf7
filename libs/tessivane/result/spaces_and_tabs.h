// Trimming of the blanks a word may carry: leading and trailing spaces and
// tabs only (line ends and other white space stay). Pure; any thread.
#pragma once

#include <string_view>

namespace tessivane {

inline std::string_view trimmingSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace tessivane
