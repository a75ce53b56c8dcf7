/*
 * Reads a French fraction, with or without a whole part, and writes it as "3/4" or "2 3/4". The
 * last word gives the denominator and the words before it the numerator, while a part before " et
 * " is read as a whole number. If either side of " et " fails, the whole text is tried once more
 * as a simple fraction.
 */
#include "libs/oskeline/src/itn/fr/fraction.h"

#include "libs/oskeline/src/itn/fr/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

namespace oskeline::itn::fr::fraction {

namespace {

using FrenchDenominator = std::pair<std::string_view, int>;

// Compared with the whole last word.
constexpr auto kFrenchWholeDenominators = std::to_array<FrenchDenominator>(
    {{"demi", 2}, {"demis", 2}, {"tiers", 3}, {"quart", 4}, {"quarts", 4}});
// Compared after one final "s" is removed; there is no "deuxième",
// "troisième" or "millième" among them.
constexpr auto kFrenchOrdinalDenominators = std::to_array<FrenchDenominator>({
    {"quatrième", 4},         {"cinquième", 5},          {"sixième", 6},         {"septième", 7},
    {"huitième", 8},          {"neuvième", 9},           {"dixième", 10},        {"onzième", 11},
    {"douzième", 12},         {"treizième", 13},         {"quatorzième", 14},    {"quinzième", 15},
    {"seizième", 16},         {"dix-septième", 17},      {"dix-huitième", 18},   {"dix-neuvième", 19},
    {"vingtième", 20},        {"trentième", 30},         {"quarantième", 40},    {"cinquantième", 50},
    {"soixantième", 60},      {"soixante-dixième", 70},  {"quatre-vingtième", 80}, {"quatre-vingt-dixième", 90},
    {"centième", 100},
});

// The whole words are tried before the plural "s" is cut, since "tiers" would otherwise become
// "tier" and match nothing. "huitièmes" fails the first table, loses its "s" and gives 8.
std::optional<int> frenchDenominator(std::string_view word) {
  for (const auto& [spoken, value] : kFrenchWholeDenominators) {
    if (word == spoken) return value;
  }
  if (word.ends_with('s')) word.remove_suffix(1);
  for (const auto& [spoken, value] : kFrenchOrdinalDenominators) {
    if (word == spoken) return value;
  }
  return std::nullopt;
}

// "un" and "une" are 1 here as everywhere; the rest goes to the reader.
std::optional<__int128> readFrenchCount(std::string_view text) {
  if (text == "un" || text == "une") return 1;
  return cardinal::words_to_number(text);
}

// "trois quarts" gives "3/4".
std::optional<std::string> parse_fraction(std::string_view text) {
  text = text_routines::trim(text);
  if (text == "demi") return "1/2";
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  // A lone word other than "demi" has no numerator, so "cinquième" is declined and stays free for
  // the ordinal rule.
  if (words.size() < 2) return std::nullopt;
  const std::optional<int> denominator = frenchDenominator(words.back());
  if (!denominator) return std::nullopt;
  const std::vector<std::string_view> numeratorWords(words.begin(), words.end() - 1);
  const std::optional<__int128> numerator = readFrenchCount(text_routines::join_words(numeratorWords));
  if (!numerator) return std::nullopt;
  // The fraction is not reduced: "deux quarts" gives "2/4".
  return fmt::format("{}/{}", *numerator, *denominator);
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = text_routines::trim(lowered);
  if (const std::size_t et = text.find(" et "); et != std::string_view::npos) {
    // The first " et " separates the whole part ("vingt et un tiers" is 20 1/3).
    const std::optional<__int128> whole = readFrenchCount(text_routines::trim(text.substr(0, et)));
    // The offset 4 is the length of " et ". For "deux et demi" the rest is "demi", which gives
    // "1/2" and so "2 1/2" in all.
    const std::optional<std::string> fraction = parse_fraction(text.substr(et + 4));
    if (whole && fraction) return fmt::format("{} {}", *whole, *fraction);
  }
  return parse_fraction(text);
}

}  // namespace oskeline::itn::fr::fraction
