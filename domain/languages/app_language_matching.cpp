// Matching the system's preferred language tags against the interface
// languages: BCP 47 canonicalization, likely-subtags script inference and a
// best-match choice among the candidates of one tag, all on ICU.
#include "domain/languages/app_language.h"

#include <unicode/localematcher.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <string>

#include "core/text/text.h"

namespace korvello {
namespace {

struct LanguageAndScript {
  std::string language;
  std::string script;  // explicit, else inferred; empty when neither
};

std::string trimmedTag(const std::string& tag) {
  std::u32string scalars = text::toUtf32(tag);
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && text::isWhitespaceOrNewline(scalars[begin])) ++begin;
  while (end > begin && text::isWhitespaceOrNewline(scalars[end - 1])) --end;
  std::string result = text::fromUtf32(scalars.substr(begin, end - begin));
  std::replace(result.begin(), result.end(), '_', '-');
  return result;
}

// The canonical locale of a tag. A tag that is only partly well formed keeps
// its well-formed leading subtags, as a lenient platform parser would.
std::optional<icu::Locale> canonicalLocale(const std::string& tag) {
  char localeID[ULOC_FULLNAME_CAPACITY] = {};
  int32_t parsedLength = 0;
  UErrorCode status = U_ZERO_ERROR;
  uloc_forLanguageTag(tag.c_str(), localeID, sizeof localeID, &parsedLength, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || parsedLength <= 0) return std::nullopt;
  icu::Locale locale(localeID);
  if (locale.isBogus()) return std::nullopt;
  UErrorCode canonicalStatus = U_ZERO_ERROR;
  icu::Locale canonical = locale;
  canonical.canonicalize(canonicalStatus);
  if (U_SUCCESS(canonicalStatus) && !canonical.isBogus()) return canonical;
  return locale;
}

std::optional<LanguageAndScript> languageAndScript(const std::string& tag) {
  auto locale = canonicalLocale(tag);
  if (!locale) return std::nullopt;
  LanguageAndScript result{locale->getLanguage(), locale->getScript()};
  if (result.language.empty() || result.language == "und") return std::nullopt;
  if (result.script.empty()) {
    icu::Locale maximized = *locale;
    UErrorCode status = U_ZERO_ERROR;
    maximized.addLikelySubtags(status);
    if (U_SUCCESS(status)) result.script = maximized.getScript();
  }
  return result;
}

bool isNorwegian(const std::string& language) { return language == "no" || language == "nb" || language == "nn"; }

// The best of the candidates for one tag: the first candidate when nothing
// fits better, so the order of the preferred languages decides ties.
std::optional<AppLanguage> bestCandidate(const std::vector<AppLanguage>& candidates, const std::string& tag) {
  if (candidates.size() == 1) return candidates.front();
  UErrorCode status = U_ZERO_ERROR;
  icu::LocaleMatcher::Builder builder;
  std::vector<icu::Locale> supported;
  for (AppLanguage candidate : candidates) {
    UErrorCode tagStatus = U_ZERO_ERROR;
    supported.push_back(icu::Locale::forLanguageTag(std::string(appLanguageCode(candidate)), tagStatus));
    builder.addSupportedLocale(supported.back());
  }
  icu::LocaleMatcher matcher = builder.build(status);
  if (U_FAILURE(status)) return candidates.front();
  auto desired = canonicalLocale(tag);
  if (!desired) return candidates.front();
  icu::LocaleMatcher::Result result = matcher.getBestMatchResult(*desired, status);
  if (U_FAILURE(status) || result.getSupportedIndex() < 0) return candidates.front();
  return candidates[static_cast<std::size_t>(result.getSupportedIndex())];
}

}  // namespace

AppLanguage appLanguageFromPreferredLanguages(const std::vector<std::string>& preferredLanguages) {
  for (const std::string& rawTag : preferredLanguages) {
    const std::string tag = trimmedTag(rawTag);
    if (tag.empty()) continue;
    auto wanted = languageAndScript(tag);
    if (!wanted) continue;
    std::vector<AppLanguage> candidates;
    for (AppLanguage language : allAppLanguages()) {
      auto offered = languageAndScript(std::string(localizationIdentifier(language)));
      if (!offered) continue;
      bool sameLanguage = language == AppLanguage::no ? isNorwegian(wanted->language)
                                                      : offered->language == wanted->language;
      if (sameLanguage && offered->script == wanted->script) candidates.push_back(language);
    }
    if (candidates.empty()) continue;
    if (auto best = bestCandidate(candidates, tag)) return *best;
  }
  return AppLanguage::en;
}

}  // namespace korvello
