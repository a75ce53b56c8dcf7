/*
 * Finds the text for a key and writes numbers for one interface language, falling back from the
 * language's own table to English and then to the key itself. A constructed value holds its
 * language's opened table, or null when there is none, while the English table is fetched only
 * when a lookup needs it. Lookups of whole directories go through one mutex-guarded cache for the
 * main bundle; other bundles are opened anew on each request. The locale for filling a format is
 * picked by the same presence test as the text, so the two agree. Byte counts and percentages are
 * written by ICU from the language's identifier.
 */
#include "domain/settings/app_strings.h"

#include <unicode/locid.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/rbnf.h>
#include <unicode/uchar.h>

#include <cmath>
#include <map>
#include <mutex>

namespace korvello {
namespace {

// Process-wide cache of the main bundle's opened directories; only found
// directories are kept, so a missing one is looked for again next time.
struct BundleCache {
  std::mutex mutex;
  std::map<AppLanguage, std::shared_ptr<const LocalizedBundle>> bundles;  // guarded by mutex
};

// A function-local static is built on first use, and C++ makes that construction thread-safe, so
// no caller can meet an unbuilt mutex.
BundleCache& bundleCache() {
  static BundleCache cache;
  return cache;
}

// An identifier that ICU rejects gives the English locale, so number formatting still has a usable
// locale.
icu::Locale icuLocale(const std::string& identifier) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(identifier, status);
  return U_FAILURE(status) ? icu::Locale::getEnglish() : locale;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The zero of a byte count spelled out in the locale ("Zero", "Null"),
// capitalized at the start of the text.
icu::UnicodeString spelledOutZero(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat spellout(icu::URBNF_SPELLOUT, locale, status);
  icu::UnicodeString zero;
  if (U_FAILURE(status)) return icu::UnicodeString(u"0");
  spellout.format(static_cast<int32_t>(0), zero);
  if (zero.isEmpty()) return icu::UnicodeString(u"0");
  UChar32 first = zero.char32At(0);
  icu::UnicodeString capitalized;
  capitalized.append(u_totitle(first));
  // The rest starts after the first code point, which takes one UTF-16 unit or two; "zero" becomes
  // "Z" plus "ero".
  capitalized.append(zero, U16_LENGTH(first), zero.length() - U16_LENGTH(first));
  return capitalized;
}

}  // namespace

AppStrings::AppStrings(AppLanguage language, const StringBundle& bundle)
    : language_(language), bundle_(&bundle), localizedBundle_(localizedBundle(language, bundle)) {}

std::shared_ptr<const LocalizedBundle> AppStrings::openLocalizedBundle(const StringBundle& base, AppLanguage language) {
  return base.openLocalization(localizationIdentifier(language));
}

// The lock is held across the open, so two threads asking for the same language cannot both open
// it. The mutex is not recursive: opening a directory must not lead back into this method for the
// main bundle.
std::shared_ptr<const LocalizedBundle> AppStrings::localizedBundle(AppLanguage language, const StringBundle& base) {
  if (!base.isMain()) return openLocalizedBundle(base, language);
  BundleCache& cache = bundleCache();
  std::lock_guard lock(cache.mutex);
  auto found = cache.bundles.find(language);
  if (found != cache.bundles.end()) return found->second;
  auto opened = openLocalizedBundle(base, language);
  if (opened) cache.bundles.emplace(language, opened);
  return opened;
}

// Asks for the marker as the default value, so absence can be told from a real entry; any other
// value, even an empty one, counts as present.
std::optional<std::string> AppStrings::localizedText(std::string_view key, const LocalizedBundle* bundle) {
  if (bundle == nullptr) return std::nullopt;
  std::string value = bundle->localizedString(key, missingLocalizationMarker);
  if (value == missingLocalizationMarker) return std::nullopt;
  return value;
}

std::string AppStrings::text(StringKey key) const {
  const std::string_view keyString = keyText(key);
  if (localizedBundle_) {
    std::string value = localizedBundle_->localizedString(keyString, missingLocalizationMarker);
    if (value != missingLocalizationMarker) return value;
  }
  auto english = localizedBundle(AppLanguage::en, *bundle_);
  if (!english) return std::string(keyString);
  std::string value = english->localizedString(keyString, keyString);
  // An English entry that is itself the marker is as good as missing.
  return value == missingLocalizationMarker ? std::string(keyString) : value;
}

// Runs the same test as `text` on the language's own table, so a format that came from the English
// fallback is also filled by English rules.
std::string AppStrings::localeFor(StringKey key) const {
  if (localizedText(keyText(key), localizedBundle_.get())) return std::string(localizationIdentifier(language_));
  return "en";
}

std::string AppStrings::formatted(StringKey key, const std::vector<FormatArgument>& arguments) const {
  return formatString(text(key), arguments, localeFor(key));
}

// Differs from `text` in its last resort: the resource's own default is used, not the key. The
// locale is "en" in both fallback cases, which fits the English default too.
std::string AppStrings::localizedResourceText(const LocalizedStringResource& resource) const {
  const std::string locale = localeFor(resource.key);
  std::string format = resource.defaultValue;
  const std::string_view keyString = keyText(resource.key);
  if (auto own = localizedText(keyString, localizedBundle_.get())) {
    format = *own;
  } else if (auto english = localizedText(keyString, localizedBundle(AppLanguage::en, *bundle_).get())) {
    format = *english;
  }
  std::vector<FormatArgument> arguments(resource.arguments.begin(), resource.arguments.end());
  return formatString(format, arguments, locale);
}

// Tests only the format's key. A composing method must take every inserted text and value from the
// returned object, or languages would mix within one message.
AppStrings AppStrings::wholeLanguage(StringKey formatKey) const {
  if (localizedText(keyText(formatKey), localizedBundle_.get())) return *this;
  return AppStrings(AppLanguage::en, *bundle_);
}

std::string AppStrings::byteCountText(std::int64_t byteCount) const {
  namespace number = icu::number;
  const icu::Locale locale = icuLocale(std::string(localizationIdentifier(language_)));
  // A negative count becomes zero here and so takes the branch below.
  if (byteCount < 0) byteCount = 0;
  UErrorCode status = U_ZERO_ERROR;
  if (byteCount == 0) {
    // "Zero kB": the number field of "0 kB" replaced by the spelled-out zero.
    auto formatted = number::NumberFormatter::withLocale(locale)
                         .unit(icu::MeasureUnit::getKilobyte())
                         .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                         .formatInt(0, status);
    icu::UnicodeString text = formatted.toString(status);
    icu::ConstrainedFieldPosition position;
    position.constrainField(UFIELD_CATEGORY_NUMBER, UNUM_INTEGER_FIELD);
    if (U_SUCCESS(status) && formatted.nextPosition(position, status) && U_SUCCESS(status)) {
      // The number is replaced by its reported position because a locale may place it before or
      // after the unit; if no number field is found, the digit stays.
      text.replace(position.getStart(), position.getLimit() - position.getStart(), spelledOutZero(locale));
    }
    return utf8(text);
  }
  // File-size style: decimal units, the largest unit the count reaches
  // (after rounding) up to petabytes, 0 fraction digits up to kB, 1 for
  // MB, 2 above.
  struct Unit {
    icu::MeasureUnit unit;
    double divisor;
    int fractionDigits;
  };
  std::vector<Unit> units = {{icu::MeasureUnit::getByte(), 1, 0},
                             {icu::MeasureUnit::getKilobyte(), 1e3, 0},
                             {icu::MeasureUnit::getMegabyte(), 1e6, 1},
                             {icu::MeasureUnit::getGigabyte(), 1e9, 2},
                             {icu::MeasureUnit::getTerabyte(), 1e12, 2},
                             {icu::MeasureUnit::getPetabyte(), 1e15, 2}};
  const double count = static_cast<double>(byteCount);
  std::size_t chosen = 0;
  // Checks the rounded value so that no unit shows 1000. For 999,950 bytes the kB value 999.95
  // rounds to 1000, so MB is chosen and the result is 1 MB; 999,499 bytes rounds to 999 and stays
  // in kB.
  for (std::size_t i = 1; i < units.size(); ++i) {
    double scale = std::pow(10.0, units[i - 1].fractionDigits);
    double roundedInPrevious = std::round(count / units[i - 1].divisor * scale) / scale;
    if (roundedInPrevious >= 1000 || count >= units[i].divisor) chosen = i;
  }
  const Unit& unit = units[chosen];
  // The precision is a maximum, so trailing zeros are dropped: 14,197,418 bytes gives 14.2 MB,
  // while 2,000,000 gives 2 MB.
  auto formatter = number::NumberFormatter::withLocale(locale)
                       .unit(unit.unit)
                       .unitWidth(chosen == 0 ? UNUM_UNIT_WIDTH_FULL_NAME : UNUM_UNIT_WIDTH_SHORT)
                       .precision(number::Precision::maxFraction(unit.fractionDigits));
  auto formatted = formatter.formatDouble(count / unit.divisor, status);
  icu::UnicodeString text = formatted.toString(status);
  if (U_FAILURE(status)) return std::to_string(byteCount);
  return utf8(text);
}

std::string AppStrings::percentText(double percentage) const {
  namespace number = icu::number;
  double value = percentage;
  // NaN, negative values and both infinities become 0; positive infinity is caught here before the
  // cap at 100 can apply.
  if (!std::isfinite(value) || !(value > 0)) value = 0;
  if (value > 100) value = 100;
  UErrorCode status = U_ZERO_ERROR;
  // The percent unit only adds the sign and does not multiply by 100, so the input runs from 0 to
  // 100: 42.3 is written as 42 percent.
  auto formatter = number::NumberFormatter::withLocale(icuLocale(std::string(localizationIdentifier(language_))))
                       .unit(icu::NoUnit::percent())
                       .precision(number::Precision::integer());
  icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
  if (U_FAILURE(status)) return std::to_string(static_cast<int>(value)) + "%";
  return utf8(text);
}

}  // namespace korvello
