#include "libs/oskeline/src/tn/es/fraction.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/es/number_words.h"

#include <array>

namespace oskeline::tn::es::fraction {

namespace {

using fraction_rules::Fraction;

constexpr std::array<std::string_view, 11> kSpanishDenominators = {
    "", "", "medio", "tercio", "cuarto", "quinto", "sexto", "septimo", "octavo", "noveno", "decimo"};

// "tercio", "doceavo", "treintavo", "centesimo"; the plural adds "s".
std::string denominatorWord(std::int64_t denominator) {
  if (denominator <= 10) return std::string(kSpanishDenominators[static_cast<std::size_t>(denominator)]);
  if (denominator == 100) return "centesimo";
  std::string words = number_to_words(denominator);
  if (words.ends_with("uno")) return words.substr(0, words.size() - 1) + "avo";
  if (words.ends_with('a')) words.pop_back();
  return words + "avo";
}

std::string spanishFraction(Fraction f) {
  if (f.numerator == 1) return "un " + denominatorWord(f.denominator);
  return number_to_words(f.numerator) + " " + denominatorWord(f.denominator) + "s";
}

// "dos y medio", "dos y tres cuartos".
std::string spanishMixed(std::int64_t whole, Fraction f) {
  const std::string fraction = f.numerator == 1 && f.denominator == 2 ? "medio" : spanishFraction(f);
  return number_to_words(whole) + " y " + fraction;
}

constexpr fraction_rules::FractionLanguage kSpanishFraction{spanishFraction, spanishMixed};

// "1/2 litro" is "medio litro", "1/2 hora" "media hora": a half before a
// word agrees with it.
RuleResult halfBeforeWord(std::string_view text) {
  const std::size_t space = text.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view word = text.substr(space + 1);
  // One word of its own: a mark after it ("hora.") leaves it to a shorter span.
  if (word.empty() || word.front() < 'a' || word.front() > 'z' ||
      word.find_first_of("!\"(),.:;?[]`{}") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<Fraction> half = fraction_rules::read_fraction_numbers(text_routines::trim(text.substr(0, space)));
  if (!half || half->numerator != 1 || half->denominator != 2) return std::nullopt;
  return std::string(word.ends_with('a') ? "media " : "medio ") + std::string(word);
}

}  // namespace

const fraction_rules::FractionLanguage& language() { return kSpanishFraction; }

RuleResult parse(std::string_view text) {
  const std::string_view trimmed = text_routines::trim(text);
  if (RuleResult half = halfBeforeWord(trimmed)) return half;
  return fraction_rules::read_fraction(trimmed, kSpanishFraction);
}

}  // namespace oskeline::tn::es::fraction
