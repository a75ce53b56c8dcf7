/*
 * Builds the list of keys and the array of their texts from the one included list that also makes
 * the enumeration, so a key's numeric value is its index in both arrays.
 */
#include "domain/settings/string_key.h"

namespace korvello {
namespace {

constexpr std::array<std::string_view, kStringKeyCount> kKeyTexts = {
#define KORVELLO_STRING_KEY(identifier) #identifier,
#define KORVELLO_STRING_KEY_TEXT(identifier, text) text,
#include "domain/settings/string_keys.inc"
#undef KORVELLO_STRING_KEY
#undef KORVELLO_STRING_KEY_TEXT
};

constexpr std::array<StringKey, kStringKeyCount> makeAll() {
  std::array<StringKey, kStringKeyCount> all{};
  for (std::size_t i = 0; i < kStringKeyCount; ++i) all[i] = static_cast<StringKey>(i);
  return all;
}

constexpr auto kAll = makeAll();

}  // namespace

const std::array<StringKey, kStringKeyCount>& allStringKeys() { return kAll; }
// Indexes without a range check, so the key must be one of the enumerators.
std::string_view keyText(StringKey key) { return kKeyTexts[static_cast<std::size_t>(key)]; }

std::optional<StringKey> stringKeyFromText(std::string_view text) {
  for (std::size_t i = 0; i < kStringKeyCount; ++i)
    if (kKeyTexts[i] == text) return static_cast<StringKey>(i);
  return std::nullopt;
}

}  // namespace korvello
