/*
 * Writes spoken French ordinals as digits with raised letters, and centuries as Roman numerals.
 * parse sends text ending in " siècle" to frenchCentury and tests other text against the endings
 * in kFrenchOrdinalWords. Both paths cut the ending off with frenchNumberPart; for "ième" forms
 * stem_to_cardinal then restores the full number words, so that the cardinal rule can read them.
 * "dix-neuvième" thus passes through "dix-neuv" and "dix neuf" to 19 and "19ᵉ".
 */
#include "libs/oskeline/src/itn/fr/ordinal.h"

#include "libs/oskeline/src/itn/fr/cardinal.h"
#include "libs/oskeline/src/text_routines.h"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

namespace oskeline::itn::fr::ordinal {

namespace {

struct FrenchOrdinalWord {
  std::string_view spoken;
  std::string_view suffix;  // modifier letters written after the digits
  int number;               // 0: the number comes from the words before
};

// In the order the endings are tested; every ending is a byte test, so the
// word may be joined to what precedes it ("vingt-et-unième").
constexpr auto kFrenchOrdinalWords = std::to_array<FrenchOrdinalWord>({
    {"premiers", "\u1D49\u02B3\u02E2", 1},
    {"premier", "\u1D49\u02B3", 1},
    {"premières", "\u02B3\u1D49\u02E2", 1},
    {"première", "\u02B3\u1D49", 1},
    {"seconds", "\u1D48\u02E2", 2},
    {"second", "\u1D48", 2},
    {"secondes", "\u1D48\u1D49\u02E2", 2},
    {"seconde", "\u1D48\u1D49", 2},
    {"ièmes", "\u1D49\u02E2", 0},
    {"ième", "\u1D49", 0},
});

// The part of an ordinal before "ième" and the number word it stands for.
constexpr auto ORDINAL_STEMS = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"quatr", "quatre"},     {"cinqu", "cinq"},       {"neuv", "neuf"},       {"dix", "dix"},
    {"onz", "onze"},         {"douz", "douze"},       {"treiz", "treize"},    {"quatorz", "quatorze"},
    {"quinz", "quinze"},     {"seiz", "seize"},       {"vingt", "vingt"},     {"trent", "trente"},
    {"quarant", "quarante"}, {"cinquant", "cinquante"}, {"soixant", "soixante"}, {"sept", "sept"},
    {"huit", "huit"},        {"cent", "cent"},        {"mill", "mille"},      {"million", "million"},
    {"milliard", "milliard"},
});

// Falling order, with the subtractive pairs in their places, is what lets a greedy loop work: 9
// must meet "IX" before "V", or it would come out as "VIIII".
constexpr auto kRomanNumerals = std::to_array<std::pair<int, std::string_view>>({
    {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
    {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"},
});
// MMMCMXCIX: Roman numerals write no larger number.
constexpr __int128 kLargestRomanCentury = 3999;

// Compares whole pieces only, so a word without an entry, such as "deux" from "deuxième", comes
// back unchanged.
std::string_view frenchStemWord(std::string_view piece) {
  for (const auto& [stem, word] : ORDINAL_STEMS) {
    if (piece == stem) return word;
  }
  return piece;
}

// An ordinal stem as number words ("quatre-vingt-dix" gives "quatre vingt
// dix", "mill" gives "mille"), or nothing for an empty stem.
std::optional<std::string> stem_to_cardinal(std::string_view stem) {
  std::vector<std::string_view> pieces;
  if (stem.find('-') != std::string_view::npos) {
    // One hyphen anywhere makes hyphens the only separator. "trois mille neuf cent
    // quatre-vingt-dix-neuv" gives "trois mille neuf cent quatre", "vingt", "dix" and "neuv": the
    // first piece matches no stem and keeps its spaces, the last becomes "neuf".
    for (const std::string_view piece : text_routines::split_bounded(stem, U'-', stem.size() + 1)) {
      if (!piece.empty()) pieces.push_back(piece);
    }
  } else if (stem.find(' ') != std::string_view::npos) {
    pieces = text_routines::split_white_space(stem);
  }
  if (!pieces.empty()) {
    std::vector<std::string_view> words;
    for (const std::string_view piece : pieces) words.push_back(frenchStemWord(piece));
    return text_routines::join_words(words);
  }
  if (stem.empty()) return std::nullopt;
  return std::string(frenchStemWord(stem));
}

// The text before an ending, without trailing hyphens, trimmed.
std::string_view frenchNumberPart(std::string_view text, std::size_t endingSize) {
  // The text must be at least endingSize bytes long, or the subtraction wraps around; callers
  // check the ending first.
  std::string_view part = text.substr(0, text.size() - endingSize);
  while (!part.empty() && part.back() == '-') part.remove_suffix(1);
  return text_routines::trim(part);
}

std::optional<__int128> readFrenchStem(std::string_view stem) {
  const std::optional<std::string> words = stem_to_cardinal(stem);
  if (!words) return std::nullopt;
  return cardinal::words_to_number(*words);
}

// "dix-neuvième siècle" gives "XIXᵉ siècle".
RuleResult frenchCentury(std::string_view text) {
  // Relies on the caller having seen this ending. Sizes are taken from the literals because "è"
  // fills two bytes.
  const std::string_view ordinal = text.substr(0, text.size() - std::string_view(" siècle").size());
  if (!ordinal.ends_with("ième")) return std::nullopt;
  const std::string_view stem = frenchNumberPart(ordinal, std::string_view("ième").size());
  if (stem.empty()) return std::nullopt;
  const std::optional<__int128> value = readFrenchStem(stem);
  // The bound has to come before the loop, which adds one "M" per thousand: "trillionième" (10^18)
  // would add 10^15 letters.
  if (!value || *value > kLargestRomanCentury) return std::nullopt;
  std::string numeral;
  __int128 rest = *value;
  // For 19, "X" leaves 9 and "IX" leaves 0, so the numeral is "XIX".
  for (const auto& [amount, letters] : kRomanNumerals) {
    while (rest >= amount) {
      numeral += letters;
      rest -= amount;
    }
  }
  return numeral + "\u1D49 siècle";
}

}  // namespace

RuleResult parse(std::string_view span) {
  const std::string lowered = text_routines::unicode_lower(span);
  const std::string_view text = text_routines::trim(lowered);
  // The century answer is final. "premier siècle" gives nothing, since frenchCentury accepts only
  // "ième".
  if (text.ends_with(" siècle")) return frenchCentury(text);
  for (const FrenchOrdinalWord& word : kFrenchOrdinalWords) {
    // No ending in the table is the tail of another, so at most one row can match and returning
    // from inside the loop skips no candidate.
    if (!text.ends_with(word.spoken)) continue;
    const std::string_view numberPart = frenchNumberPart(text, word.spoken.size());
    std::optional<__int128> value;
    if (word.number == 0) {
      // "ième" alone leaves an empty stem, which stem_to_cardinal refuses.
      value = readFrenchStem(numberPart);
    } else if (numberPart.empty()) {
      value = word.number;
    } else if (numberPart == "premier" || numberPart == "première") {
      value = 1;
    } else if (numberPart == "second" || numberPart == "seconde") {
      value = 2;
    } else {
      value = cardinal::words_to_number(numberPart);
    }
    if (!value) return std::nullopt;
    return fmt::format("{}{}", *value, word.suffix);
  }
  return std::nullopt;
}

}  // namespace oskeline::itn::fr::ordinal
