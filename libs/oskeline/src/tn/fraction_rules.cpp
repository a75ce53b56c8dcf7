/*
 * Recognizes written fractions for the languages and leaves the wording to the callbacks in
 * FractionLanguage. The text is first sorted into a plain fraction or a whole number followed by
 * one, and then its numbers are checked. Text outside the accepted ranges gives no result, and the
 * callbacks are not called.
 */
#include "libs/oskeline/src/tn/fraction_rules.h"

#include "libs/oskeline/src/text_routines.h"

namespace oskeline::tn::fraction_rules {

namespace {

// One to `most` ASCII digits, the first no zero.
std::optional<std::int64_t> plainCount(std::string_view text, std::size_t most) {
  // Refusing a first zero also rules out the number zero, so an accepted count is at least 1.
  if (text.empty() || text.size() > most || text.front() == '0' || !text_routines::all_ascii_digits(text)) {
    return std::nullopt;
  }
  return text_routines::parse_i64(text);
}

}  // namespace

std::optional<Fraction> read_fraction_numbers(std::string_view text) {
  const auto slash = text_routines::split_at_first(text, U'/');
  if (!slash) return std::nullopt;
  std::string_view top = slash->first;
  std::string_view bottom = slash->second;
  // One space is allowed on each side of the slash; a second one stays in the text and fails the
  // digit check.
  if (top.ends_with(' ')) top.remove_suffix(1);
  if (bottom.starts_with(' ')) bottom.remove_prefix(1);
  const std::optional<std::int64_t> numerator = plainCount(top, 2);
  const std::optional<std::int64_t> denominator = plainCount(bottom, 3);
  // Three digits are let through below for the sake of 100, the highest denominator; 1/101 is
  // declined here, as is 3/1.
  if (!numerator || !denominator || *denominator < 2 || *denominator > 100) return std::nullopt;
  // "24/7" says "all the time", not a fraction.
  if (*numerator == 24 && *denominator == 7) return std::nullopt;
  return Fraction{*numerator, *denominator};
}

RuleResult read_fraction(std::string_view text, const FractionLanguage& language) {
  const std::string_view trimmed = text_routines::trim(text);
  const std::size_t slash = trimmed.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::size_t space = trimmed.find(' ');
  // A space that is not next to the slash parts a whole number from the fraction.
  if (space != std::string_view::npos && space + 1 != slash && space != slash + 1) {
    const std::optional<std::int64_t> whole = plainCount(trimmed.substr(0, space), 3);
    // The rest may have its own spaces around the slash, so "2 1 / 2" is read as well.
    const std::optional<Fraction> fraction = read_fraction_numbers(trimmed.substr(space + 1));
    if (!whole || !fraction) return std::nullopt;
    return language.mixed(*whole, *fraction);
  }
  const std::optional<Fraction> fraction = read_fraction_numbers(trimmed);
  if (!fraction) return std::nullopt;
  return language.fraction(*fraction);
}

}  // namespace oskeline::tn::fraction_rules
