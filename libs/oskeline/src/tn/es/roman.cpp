#include "libs/oskeline/src/tn/es/roman.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/es/number_words.h"
#include "libs/oskeline/src/tn/es/ordinal.h"
#include "libs/oskeline/src/tn/roman_rules.h"

#include <algorithm>
#include <string>

namespace oskeline::tn::es::roman {

namespace {

// "siglo" first: a century is read as a regnal number is.
constexpr std::string_view kSpanishRomanKeywords[] = {"siglo",  "tomo",     "capitulo", "cap\u00EDtulo", "parte",
                                                      "volumen", "acto",    "libro",    "fase",          "tipo",
                                                      "articulo", "art\u00EDculo"};
constexpr std::string_view kSpanishNonNames[] = {"El",  "La",  "Los", "Las", "Un",  "Una",  "En", "De",
                                                 "Del", "Con", "Por", "Para", "Al", "Es",   "Era", "Y"};

bool listed(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Kings and centuries up to the tenth are ordinals, later ones cardinals:
// "Carlos tercero", "Alfonso trece".
std::string regnal(int value) {
  if (value <= 10) return *ordinal::parse(std::to_string(value) + "o");
  return number_to_words(value);
}

}  // namespace

std::span<const std::string_view> keywords() { return kSpanishRomanKeywords; }
std::span<const std::string_view> non_names() { return kSpanishNonNames; }

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  const std::size_t space = trimmed.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view word = trimmed.substr(0, space);
  const std::optional<int> value = roman_rules::roman_value(trimmed.substr(space + 1));
  if (!value) return std::nullopt;
  const std::string lowered = text_routines::unicode_lower(word);
  if (lowered == "siglo") return std::string(word) + " " + regnal(*value);
  if (listed(kSpanishRomanKeywords, lowered)) return std::string(word) + " " + number_to_words(*value);
  if (!roman_rules::is_capitalized_name(word) || listed(kSpanishNonNames, word)) return std::nullopt;
  return std::string(word) + " " + regnal(*value);
}

}  // namespace oskeline::tn::es::roman
