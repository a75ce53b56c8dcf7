/*
 * Reads digits followed by an ordinal mark, such as "3.º" or "15a", as Spanish words. parse finds
 * the suffix, which settles the gender, then takes the word from a table up to 20 and from
 * number_to_words above that. Text with a space goes to beforeNoun, which calls parse again on the
 * part before the space; that part holds no space, so the recursion ends after one step.
 */
#include "libs/oskeline/src/tn/es/ordinal.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/es/number_words.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace oskeline::tn::es::ordinal {

namespace {

struct SpanishOrdinalSuffix {
  std::string_view suffix;
  bool feminine;
  // When this is set and the rest is not digits, parse goes on to the next row; when it is not
  // set, a matching suffix with no digits before it refuses the whole text.
  bool digitsBefore;  // taken only when everything before it is digits
};

// The ordinal indicators "º" and "ª" and the letters written for them.
constexpr SpanishOrdinalSuffix kSpanishOrdinalSuffixes[] = {
    {".\u00BA", false, false}, {".\u00AA", true, false}, {"\u00BA", false, true}, {"\u00AA", true, true},
    {".a", true, false}, {".as", true, false}, {".o", false, false}, {".os", false, false}, {".er", false, false},
    {"er", false, true}, {"os", false, true},  {"as", true, true},   {"a", true, true},     {"o", false, true},
};

// Indexed by the value, 1 to 20. Place 0 is only a filler, and parse refuses zero before it can
// look there. The feminine table must keep the same length and order.
constexpr std::array<std::string_view, 21> kSpanishMasculineOrdinals = {
    "",           "primero",       "segundo",       "tercero",       "cuarto",      "quinto",      "sexto",
    "septimo",    "octavo",        "noveno",        "decimo",        "undecimo",    "duodecimo",   "decimotercero",
    "decimocuarto", "decimoquinto", "decimosexto", "decimoseptimo", "decimoctavo", "decimonoveno", "vigesimo"};
constexpr std::array<std::string_view, 21> kSpanishFeminineOrdinals = {
    "",           "primera",       "segunda",       "tercera",       "cuarta",      "quinta",      "sexta",
    "septima",    "octava",        "novena",        "decima",        "undecima",    "duodecima",   "decimotercera",
    "decimocuarta", "decimoquinta", "decimosexta", "decimoseptima", "decimoctava", "decimonovena", "vigesima"};

// Before a masculine noun "primero" and "tercero" lose their "o": "el 3.º
// piso" is "el tercer piso"; before a word that is no noun they keep it.
constexpr std::string_view kSpanishNonNouns[] = {
    "de",     "del",   "y",    "e",       "o",        "u",           "en",          "a",         "al",
    "que",    "con",   "por",  "para",    "se",       "es",          "fue",         "era",       "son",
    "no",     "ayer",  "hoy",  "ahora",   "antes",    "despues",     "despu\u00E9s", "aqui",      "aqu\u00ED",
    "alli",   "all\u00ED", "tambien", "tambi\u00E9n", "ma\u00F1ana", "manana"};

// Expects trimmed text with a space in it. The word after the first space must begin with a plain
// lowercase letter and be the last one, so "3.º Piso" and "3.º piso alto" are refused.
RuleResult beforeNoun(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view word = text.substr(space + 1);
  // One word of its own: a mark after it ("piso.") leaves it to a shorter span.
  if (word.empty() || word.front() < 'a' || word.front() > 'z' ||
      word.find_first_of(" !\"(),.:;?[]`{}") != std::string_view::npos ||
      std::find(std::begin(kSpanishNonNouns), std::end(kSpanishNonNouns), word) != std::end(kSpanishNonNouns)) {
    return std::nullopt;
  }
  const RuleResult ordinal = parse(text.substr(0, space));
  // An empty result differs from both words as well, so this one test also covers a failed parse
  // and makes the dereference below valid. Feminine forms such as "primera" stop here too.
  if (ordinal != "primero" && ordinal != "tercero") return std::nullopt;
  return ordinal->substr(0, ordinal->size() - 1) + " " + std::string(word);
}

}  // namespace

std::span<const std::string_view> non_nouns() { return kSpanishNonNouns; }

RuleResult parse(std::string_view text) {
  text = text_routines::trim(text);
  // The shortest form is one digit and one letter, as in "1o".
  if (text.size() < 2) return std::nullopt;
  if (text.find(' ') != std::string_view::npos) return beforeNoun(text);
  for (const SpanishOrdinalSuffix& suffix : kSpanishOrdinalSuffixes) {
    if (!text.ends_with(suffix.suffix)) continue;
    const std::string_view digits = text.substr(0, text.size() - suffix.suffix.size());
    if (suffix.digitsBefore && !text_routines::all_ascii_digits(digits)) continue;
    // The empty test refuses a suffix standing alone, such as "er", which is long enough to pass
    // the length check.
    if (digits.empty() || !text_routines::all_ascii_digits(digits)) return std::nullopt;
    const std::optional<std::int64_t> value = text_routines::parse_i64(digits);
    if (!value || *value == 0) return std::nullopt;
    // Both tables end at 20. Above it the cardinal is spoken whatever the suffix, so "25.º" and
    // "25.ª" both give "veinticinco".
    if (*value <= 20) {
      return std::string(suffix.feminine ? kSpanishFeminineOrdinals[static_cast<std::size_t>(*value)]
                                         : kSpanishMasculineOrdinals[static_cast<std::size_t>(*value)]);
    }
    return number_to_words(*value);
  }
  return std::nullopt;
}

}  // namespace oskeline::tn::es::ordinal
