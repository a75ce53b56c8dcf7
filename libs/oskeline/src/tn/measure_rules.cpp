/*
 * Reads the number that stands before a unit. The text loses its sign and group marks, then a test
 * for thousands grouping decides whether a remaining mark is a decimal separator. Decimals and
 * whole numbers take separate paths through the language's word functions and templates. The
 * result also tells `read_measure` whether to use the singular unit.
 */
#include "libs/oskeline/src/tn/measure_rules.h"

#include "libs/oskeline/src/tn/number_grouping.h"
#include "libs/oskeline/src/tn/spoken_template.h"

namespace oskeline::tn::measure_rules {

namespace {

// The number as written without its group marks (blanks and apostrophes);
// any other character but digits, "," and "." is no number.
std::optional<std::string> cleanMeasureNumber(std::string_view text) {
  std::string clean;
  for (std::size_t position = 0; position < text.size();) {
    // Steps by code point, because U+2019 and some blanks take several bytes in UTF-8.
    const text_routines::CodePoint c = text_routines::decode_at(text, position);
    position += c.size;
    if ((c.value >= U'0' && c.value <= U'9') || c.value == U',' || c.value == U'.') {
      clean += static_cast<char>(c.value);
    } else if (!text_routines::is_white_space(c.value) && c.value != U'\'' && c.value != U'\u2019') {
      return std::nullopt;
    }
  }
  return clean;
}

}  // namespace

std::optional<MeasureNumber> read_measure_number(std::string_view number, const MeasureLanguage& language) {
  const bool negative = number.starts_with('-');
  // The sign is taken off first, since the cleaning step would refuse "-"; blanks after it are
  // dropped too.
  if (negative) number = text_routines::trim(number.substr(1));
  std::optional<std::string> clean = cleanMeasureNumber(number);
  if (!clean || clean->empty()) return std::nullopt;
  // "1.000 km" is a thousand kilometres, not one.
  const bool grouped = language.thousands_mark != '\0' &&
                       number_grouping::marks_thousands(*clean, language.thousands_mark, language.other_mark,
                                                        language.indian_grouping);
  // With "." as the thousands mark, "1.000" becomes "1000", and `grouped` keeps it off the decimal
  // path.
  if (grouped) std::erase(*clean, language.thousands_mark);
  char separator = '.';
  // With `comma_else_point`, "2,5" splits at the comma, while "2.5" has none and splits at the
  // point.
  if (language.separator == MeasureSeparator::comma_else_point && clean->find(',') != std::string::npos) {
    separator = ',';
  }
  if (const std::size_t at = clean->find(separator); !grouped && at != std::string::npos) {
    const std::string_view integerText = std::string_view(*clean).substr(0, at);
    const std::string_view fraction = std::string_view(*clean).substr(at + 1);
    std::int64_t integer = 0;
    // Nothing before the separator counts as zero, so ".5" is read like "0.5".
    if (!integerText.empty()) {
      const std::optional<std::int64_t> value = text_routines::parse_i64(integerText);
      if (!value) return std::nullopt;
      integer = *value;
    }
    // The fraction stays text and goes to the digit speller, so the zero in "2.05" is not lost.
    const std::string fractionWords = language.digits(fraction);
    // "5, km" has no fraction to speak.
    if (fractionWords.empty()) return std::nullopt;
    // A decimal does not count as one, so "1.0" takes the plural unit.
    return MeasureNumber{
        fill_spoken_template(negative ? language.negative_decimal : language.decimal,
                             {language.words(integer), fractionWords}),
        false};
  }
  const std::optional<std::int64_t> value = text_routines::parse_i64(*clean);
  if (!value) return std::nullopt;
  std::string reading = language.words(*value);
  if (negative) reading = fill_spoken_template(language.negative_integer, {reading});
  // Runs after the minus words are added and gets the value without its sign, hence the separate
  // `negative` argument. For the same reason -1 also selects the singular unit.
  if (language.count_form) reading = language.count_form(std::move(reading), *value, negative);
  return MeasureNumber{std::move(reading), *value == 1};
}

}  // namespace oskeline::tn::measure_rules
