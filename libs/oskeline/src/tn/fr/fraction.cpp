/*
 * Gives the shared fraction reader two French callbacks, one for a plain fraction and one for a
 * whole number with a fraction. The reader checks the text and its ranges, and the callbacks only
 * build words.
 */
#include "libs/oskeline/src/tn/fr/fraction.h"

#include "libs/oskeline/src/tn/fr/number_words.h"
#include "libs/oskeline/src/tn/fr/ordinal.h"

namespace oskeline::tn::fr::fraction {

namespace {

using fraction_rules::Fraction;

std::string frenchFraction(Fraction f) {
  const bool one = f.numerator == 1;
  std::string denominator;
  switch (f.denominator) {
    case 2: denominator = one ? "demi" : "demis"; break;
    case 3: denominator = "tiers"; break;
    case 4: denominator = one ? "quart" : "quarts"; break;
    // Other denominators are ordinals, with an s unless the numerator is 1: for 3/5, "cinq"
    // becomes "cinquieme" and the result is "trois cinquiemes".
    default: denominator = ordinal::ordinal_words(number_to_words(f.denominator)) + (one ? "" : "s"); break;
  }
  return number_to_words(f.numerator) + " " + denominator;
}

// "deux et demi", "deux et trois quarts".
std::string frenchMixed(std::int64_t whole, Fraction f) {
  // After a whole number the half drops its "un": 1/2 alone is "un demi", but 2 1/2 is "deux et
  // demi".
  const std::string fraction = f.numerator == 1 && f.denominator == 2 ? "demi" : frenchFraction(f);
  return number_to_words(whole) + " et " + fraction;
}

constexpr fraction_rules::FractionLanguage kFrenchFraction{frenchFraction, frenchMixed};

}  // namespace

const fraction_rules::FractionLanguage& language() { return kFrenchFraction; }

RuleResult parse(std::string_view text) { return fraction_rules::read_fraction(text, kFrenchFraction); }

}  // namespace oskeline::tn::fr::fraction
