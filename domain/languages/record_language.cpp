/*
 * Turns record languages and the preference for new records into stored texts and back, and
 * derives the recognizer's language code. Both types write a concrete language through one helper,
 * and the preference reads its texts through RecordLanguage, so the two share one format. Equality
 * in both types compares the written text, so distinct values need distinct texts.
 */
#include "domain/languages/record_language.h"

namespace korvello {

namespace {
constexpr std::string_view kLocalePrefix = "locale:";

std::string languageRawValue(AppLanguage language) {
  if (language == AppLanguage::en) return "english";
  if (language == AppLanguage::ru) return "russian";
  return std::string(kLocalePrefix) + std::string(appLanguageCode(language));
}
}  // namespace

std::optional<RecordLanguage> RecordLanguage::fromRawValue(std::string_view text) {
  if (text == "auto") return autoLanguage();
  if (text == "russian") return locale(AppLanguage::ru);
  if (text == "english") return locale(AppLanguage::en);
  if (text == "detect") return detect();
  if (text.starts_with(kLocalePrefix)) {
    auto language = appLanguageFromCode(text.substr(kLocalePrefix.size()));
    // English and Russian are stored only by name.
    if (!language || *language == AppLanguage::en || *language == AppLanguage::ru) return std::nullopt;
    return locale(*language);
  }
  return std::nullopt;
}

std::string RecordLanguage::rawValue() const {
  switch (kind_) {
    case Kind::locale: return languageRawValue(language_);
    case Kind::automatic: return "auto";
    case Kind::detect: return "detect";
  }
  return "auto";
}

std::optional<std::string> RecordLanguage::whisperLanguageCode() const {
  switch (kind_) {
    // The automatic kind gives a fixed "ru" and does not look at language_, which is only filled
    // with en for this kind.
    case Kind::automatic: return std::string("ru");
    case Kind::detect: return std::nullopt;
    case Kind::locale: break;
  }
  // Regional variants collapse to the base language: ptBR and ptPT both give "pt", and the script
  // of Chinese is not passed on.
  switch (language_) {
    case AppLanguage::es419: return std::string("es");
    case AppLanguage::fil: return std::string("tl");
    case AppLanguage::ptBR:
    case AppLanguage::ptPT: return std::string("pt");
    case AppLanguage::zhCN:
    case AppLanguage::zhTW: return std::string("zh");
    // Norwegian goes out as its code "no", not as the "nb" used for string tables.
    default: return std::string(appLanguageCode(language_));
  }
}

std::optional<RecordLanguagePreference> RecordLanguagePreference::fromRawValue(std::string_view text) {
  // Checked first because RecordLanguage does not know this text.
  if (text == "interface") return interface();
  auto language = RecordLanguage::fromRawValue(text);
  if (!language) return std::nullopt;
  switch (language->kind()) {
    case RecordLanguage::Kind::automatic: return automatic();
    // appLanguage() holds a value here because the kind is locale.
    case RecordLanguage::Kind::locale: return RecordLanguagePreference::language(*language->appLanguage());
    // A record may store "detect", but it is not accepted as a preference.
    case RecordLanguage::Kind::detect: return std::nullopt;
  }
  return std::nullopt;
}

std::string RecordLanguagePreference::rawValue() const {
  switch (kind_) {
    case Kind::language: return languageRawValue(language_);
    case Kind::interface: return "interface";
    case Kind::automatic: return "auto";
  }
  return "interface";
}

std::vector<RecordLanguagePreference> RecordLanguagePreference::allCases() {
  // The result has 54 entries: these two, then the 52 languages.
  std::vector<RecordLanguagePreference> all{interface(), automatic()};
  for (AppLanguage l : allAppLanguages()) all.push_back(language(l));
  return all;
}

}  // namespace korvello
