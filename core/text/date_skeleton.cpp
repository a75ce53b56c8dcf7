/*
 * Formats dates by asking ICU for the locale's pattern for a skeleton and keeping the resulting
 * formatter per thread, skeleton and locale.
 */
#include "core/text/date_skeleton.h"

#include <map>
#include <memory>
#include <utility>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

namespace korvello {

namespace {

std::unique_ptr<icu::SimpleDateFormat> makeFormatter(std::string_view skeleton, const std::string& localeID) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale(localeID.c_str());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return nullptr;
  // The skeleton only names fields; the pattern adds order and separators, so "ddMMyyyy" prints
  // 05.03.2025 for de_DE and 03/05/2025 for en_US.
  icu::UnicodeString pattern = generator->getBestPattern(
      icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<int32_t>(skeleton.size()))), status);
  if (U_FAILURE(status)) return nullptr;
  auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) return nullptr;
  return formatter;
}

}  // namespace

std::string formatDateWithSkeleton(Date date, std::string_view skeleton, const std::string& localeID) {
  // Making a formatter costs far more than using one: a list repaints many dates.
  thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<icu::SimpleDateFormat>> cache;
  // A new key starts with a null formatter. If making one fails, the null stays, the caller gets
  // an empty string, and the next call tries again.
  auto& formatter = cache[{std::string(skeleton), localeID}];
  if (!formatter) formatter = makeFormatter(skeleton, localeID);
  if (!formatter) return {};
  icu::UnicodeString text;
  // UDate counts milliseconds as a double, so any finer part of the date is cut off.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  formatter->format(static_cast<UDate>(millis), text);
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

}  // namespace korvello
