#include "libs/oskeline/src/tn/en/roman.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/en/number_words.h"
#include "libs/oskeline/src/tn/en/ordinal.h"

#include <cstdint>

namespace oskeline::tn::en::roman {

namespace {

// Words that number what they name, read with a cardinal ("World War II" is
// "World War two"); after any other name the numeral is a regnal ordinal.
constexpr std::string_view kEnglishRomanKeywords[] = {"part",  "class", "chapter", "article", "section",
                                                      "paragraph", "war", "phase", "episode", "volume",
                                                      "act",   "scene", "type"};

std::int64_t romanLetterValue(char c) {
  switch (c) {
    case 'I': case 'i': return 1;
    case 'V': case 'v': return 5;
    case 'X': case 'x': return 10;
    case 'L': case 'l': return 50;
    case 'C': case 'c': return 100;
    case 'D': case 'd': return 500;
    case 'M': case 'm': return 1000;
    default: return 0;
  }
}

bool isRomanName(std::string_view word) {
  if (word.size() < 2 || word[0] < 'A' || word[0] > 'Z') return false;
  for (const char c : word.substr(1)) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

}  // namespace

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  const std::size_t space = trimmed.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view word = trimmed.substr(0, space);
  const std::string_view numeral = text_routines::trim(trimmed.substr(space + 1));
  if (numeral.empty()) return std::nullopt;

  // Read from the last letter: a letter below the largest met so far subtracts.
  // The sum stays far inside 64 bits for any text that fits in memory.
  std::int64_t value = 0;
  std::int64_t largest = 0;
  for (auto letter = numeral.rbegin(); letter != numeral.rend(); ++letter) {
    const std::int64_t letterValue = romanLetterValue(*letter);
    if (letterValue == 0) return std::nullopt;
    if (letterValue < largest) {
      value -= letterValue;
    } else {
      value += letterValue;
      largest = letterValue;
    }
  }

  const std::string lowered = text_routines::unicode_lower(word);
  for (const std::string_view keyword : kEnglishRomanKeywords) {
    if (keyword == lowered) return std::string(word) + " " + number_to_words(value);
  }
  // A regnal number takes the article a listener hears: "Henry the eighth".
  if (numeral.size() > 1 && isRomanName(word)) return std::string(word) + " the " + ordinal::ordinal_words(value);
  return std::nullopt;
}

}  // namespace oskeline::tn::en::roman
