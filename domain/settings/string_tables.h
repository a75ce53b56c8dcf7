// The string tables compiled into the application: one per localization
// directory of the main bundle. Immutable, shareable.
#pragma once

#include <span>
#include <string_view>

namespace korvello {

struct LocalizedStringEntry {
  std::string_view key;
  std::string_view text;
};

const std::span<const LocalizedStringEntry> englishStringTable();
const std::span<const LocalizedStringEntry> russianStringTable();

}  // namespace korvello
