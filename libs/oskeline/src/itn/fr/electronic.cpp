/*
 * Turns a spoken address into one string without spaces, joined by "@". The lowered text is cut at
 * the first " arobase ", or at the first " at " when there is none, and each side is then spelled
 * out by the same word-by-word routine. Without a mark, or with an empty side, nothing is
 * returned.
 */
#include "libs/oskeline/src/itn/fr/electronic.h"

#include "libs/oskeline/src/text_routines.h"

#include <array>
#include <utility>
#include <vector>

namespace oskeline::itn::fr::electronic {

namespace {

// Words of an address side that stand for a character; every other word is
// copied.
constexpr auto kFrenchAddressWords = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"zero", "0"},  {"zéro", "0"},  {"un", "1"},         {"une", "1"},
    {"deux", "2"},         {"trois", "3"}, {"quatre", "4"}, {"cinq", "5"},      {"six", "6"},
    {"sept", "7"},         {"huit", "8"},  {"neuf", "9"},  {"point", "."},      {"tiret", "-"},
    {"sous-tiret", "_"},   {"underscore", "_"},
});

std::string spoken_address_part(std::string_view side) {
  const std::vector<std::string_view> words = text_routines::split_white_space(side);
  std::string out;
  // The index moves inside the body, by three words for "tiret du bas" and by one otherwise.
  for (std::size_t i = 0; i < words.size();) {
    // The three words of "tiret du bas" are one name, before "tiret" alone.
    if (i + 2 < words.size() && words[i] == "tiret" && words[i + 1] == "du" && words[i + 2] == "bas") {
      out += '_';
      i += 3;
      continue;
    }
    std::string_view written = words[i];
    for (const auto& [spoken, character] : kFrenchAddressWords) {
      if (words[i] == spoken) {
        written = character;
        break;
      }
    }
    out += written;
    ++i;
  }
  return out;
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = text_routines::trim(lowered);
  std::size_t found = text.find(" arobase ");
  // The mark size is in bytes and must change together with the searched text, as the domain
  // starts at found + markSize.
  std::size_t markSize = 9;
  if (found == std::string_view::npos) {
    found = text.find(" at ");
    markSize = 4;
  }
  if (found == std::string_view::npos) return std::nullopt;
  const std::string local = spoken_address_part(text_routines::trim(text.substr(0, found)));
  const std::string domain = spoken_address_part(text_routines::trim(text.substr(found + markSize)));
  if (local.empty() || domain.empty()) return std::nullopt;
  return local + "@" + domain;
}

}  // namespace oskeline::itn::fr::electronic
