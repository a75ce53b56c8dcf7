/*
 * Reads written fractions through the shared fraction rules, which call back into the two
 * functions here to build the Chinese word order.
 */
#include "libs/oskeline/src/tn/zh/fraction.h"

#include "libs/oskeline/src/tn/zh/number_words.h"

namespace oskeline::tn::zh::fraction {

namespace {

using fraction_rules::Fraction;

// The denominator first: "san fen zhi yi" (one of three parts).
std::string chineseFraction(Fraction f) {
  return number_to_words(f.denominator) + " fen zhi " + number_to_words(f.numerator);
}

// The whole number leads and "you" joins it to the fraction: 2 and 1/3 is "er you san fen zhi yi".
std::string chineseMixed(std::int64_t whole, Fraction f) { return number_to_words(whole) + " you " + chineseFraction(f); }

constexpr fraction_rules::FractionLanguage kChineseFraction{chineseFraction, chineseMixed};

}  // namespace

const fraction_rules::FractionLanguage& language() { return kChineseFraction; }

RuleResult parse(std::string_view text) { return fraction_rules::read_fraction(text, kChineseFraction); }

}  // namespace oskeline::tn::zh::fraction
