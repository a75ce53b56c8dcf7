/*
 * Reads French cardinals through the shared number readers, and separately reads a count with a
 * feminine noun so that a final "un" agrees. parse does not try the noun form, so a caller wanting
 * it must call with_feminine_noun.
 */
#include "libs/oskeline/src/tn/fr/cardinal.h"

#include "libs/oskeline/src/tn/fr/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"
#include "libs/oskeline/src/text_routines.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace oskeline::tn::fr::cardinal {

namespace {

constexpr number_rules::CardinalLanguage kFrenchCardinal{U" ,.\u00A0", "moins ", number_to_words, false, spell_digits};

// Matched exactly, so singular and plural each need an entry.
constexpr std::string_view kFeminineNouns[] = {"heure", "heures", "fille", "filles", "femme", "femmes", "personne", "personnes", "semaine", "semaines", "page", "pages", "minute", "minutes", "ann\u00E9e", "ann\u00E9es", "journ\u00E9e", "journ\u00E9es", "r\u00E9union", "r\u00E9unions", "entreprise", "entreprises", "question", "questions", "seconde", "secondes", "nuit", "nuits", "voiture", "voitures", "fois"};

// "un" and every count ending in it ("vingt et un") agree.
std::string feminine(std::string words) {
  if (words == "un" || words.ends_with(" un") || words.ends_with("-un")) return words + "e";
  return words;
}

}  // namespace

std::span<const std::string_view> feminine_nouns() { return kFeminineNouns; }

RuleResult with_feminine_noun(std::string_view text) {
  const std::size_t space = text.find(' ');
  // The space may stand at index 9 at most, which limits the count to nine digits.
  if (space == std::string_view::npos || space == 0 || space > 9) return std::nullopt;
  const std::string_view count = text.substr(0, space);
  const std::string_view noun = text.substr(space + 1);
  // A lone "0" is accepted, but "01 page" is refused.
  if (!text_routines::all_ascii_digits(count) || (count.size() > 1 && count[0] == '0')) return std::nullopt;
  if (std::find(std::begin(kFeminineNouns), std::end(kFeminineNouns), noun) == std::end(kFeminineNouns)) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> value = text_routines::parse_i64(count);
  if (!value) return std::nullopt;
  return feminine(number_to_words(*value)) + " " + std::string(noun);
}

const number_rules::CardinalLanguage& language() { return kFrenchCardinal; }

// The first reader that succeeds wins, so the lettered forms are tried only when the plain number
// is refused.
RuleResult parse(std::string_view text) {
  if (RuleResult number = number_rules::read_cardinal(text, kFrenchCardinal)) return number;
  if (RuleResult number = number_rules::read_lettered_number(text, kFrenchCardinal)) return number;
  return number_rules::read_letter_prefixed_number(text, kFrenchCardinal);
}

}  // namespace oskeline::tn::fr::cardinal
