/*
 * Writes spoken fractions as "N/D" and mixed numbers as "W N/D". parse takes off the sign, lets
 * read_fraction try the whole text, and only then splits off a whole part. Denominators come from
 * a fixed table or, when they span several words, from the cardinal number reader, which also
 * reads numerators and whole parts.
 */
#include "libs/oskeline/src/itn/de/fraction.h"

#include "libs/oskeline/src/itn/de/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace oskeline::itn::de::fraction {

namespace {

// The denominator words read as they stand; compounds such as
// "vierundzwanzigstel" and "tausendstel" are not among them.
constexpr auto kGermanDenominators = std::to_array<std::pair<std::string_view, std::uint64_t>>({
    {"halb", 2},          {"halbe", 2},         {"halbes", 2},         {"halber", 2},        {"halben", 2},
    {"halbem", 2},        {"drittel", 3},       {"drittels", 3},       {"viertel", 4},       {"viertels", 4},
    {"fünftel", 5},       {"fünftels", 5},      {"sechstel", 6},       {"sechstels", 6},     {"siebtel", 7},
    {"siebtels", 7},      {"achtel", 8},        {"achtels", 8},        {"neuntel", 9},       {"neuntels", 9},
    {"zehntel", 10},      {"zehntels", 10},     {"elftel", 11},        {"elftels", 11},      {"zwölftel", 12},
    {"zwölftels", 12},    {"nulltel", 0},       {"dreizehntel", 13},   {"vierzehntel", 14},  {"fünfzehntel", 15},
    {"sechzehntel", 16},  {"siebzehntel", 17},  {"achtzehntel", 18},   {"neunzehntel", 19},  {"zwanzigstel", 20},
    {"dreißigstel", 30},  {"dreissigstel", 30}, {"vierzigstel", 40},   {"fünfzigstel", 50},  {"sechzigstel", 60},
    {"siebzigstel", 70},  {"achtzigstel", 80},  {"neunzigstel", 90},   {"hundertstel", 100},
});

std::optional<std::uint64_t> denominator_value(std::string_view word) {
  for (const auto& [spoken, value] : kGermanDenominators) {
    if (word == spoken) return value;
  }
  return std::nullopt;
}

// A numerator: "null" is 0 here, which the number reader never gives.
std::optional<__int128> readGermanNumerator(std::string_view text) {
  if (text == "null") return 0;
  return cardinal::words_to_number(text);
}

// "N/D" for a fraction alone ("drei viertel", "drei zwei hundertstel").
std::optional<std::string> read_fraction(std::string_view text) {
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  if (words.empty()) return std::nullopt;
  const std::size_t count = words.size();
  // Two words do not enter the loop, because the denominator must keep at least two of its own;
  // they go on to the table below.
  if (count >= 2 && words.back().ends_with("stel")) {
    // A denominator of several words, the numerator as short as it can be.
    for (std::size_t split = 1; split + 1 < count; ++split) {
      std::vector<std::string_view> denominatorWords(words.begin() + static_cast<std::ptrdiff_t>(split), words.end());
      // Takes "stel" off so that the number reader sees a cardinal: "zwei hundertstel" becomes
      // "zwei hundert", 200. Only the view in this list is shortened, not words.
      denominatorWords.back().remove_suffix(4);
      const std::optional<__int128> denominator =
          cardinal::words_to_number(text_routines::join_words(denominatorWords));
      if (!denominator) continue;
      const std::vector<std::string_view> numeratorWords(words.begin(),
                                                         words.begin() + static_cast<std::ptrdiff_t>(split));
      const std::optional<__int128> numerator = readGermanNumerator(text_routines::join_words(numeratorWords));
      // Gives the numerator one more word. In "hundert fünf zwei hundertstel" the lone "hundert"
      // does not read, so the next split gives 105/200.
      if (!numerator) continue;
      return fmt::format("{}/{}", *numerator, *denominator);
    }
  }
  // A fixed denominator takes a numerator of one word, which may be a compound. Longer texts are
  // left to the mixed form in parse.
  if (count != 2) return std::nullopt;
  const std::optional<std::uint64_t> denominator = denominator_value(words[1]);
  if (!denominator) return std::nullopt;
  const std::optional<__int128> numerator = readGermanNumerator(words[0]);
  if (!numerator) return std::nullopt;
  return fmt::format("{}/{}", *numerator, *denominator);
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  std::string_view text = text_routines::trim(lowered);
  const char* sign = "";
  if (text.size() >= 6 && text.starts_with("minus ")) {
    sign = "-";
    text.remove_prefix(6);
  }
  // Tried before the mixed form, so "drei zwei hundertstel" is 3/200 and not 3 and 2/100.
  if (std::optional<std::string> fraction = read_fraction(text)) return sign + *fraction;
  // A mixed number: a whole part and a fraction with a fixed denominator.
  const std::vector<std::string_view> words = text_routines::split_white_space(text);
  if (words.size() <= 2 || !denominator_value(words.back())) return std::nullopt;
  // The last two words are the fraction and the rest is the whole part: "zwei drei viertel" splits
  // into 2 and 3/4.
  const std::size_t wholeCount = words.size() - 2;
  const std::optional<std::string> fraction =
      read_fraction(text_routines::join_words(std::vector<std::string_view>{words[wholeCount], words.back()}));
  if (!fraction) return std::nullopt;
  const std::vector<std::string_view> wholeWords(words.begin(),
                                                 words.begin() + static_cast<std::ptrdiff_t>(wholeCount));
  // The whole part has to read as a number above 0. In "zwei und ein halb" it is "zwei und", whose
  // trailing "und" stays in and makes the reader refuse it.
  const std::optional<__int128> whole = cardinal::words_to_number(text_routines::join_words(wholeWords));
  if (!whole) return std::nullopt;
  // One sign stands in front and covers the whole part and the fraction together.
  return fmt::format("{}{} {}", sign, *whole, *fraction);
}

}  // namespace oskeline::itn::de::fraction
