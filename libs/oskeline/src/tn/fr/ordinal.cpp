/*
 * Reads digits followed by an ordinal ending, such as "3eme", and speaks them. The ending is
 * matched first, then the digits before it are parsed, and the number words are reshaped by
 * ordinal_words, which the fraction and Roman numeral rules call too. The numbers 1 and 2 have
 * forms of their own and are settled before that step.
 */
#include "libs/oskeline/src/tn/fr/ordinal.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/fr/number_words.h"

#include <cstdint>

namespace oskeline::tn::fr::ordinal {

namespace {

struct FrenchOrdinalSuffix {
  std::string_view suffix;
  // Read only for the number 1, to choose between "premiere" and "premier".
  bool feminine;
};

// Tried in this order; "ieme" only on a text of more than three bytes and
// "e" only after digits.
constexpr FrenchOrdinalSuffix kFrenchOrdinalSuffixes[] = {
    {"ere", true}, {"re", true}, {"ieme", false}, {"eme", false}, {"er", false}, {"nd", false}, {"nde", true},
    {"e", false},
};

}  // namespace

std::string ordinal_words(std::string words) {
  // The plural of "cents" and "vingts" falls before the ending ("deux centieme").
  if (words.ends_with("cents") || words.ends_with("vingts")) words.pop_back();
  // "cinq" and "neuf" are handled before the general ending because their stems change: 25 gives
  // "vingt-cinquieme" and 19 gives "dix-neuvieme".
  if (words.ends_with("cinq")) return words + "uieme";
  if (words.ends_with("neuf")) return words.substr(0, words.size() - 1) + "vieme";
  if (words.ends_with('e')) words.pop_back();
  return words + "ieme";
}

RuleResult parse(std::string_view text) {
  text = text_routines::trim(text);
  if (text.empty()) return std::nullopt;
  // The longer endings come before the shorter ones they contain. If "re" were tried before "ere",
  // "1ere" would leave "1e", which is not a number.
  for (const FrenchOrdinalSuffix& suffix : kFrenchOrdinalSuffixes) {
    if (!text.ends_with(suffix.suffix)) continue;
    if (suffix.suffix == "ieme" && text.size() <= 3) continue;
    const std::string_view digits = text.substr(0, text.size() - suffix.suffix.size());
    if (suffix.suffix == "e" && !text_routines::all_ascii_digits(digits)) continue;
    // An ending that matches after something other than digits settles the answer as none, so a
    // word like "mere" stops at "ere".
    if (digits.empty() || !text_routines::all_ascii_digits(digits)) return std::nullopt;
    const std::optional<std::int64_t> value = text_routines::parse_i64(digits);
    if (!value || *value == 0) return std::nullopt;
    if (*value == 1) return suffix.feminine ? "premiere" : "premier";
    // "2nd" and "2nde" are "second" and "seconde", while "2e" and "2eme" fall through to
    // "deuxieme".
    if (*value == 2 && suffix.suffix == "nd") return "second";
    if (*value == 2 && suffix.suffix == "nde") return "seconde";
    return ordinal_words(number_to_words(*value));
  }
  return std::nullopt;
}

}  // namespace oskeline::tn::fr::ordinal
