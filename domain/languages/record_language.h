// The language of a record and the user's preference for new records, with
// their stored texts. Kept beside the interface languages because both the
// record models and the settings read them. Plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/languages/app_language.h"

namespace korvello {

class RecordLanguage {
public:
  enum class Kind { locale, automatic, detect };  // `locale(AppLanguage)`, `auto`, `detect`

  static RecordLanguage locale(AppLanguage language) { return RecordLanguage(Kind::locale, language); }
  static RecordLanguage autoLanguage() { return RecordLanguage(Kind::automatic, AppLanguage::en); }
  static RecordLanguage detect() { return RecordLanguage(Kind::detect, AppLanguage::en); }

  // "english", "russian", "locale:<code>", "auto", "detect".
  static std::optional<RecordLanguage> fromRawValue(std::string_view text);
  std::string rawValue() const;

  Kind kind() const { return kind_; }
  // The language of a `locale` case.
  std::optional<AppLanguage> appLanguage() const {
    return kind_ == Kind::locale ? std::optional<AppLanguage>(language_) : std::nullopt;
  }

  // The code handed to the recognizer; nothing asks it to detect the language.
  std::optional<std::string> whisperLanguageCode() const;

  // Equality follows the raw value.
  friend bool operator==(const RecordLanguage& a, const RecordLanguage& b) { return a.rawValue() == b.rawValue(); }

private:
  RecordLanguage(Kind kind, AppLanguage language) : kind_(kind), language_(language) {}
  Kind kind_;
  AppLanguage language_;
};

class RecordLanguagePreference {
public:
  enum class Kind { language, interface, automatic };

  static RecordLanguagePreference language(AppLanguage l) { return RecordLanguagePreference(Kind::language, l); }
  static RecordLanguagePreference interface() { return RecordLanguagePreference(Kind::interface, AppLanguage::en); }
  static RecordLanguagePreference automatic() { return RecordLanguagePreference(Kind::automatic, AppLanguage::en); }

  static std::optional<RecordLanguagePreference> fromRawValue(std::string_view text);
  std::string rawValue() const;
  std::string id() const { return rawValue(); }
  // `interface`, `automatic`, then language(x) for the 52 languages in order.
  static std::vector<RecordLanguagePreference> allCases();

  Kind kind() const { return kind_; }
  std::optional<AppLanguage> appLanguage() const {
    return kind_ == Kind::language ? std::optional<AppLanguage>(language_) : std::nullopt;
  }

  friend bool operator==(const RecordLanguagePreference& a, const RecordLanguagePreference& b) {
    return a.rawValue() == b.rawValue();
  }

private:
  RecordLanguagePreference(Kind kind, AppLanguage language) : kind_(kind), language_(language) {}
  Kind kind_;
  AppLanguage language_;
};

}  // namespace korvello
