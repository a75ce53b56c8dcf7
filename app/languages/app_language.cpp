/*
 * Maps interface languages to their code strings and back through one table indexed by the
 * enumerator's integer value.
 */
#include "app/languages/app_language.h"

namespace korvello {
namespace {

// Must keep the enum's declaration order: es419 has value 11, so "es-419" sits at index 11.
constexpr std::array<std::string_view, kAppLanguageCount> kCodes = {
    "en", "am", "ar", "bg", "bn", "ca", "cs", "da", "de", "el", "es", "es-419", "et", "fa", "fi", "fil", "fr",
    "gu", "he", "hi", "hr", "hu", "id", "it", "ja", "kn", "ko", "lt", "lv", "ml", "mr", "ms", "nl", "no",
    "pl", "pt-BR", "pt-PT", "ro", "ru", "sk", "sl", "sr", "sv", "sw", "ta", "te", "th", "tr", "uk", "vi",
    "zh-CN", "zh-TW",
};

constexpr std::array<AppLanguage, kAppLanguageCount> makeAll() {
  std::array<AppLanguage, kAppLanguageCount> all{};
  for (std::size_t i = 0; i < kAppLanguageCount; ++i) all[i] = static_cast<AppLanguage>(i);
  return all;
}

constexpr auto kAll = makeAll();
// Holds while zhTW, value 51, is the last enumerator counted.
static_assert(static_cast<std::size_t>(AppLanguage::zhTW) + 1 == kAppLanguageCount);

}  // namespace

const std::array<AppLanguage, kAppLanguageCount>& allAppLanguages() { return kAll; }

// The index is unchecked, so the argument must be a declared enumerator; the view refers to a
// literal and never dangles.
std::string_view appLanguageCode(AppLanguage language) { return kCodes[static_cast<std::size_t>(language)]; }

std::optional<AppLanguage> appLanguageFromCode(std::string_view code) {
  for (std::size_t i = 0; i < kAppLanguageCount; ++i) {
    if (kCodes[i] == code) return static_cast<AppLanguage>(i);
  }
  return std::nullopt;
}

}  // namespace korvello
