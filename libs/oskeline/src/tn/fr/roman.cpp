/*
 * Reads Roman numerals in French, either alone with an ordinal ending or after one word. The word
 * decides the reading: after a section word such as "chapitre" the numeral is a count, and after a
 * capitalized name it is a ruler's number, where 1 becomes "premier". The word is copied to the
 * output as written, and only the numeral is replaced.
 */
#include "libs/oskeline/src/tn/fr/roman.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/fr/number_words.h"
#include "libs/oskeline/src/tn/fr/ordinal.h"
#include "libs/oskeline/src/tn/roman_rules.h"

#include <algorithm>
#include <string>

namespace oskeline::tn::fr::roman {

namespace {

// Kept in lower case because they are compared with the lowered word; "scene" is listed with and
// without its accent.
constexpr std::string_view kFrenchRomanKeywords[] = {"tome",  "chapitre", "acte",    "livre", "partie",
                                                     "volume", "scene",   "sc\u00E8ne", "titre", "article",
                                                     "phase", "type"};
// Capitalized words that often open a sentence. Without this list "Le" before a numeral would be
// taken for a name. They are compared as written, case included.
constexpr std::string_view kFrenchNonNames[] = {"Le", "La", "Les", "Un",  "Une",  "Des",  "Du", "De", "Au",
                                                "Aux", "En", "Et", "Pour", "Par", "Sur", "Dans", "Il", "Elle", "On"};

bool listed(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// "XXe", "IIIème", "Ier", "Ire": an ordinal ending.
RuleResult ordinalNumeral(std::string_view text) {
  static constexpr std::pair<std::string_view, bool> kEndings[] = {
      {"\u00E8re", true}, {"\u00E8me", false}, {"eme", false}, {"er", false}, {"re", true}, {"e", false}};
  for (const auto& [ending, feminine] : kEndings) {
    if (!text.ends_with(ending)) continue;
    const std::optional<int> value = roman_rules::roman_value(text.substr(0, text.size() - ending.size()));
    if (!value) return std::nullopt;
    const bool first = ending == "er" || ending == "re" || ending == "\u00E8re";
    // The endings for first and the value 1 must go together: "Ier" is accepted, while "IIer" and
    // "Ie" are declined.
    if (first != (*value == 1)) return std::nullopt;
    if (first) return feminine ? "premiere" : "premier";
    // "XXe" leaves "XX", which is 20, so "vingt" becomes "vingtieme".
    return ordinal::ordinal_words(number_to_words(*value));
  }
  return std::nullopt;
}

}  // namespace

std::span<const std::string_view> keywords() { return kFrenchRomanKeywords; }
std::span<const std::string_view> non_names() { return kFrenchNonNames; }

// "Louis XIV" is "Louis quatorze", "Francois Ier" "Francois premier".
RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  const std::size_t space = trimmed.find(' ');
  // A numeral by itself is read only with an ordinal ending, so a bare "XIV" gives nothing.
  if (space == std::string_view::npos) return ordinalNumeral(trimmed);
  const std::string_view word = trimmed.substr(0, space);
  const std::string_view numeral = trimmed.substr(space + 1);
  const std::string lowered = text_routines::unicode_lower(word);
  // A word that cannot be a name must be a section word: "tome IV" gives "tome quatre", and "Le
  // IV" gives nothing.
  if (!roman_rules::is_capitalized_name(word) || listed(kFrenchNonNames, word)) {
    if (!listed(kFrenchRomanKeywords, lowered)) return std::nullopt;
    const std::optional<int> value = roman_rules::roman_value(numeral);
    if (!value) return std::nullopt;
    return std::string(word) + " " + number_to_words(*value);
  }
  // The ordinal is tried before the bare numeral, so the ending of "Ier" is taken off before its
  // value is read.
  if (RuleResult ordinal = ordinalNumeral(numeral)) return std::string(word) + " " + *ordinal;
  const std::optional<int> value = roman_rules::roman_value(numeral);
  if (!value) return std::nullopt;
  // Capitalized section words reach this point as well. The check keeps "Chapitre I" as "Chapitre
  // un", where the next line would say "Chapitre premier" as it does for "Louis I".
  if (listed(kFrenchRomanKeywords, lowered)) return std::string(word) + " " + number_to_words(*value);
  return std::string(word) + " " + (*value == 1 ? std::string("premier") : number_to_words(*value));
}

}  // namespace oskeline::tn::fr::roman
