#include "libs/oskeline/src/itn/fr/word.h"

#include "libs/oskeline/src/text_routines.h"

#include <array>
#include <utility>
#include <vector>

namespace oskeline::itn::fr::word {

namespace {

// The spoken name of each capital letter; "double vé" and "i grec" are two
// words and are tried before a single one ("i" alone is I).
constexpr auto LETTER_NAMES = std::to_array<std::pair<std::string_view, char>>({
    {"a", 'A'},     {"bé", 'B'},    {"cé", 'C'},   {"dé", 'D'},     {"e", 'E'},     {"effe", 'F'},
    {"gé", 'G'},    {"hache", 'H'}, {"i", 'I'},    {"ji", 'J'},     {"ka", 'K'},    {"elle", 'L'},
    {"emme", 'M'},  {"enne", 'N'},  {"o", 'O'},    {"pé", 'P'},     {"ku", 'Q'},    {"erre", 'R'},
    {"esse", 'S'},  {"té", 'T'},    {"u", 'U'},    {"vé", 'V'},     {"double vé", 'W'}, {"ixe", 'X'},
    {"i grec", 'Y'}, {"zède", 'Z'},
});

std::optional<char> frenchLetterNamed(std::string_view name) {
  for (const auto& [spoken, letter] : LETTER_NAMES) {
    if (name == spoken) return letter;
  }
  return std::nullopt;
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::vector<std::string_view> words = text_routines::split_white_space(text_routines::trim(lowered));
  if (words.size() < 2) return std::nullopt;
  std::string letters;
  for (std::size_t i = 0; i < words.size();) {
    if (i + 1 < words.size()) {
      const std::string pair = std::string(words[i]) + " " + std::string(words[i + 1]);
      if (const std::optional<char> letter = frenchLetterNamed(pair)) {
        letters += *letter;
        i += 2;
        continue;
      }
    }
    // A single word never matches a two-word name, which holds a space.
    const std::optional<char> letter = frenchLetterNamed(words[i]);
    if (!letter) return std::nullopt;
    letters += *letter;
    ++i;
  }
  return letters;
}

}  // namespace oskeline::itn::fr::word
