/*
 * Matches symbol names against a list of words and turns the words of a decimal amount into
 * digits. amount_shape sorts an amount first, and decimal_amount relies on its answer: it takes
 * for granted that a दशमलव is there with digit words behind it.
 */
#include "libs/oskeline/src/itn/hi/amounts.h"

#include <algorithm>

namespace oskeline::itn::hi::amounts {

namespace {

constexpr std::string_view kHindiDecimalPoint = "दशमलव";

bool isHindiDigitWord(std::string_view word) {
  const auto value = cardinal::word_to_value(word);
  return value && *value < 10;
}

}  // namespace

std::optional<std::size_t> match_name(cardinal::Words words, std::size_t at, std::string_view name) {
  // Entries with fewer than four names leave empty slots in the array, and those match nothing.
  if (name.empty()) return std::nullopt;
  std::size_t count = 0;
  std::size_t position = 0;
  while (true) {
    const std::size_t space = name.find(' ', position);
    const std::string_view part = name.substr(position, space == std::string_view::npos ? name.npos : space - position);
    if (at + count >= words.size() || words[at + count] != part) return std::nullopt;
    ++count;
    if (space == std::string_view::npos) return count;
    position = space + 1;
  }
}

// The set holds views into the table's text, which must outlive it.
std::unordered_set<std::string_view> first_words(std::span<const NamedSymbol> table) {
  std::unordered_set<std::string_view> firsts;
  for (const NamedSymbol& entry : table) {
    for (const std::string_view name : entry.names) {
      if (!name.empty()) firsts.insert(name.substr(0, name.find(' ')));
    }
  }
  return firsts;
}

// An empty amount comes out as number_words, since all_of holds for an empty range.
AmountShape amount_shape(cardinal::Words amount) {
  const auto point = std::find(amount.begin(), amount.end(), kHindiDecimalPoint);
  if (point == amount.end()) {
    return std::all_of(amount.begin(), amount.end(), cardinal::is_number_ish) ? AmountShape::number_words
                                                                                : AmountShape::not_an_amount;
  }
  if (point == amount.begin() || point + 1 == amount.end()) return AmountShape::not_an_amount;
  if (!std::all_of(amount.begin(), point, cardinal::is_number_ish)) return AmountShape::not_an_amount;
  // A second दशमलव is no digit word and fails here, as does a number above nine.
  if (!std::all_of(point + 1, amount.end(), isHindiDigitWord)) return AmountShape::not_an_amount;
  return AmountShape::decimal;
}

// Call it only for AmountShape::decimal: without a दशमलव the subspan would start past the end.
std::optional<std::string> decimal_amount(cardinal::Words amount) {
  const auto point = static_cast<std::size_t>(std::find(amount.begin(), amount.end(), kHindiDecimalPoint) - amount.begin());
  const auto integer = cardinal::words_to_number(amount.first(point));
  if (!integer) return std::nullopt;
  std::vector<int> digits;
  // Digits are written one by one, so zeros behind the point survive: "दो दशमलव शून्य पाँच" gives
  // "२.०५".
  for (const std::string_view word : amount.subspan(point + 1)) digits.push_back(static_cast<int>(*cardinal::word_to_value(word)));
  std::string written = cardinal::to_devanagari(*integer) + ".";
  cardinal::digits_to_devanagari(digits, written);
  return written;
}

}  // namespace oskeline::itn::hi::amounts
