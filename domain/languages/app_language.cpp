/*
 * Maps interface languages to codes, own names and locale identifiers, and reads them back from
 * code texts and stored JSON values. The enum value is the index into constant tables, so the
 * order of the enum, the codes and the names must agree. A stored value is filtered first and then
 * looked up by exact code, while number arguments go from the language through its locale
 * identifier to the ICU formatter.
 */
#include "domain/languages/app_language.h"

#include "domain/languages/locale_number_format.h"
#include "core/json.h"

namespace korvello {
namespace {

// Entry i belongs to the enumerator with value i: de is 8, so kCodes[8] is "de" and
// kDisplayNames[8] is "Deutsch". A list that is one entry short still compiles and leaves an empty
// text at the end.
constexpr std::array<std::string_view, kAppLanguageCount> kCodes = {
    "en", "am", "ar", "bg", "bn", "ca", "cs", "da", "de", "el", "es", "es-419", "et", "fa", "fi", "fil", "fr",
    "gu", "he", "hi", "hr", "hu", "id", "it", "ja", "kn", "ko", "lt", "lv", "ml", "mr", "ms", "nl", "no",
    "pl", "pt-BR", "pt-PT", "ro", "ru", "sk", "sl", "sr", "sv", "sw", "ta", "te", "th", "tr", "uk", "vi",
    "zh-CN", "zh-TW",
};

constexpr std::array<std::string_view, kAppLanguageCount> kDisplayNames = {
    "English", "አማርኛ", "العربية", "Български", "বাংলা", "Català", "Čeština", "Dansk", "Deutsch", "Ελληνικά",
    "Español", "Español (Latinoamérica)", "Eesti", "فارسی", "Suomi", "Filipino", "Français", "ગુજરાતી", "עברית",
    "हिन्दी", "Hrvatski", "Magyar", "Bahasa Indonesia", "Italiano", "日本語", "ಕನ್ನಡ", "한국어", "Lietuvių",
    "Latviešu", "മലയാളം", "मराठी", "Bahasa Melayu", "Nederlands", "Norsk", "Polski", "Português (Brasil)",
    "Português (Portugal)", "Română", "Русский", "Slovenčina", "Slovenščina", "Српски", "Svenska", "Kiswahili",
    "தமிழ்", "తెలుగు", "ไทย", "Türkçe", "Українська", "Tiếng Việt", "简体中文", "繁體中文",
};

constexpr std::array<AppLanguage, kAppLanguageCount> makeAll() {
  std::array<AppLanguage, kAppLanguageCount> all{};
  for (std::size_t i = 0; i < kAppLanguageCount; ++i) all[i] = static_cast<AppLanguage>(i);
  return all;
}

constexpr auto kAll = makeAll();
// Ties the count to the last enumerator, so a language inserted without raising the count stops
// the build. zhTW must stay last for this to hold, and the order of the tables is not checked.
static_assert(static_cast<std::size_t>(AppLanguage::zhTW) + 1 == kAppLanguageCount);

}  // namespace

const std::array<AppLanguage, kAppLanguageCount>& allAppLanguages() { return kAll; }

std::string_view appLanguageCode(AppLanguage language) { return kCodes[static_cast<std::size_t>(language)]; }

std::string_view displayName(AppLanguage language) { return kDisplayNames[static_cast<std::size_t>(language)]; }

std::string_view localizationIdentifier(AppLanguage language) {
  switch (language) {
    case AppLanguage::no: return "nb";
    case AppLanguage::zhCN: return "zh-Hans";
    case AppLanguage::zhTW: return "zh-Hant";
    default: return appLanguageCode(language);
  }
}

bool isRightToLeft(AppLanguage language) {
  return language == AppLanguage::ar || language == AppLanguage::fa || language == AppLanguage::he;
}

std::optional<AppLanguage> appLanguageFromStoredValue(const Json* storedValue) {
  // The type check comes first because get_ref throws on a value that is not a string.
  if (storedValue == nullptr || !storedValue->is_string()) return std::nullopt;
  const auto& text = storedValue->get_ref<const std::string&>();
  if (text.empty() || text == "auto") return std::nullopt;
  return appLanguageFromCode(text);
}

std::pair<std::string, std::string> integerFormatArguments(AppLanguage language, std::int64_t first,
                                                           std::int64_t second) {
  // Uses the identifier rather than the code, so Norwegian is formatted as "nb".
  const std::string locale(localizationIdentifier(language));
  return {formatIntegerWithoutGrouping(locale, first), formatIntegerWithoutGrouping(locale, second)};
}

std::optional<AppLanguage> appLanguageFromCode(std::string_view code) {
  for (std::size_t i = 0; i < kAppLanguageCount; ++i) {
    if (kCodes[i] == code) return static_cast<AppLanguage>(i);
  }
  return std::nullopt;
}

}  // namespace korvello
