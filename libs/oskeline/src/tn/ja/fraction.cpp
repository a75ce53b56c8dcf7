/*
 * Provides the Japanese word order for fractions as two functions that `read_fraction` receives
 * through `kJapaneseFraction`. `parse` and `language` share that constant.
 */
#include "libs/oskeline/src/tn/ja/fraction.h"

#include "libs/oskeline/src/tn/ja/number_words.h"

namespace oskeline::tn::ja::fraction {

namespace {

using fraction_rules::Fraction;

// The denominator first: "san bun no ichi" (three parts, one of them).
std::string japaneseFraction(Fraction f) {
  return number_to_words(f.denominator) + " bun no " + number_to_words(f.numerator);
}

// The whole number comes first, joined by "to": 2 and 1/3 give "ni to san bun no ichi".
std::string japaneseMixed(std::int64_t whole, Fraction f) { return number_to_words(whole) + " to " + japaneseFraction(f); }

constexpr fraction_rules::FractionLanguage kJapaneseFraction{japaneseFraction, japaneseMixed};

}  // namespace

const fraction_rules::FractionLanguage& language() { return kJapaneseFraction; }

RuleResult parse(std::string_view text) { return fraction_rules::read_fraction(text, kJapaneseFraction); }

}  // namespace oskeline::tn::ja::fraction
