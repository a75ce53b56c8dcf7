#include "libs/oskeline/src/tn/de/roman.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/de/ordinal.h"
#include "libs/oskeline/src/tn/roman_rules.h"

#include <algorithm>
#include <string>

namespace oskeline::tn::de::roman {

namespace {

constexpr std::string_view kGermanRomanKeywords[] = {"Teil",  "Band",      "Kapitel", "Akt",   "Klasse",
                                                     "Typ",   "Phase",     "Staffel", "Folge", "Abschnitt",
                                                     "Artikel", "Szene",   "Stufe"};
constexpr std::string_view kGermanNonNames[] = {"Der", "Die", "Das", "Den", "Dem", "Des", "Ein", "Eine", "Einen",
                                                "Einem", "Im", "Am", "Vom", "Zum", "Zur", "Und", "Oder", "In",
                                                "An", "Auf", "Mit", "Von", "Bei", "Nach", "Ich", "Er", "Sie",
                                                "Es", "Wir", "Ihr", "Seite"};

bool listed(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// "im II. Weltkrieg", "das XIX. Jahrhundert": after an article or a
// preposition, a numeral with its full stop before a noun is an ordinal that
// agrees with the word before it.
RuleResult ordinalBeforeNoun(std::string_view word, std::string_view numeral, std::string_view noun) {
  if (ordinal::ending_after(word, false) == ordinal::Ending::none || !numeral.ends_with('.') ||
      noun.find(' ') != std::string_view::npos || !roman_rules::is_capitalized_name(noun)) {
    return std::nullopt;
  }
  numeral.remove_suffix(1);
  const std::optional<int> value = roman_rules::roman_value(numeral);
  if (!value) return std::nullopt;
  const RuleResult agreed = ordinal::parse(std::string(word) + " " + std::to_string(*value) + ".");
  if (!agreed) return std::nullopt;
  return *agreed + " " + std::string(noun);
}

}  // namespace

std::span<const std::string_view> keywords() { return kGermanRomanKeywords; }
std::span<const std::string_view> non_names() { return kGermanNonNames; }

// "Karl V.", "Benedikt XVI": a regnal number is an ordinal after "der"; a
// German ordinal numeral takes a full stop, which a numeral of one letter
// needs. "Teil II": a count.
RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  const std::size_t space = trimmed.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view word = trimmed.substr(0, space);
  std::string_view numeral = trimmed.substr(space + 1);
  if (const std::size_t gap = numeral.find(' '); gap != std::string_view::npos) {
    return ordinalBeforeNoun(word, numeral.substr(0, gap), text_routines::trim(numeral.substr(gap + 1)));
  }
  const bool stop = numeral.ends_with('.');
  if (stop) numeral.remove_suffix(1);
  const std::optional<int> value = roman_rules::roman_value(numeral);
  if (!value) return std::nullopt;
  if (listed(kGermanRomanKeywords, word)) {
    if (stop) return std::nullopt;
    return std::string(word) + " " + number_to_words(*value);
  }
  if (!roman_rules::is_capitalized_name(word) || listed(kGermanNonNames, word)) return std::nullopt;
  if (!stop && numeral.size() < 2) return std::nullopt;
  return std::string(word) + " der " + *ordinal::parse(std::to_string(*value) + ".");
}

}  // namespace oskeline::tn::de::roman
