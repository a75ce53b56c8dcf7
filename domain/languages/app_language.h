// The 52 interface languages: their codes (the stored raw values), their own
// names, the identifiers of their string tables and formatting locales, and the
// reading of the "appLanguage" preference and of the system's preferred
// languages. Immutable values and pure functions, usable from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvello {

enum class AppLanguage {
  en, am, ar, bg, bn, ca, cs, da, de, el, es, es419, et, fa, fi, fil, fr, gu, he, hi, hr, hu, id, it, ja, kn,
  ko, lt, lv, ml, mr, ms, nl, no, pl, ptBR, ptPT, ro, ru, sk, sl, sr, sv, sw, ta, te, th, tr, uk, vi, zhCN, zhTW,
};

inline constexpr std::size_t kAppLanguageCount = 52;

// Every case in declaration order.
const std::array<AppLanguage, kAppLanguageCount>& allAppLanguages();

// The code: "en", "es-419", "pt-BR", "zh-TW", ...
std::string_view appLanguageCode(AppLanguage language);

// Exact, case-sensitive match against the 52 codes; anything else gives nothing.
std::optional<AppLanguage> appLanguageFromCode(std::string_view code);

// The language's own name in its own script ("Deutsch", "日本語").
std::string_view displayName(AppLanguage language);

// The name of the language's string table and of its formatting locale: the
// code, except "nb" for Norwegian and "zh-Hans" / "zh-Hant" for Chinese.
std::string_view localizationIdentifier(AppLanguage language);

// Arabic, Persian and Hebrew.
bool isRightToLeft(AppLanguage language);

// The reading of the stored "appLanguage" preference: nothing for an absent
// value (null pointer), a value that is not text, empty text, "auto" or an
// unknown code; the caller then follows the system's preferred languages.
std::optional<AppLanguage> appLanguageFromStoredValue(const nlohmann::json* storedValue);

// The first of the given language tags (most preferred first) that one of the
// languages can serve, matched by language and script; English when none can.
AppLanguage appLanguageFromPreferredLanguages(const std::vector<std::string>& preferredLanguages);

// Two counts as the arguments of a localized format: decimal numbers without
// digit grouping in the language's formatting locale.
std::pair<std::string, std::string> integerFormatArguments(AppLanguage language, std::int64_t first,
                                                           std::int64_t second);

}  // namespace korvello
