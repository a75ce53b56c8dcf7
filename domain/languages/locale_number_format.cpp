/*
 * Formats integers and decimals as UTF-8 text through ICU's number formatter, with grouping off.
 * Both entry points turn the identifier into an ICU locale first. They differ when ICU fails: the
 * integer falls back to plain digits, the decimal gives an empty text.
 */
#include "domain/languages/locale_number_format.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <cmath>

namespace korvello {
namespace {

icu::Locale makeLocale(const std::string& localeID) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(localeID, status);
  // A name with underscores such as "en_US_POSIX" is not a well-formed language tag and is read
  // here as an ICU locale name.
  if (U_FAILURE(status)) return icu::Locale::createFromName(localeID.c_str());
  return locale;
}

std::string format(const icu::number::LocalizedNumberFormatter& formatter, double value) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
  std::string out;
  // ICU calls do nothing once status holds a failure, so one check covers both the formatting and
  // the conversion.
  if (U_FAILURE(status)) return out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string formatIntegerWithoutGrouping(const std::string& localeID, std::int64_t value) {
  auto formatter = icu::number::NumberFormatter::withLocale(makeLocale(localeID))
                       .grouping(UNUM_GROUPING_OFF)
                       .precision(icu::number::Precision::integer());
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = formatter.formatInt(value, status).toString(status);
  std::string out;
  if (U_FAILURE(status)) return std::to_string(value);
  text.toUTF8String(out);
  return out;
}

std::string formatDecimalWithoutGrouping(const std::string& localeID, double value, int fractionDigits) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The fixed fraction pads as well as rounds: with two digits in English, 1.5 gives "1.50" and
  // 0.125 gives "0.12".
  auto formatter = icu::number::NumberFormatter::withLocale(makeLocale(localeID))
                       .grouping(UNUM_GROUPING_OFF)
                       .precision(icu::number::Precision::fixedFraction(fractionDigits));
  return format(formatter, value);
}

}  // namespace korvello
