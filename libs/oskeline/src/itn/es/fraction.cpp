/*
 * Writes spoken Spanish fractions as "n/d", with an optional minus sign and an optional whole
 * number in front, as in "2 3/4". `parse` first lets a few everyday phrases through in words, then
 * takes off the sign, tries the mixed form around " y " and at last reads the text as one plain
 * fraction. Both readings use `read_fraction`, which takes the last word as the denominator and
 * the words before it as the numerator. Denominators come from a table or, failing that, are taken
 * apart into stem and ending.
 */
#include "libs/oskeline/src/itn/es/fraction.h"

#include "libs/oskeline/src/itn/es/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace oskeline::itn::es::fraction {

namespace {

// Entries are compared byte for byte with lowered text, so accents count: "séptimo" is found,
// "septimo" is not.
constexpr auto DENOMINATORS = std::to_array<std::pair<std::string_view, int>>({
    {"medio", 2},          {"media", 2},          {"medios", 2},          {"medias", 2},
    {"tercio", 3},         {"tercios", 3},        {"cuarto", 4},          {"cuarta", 4},
    {"cuartos", 4},        {"cuartas", 4},        {"quinto", 5},          {"quinta", 5},
    {"quintos", 5},        {"quintas", 5},        {"sexto", 6},           {"sextos", 6},
    {"séptimo", 7},        {"séptimos", 7},       {"octavo", 8},          {"octavos", 8},
    {"noveno", 9},         {"novenos", 9},        {"décimo", 10},         {"décimos", 10},
    {"onceavo", 11},       {"onceavos", 11},      {"doceavo", 12},        {"doceavos", 12},
    {"treceavo", 13},      {"treceavos", 13},     {"catorceavo", 14},     {"catorceavos", 14},
    {"quinceavo", 15},     {"quinceavos", 15},    {"dieciseisavo", 16},   {"dieciseisavos", 16},
    {"diecisieteavo", 17}, {"diecisieteavos", 17}, {"dieciochoavo", 18},  {"dieciochoavos", 18},
    {"diecinueveavo", 19}, {"diecinueveavos", 19}, {"veinteavo", 20},     {"veinteavos", 20},
    {"vigésimo", 20},      {"vigésimos", 20},     {"treintavo", 30},      {"treintavos", 30},
    {"cuarentavo", 40},    {"cuarentavos", 40},   {"cincuentavo", 50},    {"cincuentavos", 50},
});

// Endings of a denominator formed from a number ("cientounavo").
constexpr auto kSpanishFormedEndings = std::to_array<std::string_view>({"avo", "avos", "ava", "avas"});

// Stems that read as a whole denominator.
constexpr auto kSpanishFormedStems = std::to_array<std::pair<std::string_view, int>>({
    {"treintaun", 31}, {"treintaiun", 31}, {"cuarentiun", 41}, {"cientoun", 101}});

// Stems "ciento" and "cien" take one unit word after them ("cientodos" 102).
constexpr auto kSpanishHundredStems = std::to_array<std::string_view>({"ciento", "cien"});

// Phrases that stay in words.
constexpr auto kSpanishFixedFractions = std::to_array<std::string_view>({
    "medio", "media", "un medio", "una media", "un cuarto", "un tercio", "una cuarta"});

// A template over the length, so that the denominator table and the shorter stem table share one
// search.
template <std::size_t N>
std::optional<int> spanishFractionLookup(const std::array<std::pair<std::string_view, int>, N>& table,
                                         std::string_view word) {
  for (const auto& [spoken, value] : table) {
    if (spoken == word) return value;
  }
  return std::nullopt;
}

// Strips the ending and reads the stem: "treintaiunavos" leaves "treintaiun", a listed stem for
// 31, and "cientodosavos" leaves "cientodos", read as 100 + 2 = 102.
std::optional<int> spanishFormedDenominator(std::string_view word) {
  for (const std::string_view ending : kSpanishFormedEndings) {
    if (!word.ends_with(ending)) continue;
    const std::string_view stem = word.substr(0, word.size() - ending.size());
    if (const std::optional<int> whole = spanishFractionLookup(kSpanishFormedStems, stem)) return whole;
    for (const std::string_view hundred : kSpanishHundredStems) {
      if (!stem.starts_with(hundred)) continue;
      // One unit word after the hundred, as the digit words read.
      const std::optional<int> unit = cardinal::word_to_digit(stem.substr(hundred.size()));
      // Zero is refused, so a hundred stem followed by "cero" is no denominator. When "ciento"
      // finds no unit, the loop still tries the shorter "cien".
      if (unit && *unit > 0) return 100 + *unit;
    }
    // No word can end in two of the endings, as none of them is the tail of another, so the
    // remaining ones need no try.
    return std::nullopt;
  }
  return std::nullopt;
}

// The table goes first: "octavo" also ends in "avo", but its stem "oct" is no number, so only the
// table can give 8.
std::optional<int> spanishDenominator(std::string_view word) {
  if (const std::optional<int> listed = spanishFractionLookup(DENOMINATORS, word)) return listed;
  return spanishFormedDenominator(word);
}

// "<numerator words> <denominator>" as "n/d".
std::optional<std::string> read_fraction(std::string_view text) {
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  // A denominator alone is no fraction here; at least one numerator word is required, which also
  // keeps the range below from being empty.
  if (words.size() < 2) return std::nullopt;
  const std::optional<int> denominator = spanishDenominator(words.back());
  if (!denominator) return std::nullopt;
  const std::string numeratorWords = text_routines::join_words(std::vector(words.begin(), words.end() - 1));
  std::optional<__int128> numerator;
  // The forms of one are settled here without the number reader, so "una quinta" gives "1/5".
  if (numeratorWords == "un" || numeratorWords == "una" || numeratorWords == "uno") {
    numerator = 1;
  } else {
    numerator = cardinal::words_to_number(numeratorWords);
  }
  if (!numerator) return std::nullopt;
  return fmt::format("{}/{}", *numerator, *denominator);
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  std::string_view text = text_routines::trim(lowered);
  // Compared before the sign is removed, so "un medio" stays in words while "menos un medio" goes
  // on and becomes "-1/2". The match is returned as an answer, not as nothing, and copied because
  // `text` only views the local string.
  for (const std::string_view fixed : kSpanishFixedFractions) {
    if (text == fixed) return std::string(text);
  }
  std::string_view sign;
  if (text.size() >= 6 && text.starts_with("menos ")) {
    sign = "-";
    text.remove_prefix(6);
  }
  // Splits at the first " y ": "dos y tres cuartos" gives the whole number 2 and the fraction
  // "3/4", written "2 3/4". Both sides must be readable; otherwise the whole text goes on to the
  // plain reading below.
  if (const std::size_t joiner = text.find(" y "); joiner != std::string_view::npos) {
    const std::optional<std::string> fraction = read_fraction(text.substr(joiner + 3));
    // The whole number is read only once the right side has proved to be a fraction.
    const std::optional<__int128> whole = fraction ? cardinal::words_to_number(text.substr(0, joiner)) : std::nullopt;
    if (fraction && whole) return fmt::format("{}{} {}", sign, *whole, *fraction);
  }
  const std::optional<std::string> fraction = read_fraction(text);
  if (!fraction) return std::nullopt;
  // The sign is an empty view when no "menos" was said, so it then adds nothing.
  return fmt::format("{}{}", sign, *fraction);
}

}  // namespace oskeline::itn::es::fraction
