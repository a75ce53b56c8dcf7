/*
 * Words German fractions and mixed numbers. The shared reader does the parsing and gets two
 * functions through the language record, one for a plain fraction and one for a whole number with
 * a fraction.
 */
#include "libs/oskeline/src/tn/de/fraction.h"

#include "libs/oskeline/src/tn/de/number_words.h"

namespace oskeline::tn::de::fraction {

namespace {

using fraction_rules::Fraction;

// "drittel", "viertel", "siebtel", "zwanzigstel", "hundertstel".
std::string denominatorWords(std::int64_t denominator) {
  // These are irregular: the general rule would give "dreitel", "siebentel" and "einhundertstel".
  switch (denominator) {
    case 3: return "drittel";
    case 7: return "siebtel";
    case 100: return "hundertstel";
    default: break;
  }
  return number_to_words(denominator) + (denominator < 20 ? "tel" : "stel");
}

std::string countWords(std::int64_t value) { return value == 1 ? "ein" : number_to_words(value); }

std::string germanFraction(Fraction f) {
  // Halves have no "tel" form: 1/2 is "einhalb" and 3/2 is "drei halbe".
  if (f.denominator == 2) return f.numerator == 1 ? "einhalb" : number_to_words(f.numerator) + " halbe";
  return countWords(f.numerator) + " " + denominatorWords(f.denominator);
}

// "eineinhalb", "zweieinhalb"; other fractions after "und".
std::string germanMixed(std::int64_t whole, Fraction f) {
  if (f.numerator == 1 && f.denominator == 2) {
    std::string words = number_to_words(whole);
    // The "s" of "eins" is lost inside the compound: 1 1/2 goes from "eins" to "ein" and becomes
    // "eineinhalb".
    if (words.ends_with("eins")) words.pop_back();
    return words + "einhalb";
  }
  return number_to_words(whole) + " und " + germanFraction(f);
}

constexpr fraction_rules::FractionLanguage kGermanFraction{germanFraction, germanMixed};

}  // namespace

const fraction_rules::FractionLanguage& language() { return kGermanFraction; }

RuleResult parse(std::string_view text) { return fraction_rules::read_fraction(text, kGermanFraction); }

}  // namespace oskeline::tn::de::fraction
