/*
 * Reads a Roman numeral from the words around it. parse first tries an article, numeral and noun,
 * where the article sets the gender of the ordinal. Otherwise it splits at the first space and
 * lets the leading word decide: "siglo" and capitalized names go through regnal, the other
 * keywords take a cardinal, and listed sentence openers are refused. The leading word is put back
 * as it was written.
 */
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
// Compared with the word as written, so only these capitalized spellings match. Without them "El"
// would pass as a name and "El V" would become "El quinto".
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

constexpr std::string_view kSpanishMasculineArticles[] = {"El", "el", "Del", "del", "Al", "al"};
constexpr std::string_view kSpanishFeminineArticles[] = {"La", "la"};

// "El XV Congreso", "la III Edición": an ordinal between an article and a
// capitalized noun, agreeing with the article. Only I, V and X in two
// letters or more: "la V" and "el CD" are words.
RuleResult betweenArticleAndNoun(std::string_view trimmed) {
  const std::vector<std::string_view> words = text_routines::split_white_space(trimmed);
  if (words.size() != 3 || words[1].size() < 2 || !roman_rules::is_capitalized_name(words[2])) return std::nullopt;
  if (words[1].find_first_not_of("IVX") != std::string_view::npos) return std::nullopt;
  const bool masculine = listed(kSpanishMasculineArticles, words[0]);
  if (!masculine && !listed(kSpanishFeminineArticles, words[0])) return std::nullopt;
  const std::optional<int> value = roman_rules::roman_value(words[1]);
  if (!value) return std::nullopt;
  const RuleResult ordinal = ordinal::parse(std::to_string(*value) + (masculine ? "o" : "a"));
  if (!ordinal) return std::nullopt;
  return std::string(words[0]) + " " + *ordinal + " " + std::string(words[2]);
}

}  // namespace

std::span<const std::string_view> masculine_articles() { return kSpanishMasculineArticles; }
std::span<const std::string_view> feminine_articles() { return kSpanishFeminineArticles; }

std::span<const std::string_view> keywords() { return kSpanishRomanKeywords; }
std::span<const std::string_view> non_names() { return kSpanishNonNames; }

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  if (RuleResult agreed = betweenArticleAndNoun(trimmed)) return agreed;
  const std::size_t space = trimmed.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view word = trimmed.substr(0, space);
  const std::optional<int> value = roman_rules::roman_value(trimmed.substr(space + 1));
  if (!value) return std::nullopt;
  // Lowered only for the comparison, so "Tomo IV" is found among the keywords and still starts
  // with "Tomo" in the result.
  const std::string lowered = text_routines::unicode_lower(word);
  // "siglo" is in the keyword list as well, so it has to be tested first; otherwise "siglo V"
  // would be "siglo cinco" instead of "siglo quinto".
  if (lowered == "siglo") return std::string(word) + " " + regnal(*value);
  // Comes before the name test because a capitalized keyword may look like a name: "Tomo IV" is
  // "Tomo cuatro", not "Tomo cuarto".
  if (listed(kSpanishRomanKeywords, lowered)) return std::string(word) + " " + number_to_words(*value);
  if (!roman_rules::is_capitalized_name(word) || listed(kSpanishNonNames, word)) return std::nullopt;
  return std::string(word) + " " + regnal(*value);
}

}  // namespace oskeline::tn::es::roman
