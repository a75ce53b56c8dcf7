#include "libs/oskeline/src/tn/hi/fraction.h"

#include "libs/oskeline/src/tn/hi/number_words.h"

namespace oskeline::tn::hi::fraction {

namespace {

using fraction_rules::Fraction;

// The halves, quarters and thirds have words of their own; any other
// fraction is its numerator "bata" its denominator.
std::string hindiFraction(Fraction f) {
  if (f.denominator == 2 && f.numerator == 1) return "aadha";
  if (f.denominator == 4 && (f.numerator == 1 || f.numerator == 3)) return number_to_words(f.numerator) + " chauthai";
  if (f.denominator == 3 && f.numerator <= 2) return number_to_words(f.numerator) + " tihaai";
  return number_to_words(f.numerator) + " bata " + number_to_words(f.denominator);
}

// "dedh", "dhaai", "saadhe teen", "sawa do", "paune teen" (three quarters
// short of the next whole).
std::string hindiMixed(std::int64_t whole, Fraction f) {
  if (f.denominator == 2 && f.numerator == 1) {
    if (whole == 1) return "dedh";
    if (whole == 2) return "dhaai";
    return "saadhe " + number_to_words(whole);
  }
  if (f.denominator == 4 && f.numerator == 1) return "sawa " + number_to_words(whole);
  if (f.denominator == 4 && f.numerator == 3) return "paune " + number_to_words(whole + 1);
  return number_to_words(whole) + " aur " + hindiFraction(f);
}

constexpr fraction_rules::FractionLanguage kHindiFraction{hindiFraction, hindiMixed};

}  // namespace

const fraction_rules::FractionLanguage& language() { return kHindiFraction; }

RuleResult parse(std::string_view text) { return fraction_rules::read_fraction(text, kHindiFraction); }

}  // namespace oskeline::tn::hi::fraction
