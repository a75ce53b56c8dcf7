// The money procedure that German, Spanish, French, Hindi and Japanese
// share: a currency symbol before or after an amount ("€5", "1,50 €",
// "₹1.5 crore"), read in units and minor units or with a scale word. Each
// language hands its currencies, symbols, scale words, separator and
// templates in a record, and its own way of putting the two counts into
// words. Pure functions; any thread.
#pragma once

#include "libs/oskeline/src/rule.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace oskeline::tn::money_rules {

struct Currency {
  std::string_view major_singular;
  std::string_view major_plural;
  std::string_view minor_singular;  // empty: no minor unit
  std::string_view minor_plural;
  bool feminine = false;
};

struct CurrencySymbol {
  std::string_view symbol;
  const Currency* currency;
  // "Rs." as well as "Rs": a full stop right after the symbol is skipped.
  bool full_stop_may_follow = false;
};

enum class MoneySeparator {
  comma_else_point,  // "," when the amount holds one, else "."
  point_else_comma,  // "." when the amount holds one, else ","
  point_only,
};

// A scale word written in the language's own script, and the word read.
struct ScaleSpelling {
  std::string_view written;
  std::string_view spoken;
};

// A symbol after an amount that holds its scale ("M\u20AC": millions of euros).
struct ScaledSymbol {
  std::string_view symbol;
  std::string_view scale;  // one of the language's scale words
  const Currency* currency;
};

using UnitsToWords = std::string (*)(std::int64_t major, std::int64_t minor, const Currency& currency);

struct MoneyLanguage {
  std::span<const CurrencySymbol> trailing;  // tried first
  std::span<const CurrencySymbol> leading;   // in the order tested
  std::span<const std::string_view> scale_words;
  MoneySeparator separator;
  // An amount whose marks are all this mark (blanks aside) and group
  // thousands is whole: "1.000 €" is a thousand euros.
  char thousands_mark = '\0';
  char other_mark = '\0';
  std::string_view scaled_whole;    // number words, scale word, major plural
  std::string_view scaled_decimal;  // integer words, fraction digits, scale word, major plural
  std::string (*words)(std::int64_t value);
  std::string (*digits)(std::string_view text);
  UnitsToWords units_to_words;
  std::span<const ScaleSpelling> scale_spellings = {};  // read as their scale word
  std::span<const ScaledSymbol> scaled_trailing = {};
  // French: "de" before a currency that opens with a vowel is "d'".
  bool elide_de = false;
  // The word, with its trailing space, before an amount written with a
  // sign ("-200 €", "\u2212200 €"); empty: a sign is no amount's.
  std::string_view minus = "";
  // Empty, or the words of a whole count before a scale word where they
  // are not `words` ("un millón", "eine million").
  std::string (*scale_count)(std::int64_t value) = nullptr;
};

// The scaled templates' text before a currency's plural, elided where the
// language says so: " de " before "euros" is " d'" in French.
std::string before_scaled_currency(std::string_view before, const Currency& currency, const MoneyLanguage& language);

// Only ASCII digits, the blank, "," and ".", at least one digit, and no mark
// beside a blank.
bool amount_characters(std::string_view text);

// The amount read in the currency's units and minor units, or nothing.
RuleResult amount_to_words(std::string_view amount, const Currency& currency, const MoneyLanguage& language);

// The whole text: trailing symbol, then leading symbol with or without a
// scale word.
RuleResult read_money(std::string_view text, const MoneyLanguage& language);

}  // namespace oskeline::tn::money_rules
