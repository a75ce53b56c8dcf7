// The closed list of the interface text keys, made from the one list in
// domain/settings/string_keys.inc. Each key is identified by its key text,
// which is also the key of its entry in the string tables.
// Plain values.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace korvello {

enum class StringKey {
#define KORVELLO_STRING_KEY(identifier) identifier,
#define KORVELLO_STRING_KEY_TEXT(identifier, text) identifier,
#include "domain/settings/string_keys.inc"
#undef KORVELLO_STRING_KEY
#undef KORVELLO_STRING_KEY_TEXT
};

inline constexpr std::size_t kStringKeyCount = [] {
  std::size_t count = 0;
#define KORVELLO_STRING_KEY(identifier) ++count;
#define KORVELLO_STRING_KEY_TEXT(identifier, text) ++count;
#include "domain/settings/string_keys.inc"
#undef KORVELLO_STRING_KEY
#undef KORVELLO_STRING_KEY_TEXT
  return count;
}();

// Every key in its fixed order.
const std::array<StringKey, kStringKeyCount>& allStringKeys();
std::string_view keyText(StringKey key);
std::optional<StringKey> stringKeyFromText(std::string_view text);

}  // namespace korvello
