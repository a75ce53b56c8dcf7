// The 52 interface languages and their codes (the stored raw values).
// Immutable values, shareable across threads.
#pragma once

#include <array>
#include <optional>
#include <string_view>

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

}  // namespace korvello
